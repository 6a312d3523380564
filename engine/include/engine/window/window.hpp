#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <glm/vec2.hpp>

#include "engine/ecs/app.hpp"

namespace engine::window {

enum class CursorGrabMode { None, Confined, Locked };

// A window as the game sees it. The window layer keeps size, scale and cursor current and
// applies title and cursor grab changes to the real window.
struct Window {
    std::string title = "App";
    std::uint32_t physical_width = 1280;
    std::uint32_t physical_height = 720;
    float scale_factor = 1.0f;                   // as the operating system reports it
    std::optional<float> scale_factor_override;  // wins when set
    std::optional<glm::dvec2> cursor_physical;   // only while the cursor is inside
    CursorGrabMode cursor_grab = CursorGrabMode::None;

    float effective_scale() const { return scale_factor_override.value_or(scale_factor); }
    float width() const { return static_cast<float>(physical_width) / effective_scale(); }
    float height() const { return static_cast<float>(physical_height) / effective_scale(); }
    std::optional<glm::vec2> cursor_position() const {
        if (!cursor_physical) return std::nullopt;
        float s = effective_scale();
        return glm::vec2(static_cast<float>(cursor_physical->x) / s, static_cast<float>(cursor_physical->y) / s);
    }
};

// Marks the primary window's entity.
struct PrimaryWindow {};

// Opens the primary window (SDL2), feeds keyboard, mouse and wheel state every frame in
// the First stage, and runs the frame loop until the window is closed.
class WindowPlugin : public ecs::Plugin {
public:
    WindowPlugin() = default;
    explicit WindowPlugin(Window primary) : primary_(std::move(primary)) {}
    void build(ecs::App& app) override;
    void finish(ecs::App& app) override;

private:
    Window primary_;
};

}  // namespace engine::window
