#pragma once

// The drawable components of the render layer in one include.
#include "engine/render/camera.hpp"
#include "engine/render/color.hpp"
#include "engine/render/draw_order.hpp"
#include "engine/render/image.hpp"
#include "engine/render/mesh.hpp"
#include "engine/render/plugin.hpp"
#include "engine/render/sprite.hpp"
#include "engine/render/ui.hpp"
#include "engine/render/visibility.hpp"
