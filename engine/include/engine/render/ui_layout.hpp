#pragma once

#include <span>
#include <vector>

#include <glm/vec2.hpp>

#include "engine/render/ui.hpp"

namespace engine::render {

// A node's size: fixed lengths as given, percentages of the parent's size, and the
// content's size where the length is automatic.
glm::vec2 resolve_node_size(const Node& node, glm::vec2 parent_size, glm::vec2 content_size);

// Places children of the given sizes inside a container, along the main axis as the
// justification says and at the start of the cross axis. Positions are relative to the
// container's top-left corner, y down.
void flex_positions(const Node& container, glm::vec2 container_size, std::span<const glm::vec2> child_sizes,
                    std::vector<glm::vec2>& out);

}  // namespace engine::render
