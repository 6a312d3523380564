// The player's controls reach the server as input messages, byte for byte as the server
// reads them and under the ticks they were made for, across the wrap of the 16-bit tick
// too; other players' inputs relayed by the server land in the input buffers of
// the ships that stand for theirs.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "e2e/session.hpp"
#include "engine/input/input_map.hpp"
#include "engine/input/sets.hpp"
#include "engine/net/messages.hpp"
#include "engine/net/input_sets.hpp"

using namespace velkor::test;
using engine::ecs::Entity;
using engine::input::ActionState;
using engine::input::InputMap;
using engine::net::ActionBuffer;
using Bytes = std::vector<std::uint8_t>;
using State = ActionState<PlayerNetAction>;

namespace {

// What the player does in each fixed step, written over whatever the keys said.
struct Controls {
    glm::vec2 movement{0.0f};
    glm::vec2 aim{0.0f};
    bool fire = false;
    bool dampen = false;
};

struct InputScript {
    std::vector<Controls> steps;
    std::vector<std::uint16_t> ticks;  // the tick T + D each step was buffered under
};

void play_input_script(engine::ecs::ResMut<InputScript> script, engine::ecs::Res<engine::net::NetClient> client,
                       engine::ecs::Query<State, engine::ecs::With<velkor_core::entities::Player>> ships) {
    if (!client->tick() || script->ticks.size() >= script->steps.size()) return;
    auto state = ships.single();
    if (!state) return;
    const Controls& c = script->steps[script->ticks.size()];
    (*state)->set_axis_pair(PlayerNetAction::ShipMovement, c.movement);
    (*state)->set_axis_pair(PlayerNetAction::AimWeapons, c.aim);
    if (c.fire) (*state)->press(PlayerNetAction::FirePrimary);
    else (*state)->release(PlayerNetAction::FirePrimary);
    if (c.dampen) (*state)->press(PlayerNetAction::DampenMovement);
    else (*state)->release(PlayerNetAction::DampenMovement);
    script->ticks.push_back(static_cast<std::uint16_t>(*client->tick() + client->input_delay()));
}

// The session with its ship handed over and the script ready to run; with `first_tick`,
// its first step is buffered under that tick T + D.
void join_and_script(Session& s, std::vector<Controls> steps, std::optional<std::uint16_t> first_tick = {}) {
    ASSERT_TRUE(s.run_until([&] { return s.player_ship().has_value(); }, 4 * 64));
    if (first_tick) {
        // The next fixed step moves T on by one.
        const auto* client = s.world().resource<engine::net::NetClient>();
        ASSERT_TRUE(s.run_until(
            [&] {
                return client->tick() &&
                       static_cast<std::uint16_t>(*client->tick() + client->input_delay() + 1) == *first_tick;
            },
            8 * 64));
    }
    auto& w = s.world();
    const Entity ship = *s.player_ship();
    // Until the hand-over gives the ship its bindings, an empty map marks it as the
    // entity whose input is sent.
    if (!w.has<InputMap<PlayerNetAction>>(ship)) w.insert(ship, InputMap<PlayerNetAction>{});
    if (!w.has<State>(ship)) w.insert(ship, State{});
    w.insert_resource(InputScript{std::move(steps), {}});
    s.app->add_systems(engine::ecs::FixedPreUpdate,
                       engine::ecs::system(play_input_script, "play_input_script")
                           .in_set(engine::input::ManualControl)
                           .before(engine::net::BufferClientInputs));
}

std::vector<Controls> fire_dampen_aim_script() {
    std::vector<Controls> steps(16, Controls{{0.0f, 1.0f}, {30.0f, -60.0f}, false, false});
    for (int i = 3; i < 6; ++i) steps[i].fire = true;
    for (int i = 6; i < 16; ++i) steps[i].dampen = true;
    for (int i = 9; i < 16; ++i) steps[i].aim = {60.0f, -60.0f};
    return steps;
}

Bytes record_varint(std::uint64_t v) {
    Bytes out;
    engine::net::codec::Writer w(out);
    w.u64(v);
    return out;
}

std::string text(const std::vector<engine::net::ActionDiff<PlayerNetAction>>& list) {
    PlayerInputMessage m;
    m.inputs.push_back({{}, {}, {list}});
    std::string line = describe(m);
    return line.substr(line.find("+1:") + 3);
}

// Ticks from `from` to `to`, counted with the 16-bit wrap: negative when `to` comes first.
int ticks_from(std::uint16_t from, std::uint16_t to) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(to - from));
}

