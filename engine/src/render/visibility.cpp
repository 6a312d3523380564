/*
 * Propagates visibility down the entity hierarchy on each update. Every entity with a Visibility
 * is first given InheritedVisibility and ViewVisibility companions. Hierarchy roots are then
 * walked depth-first through Children, resolving Inherited against the parent's result. The
 * resolved flag is finally masked against the union of active cameras' render layers. Both derived
 * components get their changed tick bumped only when their value flips, so change detection sees
 * real transitions only.
 */
#include <vector>

#include "engine/ecs/hierarchy.hpp"
#include "engine/render/camera.hpp"
#include "engine/render/visibility.hpp"
#include "systems.hpp"

namespace engine::render::detail {
namespace {

// Shares the storages and one reusable explicit stack across every root walked in an update; each
// stack entry pairs an entity with the visibility its parent resolved to.
struct Pass {
    ecs::World& world;
    ecs::Storage<Visibility>& visibility;
    ecs::Storage<InheritedVisibility>& inherited;
    ecs::Storage<ecs::Children>* children;
    std::vector<std::pair<ecs::Entity, bool>> stack;

    // Iterative, because a deep hierarchy must not exhaust the call stack.
    void run(ecs::Entity root, bool parent_visible) {
        stack.clear();
        stack.emplace_back(root, parent_visible);
        while (!stack.empty()) {
            auto [e, from_parent] = stack.back();
            stack.pop_back();
            // An entity without Visibility passes its parent's value through unchanged, so
            // entities with Visibility below it still inherit correctly.
            bool visible = from_parent;
            if (const Visibility* v = visibility.get(e.index)) {
                // Visible forces true whatever the parent is, Inherited follows the parent, and
                // any other value yields false; for example Inherited under a hidden parent
                // resolves to false.
                visible = *v == Visibility::Visible || (*v == Visibility::Inherited && from_parent);
                // Writes only where a slot exists; update_visibility inserts one for every
                // Visibility entity before any walk starts.
                if (auto slot = inherited.slot(e.index); slot != ecs::Storage<InheritedVisibility>::npos) {
                    auto& value = inherited.value_at(slot);
                    if (value.visible != visible) {
                        value.visible = visible;
                        inherited.ticks_at(slot).changed = world.change_tick();
                    }
                }
            }
            if (!children) continue;
            if (const ecs::Children* kids = children->get(e.index)) {
                if (stack.size() > 1'000'000) continue;  // a cycle is a bug elsewhere; stop feeding it
                // Children are pushed in reverse so the first child is popped first, keeping
                // depth-first order; dead children are skipped.
                for (auto it = kids->entities.rbegin(); it != kids->entities.rend(); ++it)
                    if (world.alive(*it)) stack.emplace_back(*it, visible);
            }
        }
    }
};

}  // namespace

void update_visibility(ecs::World& world) {
    auto* visibility = world.find_storage<Visibility>();
    if (!visibility) return;
    auto& inherited = world.storage<InheritedVisibility>();
    auto& view = world.storage<ViewVisibility>();
    // A plain enum cannot declare required components, so its companions come here.
    for (ecs::Entity e : visibility->entities()) {
        // Guarantees the slots that Pass::run and the ViewVisibility loop below write into.
        if (!inherited.contains(e.index)) world.insert(e, InheritedVisibility{});
        if (!view.contains(e.index)) world.insert(e, ViewVisibility{});
    }

    auto* parents = world.find_storage<ecs::Parent>();
    Pass pass{world, *visibility, inherited, world.find_storage<ecs::Children>(), {}};
    for (ecs::Entity e : visibility->entities()) {
        // Roots: no ancestor with a Visibility; the others are reached from theirs.
        bool has_visible_ancestor = false;
        const ecs::Parent* p = parents ? parents->get(e.index) : nullptr;
        for (int depth = 0; p && world.alive(p->entity) && depth < 256; ++depth) {
            if (visibility->contains(p->entity.index)) {
                has_visible_ancestor = true;
                break;
            }
            p = parents->get(p->entity.index);
        }
        // Roots start from true, so Inherited at a root means visible.
        if (!has_visible_ancestor) pass.run(e, true);
    }

    // Union of the layer masks of active cameras; a camera without RenderLayers contributes bit 1.
    // With no active camera the mask stays 0 and nothing is seen.
    std::uint32_t camera_layers = 0;
    if (auto* cameras = world.find_storage<Camera>()) {
        auto* layers = world.find_storage<RenderLayers>();
        for (ecs::Entity c : cameras->entities()) {
            if (!cameras->get(c.index)->is_active) continue;
            const RenderLayers* l = layers ? layers->get(c.index) : nullptr;
            camera_layers |= l ? l->mask : 1u;
        }
    }
    auto* layers = world.find_storage<RenderLayers>();
    for (ecs::Entity e : visibility->entities()) {
        const InheritedVisibility* iv = inherited.get(e.index);
        const RenderLayers* l = layers ? layers->get(e.index) : nullptr;
        // Seen requires the resolved flag and at least one layer bit shared with a camera; an
        // entity without RenderLayers sits on bit 1, e.g. mask 1 against cameras 0b110 is not
        // seen.
        const bool seen = iv && iv->visible && ((l ? l->mask : 1u) & camera_layers) != 0;
        auto slot = view.slot(e.index);
        if (slot == ecs::Storage<ViewVisibility>::npos) continue;
        if (view.value_at(slot).visible != seen) {
            view.value_at(slot).visible = seen;
            view.ticks_at(slot).changed = world.change_tick();
        }
    }
}

}  // namespace engine::render::detail
