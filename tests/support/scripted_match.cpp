/*
 * Scripts a league match over the test server's replication. step builds the world on the first
 * tick with a connected client. On each later new tick it runs spawns deferred from the tick
 * before, moves the enemies and the ball, expires and fires shots, scores goals, and flushes
 * replication to the client endpoint. A disconnect resets started_, so the next connection
 * rebuilds the world from scratch. take_inputs decodes what the client sent on the input channel,
 * and describe prints one decoded input message as one line.
 */
#include "support/scripted_match.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <glm/gtc/quaternion.hpp>

#include "engine/net/messages.hpp"

namespace velkor::test {
namespace {

using velkor_core::entities::Faction;
using velkor_core::entities::Ship;
using velkor_core::entities::ShipMounts;
using velkor_core::entities::weapons::Shot;
using velkor_core::entities::weapons::Weapon;
using velkor_core::league::Arena;
using velkor_core::league::Ball;
using velkor_core::systems::input::PlayerNetAction;

// Half extents of the floor; the goals sit on its short ends and the walls on its long edges.
constexpr float arena_half_width = 1200.0f;
constexpr float arena_half_height = 700.0f;
constexpr float shot_speed = 600.0f;

// Rotates about z only, so angle is the heading in the plane.
engine::Transform placed(glm::vec2 at, float angle = 0.0f) {
    engine::Transform t = engine::Transform::from_xyz(at.x, at.y, 0.0f);
    t.rotation = glm::angleAxis(angle, glm::vec3(0.0f, 0.0f, 1.0f));
    return t;
}

// Enemies circle (400, 0) on radii 350 by 300, evenly phased; enemy 0 of 4 at t 0 is at (750, 0).
glm::vec2 enemy_position(int i, int count, double t) {
    const double phase = 2.0 * M_PI * i / count + 0.5 * t;
    return {400.0f + 350.0f * static_cast<float>(std::cos(phase)), 300.0f * static_cast<float>(std::sin(phase))};
}

float enemy_heading(int i, int count, double t) {
    // Tangent of the circle, in the direction of travel.
    return static_cast<float>(2.0 * M_PI * i / count + 0.5 * t + M_PI / 2);
}

// The ball traces a Lissajous figure within ±150 by ±80 around the centre and starts at the
// origin.
glm::vec2 ball_position(double t) {
    return {150.0f * static_cast<float>(std::sin(0.3 * t)), 80.0f * static_cast<float>(std::sin(0.7 * t))};
}

// Index then generation, for example 12v1.
std::string entity_text(engine::ecs::Entity e) { return fmt::format("{}v{}", e.index, e.generation); }

std::string button_text(engine::input::ButtonState s) {
    switch (s) {
        case engine::input::ButtonState::JustPressed: return "just-pressed";
        case engine::input::ButtonState::Pressed: return "pressed";
        case engine::input::ButtonState::JustReleased: return "just-released";
        case engine::input::ButtonState::Released: return "released";
    }
    // Reached only for a value outside the four named states.
    return "?";
}

// Starts with "disabled" when the whole state is off, then adds space-separated action=value
// entries; the last branch of the visit handles three-axis data.
std::string state_text(const engine::input::ActionState<PlayerNetAction>& state) {
    std::string out = state.disabled() ? "disabled" : "";
    for (const auto& entry : state.entries()) {
        if (!out.empty()) out += ' ';
        out += velkor_core::systems::input::to_string(entry.action);
        out += '=';
        if (entry.data.disabled) out += "disabled:";
        std::visit(
            [&](const auto& d) {
                using T = std::decay_t<decltype(d)>;
                if constexpr (std::is_same_v<T, engine::input::ButtonData>) out += button_text(d.state);
                else if constexpr (std::is_same_v<T, engine::input::AxisData>) out += fmt::format("{}", d.value);
                else if constexpr (std::is_same_v<T, engine::input::DualAxisData>)
                    out += fmt::format("({},{})", d.pair.x, d.pair.y);
                else out += fmt::format("({},{},{})", d.triple.x, d.triple.y, d.triple.z);
            },
            entry.data.kind_data);
    }
    return out;
}

// The last branch of the visit handles the three-axis change.
std::string diff_text(const engine::net::ActionDiff<PlayerNetAction>& diff) {
    return std::visit(
        [](const auto& d) -> std::string {
            using T = std::decay_t<decltype(d)>;
            const auto name = velkor_core::systems::input::to_string(d.action);
            if constexpr (std::is_same_v<T, engine::net::ActionPressed<PlayerNetAction>>)
                return fmt::format("{} pressed", name);
            else if constexpr (std::is_same_v<T, engine::net::ActionReleased<PlayerNetAction>>)
                return fmt::format("{} released", name);
            else if constexpr (std::is_same_v<T, engine::net::AxisChanged<PlayerNetAction>>)
                return fmt::format("{}={}", name, d.value);
            else if constexpr (std::is_same_v<T, engine::net::AxisPairChanged<PlayerNetAction>>)
                return fmt::format("{}=({},{})", name, d.axis_pair.x, d.axis_pair.y);
            else
                return fmt::format("{}=({},{},{})", name, d.axis_triple.x, d.axis_triple.y, d.axis_triple.z);
        },
        diff);
}

}  // namespace

// score_ is kept so that the next goal counts up from it.
void ScriptedMatch::send_score(velkor_core::league::ScoreBoard score) {
    score_ = std::move(score);
    replication_.update(entities_.score_board, component(score_));
}

void ScriptedMatch::expire_shots() {
    for (const auto& shot : shots_) replication_.despawn(shot.entity);
    shots_.clear();
}

// Resets replication, deferred spawns, entities and shots, so a reconnecting client never receives
// entities from an earlier world; scores restart at 0 for Red and Blue.
void ScriptedMatch::spawn_world() {
    replication_ = ServerReplication{};
    next_tick_.clear();
    entities_ = Entities{};
    shots_.clear();
    score_ = velkor_core::league::ScoreBoard{{{Faction::Red, 0}, {Faction::Blue, 0}}};
    auto& r = replication_;

    auto arena = [&](Arena element, glm::vec2 at) {
        auto e = r.new_entity();
        r.spawn(e, {component(element), component(placed(at))});
        entities_.arena.push_back(e);
    };
    // The floor first, like a league server: every arena item lies at z 0, so it is the
    // draw order alone that keeps the floor below goals, ball, ships and shots.
    arena(Arena{Arena::Rectangle{2 * arena_half_width, 2 * arena_half_height}}, {0.0f, 0.0f});
    arena(Arena{Arena::Goal{100.0f, 400.0f, Faction::Red}}, {-arena_half_width, 0.0f});
    arena(Arena{Arena::Goal{100.0f, 400.0f, Faction::Blue}}, {arena_half_width, 0.0f});
    // Walls run 200 wider than the floor along its top and bottom edges.
    arena(Arena{Arena::Rectangle{2 * arena_half_width + 200.0f, 40.0f}}, {0.0f, arena_half_height});
    arena(Arena{Arena::Rectangle{2 * arena_half_width + 200.0f, 40.0f}}, {0.0f, -arena_half_height});
    arena(Arena{Arena::Circle{150.0f}}, {0.0f, 0.0f});

    entities_.ball = r.new_entity();
    r.spawn(entities_.ball, {component(Ball{40.0f}), component(placed(ball_position(0)))});
    entities_.score_board = r.new_entity();
    r.spawn(entities_.score_board, {component(score_)});

    // Without separate groups every ship and weapon shares group 1. With them, the player ship
    // gets 2 and its weapon 1003, and the first enemy gets 4 and its weapon 1005.
    std::uint64_t next_group = 2;
    auto ship = [&](Faction faction, std::string name, glm::vec2 at, float angle, bool controlled,
                    bool effects_on) {
        const bool apart = options_.separate_groups;
        const std::uint64_t ship_group = apart ? next_group++ : 1;
        auto e = r.new_entity(ship_group);
        entities_.groups[e.to_bits()] = ship_group;
        std::vector<ComponentValue> parts{component(Ship{velkor_core::entities::ShipKind::Battleship, std::move(name),
                                                         {0.0f, 0.0f}, effects_on}),
                                          component(faction), component(ShipMounts{}), component(placed(at, angle))};
        if (controlled) parts.push_back(component(engine::net::Controlled{}));
        // The ship spawns a tick late while its weapon spawns now, so the weapon's ParentSync
        // names a ship the server only spawns on the next tick.
        if (apart)
            next_tick_.push_back([this, e, parts = std::move(parts)]() mutable { replication_.spawn(e, std::move(parts)); });
        else
            r.spawn(e, std::move(parts));
        const std::uint64_t weapon_group = apart ? 1000 + next_group++ : 1;
        auto weapon = r.new_entity(weapon_group);
        entities_.groups[weapon.to_bits()] = weapon_group;
        r.spawn(weapon, {component(Weapon{velkor_core::entities::weapons::WeaponKind::Cannon, 1.0f, 0.5f,
                                          {0.0f, 1.0f}, 0.0f, 0.0f}),
                         component(faction), component(placed({0.0f, 30.0f})),
                         component(engine::net::ParentSync{e})});
        return std::pair{e, weapon};
    };
    // The player ship is Red and controlled, and starts at (-600, 0), which is the point enemy
    // shots aim at.
    std::tie(entities_.player_ship, entities_.player_weapon) =
        ship(Faction::Red, "player", {-600.0f, 0.0f}, 0.0f, true, false);
    for (int i = 0; i < options_.enemies; ++i) {
        // Even enemies are Blue and odd ones Brown; shots take their faction by the same index
        // rule.
        const Faction faction = i % 2 == 0 ? Faction::Blue : Faction::Brown;
        auto [e, w] = ship(faction, fmt::format("enemy {}", i + 1), enemy_position(i, options_.enemies, 0.0),
                           enemy_heading(i, options_.enemies, 0.0), false, true);
        entities_.enemies.push_back(e);
        entities_.enemy_weapons.push_back(w);
    }
}

void ScriptedMatch::play(double now) {
    const double t = now - started_at_;
    auto& r = replication_;
    // Movement needs both playing_ and moving, but shot expiry below runs in every case.
    if (options_.moving && playing_) {
        const int n = static_cast<int>(entities_.enemies.size());
        for (int i = 0; i < n; ++i)
            r.update(entities_.enemies[i], component(placed(enemy_position(i, n, t), enemy_heading(i, n, t))));
        r.update(entities_.ball, component(placed(ball_position(t))));
    }

    for (auto it = shots_.begin(); it != shots_.end();) {
        if (now - it->fired_at >= options_.shot_lifetime) {
            r.despawn(it->entity);
            it = shots_.erase(it);
        } else {
            ++it;
        }
    }
    // At most one shot per call: last_shot_ jumps to now, so intervals missed in between are
    // dropped.
    if (playing_ && options_.shot_interval > 0 && !entities_.enemies.empty() &&
        now - last_shot_ >= options_.shot_interval) {
        last_shot_ = now;
        const int n = static_cast<int>(entities_.enemies.size());
        // Shooters take turns round-robin across the enemies.
        const int i = next_shooter_++ % n;
        const glm::vec2 from = enemy_position(i, n, t);
        const glm::vec2 aim = glm::vec2{-600.0f, 0.0f} - from;
        // Aims at (-600, 0) at 600 units per second; enemy 0 at t 0, at (750, 0), fires with
        // velocity (-600, 0). A zero-length aim falls back to +x.
        const glm::vec2 velocity = glm::length(aim) > 0 ? aim / glm::length(aim) * shot_speed : glm::vec2{shot_speed, 0};
        Shot shot{velkor_core::entities::weapons::ShotKind::Cannon, {}, 10.0f, velocity};
        // The replicated timer runs exactly as long as the server keeps the shot alive.
        shot.timer.duration = engine::Duration::from_secs_f64(options_.shot_lifetime);
        auto e = r.new_entity();
        r.spawn(e, {component(shot), component(i % 2 == 0 ? Faction::Blue : Faction::Brown),
                    component(placed(from, std::atan2(velocity.y, velocity.x)))});
        shots_.push_back(LiveShot{e, now});
    }

    if (playing_ && options_.score_interval > 0 && now - last_goal_ >= options_.score_interval) {
        last_goal_ = now;
        auto score = score_;
        // The scorer alternates by total goals: an even total means Red, so from 0-0 Red scores
        // first, then Blue; Brown never scores.
        const Faction scorer = (score.scores[Faction::Red] + score.scores[Faction::Blue]) % 2 == 0 ? Faction::Red
                                                                                                 : Faction::Blue;
        ++score.scores[scorer];
        send_score(std::move(score));
    }
}

void ScriptedMatch::step(TestServer& server, double now) {
    // With no client, nothing is flushed, and the next connection starts a new world.
    if (!server.client_connected()) {
        started_ = false;
        return;
    }
    const std::uint16_t tick = server.tick(now);
    // Runs at most once per tick; a second call in the same tick does nothing.
    if (last_flush_tick_ == tick) return;
    if (!started_) {
        started_ = true;
        started_at_ = last_shot_ = last_goal_ = now;
        spawn_world();
    } else {
        // exchange empties next_tick_ before the held spawns run, so anything queued while they
        // run waits for the next tick.
        for (auto& held : std::exchange(next_tick_, {})) held();
        play(now);
    }
    last_flush_tick_ = tick;
    // Acknowledgements on the entity update channel reach replication before it flushes.
    replication_.acknowledged(server.endpoint().take_acknowledged(engine::net::channel::entity_updates));
    replication_.flush(tick, server.endpoint(), options_.separate_groups && tick % 2 == 1);
}

// Each received datagram is tagged with the current tick and keeps its raw bytes; message stays
// empty when framing, message type or decoding fails.
std::vector<ReceivedInput> ScriptedMatch::take_inputs(TestServer& server, double now) {
    std::vector<ReceivedInput> out;
    for (auto& bytes : server.endpoint().take_received(engine::net::channel::input)) {
        ReceivedInput input{server.tick(now), std::move(bytes), std::nullopt};
        auto framed = engine::net::read_client_message(input.bytes);
        if (framed && framed->type == engine::net::message_type::input) {
            engine::net::codec::Reader reader(framed->body);
            auto message = engine::net::read_input_message<PlayerNetAction>(reader);
            if (message) input.message = std::move(*message);
        }
        out.push_back(std::move(input));
    }
    return out;
}

// Targets are separated by " | ", and each target's diff steps are numbered +1, +2 and so on after
// its start state; "(no target)" marks a message with no inputs.
std::string describe(const PlayerInputMessage& message) {
    std::string out = fmt::format("input end_tick={}", message.end_tick);
    if (message.interpolation_delay_ms) out += fmt::format(" delay={}ms", *message.interpolation_delay_ms);
    if (message.inputs.empty()) out += " (no target)";
    for (const auto& input : message.inputs) {
        out += " | ";
        switch (input.target.kind) {
            case engine::net::InputTargetKind::Global: out += "global"; break;
            case engine::net::InputTargetKind::Entity: out += "entity " + entity_text(input.target.entity); break;
            case engine::net::InputTargetKind::PreSpawned:
                out += "pre-spawned " + entity_text(input.target.entity);
                break;
        }
        out += " start: " + state_text(input.start_state);
        for (std::size_t k = 0; k < input.diffs.size(); ++k) {
            out += fmt::format(" ; +{}:", k + 1);
            for (const auto& diff : input.diffs[k]) out += " " + diff_text(diff);
        }
    }
    return out;
}

}  // namespace velkor::test
