#pragma once

#include <array>
#include <string_view>

#include "engine/input/action_set.hpp"

namespace test_actions {

// One action of every kind, declared in an order unlike the kind order.
enum class Act { Move, Fire, Zoom, Look3d };

}  // namespace test_actions

template <>
struct engine::input::ActionTraits<test_actions::Act> {
    static constexpr std::size_t count = 4;
    static constexpr ActionKind kind(test_actions::Act a) {
        constexpr std::array kinds{ActionKind::DualAxis, ActionKind::Button, ActionKind::Axis, ActionKind::TripleAxis};
        return kinds[static_cast<std::size_t>(a)];
    }
    static constexpr std::string_view name(test_actions::Act a) {
        constexpr std::array<std::string_view, 4> names{"Move", "Fire", "Zoom", "Look3d"};
        return names[static_cast<std::size_t>(a)];
    }
};
