#include "support/link_conditions.hpp"

namespace velkor::test {

void Link::push(Datagram datagram) {
    if (conditions_.perfect()) {
        held_.push_back(std::move(datagram));
        return;
    }
    std::uniform_real_distribution<double> roll(0.0, 1.0);
    if (roll(rng_) < conditions_.loss) {
        ++lost_;
        return;
    }
    const bool twice = roll(rng_) < conditions_.duplicate;
    const bool late = roll(rng_) < conditions_.reorder;
    if (twice) {
        ++duplicated_;
        held_.push_back(datagram);
    }
    if (late) {
        ++reordered_;
        late_.push_back(std::move(datagram));
    } else {
        held_.push_back(std::move(datagram));
    }
}

std::vector<Datagram> Link::release(std::uint16_t tick) {
    const int k = conditions_.bunch_ticks < 1 ? 1 : conditions_.bunch_ticks;
    if (tick % k != 0) return {};
    std::vector<Datagram> out = std::move(held_);
    held_.clear();
    for (auto& d : overdue_) out.push_back(std::move(d));
    overdue_ = std::move(late_);
    late_.clear();
    return out;
}

void Link::make_perfect() {
    conditions_ = LinkConditions{.seed = conditions_.seed};
    for (auto& d : overdue_) held_.push_back(std::move(d));
    for (auto& d : late_) held_.push_back(std::move(d));
    overdue_.clear();
    late_.clear();
}

}  // namespace velkor::test
