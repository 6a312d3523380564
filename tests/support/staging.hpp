#pragma once

// Stages what the network does to the test server's datagrams to the client, one
// datagram at a time: a test says of each whether it arrives now, is lost, is held back
// to arrive later (after others), or arrives twice. Random loss hides the order of
// events that breaks a receiver; this plays one exact order, the same in every run.
//
// Each datagram is described from its packet-layer plaintext before it is sealed, so a
// rule can name "the datagram that carries action message 3 of group 7" or "every
// datagram with an update of group 1".

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/net/channels.hpp"
#include "engine/net/netcode.hpp"
#include "engine/net/packet.hpp"
#include "support/link_conditions.hpp"

namespace velkor::test {

// One whole message or fragment that a datagram carries.
struct StagedPiece {
    engine::net::ChannelId channel = 0;
    std::optional<std::uint16_t> message_id;  // fragments always have one
    std::optional<std::uint8_t> fragment_index;
    std::uint8_t fragment_count = 0;           // 0: a whole message
    // On a reliable channel: this piece went out before, in another datagram.
    bool resent = false;
    // The replication message's leading fields, read from the message or, for later
    // fragments, from its first fragment: the group, and for an action message its
    // sequence number, for an update message its last-action tick.
    std::optional<std::uint64_t> group;
    std::optional<std::uint16_t> sequence;
    std::optional<std::uint16_t> last_action_tick;

    bool is_action(std::uint64_t g, std::uint16_t s) const {
        return channel == engine::net::channel::entity_actions && group == g && sequence == s;
    }
    bool is_update(std::uint64_t g) const { return channel == engine::net::channel::entity_updates && group == g; }
};

struct StagedDatagram {
    std::uint64_t number = 0;  // counts every datagram to the client, from 0
    double sent_at = 0;        // server time
    engine::net::netcode::PacketKind kind = engine::net::netcode::PacketKind::KeepAlive;
    // Payloads only: the packet header and what the packet carries.
    std::uint16_t packet_id = 0;
    std::uint16_t tick = 0;
    std::vector<StagedPiece> pieces;

    bool carries_update(std::uint64_t group) const {
        return any([&](const StagedPiece& p) { return p.is_update(group); });
    }
    template <class F>
    const StagedPiece* find(F&& f) const {
        for (const auto& p : pieces)
            if (f(p)) return &p;
        return nullptr;
    }
    template <class F>
    bool any(F&& f) const {
        return find(f) != nullptr;
    }
};

enum class Fate { Deliver, Drop, Hold, Duplicate };

// Which sends of a reliable message a match takes.
enum class Sends { First, Again, Any };

// The datagrams that carry (a piece of) action message `sequence` of `group`.
inline auto carrying_action(std::uint64_t group, std::uint16_t sequence, Sends sends = Sends::Any) {
    return [=](const StagedDatagram& d) {
        return d.any([&](const StagedPiece& p) {
            return p.is_action(group, sequence) && (sends == Sends::Any || p.resent == (sends == Sends::Again));
        });
    };
}
// The datagrams that carry an update message of `group`.
inline auto carrying_update(std::uint64_t group) {
    return [=](const StagedDatagram& d) { return d.carries_update(group); };
}

class Staging {
public:
    using Match = std::function<bool(const StagedDatagram&)>;
    struct Rule {
        Match match;
        Fate fate = Fate::Deliver;
        // Server time from which the rule no longer decides anything.
        double until = std::numeric_limits<double>::infinity();
        // How many datagrams it may decide; then it retires.
        int times = std::numeric_limits<int>::max();
    };
    using RuleId = std::size_t;

    // Rules are asked in the order added; the first that matches decides. A datagram no
    // rule decides arrives now.
    RuleId add(Rule rule);
    RuleId add(Fate fate, Match match) { return add(Rule{std::move(match), fate}); }
    // The datagrams the rule decided: a test checks with them that its staging met the
    // datagrams it meant.
    const std::vector<StagedDatagram>& decided(RuleId id) const { return rules_.at(id).decided; }
    // Retires every rule: the link is clean from now on. Held datagrams stay held.
    void clear_rules();

    // Lets the held datagrams that match go, in the order they were held; they leave
    // with the server's next update, ahead of what it sends then. The client accepts a
    // datagram at most 256 connection-layer packets late (its replay window), so hold
    // for a few dozen ticks at most. Returns how many were let go.
    std::size_t release(const Match& match);
    std::size_t release_all() {
        return release([](const StagedDatagram&) { return true; });
    }

    // For the server: decides the fate of one datagram about to leave. `plaintext` is
    // the packet-layer packet of a payload, empty otherwise. What may go out now is
    // appended to `out` (nothing, once or twice).
    void stage(Datagram datagram, engine::net::netcode::PacketKind kind, std::span<const std::uint8_t> plaintext,
               double now, std::vector<Datagram>& out);
    // For the server: the datagrams released since the last call.
    std::vector<Datagram> take_released() { return std::exchange(released_, {}); }

private:
    struct ActiveRule {
        Rule rule;
        std::vector<StagedDatagram> decided;
    };
    struct Held {
        StagedDatagram what;
        Datagram datagram;
    };
    StagedDatagram describe(engine::net::netcode::PacketKind kind, std::span<const std::uint8_t> plaintext, double now);

    std::vector<ActiveRule> rules_;
    std::size_t first_active_ = 0;  // rules before it are retired
    std::vector<Held> held_;
    std::vector<Datagram> released_;
    std::uint64_t next_number_ = 0;
    engine::net::ParsedPacket parsed_;
    // Reliable pieces sent so far, and the first fragment of each fragmented message.
    std::set<std::tuple<engine::net::ChannelId, std::uint16_t, std::uint8_t>> sent_pieces_;
    std::map<std::pair<engine::net::ChannelId, std::uint16_t>, StagedPiece> first_fragments_;
};

}  // namespace velkor::test