bool contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Where the script falls in tick space: wherever the session starts, or across the wrap
// of the 16-bit tick, the server's tick starting a few seconds before it.
struct Placement {
    std::string name;
    std::int64_t server_tick_offset = 0;
    std::optional<std::uint16_t> first_tick;
};

void PrintTo(const Placement& p, std::ostream* out) { *out << p.name; }

class ScriptedInput : public ::testing::TestWithParam<Placement> {};

// One ship's relayed buffer as the receive step leaves it, before a fixed step trims it.
struct ReceivedBuffer {
    Entity ship;
    std::vector<std::uint16_t> far_ticks;  // ticks that must never hold a state
    std::size_t receives = 0;              // frames that found a buffer
    std::size_t most_ticks = 0;
    bool outside_window = false;           // it held a tick outside the usable window
    bool far_tick_stored = false;
};

void watch_received_buffer(engine::ecs::World& world) {
    auto& watch = *world.resource<ReceivedBuffer>();
    const auto window = engine::net::relayed_window<PlayerNetAction>(world);
    const auto* buffer = world.get<ActionBuffer<PlayerNetAction>>(watch.ship);
    if (!window || !buffer || buffer->empty()) return;
    ++watch.receives;
    watch.most_ticks = std::max(watch.most_ticks, buffer->size());
    if (!window->contains(*buffer->start_tick()) || !window->contains(*buffer->end_tick())) watch.outside_window = true;
    for (std::uint16_t t : watch.far_ticks)
        if (buffer->get(t)) watch.far_tick_stored = true;
}

// Two relayed messages in one packet, each a four-tick entry for the same ship: one that
// ends near the client's T + D and one that ends `far_end` ticks from it, in that order or,
// with `far_first`, the other way round.
struct FarInput {
    std::string name;
    int far_end = 0;
    bool far_first = false;
};

void PrintTo(const FarInput& f, std::ostream* out) { *out << f.name; }

class RelayedInputFarAway : public ::testing::TestWithParam<FarInput> {};

}  // namespace

