#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>

#include "engine/ecs/world.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/color.hpp"
#include "engine/render/draw_order.hpp"
#include "engine/render/visibility.hpp"

namespace engine::render {

// The plane part of a world matrix: local (x, y) -> x_axis * x + y_axis * y + translation.
struct Affine2 {
    glm::vec2 x_axis{1.0f, 0.0f};
    glm::vec2 y_axis{0.0f, 1.0f};
    glm::vec2 translation{0.0f};

    static Affine2 from_matrix(const glm::mat4& m) {
        return {glm::vec2(m[0]), glm::vec2(m[1]), glm::vec2(m[3])};
    }
    glm::vec2 apply(glm::vec2 p) const { return x_axis * p.x + y_axis * p.y + translation; }
    Affine2 then(const Affine2& outer) const {  // outer after this
        return {outer.x_axis * x_axis.x + outer.y_axis * x_axis.y, outer.x_axis * y_axis.x + outer.y_axis * y_axis.y,
                outer.apply(translation)};
    }
};

enum class BlendMode : std::uint8_t { None, Alpha };

// One thing to draw: an indexed triangle list in local space, placed by `transform`.
// The arrays belong to whoever pushed the item and must stay put until the frame is drawn.
struct DrawItem {
    // Drawn in ascending z, then ascending order, then ascending entity index (`tie`),
    // then in push order.
    float z = 0.0f;
    std::int32_t order = 0;
    std::uint32_t tie = 0;
    std::uint32_t layers = 1;      // RenderLayers mask
    std::uint64_t texture = 0;     // id of an Image asset; 0 draws untextured
    std::uint64_t mesh = 0;        // id of the Mesh asset the geometry is, 0 if it is the item's own
    BlendMode blend = BlendMode::Alpha;
    Affine2 transform;
    const glm::vec2* positions = nullptr;
    const glm::vec2* uvs = nullptr;   // null: (0, 0) everywhere
    const Rgba8* colors = nullptr;    // null: `color` everywhere
    Rgba8 color{255, 255, 255, 255};  // also modulates `colors`' absence only
    const std::uint32_t* indices = nullptr;
    std::uint32_t vertex_count = 0;
    std::uint32_t index_count = 0;
    // Every 4 vertices and 6 indices make a separate quad, which each camera culls on its own.
    bool independent_quads = false;
    glm::vec2 bounds_min{0.0f}, bounds_max{0.0f};  // world space, for culling
};

// Everything one frame draws, gathered from the world before any camera draws.
struct DrawList {
    std::vector<DrawItem> items;
    void clear() { items.clear(); }
    void push(const DrawItem& item) { items.push_back(item); }
};

// World-space box of a local box under an affine map.
inline void transform_bounds(const Affine2& t, glm::vec2 lo, glm::vec2 hi, glm::vec2& out_lo, glm::vec2& out_hi) {
    const glm::vec2 c = t.apply((lo + hi) * 0.5f);
    const glm::vec2 h = (hi - lo) * 0.5f;
    const glm::vec2 e{std::abs(t.x_axis.x) * h.x + std::abs(t.y_axis.x) * h.y,
                      std::abs(t.x_axis.y) * h.x + std::abs(t.y_axis.y) * h.y};
    out_lo = c - e;
    out_hi = c + e;
}

// Answers, for extractors, whether an entity is shown and on which layers. An entity
// without InheritedVisibility is not drawn; one without RenderLayers is on layer 0.
class ShownLookup {
public:
    explicit ShownLookup(ecs::World& world)
        : visibility_(world.find_storage<InheritedVisibility>()),
          layers_(world.find_storage<RenderLayers>()),
          orders_(world.find_storage<DrawOrder>()) {}
    bool shown(ecs::Entity e) const {
        const InheritedVisibility* v = visibility_ ? visibility_->get(e.index) : nullptr;
        return v && v->visible;
    }
    std::uint32_t layers(ecs::Entity e) const {
        const RenderLayers* l = layers_ ? layers_->get(e.index) : nullptr;
        return l ? l->mask : 1u;
    }
    // The item's place among equal z: its DrawOrder, then its entity index.
    void place(ecs::Entity e, float z, DrawItem& item) const {
        const DrawOrder* o = orders_ ? orders_->get(e.index) : nullptr;
        item.z = z;
        item.order = o ? o->value : 0;
        item.tie = e.index;
    }

private:
    ecs::Storage<InheritedVisibility>* visibility_;
    ecs::Storage<RenderLayers>* layers_;
    ecs::Storage<DrawOrder>* orders_;
};

// Layers register what they draw here (a resource); each extractor pushes its items.
struct DrawExtractors {
    std::vector<void (*)(ecs::World&, DrawList&)> extractors;
    void add(void (*extractor)(ecs::World&, DrawList&)) {
        for (auto* e : extractors)
            if (e == extractor) return;
        extractors.push_back(extractor);
    }
};

}  // namespace engine::render
