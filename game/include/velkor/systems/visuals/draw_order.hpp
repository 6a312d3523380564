#pragma once

#include "engine/render/draw_order.hpp"

namespace velkor::systems::visuals {

// How the game's visuals stack when they lie at the same z, as a player reads the
// arena: the floor at the bottom, the indicator of the target on top.
namespace draw_order {
inline constexpr engine::render::DrawOrder arena_floor{0};
inline constexpr engine::render::DrawOrder goal{1};
inline constexpr engine::render::DrawOrder ball{2};
inline constexpr engine::render::DrawOrder ship{3};
inline constexpr engine::render::DrawOrder cannon{4};
inline constexpr engine::render::DrawOrder shot{5};
inline constexpr engine::render::DrawOrder effect{6};
inline constexpr engine::render::DrawOrder indicator{7};
}  // namespace draw_order

}  // namespace velkor::systems::visuals
