/*
 * Wires particle effects into the app. Once an effect's asset is loaded, a new instance gets its
 * emitter and a per-entity random seed, and each PostUpdate steps every initialised instance at
 * its global transform. A draw extractor turns shown instances into one alpha-blended quad batch
 * per effect. A world resource caches each asset's resolved settings and mask and the shared
 * vertex buffers, and is reset when the asset collection's version changes. The extractor sizes
 * every buffer before pushing any item, so items can point straight into them.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include <glm/common.hpp>

#include "engine/ecs/asset.hpp"
#include "engine/ecs/system.hpp"
#include "engine/ecs/time.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/ecs/transform_propagation.hpp"
#include "engine/particles/components.hpp"
#include "engine/particles/draw_data.hpp"
#include "engine/render/draw_list.hpp"
#include "engine/render/image.hpp"
#include "engine/render/scratch.hpp"

namespace engine::particles {
namespace {

constexpr int mask_size = 32;

// Per-effect draw settings and the masks of their roundness, plus the vertex buffers that
// every frame refills; kept so that drawing tens of thousands of particles allocates nothing.
struct ParticleDrawCache {
    // Resolved once per effect handle and reused until the asset collection's version changes.
    struct Prepared {
        DrawSettings settings;
        std::uint64_t mask = 0;  // image id; 0 for square particles
    };
    std::unordered_map<std::uint64_t, Prepared> effects;
    // ~0 so that, unless the assets report exactly that version, the first extraction resets the
    // map and records it.
    std::uint64_t effects_version = ~0ull;
    // Keyed by exact roundness, so effects with equal values share one image.
    std::map<float, ecs::Handle<render::Image>> masks;  // owns the mask images
    std::vector<ParticleSprite> sprites;
    std::vector<glm::vec2> positions;
    std::vector<render::Rgba8> colors;
    std::vector<glm::vec2> uvs;             // the same four corners for every quad
    std::vector<std::uint32_t> indices;     // quad q: 4q + {0, 1, 2, 0, 2, 3}
};

// Null when there is no asset collection or get finds nothing for the handle.
const EffectAsset* asset_of(const ecs::Assets<EffectAsset>* assets, const ParticleEffect& effect) {
    return assets ? assets->get(effect.handle) : nullptr;
}

// First, FixedFirst and PostUpdate: give new instances their emitters from the asset.
void init_effect_instances(ecs::World& world) {
    auto* effects = world.find_storage<ParticleEffect>();
    auto* states = world.find_storage<EffectInstanceState>();
    auto* assets = world.resource<ecs::Assets<EffectAsset>>();
    if (!effects || !states || !assets) return;
    const auto& entities = effects->entities();
    // Effects are walked by dense slot while state is looked up by entity index; entities without
    // state or already initialised are skipped.
    for (std::uint32_t slot = 0; slot < entities.size(); ++slot) {
        EffectInstanceState* state = states->get(entities[slot].index);
        if (!state || state->initialised) continue;
        const EffectAsset* asset = asset_of(assets, effects->value_at(slot));
        // An unloaded asset leaves the instance uninitialised, so a later run in any of this
        // system's three stages tries again.
        if (!asset) continue;
        state->instance = make_instance(*asset);
        // Gives each entity its own seed.
        state->rng = Rng(entities[slot].to_bits());
        state->initialised = true;
    }
}

// PostUpdate, after transforms are propagated: one step of every instance.
void simulate_effects(ecs::World& world) {
    auto* effects = world.find_storage<ParticleEffect>();
    auto* states = world.find_storage<EffectInstanceState>();
    auto* globals = world.find_storage<GlobalTransform>();
    auto* assets = world.resource<ecs::Assets<EffectAsset>>();
    auto* time = world.resource<ecs::Time>();
    if (!effects || !states || !globals || !assets || !time) return;
    const float dt = time->delta_secs();
    const auto& entities = effects->entities();
    for (std::uint32_t slot = 0; slot < entities.size(); ++slot) {
        const ecs::Entity e = entities[slot];
        EffectInstanceState* state = states->get(e.index);
        const GlobalTransform* global = globals->get(e.index);
        const EffectAsset* asset = asset_of(assets, effects->value_at(slot));
        // Instances without initialisation, a global transform or a loaded asset are left as they
        // are this frame.
        if (!state || !state->initialised || !global || !asset) continue;
        update(state->instance, *asset, dt, global->matrix, state->rng);
    }
}

std::uint64_t mask_for(ecs::World& world, ParticleDrawCache& cache, float roundness) {
    // Zero, negative and NaN roundness mean square particles: texture id 0 and no image.
    if (!(roundness > 0.0f)) return 0;
    auto it = cache.masks.find(roundness);
    if (it == cache.masks.end()) {
        const MaskImage mask = make_round_mask(mask_size, roundness);
        render::Image image;
        image.width = static_cast<std::uint32_t>(mask.width);
        image.height = static_cast<std::uint32_t>(mask.height);
        image.rgba = mask.rgba;
        // Nearest filtering keeps the mask's edge hard instead of blending it.
        image.sampler.mag_filter = image.sampler.min_filter = render::FilterMode::Nearest;
        // The image asset collection is created if absent; the returned handle stays in the map.
        it = cache.masks.emplace(roundness, world.init_resource<ecs::Assets<render::Image>>().add(std::move(image))).first;
    }
    return it->second.id();
}

void extract_particles(ecs::World& world, render::DrawList& list) {
    auto* effects = world.find_storage<ParticleEffect>();
    auto* states = world.find_storage<EffectInstanceState>();
    auto* globals = world.find_storage<GlobalTransform>();
    auto* assets = world.resource<ecs::Assets<EffectAsset>>();
    auto* cache = world.resource<ParticleDrawCache>();
    if (!effects || !states || !globals || !assets || !cache) return;
    // Asset changes invalidate every prepared entry; masks survive, being keyed by roundness
    // alone.
    if (assets->version() != cache->effects_version) {
        cache->effects.clear();
        cache->effects_version = assets->version();
    }
    const render::ShownLookup shown(world);

    // Sizes first, so that the buffers are laid out once and items can point into them.
    std::size_t total = 0;
    const auto& entities = effects->entities();
    for (std::uint32_t slot = 0; slot < entities.size(); ++slot) {
        const ecs::Entity e = entities[slot];
        const EffectInstanceState* state = states->get(e.index);
        // The second pass also skips entities lacking a global transform or loaded asset; their
        // counted quads simply leave unused room at the end.
        if (state && state->initialised && shown.shown(e)) total += state->instance.particles.size();
    }
    // Sized before any item is pushed, and the second pass writes within this size, so pointers
    // handed to items stay valid.
    cache->positions.resize(total * 4);
    cache->colors.resize(total * 4);
    render::release_excess(cache->positions, total * 4);
    render::release_excess(cache->colors, total * 4);
    // UV and index buffers only grow, and are cut to the needed prefix only when capacity passes
    // four times the need plus 4096. For example, 1000 quads need 4000 UVs, and trimming starts
    // past capacity 20096.
    if (cache->uvs.capacity() > 4 * total * 4 + 4096) {
        // The corner and index patterns are the same for every quad, so a prefix stays valid.
        cache->uvs.resize(std::min(cache->uvs.size(), total * 4));
        cache->indices.resize(std::min(cache->indices.size(), total * 6));
        render::release_excess(cache->uvs, cache->uvs.size());
        render::release_excess(cache->indices, cache->indices.size());
    }
    // Publishes how many quads the position buffer can hold.
    if (auto* held = world.resource<ParticleDrawBuffers>()) held->held_quads = cache->positions.capacity() / 4;
    // Returns only after the buffer bookkeeping above, so an empty frame still releases excess
    // storage.
    if (total == 0) return;
    if (cache->uvs.size() < total * 4) {
        // Only quads past the existing prefix are written. Growing from 2 to 3 quads fills quad 2
        // with UVs (0,0),(1,0),(1,1),(0,1) and indices 8, 9, 10, 8, 10, 11.
        const std::size_t from = cache->uvs.size() / 4;
        cache->uvs.resize(total * 4);
        cache->indices.resize(total * 6);
        for (std::size_t q = from; q < total; ++q) {
            const auto b = static_cast<std::uint32_t>(q * 4);
            cache->uvs[q * 4 + 0] = {0.0f, 0.0f};
            cache->uvs[q * 4 + 1] = {1.0f, 0.0f};
            cache->uvs[q * 4 + 2] = {1.0f, 1.0f};
            cache->uvs[q * 4 + 3] = {0.0f, 1.0f};
            const std::uint32_t quad[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
            std::copy(quad, quad + 6, cache->indices.begin() + static_cast<std::ptrdiff_t>(q * 6));
        }
    }

    std::size_t offset = 0, most_in_one = 0;
    for (std::uint32_t slot = 0; slot < entities.size(); ++slot) {
        const ecs::Entity e = entities[slot];
        const EffectInstanceState* state = states->get(e.index);
        if (!state || !state->initialised || !shown.shown(e) || state->instance.particles.empty()) continue;
        const GlobalTransform* global = globals->get(e.index);
        const ParticleEffect& effect = effects->value_at(slot);
        const EffectAsset* asset = asset_of(assets, effect);
        if (!global || !asset) continue;
        // Settings and mask are built the first time a handle is seen after a reset.
        auto found = cache->effects.find(effect.handle.id());
        if (found == cache->effects.end()) {
            ParticleDrawCache::Prepared prepared;
            prepared.settings = resolve_draw_settings(*asset);
            prepared.mask = mask_for(world, *cache, prepared.settings.roundness);
            found = cache->effects.emplace(effect.handle.id(), std::move(prepared)).first;
        }
        const ParticleDrawCache::Prepared& prepared = found->second;

        // collect_sprites appends, so the scratch is emptied for each effect.
        cache->sprites.clear();
        collect_sprites(state->instance.particles, prepared.settings, cache->sprites);
        const std::size_t n = cache->sprites.size();
        glm::vec2* pos = cache->positions.data() + offset * 4;
        render::Rgba8* col = cache->colors.data() + offset * 4;
        glm::vec2 lo(1e30f), hi(-1e30f);
        for (std::size_t i = 0; i < n; ++i) {
            const ParticleSprite& s = cache->sprites[i];
            const glm::vec2 c(s.position);
            const glm::vec2 h = s.size * 0.5f;
            // Corners run top-left, top-right, bottom-right, bottom-left with y up, matching the
            // UV order. Center (10, 5) with size (4, 2) gives (8, 6), (12, 6), (12, 4), (8, 4).
            pos[i * 4 + 0] = {c.x - h.x, c.y + h.y};
            pos[i * 4 + 1] = {c.x + h.x, c.y + h.y};
            pos[i * 4 + 2] = {c.x + h.x, c.y - h.y};
            pos[i * 4 + 3] = {c.x - h.x, c.y - h.y};
            col[i * 4 + 0] = col[i * 4 + 1] = col[i * 4 + 2] = col[i * 4 + 3] = s.color;
            // abs keeps bounds right for negative sizes; starting inverted at ±1e30 lets the first
            // particle set them.
            lo = glm::min(lo, c - glm::abs(h));
            hi = glm::max(hi, c + glm::abs(h));
        }

        render::DrawItem item;
        // The entity's world z translation is passed to place.
        shown.place(e, global->matrix[3][2], item);
        item.layers = shown.layers(e);
        item.texture = prepared.mask;
        item.blend = render::BlendMode::Alpha;
        item.positions = pos;
        item.uvs = cache->uvs.data();
        item.colors = col;
        // Indices count from 0 for every item because each item's positions start at its own first
        // quad, so one shared buffer's prefix fits any item.
        item.indices = cache->indices.data();
        item.vertex_count = static_cast<std::uint32_t>(n * 4);
        item.index_count = static_cast<std::uint32_t>(n * 6);
        item.independent_quads = true;
        item.bounds_min = lo;
        item.bounds_max = hi;
        list.push(item);
        // offset counts quads, so the next effect writes after this one's 4n vertices.
        offset += n;
        most_in_one = std::max(most_in_one, n);
    }
    // Sized against the busiest single effect, since the sprite scratch is refilled per effect.
    render::release_excess(cache->sprites, most_in_one);
}

}  // namespace

// Initialisation runs in First, FixedFirst and PostUpdate so an asset that arrives mid-frame is
// picked up before the next step uses it; simulation runs after the PostUpdate initialisation.
void ParticlePlugin::build(ecs::App& app) {
    auto& world = app.world();
    world.init_resource<ecs::Assets<EffectAsset>>();
    world.init_resource<ParticleDrawCache>();
    world.init_resource<ParticleDrawBuffers>();
    world.init_resource<render::DrawExtractors>().add(extract_particles);
    app.add_systems(ecs::First, ecs::system(init_effect_instances, "init_effect_instances"));
    app.add_systems(ecs::FixedFirst, ecs::system(init_effect_instances, "init_effect_instances"));
    app.add_systems(ecs::PostUpdate, ecs::system(init_effect_instances, "init_effect_instances")
                                         .after(ecs::propagate_transforms));
    app.add_systems(ecs::PostUpdate, ecs::system(simulate_effects, "simulate_effects").after(init_effect_instances));
}

}  // namespace engine::particles
