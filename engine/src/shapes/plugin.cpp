/*
 * Turns Shape components into draw items. ShapePlugin::build registers extract_shapes as a draw
 * extractor. It walks each Shape entity that the render lookup reports shown and that has a
 * ShapeMesh and a GlobalTransform. Fill and stroke are re-tessellated when the Shape changed since
 * the last build. One item is then pushed per non-empty mesh, sharing placement, layers, blend and
 * transformed bounds. Items point into the ShapeMesh's vectors.
 */
#include <glm/common.hpp>

#include "engine/ecs/transform.hpp"
#include "engine/render/draw_list.hpp"
#include "engine/shapes/components.hpp"

namespace engine::shapes {
namespace {

void bounds_of(const Mesh2d& mesh, bool& any, glm::vec2& lo, glm::vec2& hi) {
    for (const glm::vec2& p : mesh.positions) {
        // The first point seeds both corners, and any carries across the fill and stroke calls so
        // the bounds cover both meshes; if both are empty, lo and hi keep their previous values.
        if (!any) lo = hi = p, any = true;
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
}

void tessellate(const Shape& shape, ShapeMesh& mesh, ecs::Tick tick) {
    mesh.fill = shape.fill ? tessellate_fill(shape.path, shape.fill->options) : Mesh2d{};
    mesh.stroke = shape.stroke ? tessellate_stroke(shape.path, shape.stroke->options) : Mesh2d{};
    bool any = false;
    bounds_of(mesh.fill, any, mesh.lo, mesh.hi);
    bounds_of(mesh.stroke, any, mesh.lo, mesh.hi);
    mesh.built = true;
    // Compared against the Shape's changed tick to decide whether the next extraction rebuilds.
    mesh.built_tick = tick;
}

void push(render::DrawList& list, const Mesh2d& mesh, const render::Color& color, const render::DrawItem& base) {
    // An empty mesh produces no item.
    if (mesh.empty()) return;
    render::DrawItem item = base;
    item.positions = mesh.positions.data();
    item.indices = mesh.indices.data();
    item.vertex_count = static_cast<std::uint32_t>(mesh.positions.size());
    item.index_count = static_cast<std::uint32_t>(mesh.indices.size());
    item.color = color.to_srgba8();
    list.push(item);
}

void extract_shapes(ecs::World& world, render::DrawList& list) {
    auto* shapes = world.find_storage<Shape>();
    auto* meshes = world.find_storage<ShapeMesh>();
    auto* globals = world.find_storage<GlobalTransform>();
    if (!shapes || !meshes || !globals) return;
    const render::ShownLookup shown(world);
    const auto& entities = shapes->entities();
    // Iterating by slot lets value_at and ticks_at read the Shape without a second lookup.
    for (std::uint32_t slot = 0; slot < entities.size(); ++slot) {
        const ecs::Entity e = entities[slot];
        if (!shown.shown(e)) continue;
        ShapeMesh* mesh = meshes->get(e.index);
        const GlobalTransform* global = globals->get(e.index);
        if (!mesh || !global) continue;
        const Shape& shape = shapes->value_at(slot);
        // A change made at the tick of the last tessellation may have come after it.
        if (!mesh->built || shapes->ticks_at(slot).changed >= mesh->built_tick)
            tessellate(shape, *mesh, world.change_tick());

        render::DrawItem base;
        // Placement uses the world z taken from the translation column of the matrix.
        shown.place(e, global->matrix[3][2], base);
        base.layers = shown.layers(e);
        base.blend = render::BlendMode::Alpha;
        base.transform = render::Affine2::from_matrix(global->matrix);
        // Local bounds are mapped through the same affine transform the item is drawn with.
        render::transform_bounds(base.transform, mesh->lo, mesh->hi, base.bounds_min, base.bounds_max);
        // Fill is pushed before stroke.
        if (shape.fill) push(list, mesh->fill, shape.fill->color, base);
        if (shape.stroke) push(list, mesh->stroke, shape.stroke->color, base);
    }
}

}  // namespace

void ShapePlugin::build(ecs::App& app) { app.world().init_resource<render::DrawExtractors>().add(extract_shapes); }

}  // namespace engine::shapes