TEST_P(ScriptedInput, MessagesCarryTheControlsInTheServersLayout) {
    const Placement& placement = GetParam();
    Session s(MatchOptions{.enemies = 1, .moving = false, .shot_interval = 0, .score_interval = 0});
    s.server.set_tick_offset(placement.server_tick_offset);
    join_and_script(s, fire_dampen_aim_script(), placement.first_tick);
    const auto server_ship = s.match.entities().player_ship;
    ASSERT_TRUE(s.run_until([&] { return s.world().resource<InputScript>()->ticks.size() == 16; }, 4 * 64));
    s.run(8);
    const auto ticks = s.world().resource<InputScript>()->ticks;
    for (std::size_t i = 1; i < ticks.size(); ++i) ASSERT_EQ(ticks[i], static_cast<std::uint16_t>(ticks[0] + i));
    if (placement.first_tick) {
        ASSERT_EQ(ticks[0], *placement.first_tick);
    }

    // Every tick list, by tick, as each message that covers it tells it.
    std::map<std::uint16_t, std::vector<std::string>> lists;
    const PlayerInputMessage* covering_fire = nullptr;  // a message whose start state has fire held
    Bytes covering_fire_bytes;
    std::size_t covering_fire_prefix = 0;
    int checked = 0;
    for (const auto& input : s.inputs) {
        ASSERT_TRUE(input.message) << "every input-channel message reads as an input message";
        const auto& m = *input.message;
        // Network target 0, message type 1, no interpolation delay.
        ASSERT_GE(input.bytes.size(), 3u);
        EXPECT_EQ(input.bytes[0], 0x00);
        EXPECT_EQ(input.bytes[1], 0x01);
        EXPECT_EQ(input.bytes[2], 0x00);
        EXPECT_FALSE(m.interpolation_delay_ms);
        // The client runs ahead: its input is there before the server reaches that tick.
        EXPECT_GE(ticks_from(input.server_tick, m.end_tick), 0)
            << "end tick " << m.end_tick << " arrived at server tick " << input.server_tick;
        if (m.inputs.empty()) continue;

        ASSERT_EQ(m.inputs.size(), 1u);
        const auto& entry = m.inputs[0];
        // The target: kind 1 and the server's own id, always the nine-byte varint.
        Bytes prefix{0x00, 0x01, 0x00};
        for (auto b : record_varint(m.end_tick)) prefix.push_back(b);
        prefix.insert(prefix.end(), {0x01, 0x01, 0xFD});
        for (int i = 0; i < 8; ++i) prefix.push_back(static_cast<std::uint8_t>(server_ship.to_bits() >> (8 * i)));
        ASSERT_GE(input.bytes.size(), prefix.size());
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), input.bytes.begin()));

        const auto first = engine::net::start_tick(m, entry);
        if (first == ticks[4]) {
            covering_fire = &m;
            covering_fire_bytes = input.bytes;
            covering_fire_prefix = prefix.size();
        }
        for (std::size_t k = 0; k < entry.diffs.size(); ++k) {
            auto list = entry.diffs[k];
            std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.index() < b.index(); });
            lists[static_cast<std::uint16_t>(first + k + 1)].push_back(text(list));
        }
        if (ticks_from(ticks[3], m.end_tick) > 0 && ticks_from(ticks[15], m.end_tick) <= 0) {
            EXPECT_EQ(entry.diffs.size(), 3u) << "four ticks per message: a start state and three lists";
            ++checked;
        }
    }
    EXPECT_GE(checked, 12);

    auto told = [&](int step) {
        const auto& seen = lists[ticks[step]];
        EXPECT_FALSE(seen.empty()) << "step " << step;
        for (const auto& l : seen) EXPECT_EQ(l, seen.front()) << "step " << step << ": every message tells it alike";
        return seen.empty() ? std::string("(none)") : seen.front();
    };
    EXPECT_EQ(told(3), " FirePrimary pressed");
    EXPECT_EQ(told(6), " DampenMovement pressed FirePrimary released");
    EXPECT_EQ(told(9), " AimWeapons=(60,-60)");
    for (int quiet : {1, 2, 4, 5, 7, 8, 10, 11, 12, 13, 14, 15}) EXPECT_EQ(told(quiet), "") << "step " << quiet;

    // The start state holds the full record: fire held (the button kind, a down state
    // and value 1.0) and the aim as two floats.
    ASSERT_NE(covering_fire, nullptr);
    const State& start = covering_fire->inputs[0].start_state;
    EXPECT_TRUE(start.pressed(PlayerNetAction::FirePrimary));
    EXPECT_EQ(start.axis_pair(PlayerNetAction::AimWeapons), glm::vec2(30.0f, -60.0f));
    // Walk the start state's entries: after the disabled flag and the count, each entry
    // is its action byte, a flag, the kind and 15 bytes (button) or 24 (dual axis).
    std::size_t at = covering_fire_prefix + 2;
    std::optional<std::size_t> fire_at;
    for (std::size_t i = 0; i < start.entries().size(); ++i) {
        ASSERT_LE(at + 3, covering_fire_bytes.size());
        if (covering_fire_bytes[at] == 0x03) fire_at = at;
        at += covering_fire_bytes[at + 2] == 0x02 ? 27 : 18;
    }
    ASSERT_TRUE(fire_at);
    const Bytes fire(covering_fire_bytes.begin() + *fire_at, covering_fire_bytes.begin() + *fire_at + 18);
    EXPECT_EQ(Bytes(fire.begin(), fire.begin() + 3), (Bytes{0x03, 0x00, 0x00})) << "FirePrimary, enabled, button";
    EXPECT_LE(fire[3], 0x01) << "just pressed or pressed";
    EXPECT_EQ(Bytes(fire.begin() + 6, fire.begin() + 10), (Bytes{0x00, 0x00, 0x80, 0x3F})) << "value 1.0";
    EXPECT_TRUE(contains(covering_fire_bytes, {0x01, 0x00, 0x02, 0x00, 0x00, 0xF0, 0x41, 0x00, 0x00, 0x70, 0xC2}))
        << "AimWeapons, enabled, dual axis, (30, -60)";
}

