#pragma once

// What a real network does to datagrams, for one direction of a test link: it bunches
// them (holds them and lets them go every few ticks, in order), loses some, sends some
// twice and lets some overtake others, and now and then goes down for a while and loses
// everything. Seeded, so a run spoils the same way every time.

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "engine/net/address.hpp"

namespace velkor::test {

struct LinkConditions {
    int bunch_ticks = 1;     // datagrams go out every this many ticks; 1: each tick
    double loss = 0;         // fraction dropped
    double duplicate = 0;    // fraction sent twice
    double reorder = 0;      // fraction held back one release, behind later datagrams
    std::uint32_t seed = 1;
    // Outages: the link loses every datagram for outage_min_ticks to outage_max_ticks,
    // and comes back for about outage_every_ticks (half as long to half again as long)
    // before the next; 0: never down. The times come from outage_seed alone, so two
    // links with the same one (both ways of a connection) go down together.
    int outage_every_ticks = 0;
    int outage_min_ticks = 0;
    int outage_max_ticks = 0;
    std::uint32_t outage_seed = 1;

    bool perfect() const {
        return bunch_ticks <= 1 && loss == 0 && duplicate == 0 && reorder == 0 && outage_every_ticks <= 0;
    }
};

struct Datagram {
    engine::net::SocketAddress peer;  // where it goes, or where it came from
    std::vector<std::uint8_t> bytes;
};

class Link {
public:
    explicit Link(LinkConditions conditions = {})
        : conditions_(conditions), rng_(conditions.seed), outage_rng_(conditions.outage_seed) {}

    // A datagram enters the link.
    void push(Datagram datagram);
    // The datagrams that leave the link at `tick`, in the order they arrive. The link's
    // time moves on with the ticks it is given, one call per tick.
    std::vector<Datagram> release(std::uint16_t tick);
    // From now on the link spoils nothing; what it still holds, bunched or held back,
    // leaves at the next release, in the order it would have.
    void make_perfect();

    // Datagrams in the link, waiting for a release.
    std::size_t holding() const { return held_.size() + late_.size() + overdue_.size(); }
    int lost() const { return lost_; }
    int duplicated() const { return duplicated_; }
    int reordered() const { return reordered_; }
    // Outages begun so far, and the datagrams lost in them (counted in lost() too).
    int outages() const { return outages_; }
    int lost_in_outages() const { return lost_in_outages_; }
    bool down() const { return conditions_.outage_every_ticks > 0 && now_ >= outage_start_ && now_ < outage_end_; }

private:
    // Moves the link's time to `tick`, and the outage window past it.
    void advance(std::uint16_t tick);

    LinkConditions conditions_;
    std::mt19937 rng_;
    std::mt19937 outage_rng_;
    std::optional<std::uint16_t> last_tick_;
    std::int64_t now_ = 0;  // ticks since the first release, widened
    // The current or next outage, in the link's ticks: [start, end).
    std::int64_t outage_start_ = 0, outage_end_ = 0;
    std::optional<std::int64_t> counted_outage_;  // the start of the last outage counted
    std::vector<Datagram> held_;
    std::vector<Datagram> late_;       // held back in this round
    std::vector<Datagram> overdue_;    // held back last round: they go out now, last
    int lost_ = 0, duplicated_ = 0, reordered_ = 0;
    int outages_ = 0, lost_in_outages_ = 0;
};

}  // namespace velkor::test
