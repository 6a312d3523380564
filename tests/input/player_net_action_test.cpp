/*
 * Tests PlayerNetAction, the game's networked action enum, against the engine's action-kind
 * interface and the reflection layer. It also tests InputConfig defaults and ticks_per_message.
 * action_kind decides which data a fresh state entry holds. to_string formats one action or a
 * bracketed list. reflect converts to and from a dynamic value made of type path and variant name,
 * and apply reports unknown names as an error.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/input/action_state.hpp"
#include "velkor_core/systems/input.hpp"

namespace {

using namespace velkor_core::systems::input;
using engine::input::ActionKind;

// Movement and aiming are dual axes, and the other three actions are buttons. An empty span
// formats as [].
TEST(PlayerNetAction, KindsNamesAndListText) {
    using engine::input::action_kind;
    EXPECT_EQ(action_kind(PlayerNetAction::ShipMovement), ActionKind::DualAxis);
    EXPECT_EQ(action_kind(PlayerNetAction::AimWeapons), ActionKind::DualAxis);
    EXPECT_EQ(action_kind(PlayerNetAction::DampenMovement), ActionKind::Button);
    EXPECT_EQ(action_kind(PlayerNetAction::FirePrimary), ActionKind::Button);
    EXPECT_EQ(action_kind(PlayerNetAction::FireSecondary), ActionKind::Button);

    EXPECT_EQ(to_string(PlayerNetAction::FireSecondary), "FireSecondary");
    const std::vector<PlayerNetAction> two{PlayerNetAction::ShipMovement, PlayerNetAction::AimWeapons};
    EXPECT_EQ(to_string(two), "[ShipMovement, AimWeapons]");
    EXPECT_EQ(to_string(std::span<const PlayerNetAction>{}), "[]");
}

// The first entry follows action_kind: AimWeapons gets enabled dual-axis data and FirePrimary
// enabled button data.
TEST(PlayerNetAction, FirstStatesFollowTheKind) {
    engine::input::ActionState<PlayerNetAction> state;
    EXPECT_EQ(state.action_data_mut_or_default(PlayerNetAction::AimWeapons),
              (engine::input::ActionData{false, engine::input::DualAxisData{}}));
    EXPECT_EQ(state.action_data_mut_or_default(PlayerNetAction::FirePrimary),
              (engine::input::ActionData{false, engine::input::ButtonData{}}));
}

// module_path is type_path without the type name, root_name is its first segment, and variant_path
// appends the variant name.
TEST(PlayerNetAction, ReflectionPaths) {
    EXPECT_EQ(reflect::type_path, "velkor_core::systems::input::PlayerNetAction");
    EXPECT_EQ(reflect::type_name, "PlayerNetAction");
    EXPECT_EQ(reflect::module_path, "velkor_core::systems::input");
    EXPECT_EQ(reflect::root_name, "velkor_core");
    EXPECT_EQ(reflect::variant_path(PlayerNetAction::DampenMovement),
              "velkor_core::systems::input::PlayerNetAction::DampenMovement");
}

// The dynamic value holds only type path and variant name, and it compares equal only to the same
// variant. Hashes agree for one variant and differ between these two, and an unknown name such as
// Jump converts to nullopt.
TEST(PlayerNetAction, ReflectedValuesGoByVariantName) {
    const auto dynamic = reflect::to_dynamic(PlayerNetAction::FirePrimary);
    EXPECT_EQ(dynamic.type_path, reflect::type_path);
    EXPECT_EQ(dynamic.variant_name, "FirePrimary");
    EXPECT_EQ(reflect::from_reflect(dynamic), PlayerNetAction::FirePrimary);
    EXPECT_TRUE(reflect::reflect_eq(PlayerNetAction::FirePrimary, dynamic));
    EXPECT_FALSE(reflect::reflect_eq(PlayerNetAction::FireSecondary, dynamic));
    EXPECT_EQ(reflect::reflect_hash(PlayerNetAction::FirePrimary), reflect::reflect_hash(PlayerNetAction::FirePrimary));
    EXPECT_NE(reflect::reflect_hash(PlayerNetAction::FirePrimary), reflect::reflect_hash(PlayerNetAction::FireSecondary));
    EXPECT_EQ(reflect::from_reflect({std::string(reflect::type_path), "Jump"}), std::nullopt);
}

// apply changes the action only when the name is known. A failed apply returns an error carrying
// the type path and the bad name, repeats the name in its message, and leaves the previous value
// in place.
TEST(PlayerNetAction, ApplyByName) {
    auto action = PlayerNetAction::ShipMovement;
    ASSERT_TRUE(reflect::apply(action, {std::string(reflect::type_path), "ShipMovement"}));
    EXPECT_EQ(action, PlayerNetAction::ShipMovement);
    ASSERT_TRUE(reflect::apply(action, {std::string(reflect::type_path), "FireSecondary"}));
    EXPECT_EQ(action, PlayerNetAction::FireSecondary);

    auto failed = reflect::apply(action, {std::string(reflect::type_path), "Warp"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().type_path, "velkor_core::systems::input::PlayerNetAction");
    EXPECT_EQ(failed.error().variant_name, "Warp");
    EXPECT_NE(failed.error().message().find("Warp"), std::string::npos);
    EXPECT_EQ(action, PlayerNetAction::FireSecondary);
}

TEST(InputConfig, TicksPerMessage) {
    constexpr std::uint64_t tick_ns = 15'625'000;  // 1/64 s
    EXPECT_EQ(InputConfig{}.redundancy, 4);
    EXPECT_FALSE(InputConfig{}.send_interpolation_delay);

    // Each result equals (delay / tick rounded down + 1) * redundancy. 0 ns gives (0+1)*4 = 4.
    // 20,000,000 ns is 1.28 ticks, giving (1+1)*4 = 8. tick_ns - 1 still rounds down to 0, giving
    // 4.
    EXPECT_EQ(ticks_per_message(0, tick_ns, 4), 4);
    EXPECT_EQ(ticks_per_message(20'000'000, tick_ns, 4), 8);
    EXPECT_EQ(ticks_per_message(tick_ns - 1, tick_ns, 4), 4);
    EXPECT_EQ(ticks_per_message(0, tick_ns, 0), 0);
    // (65534 + 1) * 1 still fits; one more does not, and neither does a product past 16 bits.
    EXPECT_EQ(ticks_per_message(65534 * tick_ns, tick_ns, 1), 65535);
    EXPECT_EQ(ticks_per_message(65535 * tick_ns, tick_ns, 1), std::nullopt);
    // 20,000 ticks give (20,000+1)*4 = 80,004, past 65,535.
    EXPECT_EQ(ticks_per_message(20'000 * tick_ns, tick_ns, 4), std::nullopt);
    // A zero tick length has no quotient and is refused.
    EXPECT_EQ(ticks_per_message(0, 0, 4), std::nullopt);
}

}  // namespace