// Across the wrap, steps 0 to 6 fall on ticks 65529 to 65535 and steps 7 to 15 on 0 to 8:
// the fire press on 65532, its release with the dampen press on 65535, the aim on 2.
INSTANTIATE_TEST_SUITE_P(TickSpace, ScriptedInput,
                         ::testing::Values(Placement{"FromTheStart", 0, std::nullopt},
                                           Placement{"AcrossTheWrap", 0x10000 - 3 * 64, std::uint16_t{0x10000 - 7}}),
                         [](const ::testing::TestParamInfo<Placement>& info) { return info.param.name; });

TEST(Input, RelayedInputFillsTheBufferOfTheMatchingShip) {
    Session s(MatchOptions{.enemies = 1, .moving = false, .shot_interval = 0, .score_interval = 0});
    auto* client = s.world().resource<engine::net::NetClient>();
    ASSERT_TRUE(s.run_until([&] { return s.player_ship().has_value() && client->tick(); }, 4 * 64));
    const Entity enemy = *s.local(s.match.entities().enemies[0]);
    // Relayed input is kept for the ticks around the client's own.
    const auto end = static_cast<std::uint16_t>(*client->tick() + client->input_delay() + 2);

    State held;
    held.press(PlayerNetAction::FirePrimary);
    held.set_axis_pair(PlayerNetAction::ShipMovement, {1.0f, 0.0f});
    PlayerInputMessage m;
    m.end_tick = end;
    using engine::net::InputTarget;
    using engine::net::InputTargetKind;
    m.inputs.push_back({InputTarget{InputTargetKind::Entity, s.match.entities().enemies[0]}, held,
                        {{}, {engine::net::ActionReleased<PlayerNetAction>{PlayerNetAction::FirePrimary}}}});
    // A ship this client has never seen, and input that belongs to no entity.
    m.inputs.push_back({InputTarget{InputTargetKind::Entity, Entity{999, 1}}, held, {}});
    m.inputs.push_back({InputTarget{InputTargetKind::Global, {}}, held, {}});
    Bytes body;
    ASSERT_TRUE(engine::net::write_input_message(m, body));

    auto& endpoint = s.server.endpoint();
    using engine::net::channel::input;
    ASSERT_TRUE(endpoint.queue(input, engine::net::frame_server_message(9, body)));  // no such type
    ASSERT_TRUE(endpoint.queue(input, engine::net::frame_server_message(1, Bytes(body.begin(), body.end() - 3))));
    ASSERT_TRUE(endpoint.queue(input, engine::net::frame_server_message(1, body)));
    ASSERT_TRUE(s.run_until([&] { return s.world().has<ActionBuffer<PlayerNetAction>>(enemy); }, 16));

    const auto& buffer = *s.world().get<ActionBuffer<PlayerNetAction>>(enemy);
    const auto at = [&](int offset) { return buffer.get(static_cast<std::uint16_t>(end + offset)); };
    ASSERT_NE(at(-2), nullptr);
    EXPECT_TRUE(at(-2)->just_pressed(PlayerNetAction::FirePrimary));
    EXPECT_TRUE(at(-1)->pressed(PlayerNetAction::FirePrimary));
    EXPECT_FALSE(at(-1)->just_pressed(PlayerNetAction::FirePrimary)) << "edges last one tick";
    EXPECT_TRUE(at(0)->just_released(PlayerNetAction::FirePrimary));
    EXPECT_EQ(at(0)->axis_pair(PlayerNetAction::ShipMovement), glm::vec2(1.0f, 0.0f));
    EXPECT_EQ(at(1), nullptr);

    // Nothing else got a buffer: the unknown ship and the global input are ignored.
    for (auto [e, b] : s.query<Entity, const ActionBuffer<PlayerNetAction>>())
        EXPECT_TRUE(e == enemy || e == *s.player_ship());
}

