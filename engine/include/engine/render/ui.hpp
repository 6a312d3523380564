#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/ecs/asset.hpp"
#include "engine/ecs/component.hpp"
#include "engine/render/color.hpp"
#include "engine/render/visibility.hpp"

namespace engine::render {

// A TrueType font file's bytes.
struct Font {
    std::vector<std::uint8_t> bytes;
};

// A length in a UI layout: automatic, logical pixels, or a percentage of the parent
// (of the window for a root node).
struct Val {
    enum class Kind : std::uint8_t { Auto, Px, Percent } kind = Kind::Auto;
    float value = 0.0f;

    static Val auto_() { return {}; }
    static Val px(float v) { return {Kind::Px, v}; }
    static Val percent(float v) { return {Kind::Percent, v}; }
    friend bool operator==(const Val&, const Val&) = default;
};

enum class FlexDirection : std::uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class JustifyContent : std::uint8_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };

// Where the layout put a node, in logical pixels from the window's top-left corner.
struct ComputedNode {
    glm::vec2 position{0.0f};
    glm::vec2 size{0.0f};
};

// A UI box laid out as a flex container; a node without a UI parent is a root, sized
// against the window.
struct Node {
    Val width;
    Val height;
    FlexDirection flex_direction = FlexDirection::Row;
    JustifyContent justify_content = JustifyContent::FlexStart;

    using required = ecs::Requires<ComputedNode, Visibility, InheritedVisibility, ViewVisibility>;
};

// How a UI node takes part in pointer picking.
struct PickingBehavior {
    bool should_block_lower = true;
    bool is_hoverable = true;
    static PickingBehavior ignore() { return {false, false}; }
};

enum class FontSmoothing : std::uint8_t { None, AntiAliased };

struct TextFont {
    using FontSmoothing = render::FontSmoothing;
    ecs::Handle<Font> font;
    float font_size = 20.0f;
    FontSmoothing smoothing = FontSmoothing::AntiAliased;
};

struct TextColor {
    Color color = css::white;
};

// Reads a font file; nothing when it is missing, empty or not a font SDL2_ttf can open.
std::optional<Font> load_font(const std::filesystem::path& path);

// One run of UI text; tabs advance to the next tab stop (eight space widths).
struct Text {
    std::string value;
    using required = ecs::Requires<Node, TextFont, TextColor>;
};

// Marks a UI text as a label (it takes no input).
struct Label {};

}  // namespace engine::render
