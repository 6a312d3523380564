/*
 * Converts a node's Val width and height into pixels. It also places a flex container's children
 * along the main axis according to justify-content, and every child's cross-axis offset stays at
 * 0.
 */
#include "engine/render/ui_layout.hpp"

#include <algorithm>

namespace engine::render {
namespace {

float resolve(const Val& v, float parent, float content) {
    switch (v.kind) {
        case Val::Kind::Px: return v.value;
        // Percent is a share of the parent: 50 percent of a 300-pixel parent gives 150.
        case Val::Kind::Percent: return parent * v.value / 100.0f;
        case Val::Kind::Auto: return content;
    }
    // Reached only for a kind outside the enum, which then falls back to the content size.
    return content;
}

}  // namespace

glm::vec2 resolve_node_size(const Node& node, glm::vec2 parent_size, glm::vec2 content_size) {
    return {resolve(node.width, parent_size.x, content_size.x), resolve(node.height, parent_size.y, content_size.y)};
}

void flex_positions(const Node& container, glm::vec2 container_size, std::span<const glm::vec2> child_sizes,
                    std::vector<glm::vec2>& out) {
    // out is resized before the empty check, so with no children it ends up empty rather than
    // holding old positions.
    out.assign(child_sizes.size(), glm::vec2(0.0f));
    const bool row = container.flex_direction == FlexDirection::Row ||
                     container.flex_direction == FlexDirection::RowReverse;
    const bool reverse = container.flex_direction == FlexDirection::RowReverse ||
                         container.flex_direction == FlexDirection::ColumnReverse;
    const int main = row ? 0 : 1;
    const std::size_t n = child_sizes.size();
    if (n == 0) return;

    float used = 0.0f;
    for (const glm::vec2& s : child_sizes) used += s[main];
    // Overflowing children get no negative space; they start at the leading edge and run past the
    // far one.
    const float free = std::max(0.0f, container_size[main] - used);

    // Leading space and the gap between neighbours, per CSS justify-content.
    float lead = 0.0f, gap = 0.0f;
    switch (container.justify_content) {
        case JustifyContent::FlexStart: break;
        case JustifyContent::FlexEnd: lead = free; break;
        case JustifyContent::Center: lead = free / 2.0f; break;
        // Example with a 300 main axis and three 50-wide children, so free is 150. SpaceBetween
        // places them at 0, 125 and 250. SpaceAround places them at 25, 125 and 225. SpaceEvenly
        // places them at 37.5, 125 and 212.5.
        case JustifyContent::SpaceBetween: gap = n > 1 ? free / static_cast<float>(n - 1) : 0.0f; break;
        case JustifyContent::SpaceAround:
            gap = free / static_cast<float>(n);
            lead = gap / 2.0f;
            break;
        case JustifyContent::SpaceEvenly:
            gap = free / static_cast<float>(n + 1);
            lead = gap;
            break;
    }

    // Reversed directions start at the main axis' far end, in the same child order.
    float cursor = lead;
    for (std::size_t i = 0; i < n; ++i) {
        // When reversed, the first child under FlexStart in that example sits at 300 - 0 - 50 =
        // 250.
        out[i][main] = reverse ? container_size[main] - cursor - child_sizes[i][main] : cursor;
        out[i][1 - main] = 0.0f;
        cursor += child_sizes[i][main] + gap;
    }
}

}  // namespace engine::render
