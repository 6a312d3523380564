/*
 * Registers input handling for PlayerNetAction, choosing the networked plugin on clients and the
 * local input manager otherwise, and supplies reflection helpers. These helpers move between an
 * action and a DynamicVariant made of the type path and the action's name. Name lookups resolve
 * through the position in player_net_action_names.
 */
#include "velkor_core/systems/input.hpp"

#include <functional>

#include "engine/input/plugin.hpp"
#include "engine/net/input_plugin.hpp"

namespace velkor_core::systems::input {

std::string_view to_string(PlayerNetAction action) { return engine::input::action_name(action); }

std::string to_string(std::span<const PlayerNetAction> actions) { return engine::input::actions_text(actions); }

void register_(engine::ecs::App& app, bool client) {
    // Clients get redundancy 4 with no interpolation delay sent.
    if (client)
        app.add_plugins(engine::net::InputPlugin<PlayerNetAction>{InputConfig{.redundancy = 4, .send_interpolation_delay = false}});
    else
        app.add_plugins(engine::input::InputManagerPlugin<PlayerNetAction>{});
}

namespace reflect {

std::string variant_path(PlayerNetAction action) {
    std::string out{type_path};
    out += "::";
    out += to_string(action);
    return out;
}

// Linear scan where the matching index is cast straight to the enum, so player_net_action_names
// must list variants in enum value order. The first match wins, and an unknown name yields
// nullopt.
std::optional<PlayerNetAction> from_variant_name(std::string_view name) {
    for (std::size_t i = 0; i < player_net_action_names.size(); ++i)
        if (player_net_action_names[i] == name) return static_cast<PlayerNetAction>(i);
    return std::nullopt;
}

DynamicVariant to_dynamic(PlayerNetAction action) {
    return DynamicVariant{std::string(type_path), std::string(to_string(action))};
}

// Hashes only the variant name, consistent with reflect_eq, which compares names and ignores the
// other value's type path.
std::size_t reflect_hash(PlayerNetAction action) { return std::hash<std::string_view>{}(to_string(action)); }

bool reflect_eq(PlayerNetAction action, const DynamicVariant& other) { return other.variant_name == to_string(action); }

std::optional<PlayerNetAction> from_reflect(const DynamicVariant& value) { return from_variant_name(value.variant_name); }

std::string ApplyError::message() const {
    return "variant with name `" + variant_name + "` does not exist on enum `" + type_path + "`";
}

engine::Status<ApplyError> apply(PlayerNetAction& action, const DynamicVariant& value) {
    auto named = from_variant_name(value.variant_name);
    // On failure the action is left unchanged.
    if (!named) return engine::Unexpected{ApplyError{std::string(type_path), value.variant_name}};
    action = *named;
    return engine::Ok{};
}

}  // namespace reflect

}  // namespace velkor_core::systems::input
