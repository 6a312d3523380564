#pragma once

// A server that attacks the client it serves: once the client is connected, it sends,
// tick after tick, one kind of message that a buggy or malicious server could send, to
// show that the client keeps running with bounded memory and a bounded, clean log.
//
// Drive it like the scripted match: step(server, now) right before server.update(now).

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/ecs/entity.hpp"
#include "support/test_server.hpp"

namespace velkor::test {

enum class Attack {
    DeepHierarchy,       // long parent chains, each despawned at its root once built
    TakeLocalEntities,   // reuse actions that name the client's own entities, then despawns
    RelayedInput,        // relayed input whose end ticks jump by half the tick range
    Churn,               // many shots spawned, then all despawned, again and again
    Replay,              // one datagram with the last sequence number, sent over and over
    UnknownUpdates,      // every tick, updates for entities that were never spawned
    DeniedReason,        // a denial whose custom reason holds terminal control bytes
    EndlessGroups,       // every tick new replication groups, each spawning one entity that the
                         // group despawns two ticks later; no group is ever used again
};

std::optional<Attack> attack_named(std::string_view name);
std::string_view name_of(Attack attack);
const std::vector<Attack>& all_attacks();

struct HostileOptions {
    std::uint32_t chain_length = 6000;       // DeepHierarchy: levels per chain
    std::uint32_t spawns_per_tick = 1000;    // DeepHierarchy, Churn: entities per action message
    std::uint32_t churn_entities = 2000;     // Churn: shots alive at the peak of a round
    std::uint32_t relay_entities = 300;      // RelayedInput: entities whose input is relayed
    std::uint32_t unknown_updates = 300;     // UnknownUpdates: entities per update message
    std::uint32_t groups_per_tick = 100;     // EndlessGroups: groups opened per tick
};

// The custom reason of DeniedReason: it would clear the screen, turn it red and forge a
// log line of its own if it reached the terminal as it is.
inline constexpr std::string_view hostile_denied_reason =
    "\x1b[2J\x1b[31mdenied\r\n2026-01-01T00:00:00.000000Z  info velkor::client: forged\x07";

class HostileServer {
public:
    explicit HostileServer(Attack attack, HostileOptions options = {}) : attack_(attack), options_(options) {}

    // What the attack needs of the server before it opens (DeniedReason denies).
    static void configure(Attack attack, TestServerConfig& config);

    // Sends this tick's part of the attack, once per server tick.
    void step(TestServer& server, double now);

    Attack attack() const { return attack_; }
    // Completed rounds: chains built and cut, churns spawned and cleared, groups opened and
    // closed, and so on.
    std::uint64_t rounds() const { return rounds_; }
    // The server entities of RelayedInput, once spawned.
    const std::vector<engine::ecs::Entity>& relayed() const { return relayed_; }

private:
    engine::ecs::Entity next_entity() { return engine::ecs::Entity{next_index_++, 1}; }
    void queue_actions(TestServer& server, std::vector<std::uint8_t> bytes);

    void deep_hierarchy(TestServer& server);
    void take_local_entities(TestServer& server);
    void relayed_input(TestServer& server, std::uint16_t tick);
    void churn(TestServer& server);
    void replay(TestServer& server);
    void unknown_updates(TestServer& server);
    void endless_groups(TestServer& server, std::uint16_t tick);

    Attack attack_;
    HostileOptions options_;
    std::optional<std::uint16_t> last_tick_;
    std::uint32_t next_index_ = 1;
    std::uint16_t sequence_ = 0;
    std::uint64_t rounds_ = 0;
    std::uint64_t steps_ = 0;
    // DeepHierarchy and Churn: what the round has built so far.
    std::vector<engine::ecs::Entity> built_;
    bool clearing_ = false;
    std::vector<engine::ecs::Entity> relayed_;
    std::vector<std::uint8_t> replayed_;
    // EndlessGroups: the groups still open, with the entity each spawned and the tick of
    // its spawn, oldest first.
    struct OpenGroup {
        std::uint64_t group;
        engine::ecs::Entity entity;
        std::uint64_t opened_step;
        std::uint16_t opened_tick;
    };
    std::uint64_t next_group_ = 1000;
    std::deque<OpenGroup> open_groups_;
};

}  // namespace velkor::test
