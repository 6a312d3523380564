/*
 * Turns shown sprites and 2D meshes in the world into DrawItems pushed onto a DrawList. Each
 * extractor walks its component storage by slot. It skips entities that are not shown, that lack a
 * global transform or whose assets are not loaded. ShownLookup supplies each item's placement and
 * layers. Every sprite item points at the same constant unit quad, scaled by its transform. Mesh
 * items point into MeshCache entries, so their vertex pointers depend on the cache keeping those
 * entries.
 */
#include "extract.hpp"

#include "engine/ecs/transform.hpp"
#include "engine/render/mesh.hpp"
#include "engine/render/sprite.hpp"

namespace engine::render::detail {
namespace {

// A unit square centred on the origin; sprites scale it to their size.
constexpr glm::vec2 unit_quad[4] = {{-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}, {-0.5f, -0.5f}};
// The image's top-left texel (0, 0) pairs with the quad's top-left corner (-0.5, 0.5), because
// quad y points up while image v grows downward.
constexpr glm::vec2 unit_quad_uvs[4] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};
// Two triangles sharing the diagonal from corner 0, the top left, to corner 2, the bottom right.
constexpr std::uint32_t unit_quad_indices[6] = {0, 1, 2, 0, 2, 3};

}  // namespace

void extract_sprites(ecs::World& world, DrawList& list) {
    auto* sprites = world.find_storage<Sprite>();
    auto* globals = world.find_storage<GlobalTransform>();
    auto* images = world.resource<ecs::Assets<Image>>();
    // If any store is absent, nothing is pushed for sprites this frame.
    if (!sprites || !globals || !images) return;
    const ShownLookup shown(world);
    const auto& entities = sprites->entities();
    // Walks by slot so that value_at(slot) is the Sprite belonging to entities[slot].
    for (std::uint32_t slot = 0; slot < entities.size(); ++slot) {
        const ecs::Entity e = entities[slot];
        if (!shown.shown(e)) continue;
        const GlobalTransform* global = globals->get(e.index);
        if (!global) continue;
        const Sprite& sprite = sprites->value_at(slot);
        const Image* image = images->get(sprite.image);
        if (!image) continue;
        // With no custom size, the image's pixel size is used. A 64x32 image gives a quad 64 by 32
        // world units before the global transform.
        const glm::vec2 size = sprite.custom_size.value_or(glm::vec2(image->width, image->height));
        // Flipping the quad under fixed uvs mirrors the picture.
        const Affine2 local{{size.x * (sprite.flip_x ? -1.0f : 1.0f), 0.0f},
                            {0.0f, size.y * (sprite.flip_y ? -1.0f : 1.0f)},
                            {0.0f, 0.0f}};
        DrawItem item;
        // The z passed in is the translation's z from the global matrix.
        shown.place(e, global->matrix[3][2], item);
        item.layers = shown.layers(e);
        item.texture = sprite.image.id();
        item.blend = BlendMode::Alpha;
        // The local size and flip apply first, then the entity's global transform. So a corner
        // (0.5, 0.5) lands at global applied to (size.x/2, size.y/2).
        item.transform = local.then(Affine2::from_matrix(global->matrix));
        item.positions = unit_quad;
        item.uvs = unit_quad_uvs;
        item.color = sprite.color.to_srgba8();
        item.indices = unit_quad_indices;
        item.vertex_count = 4;
        item.index_count = 6;
        // Bounds come from the transformed unit square, whose corners lie at plus or minus 0.5.
        transform_bounds(item.transform, glm::vec2(-0.5f), glm::vec2(0.5f), item.bounds_min, item.bounds_max);
        list.push(item);
    }
}

void extract_meshes(ecs::World& world, DrawList& list, MeshCache& cache) {
    auto* meshes2d = world.find_storage<Mesh2d>();
    auto* materials2d = world.find_storage<MeshMaterial2d>();
    auto* globals = world.find_storage<GlobalTransform>();
    auto* meshes = world.resource<ecs::Assets<Mesh>>();
    auto* materials = world.resource<ecs::Assets<ColorMaterial>>();
    auto* images = world.resource<ecs::Assets<Image>>();
    // Images are not required here; they are checked only when a material has a texture.
    if (!meshes2d || !materials2d || !globals || !meshes || !materials) return;
    const ShownLookup shown(world);
    // Id 0 with no material forces a lookup on the first entity. The `!material` test below also
    // retries after a failed lookup.
    std::uint64_t last_material_id = 0;
    const ColorMaterial* material = nullptr;
    const auto& entities = meshes2d->entities();
    for (std::uint32_t slot = 0; slot < entities.size(); ++slot) {
        const ecs::Entity e = entities[slot];
        if (!shown.shown(e)) continue;
        const GlobalTransform* global = globals->get(e.index);
        const MeshMaterial2d* with_material = materials2d->get(e.index);
        if (!global || !with_material) continue;
        // Shots share one material: look it up once per run of equal handles.
        if (with_material->material.id() != last_material_id || !material) {
            material = materials->get(with_material->material);
            last_material_id = with_material->material.id();
        }
        // A material that is not loaded (yet) draws nothing for this entity.
        if (!material) continue;
        const Mesh2d& mesh2d = meshes2d->value_at(slot);
        const MeshData* data = nullptr;
        std::uint64_t texture = 0;
        if (material->texture) {
            if (!images) continue;
            // The textured variant is cached per mesh and image pair, with uvs wrapped for that
            // image's sampler.
            data = cache.get_textured(*meshes, mesh2d.mesh, *images, *material->texture);
            texture = material->texture->id();
        } else {
            data = cache.get(*meshes, mesh2d.mesh);
        }
        // Skips meshes that are not loaded, as well as meshes left with no valid triangle.
        if (!data || data->indices.empty()) continue;
        DrawItem item;
        shown.place(e, global->matrix[3][2], item);
        item.layers = shown.layers(e);
        item.texture = texture;
        item.mesh = mesh2d.mesh.id();
        item.transform = Affine2::from_matrix(global->matrix);
        item.positions = data->positions.data();
        // Untextured meshes pass no uvs.
        item.uvs = texture ? data->uvs.data() : nullptr;
        item.indices = data->indices.data();
        item.vertex_count = static_cast<std::uint32_t>(data->positions.size());
        item.index_count = static_cast<std::uint32_t>(data->indices.size());
        item.color = material->color.to_srgba8();
        // Opaque materials force full alpha and switch blending off. Alpha blending keeps the
        // material colour's own alpha.
        if (material->alpha_mode == AlphaMode::Opaque) {
            item.color.a = 255;
            item.blend = BlendMode::None;
        } else {
            item.blend = BlendMode::Alpha;
        }
        // Bounds are the cached local box, corners lo and hi, put through the global transform.
        transform_bounds(item.transform, data->lo, data->hi, item.bounds_min, item.bounds_max);
        list.push(item);
    }
}

}  // namespace engine::render::detail
