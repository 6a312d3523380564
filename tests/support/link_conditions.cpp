/*
 * Implements one direction of a spoiled test link. push decides what happens to each datagram: it
 * is kept, lost, duplicated or held back. release first moves the link's widened time and its
 * outage window forward through advance, then hands back what leaves at that tick. Per-datagram
 * rolls come from rng_ and outage times come from outage_rng_ alone, so two links with the same
 * outage seed that are fed the same ticks go down together. Time only moves through release, so it
 * must be called once per tick.
 */
#include "support/link_conditions.hpp"

#include <algorithm>

namespace velkor::test {

void Link::push(Datagram datagram) {
    // A perfect link draws nothing from rng_, and every datagram leaves at the next release in
    // push order.
    if (conditions_.perfect()) {
        held_.push_back(std::move(datagram));
        return;
    }
    if (down()) {
        ++lost_;
        ++lost_in_outages_;
        return;
    }
    std::uniform_real_distribution<double> roll(0.0, 1.0);
    if (roll(rng_) < conditions_.loss) {
        ++lost_;
        return;
    }
    // Both rolls are drawn even when one decides nothing, so every datagram that survives the loss
    // roll uses the same number of values and a seed keeps its sequence of fates.
    const bool twice = roll(rng_) < conditions_.duplicate;
    const bool late = roll(rng_) < conditions_.reorder;
    if (twice) {
        ++duplicated_;
        // The copy goes out on time even when the original is held back.
        held_.push_back(datagram);
    }
    if (late) {
        ++reordered_;
        late_.push_back(std::move(datagram));
    } else {
        held_.push_back(std::move(datagram));
    }
}

void Link::advance(std::uint16_t tick) {
    // The step is the 16-bit tick difference read as signed: going from 65535 to 0 adds 1, the
    // same tick given again adds 0, and the first release adds nothing.
    now_ += last_tick_ ? static_cast<std::int16_t>(static_cast<std::uint16_t>(tick - *last_tick_)) : 0;
    last_tick_ = tick;
    const int every = conditions_.outage_every_ticks;
    if (every <= 0) return;
    // Draws windows until one ends after now_; with every 100, each outage starts 50 to 150 ticks
    // after the previous one ended.
    while (now_ >= outage_end_) {
        std::uniform_int_distribution<int> up(every / 2, every + every / 2);
        std::uniform_int_distribution<int> length(conditions_.outage_min_ticks,
                                                  std::max(conditions_.outage_min_ticks, conditions_.outage_max_ticks));
        outage_start_ = outage_end_ + up(outage_rng_);
        outage_end_ = outage_start_ + length(outage_rng_);
    }
    // Each outage is counted once, at the first advance that falls inside it.
    if (now_ >= outage_start_ && counted_outage_ != outage_start_) {
        counted_outage_ = outage_start_;
        ++outages_;
    }
}

std::vector<Datagram> Link::release(std::uint16_t tick) {
    advance(tick);
    const int k = conditions_.bunch_ticks < 1 ? 1 : conditions_.bunch_ticks;
    // With bunch_ticks 3, only ticks 0, 3, 6 and so on release; other ticks return nothing and
    // keep held_ for later.
    if (tick % k != 0) return {};
    std::vector<Datagram> out = std::move(held_);
    held_.clear();
    // Datagrams held back a round go after this round's, so they arrive behind later ones.
    for (auto& d : overdue_) out.push_back(std::move(d));
    overdue_ = std::move(late_);
    late_.clear();
    return out;
}

void Link::make_perfect() {
    // Only the seed survives; the counters keep their totals.
    conditions_ = LinkConditions{.seed = conditions_.seed};
    // Appends overdue before late, which is the order in which later releases would have sent
    // them.
    for (auto& d : overdue_) held_.push_back(std::move(d));
    for (auto& d : late_) held_.push_back(std::move(d));
    overdue_.clear();
    late_.clear();
}

}  // namespace velkor::test
