#pragma once

#include <cstdint>

namespace engine::render {

// An entity's own wish; what is drawn follows InheritedVisibility, computed in PostUpdate.
// A C++ enum cannot carry a required-component list, so every drawable component lists
// InheritedVisibility and ViewVisibility itself, and the render plugin adds them in
// PostUpdate to any other entity that has a Visibility.
enum class Visibility : std::uint8_t { Inherited, Hidden, Visible };

// Whether the entity is visible once its ancestors are taken into account: Hidden hides the
// subtree, Visible shows the entity whatever its parent says, Inherited follows the parent
// (and counts as visible at the root).
struct InheritedVisibility {
    bool visible = false;
    friend bool operator==(const InheritedVisibility&, const InheritedVisibility&) = default;
};

// Whether some active camera draws the entity's render layers this frame.
struct ViewVisibility {
    bool visible = false;
    friend bool operator==(const ViewVisibility&, const ViewVisibility&) = default;
};

}  // namespace engine::render
