#pragma once

// What a real network does to datagrams, for one direction of a test link: it bunches
// them (holds them and lets them go every few ticks, in order), loses some, sends some
// twice and lets some overtake others. Seeded, so a run spoils the same way every time.

#include <cstdint>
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

    bool perfect() const { return bunch_ticks <= 1 && loss == 0 && duplicate == 0 && reorder == 0; }
};

struct Datagram {
    engine::net::SocketAddress peer;  // where it goes, or where it came from
    std::vector<std::uint8_t> bytes;
};

class Link {
public:
    explicit Link(LinkConditions conditions = {}) : conditions_(conditions), rng_(conditions.seed) {}

    // A datagram enters the link.
    void push(Datagram datagram);
    // The datagrams that leave the link at `tick`, in the order they arrive.
    std::vector<Datagram> release(std::uint16_t tick);
    // From now on the link spoils nothing; what it still holds, bunched or held back,
    // leaves at the next release, in the order it would have.
    void make_perfect();

    // Datagrams in the link, waiting for a release.
    std::size_t holding() const { return held_.size() + late_.size() + overdue_.size(); }
    int lost() const { return lost_; }
    int duplicated() const { return duplicated_; }
    int reordered() const { return reordered_; }

private:
    LinkConditions conditions_;
    std::mt19937 rng_;
    std::vector<Datagram> held_;
    std::vector<Datagram> late_;       // held back in this round
    std::vector<Datagram> overdue_;    // held back last round: they go out now, last
    int lost_ = 0, duplicated_ = 0, reordered_ = 0;
};

}  // namespace velkor::test
