#pragma once

// A small league match that the test server plays for one client: an arena with a goal
// per side, walls and a centre circle, a ball, a scoreboard, the client's own ship with
// its cannon and the controlled marker, and enemy ships of the other factions that
// circle around and fire now and then. It reads the input messages the client sends.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/ecs/entity.hpp"
#include "engine/net/input_message.hpp"
#include "support/server_replication.hpp"
#include "support/test_server.hpp"
#include "velkor_core/league.hpp"
#include "velkor_core/systems/input.hpp"

namespace velkor::test {

using PlayerInputMessage = engine::net::InputMessage<velkor_core::systems::input::PlayerNetAction>;

struct MatchOptions {
    int enemies = 3;
    bool moving = true;             // enemies and the ball move every tick
    double shot_interval = 0.75;    // seconds between two shots; 0: nobody fires
    double shot_lifetime = 2.0;     // seconds until a shot is despawned
    double score_interval = 5.0;    // seconds between two goals; 0: the score stays
    // Each weapon in a replication group apart from its ship's; the weapons' groups go
    // out first every other tick, and a ship is spawned one tick after its weapon.
    bool separate_groups = false;
};

// One message that arrived on the input channel.
struct ReceivedInput {
    std::uint16_t server_tick = 0;       // when it arrived
    std::vector<std::uint8_t> bytes;     // as framed by the client: target, type, body
    std::optional<PlayerInputMessage> message;  // nothing when it was not a readable input message
};

class ScriptedMatch {
public:
    struct Entities {
        std::vector<engine::ecs::Entity> arena;
        engine::ecs::Entity ball;
        engine::ecs::Entity score_board;
        engine::ecs::Entity player_ship;
        engine::ecs::Entity player_weapon;
        std::vector<engine::ecs::Entity> enemies;
        std::vector<engine::ecs::Entity> enemy_weapons;
        // The replication group of each ship and weapon, by entity bits; everything else
        // is in group 1.
        std::map<std::uint64_t, std::uint64_t> groups;

        std::uint64_t group_of(engine::ecs::Entity e) const {
            auto it = groups.find(e.to_bits());
            return it == groups.end() ? 1 : it->second;
        }
    };

    explicit ScriptedMatch(MatchOptions options = {}) : options_(options) {}

    // Plays the match up to `now` and queues what changed on the server's endpoint.
    // Call it right before server.update(now), with the same time, so the messages go
    // out in the packet of that tick. A newly connected client gets a fresh world.
    void step(TestServer& server, double now);

    // The input channel's messages since the last call, decoded.
    std::vector<ReceivedInput> take_inputs(TestServer& server, double now);

    bool started() const { return started_; }
    const Entities& entities() const { return entities_; }
    ServerReplication& replication() { return replication_; }
    const velkor_core::league::ScoreBoard& score() const { return score_; }
    // From now on nothing moves, fires or scores; shots in flight still expire.
    void stop_playing() { playing_ = false; }
    // Every shot in flight expires now, in the next tick's action message.
    void expire_shots();
    // Sends the scoreboard in the next update, whether it changed or not.
    void send_score(velkor_core::league::ScoreBoard score);

private:
    struct LiveShot {
        engine::ecs::Entity entity;
        double fired_at = 0;
    };
    void spawn_world();
    void play(double now);

    MatchOptions options_;
    ServerReplication replication_;
    Entities entities_;
    velkor_core::league::ScoreBoard score_;
    std::vector<LiveShot> shots_;
    bool started_ = false;
    bool playing_ = true;
    double started_at_ = 0;
    double last_shot_ = 0;
    double last_goal_ = 0;
    int next_shooter_ = 0;
    std::optional<std::uint16_t> last_flush_tick_;
    std::vector<std::function<void()>> next_tick_;  // server actions held for one tick
};

// One line: the end tick, then per target its id, start state and per-tick changes.
std::string describe(const PlayerInputMessage& message);

}  // namespace velkor::test
