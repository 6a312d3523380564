#include "engine/net/arrivals.hpp"

#include <algorithm>

namespace engine::net {

void PacketArrivals::reset() {
    runs_.clear();
    any_ = false;
    newest_id_ = 0;
    settled_.reset();
    settled_stale_ = true;
}

std::int64_t PacketArrivals::widen_id(std::uint16_t id) const {
    // Packet ids wrap as ticks do.
    return any_ ? widen_tick(id, newest_id_) : id;
}

void PacketArrivals::record(std::uint16_t packet_id, WideTick tick) {
    const std::int64_t id = widen_id(packet_id);
    if (any_ && id <= newest_id_ - remembered) return;
    any_ = true;
    newest_id_ = std::max(newest_id_, id);
    settled_stale_ = true;

    // The first run that starts after this id; the one before it may hold or end next to it.
    auto next = std::upper_bound(runs_.begin(), runs_.end(), id, [](std::int64_t v, const Run& r) { return v < r.first; });
    if (next != runs_.begin()) {
        auto prev = std::prev(next);
        if (id <= prev->last) return;  // a packet seen before
        // A tick that goes back breaks the run, so a run never claims more than it saw.
        if (id == prev->last + 1 && tick >= prev->last_tick) {
            prev->last = id;
            prev->last_tick = tick;
            if (next != runs_.end() && next->first == id + 1 && next->first_tick >= tick) {
                prev->last = next->last;
                prev->last_tick = next->last_tick;
                runs_.erase(next);
            }
            return;
        }
    }
    if (next != runs_.end() && next->first == id + 1 && next->first_tick >= tick) {
        next->first = id;
        next->first_tick = tick;
        return;
    }
    runs_.insert(next, Run{id, id, tick, tick});

    // Forget what lies too far back; runs come in id order, so from the front.
    const std::int64_t oldest = newest_id_ - remembered;
    auto keep = std::find_if(runs_.begin(), runs_.end(), [&](const Run& r) { return r.last > oldest; });
    runs_.erase(runs_.begin(), keep);
}

std::optional<PacketArrivals::Gap> PacketArrivals::gap_from(std::int64_t id) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), id, [](std::int64_t v, const Run& r) { return v < r.first; });
    if (it == runs_.begin()) return std::nullopt;
    const Run& run = *std::prev(it);
    if (id > run.last) return std::nullopt;
    return Gap{run.last + 1, run.last_tick};
}

std::optional<PacketArrivals::Gap> PacketArrivals::gap_from_tick(WideTick tick) const {
    // The newest run that starts before `tick`: every packet before it is stamped earlier,
    // and every packet in it arrived.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), tick, [](WideTick t, const Run& r) { return t <= r.first_tick; });
    if (it == runs_.begin()) return std::nullopt;
    const Run& run = *std::prev(it);
    return Gap{run.last + 1, run.last_tick};
}

bool PacketArrivals::complete(WideTick tick) const {
    // Ticks grow with ids, so the runs are in tick order too: the first whose last tick
    // lies beyond `tick` is the only one that can hold all of its packets.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), tick, [](WideTick t, const Run& r) { return t < r.last_tick; });
    return it != runs_.end() && it->first_tick < tick;
}

std::optional<WideTick> PacketArrivals::settled_through(WideTick resend_ticks) const {
    if (resend_ticks != settled_for_) {
        settled_for_ = resend_ticks;
        settled_.reset();
        settled_stale_ = true;
    }
    if (!settled_stale_) return settled_;
    settled_stale_ = false;
    // The newest run that spans a resend interval settles everything before its last
    // tick: a piece first sent inside the run came in it, one sent before was sent again
    // within it. Its last tick may have more packets after the run's last one.
    for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
        if (settled_ && it->last_tick - 1 <= *settled_) break;
        if (it->span() > resend_ticks) {
            settled_ = it->last_tick - 1;
            break;
        }
    }
    return settled_;
}

}  // namespace engine::net
