#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/ecs/result.hpp"
#include "engine/input/action_set.hpp"
#include "engine/net/input_config.hpp"

namespace engine::ecs {
class App;
}

namespace velkor_core::systems::input {

// The controls the client sends to the server every tick. The numbering is the wire
// form of the action key, so never reorder.
enum class PlayerNetAction : std::uint8_t {
    ShipMovement,
    AimWeapons,
    DampenMovement,
    FirePrimary,
    FireSecondary,
};

inline constexpr std::size_t player_net_action_count = 5;

inline constexpr std::array<std::string_view, player_net_action_count> player_net_action_names{
    "ShipMovement", "AimWeapons", "DampenMovement", "FirePrimary", "FireSecondary",
};

std::string_view to_string(PlayerNetAction action);
// "[ShipMovement, AimWeapons]"
std::string to_string(std::span<const PlayerNetAction> actions);

// Client-local: asks the targeting system to select the next target, or with
// `deselect` only to clear the current one. Never sent over the network.
struct NextTargetEvent {
    bool deselect = false;
    friend bool operator==(const NextTargetEvent&, const NextTargetEvent&) = default;
};

// Settings of the networked input for PlayerNetAction; register_ uses {4, false}.
using engine::net::InputConfig;
using engine::net::ticks_per_message;

// Adds the input of PlayerNetAction to the app. A client gets the networked input (the
// keys drive the action state, which is buffered every fixed step and sent to the
// server); otherwise only the input-mapping layer's plugin. Call it once, while the app
// is assembled, after the networking client's plugins and SharedPlugin.
void register_(engine::ecs::App& app, bool client);

// Reflection of PlayerNetAction, for the engine's type registry: names and paths, and
// the by-name operations of an enumeration of unit variants.
namespace reflect {

inline constexpr std::string_view type_path = "velkor_core::systems::input::PlayerNetAction";
inline constexpr std::string_view type_name = "PlayerNetAction";
inline constexpr std::string_view module_path = "velkor_core::systems::input";
inline constexpr std::string_view root_name = "velkor_core";

// "velkor_core::systems::input::PlayerNetAction::DampenMovement"
std::string variant_path(PlayerNetAction action);
std::optional<PlayerNetAction> from_variant_name(std::string_view name);

// A reflected enum value detached from its type: the variant name and the type's path.
struct DynamicVariant {
    std::string type_path;
    std::string variant_name;
    friend bool operator==(const DynamicVariant&, const DynamicVariant&) = default;
};

DynamicVariant to_dynamic(PlayerNetAction action);
// Hashing and equality go by variant name only.
std::size_t reflect_hash(PlayerNetAction action);
bool reflect_eq(PlayerNetAction action, const DynamicVariant& other);
std::optional<PlayerNetAction> from_reflect(const DynamicVariant& value);

struct ApplyError {
    std::string type_path;
    std::string variant_name;
    std::string message() const;
    friend bool operator==(const ApplyError&, const ApplyError&) = default;
};

// Switches `action` to the named variant; an unknown name leaves it as it was.
engine::Status<ApplyError> apply(PlayerNetAction& action, const DynamicVariant& value);

}  // namespace reflect

}  // namespace velkor_core::systems::input

template <>
struct engine::input::ActionTraits<velkor_core::systems::input::PlayerNetAction> {
    using Action = velkor_core::systems::input::PlayerNetAction;
    static constexpr std::size_t count = velkor_core::systems::input::player_net_action_count;
    // The two movement-like actions are analog pairs; everything after them is a button.
    static constexpr ActionKind kind(Action a) {
        return static_cast<std::size_t>(a) < 2 ? ActionKind::DualAxis : ActionKind::Button;
    }
    static constexpr std::string_view name(Action a) {
        return velkor_core::systems::input::player_net_action_names[static_cast<std::size_t>(a)];
    }
};