// Relayed input is stored only for the ticks the client can use, whatever end tick the
// server names: one far ahead would otherwise stretch the buffer over every tick up to it,
// and one far behind would fill an empty buffer with ticks long gone.
TEST_P(RelayedInputFarAway, LeavesTheBufferWithinTheUsableWindow) {
    Session s(MatchOptions{.enemies = 1, .moving = false, .shot_interval = 0, .score_interval = 0});
    auto* client = s.world().resource<engine::net::NetClient>();
    ASSERT_TRUE(s.run_until([&] { return s.player_ship().has_value() && client->tick(); }, 4 * 64));
    const Entity server_enemy = s.match.entities().enemies[0];
    const Entity enemy = *s.local(server_enemy);
    const auto newest = static_cast<std::uint16_t>(*client->tick() + client->input_delay());

    ReceivedBuffer watch;
    watch.ship = enemy;
    auto& endpoint = s.server.endpoint();
    const int near_end = 2;
    const auto ends = GetParam().far_first ? std::vector<int>{GetParam().far_end, near_end}
                                           : std::vector<int>{near_end, GetParam().far_end};
    for (int offset : ends) {
        const auto end = static_cast<std::uint16_t>(newest + offset);
        PlayerInputMessage m;
        m.end_tick = end;
        State held;
        held.press(PlayerNetAction::FirePrimary);
        m.inputs.push_back({engine::net::InputTarget{engine::net::InputTargetKind::Entity, server_enemy}, held,
                            {{}, {}, {}}});
        Bytes body;
        ASSERT_TRUE(engine::net::write_input_message(m, body));
        ASSERT_TRUE(endpoint.queue(engine::net::channel::input, engine::net::frame_server_message(1, body)));
        if (offset != near_end)
            for (int k = 0; k < 4; ++k) watch.far_ticks.push_back(static_cast<std::uint16_t>(end - k));
    }
    s.world().insert_resource(std::move(watch));
    s.app->add_systems(engine::ecs::PreUpdate, engine::ecs::system(watch_received_buffer, "watch_received_buffer")
                                                   .after(engine::net::ReceivePackets));
    s.run(8);

    const auto& seen = *s.world().resource<ReceivedBuffer>();
    ASSERT_GT(seen.receives, 0u) << "the input near the client's ticks was stored";
    const auto* buffer = s.world().get<ActionBuffer<PlayerNetAction>>(enemy);
    ASSERT_NE(buffer, nullptr);
    EXPECT_NE(buffer->get(static_cast<std::uint16_t>(newest + near_end)), nullptr);
    EXPECT_FALSE(seen.far_tick_stored);
    EXPECT_FALSE(seen.outside_window) << "it spanned up to " << seen.most_ticks << " ticks";
}

// The far entry behind comes first: into a buffer that holds ticks already, a tick before
// them is ignored anyway; into an empty one it would start the buffer, and the near entry
// would stretch it over the gap.
INSTANTIATE_TEST_SUITE_P(Relayed, RelayedInputFarAway,
                         ::testing::Values(FarInput{"FarAhead", 1000, false}, FarInput{"FarBehind", -1000, true}),
                         [](const ::testing::TestParamInfo<FarInput>& info) { return info.param.name; });
