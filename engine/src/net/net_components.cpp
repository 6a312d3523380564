/*
 * Registers the networking layer's own components for server-to-client replication and defines
 * their encodings: optional values as an option tag then the value, markers through write_marker
 * and read_marker. ParentSync names a parent as a server entity; map_parent_sync turns it into a
 * local one through the EntityMap. Its replication op stores the value, then rebuilds the
 * hierarchy with sync_parent, which refuses dead parents, loops and trees deeper than
 * max_replicated_depth. Removing ParentSync also removes the parent link.
 */
#include "engine/net/net_components.hpp"

#include "engine/ecs/hierarchy.hpp"
#include "engine/ecs/log.hpp"
#include "engine/net/input_message.hpp"
#include "engine/net/registry.hpp"

namespace engine::net {
namespace {

// Every line here can be caused by the server once per message or entity: each kind is
// throttled.
engine::log::Limited log() {
    static const auto logger = engine::log::get("engine::net::replication");
    return engine::log::limited(*logger);
}

// guard_encode wraps the writes and turns their outcome into a WriteStatus.
template <class T, class F>
records::WriteStatus write_optional(const std::optional<T>& value, std::vector<std::uint8_t>& out, F&& put) {
    return codec::guard_encode([&] {
        codec::Writer w(out);
        w.option_tag(value.has_value());
        if (value) put(w, *value);
    });
}

void put_entity(codec::Writer& w, ecs::Entity e) { w.u64(e.to_bits()); }

// An absent tag gives an empty optional and reads nothing more; a present entity goes through
// wire::read_entity's checks.
codec::Decoded<std::optional<ecs::Entity>> read_optional_entity(codec::Reader& in) {
    CODEC_TRY(present, in.option_tag());
    if (!present) return std::optional<ecs::Entity>{};
    CODEC_TRY(entity, wire::read_entity(in));
    return std::optional<ecs::Entity>{entity};
}

// Mapping comes before storing, so the stored component names the local entity; sync_parent runs
// only when the store changed something.
codec::Decoded<WriteOutcome> write_parent_sync_op(ecs::World& world, ecs::Entity entity, codec::Reader& in,
                                                  const EntityMap& entities) {
    CODEC_TRY(value, records::read_parent_sync(in));
    map_parent_sync(value, entities);
    WriteOutcome outcome = store_component(world, entity, std::move(value));
    if (outcome != WriteOutcome::Unchanged) sync_parent(world, entity);
    return outcome;
}

// The parent link is removed only when a ParentSync was present.
void remove_parent_sync_op(ecs::World& world, ecs::Entity entity) {
    if (world.remove<ParentSync>(entity)) world.remove_parent(entity);
}

}  // namespace

namespace records {

WriteStatus write_pre_spawned(const PreSpawned& value, std::vector<std::uint8_t>& out) {
    return write_optional(value.hash, out, [](codec::Writer& w, std::uint64_t hash) { w.u64(hash); });
}

codec::Decoded<PreSpawned> read_pre_spawned(codec::Reader& in) {
    CODEC_TRY(present, in.option_tag());
    if (!present) return PreSpawned{};
    CODEC_TRY(hash, in.u64());
    return PreSpawned{hash};
}

WriteStatus write_pre_predicted(const PrePredicted& value, std::vector<std::uint8_t>& out) {
    return write_optional(value.confirmed, out, put_entity);
}

codec::Decoded<PrePredicted> read_pre_predicted(codec::Reader& in) {
    CODEC_TRY(entity, read_optional_entity(in));
    return PrePredicted{entity};
}

WriteStatus write_parent_sync(const ParentSync& value, std::vector<std::uint8_t>& out) {
    return write_optional(value.parent, out, put_entity);
}

codec::Decoded<ParentSync> read_parent_sync(codec::Reader& in) {
    CODEC_TRY(entity, read_optional_entity(in));
    return ParentSync{entity};
}

}  // namespace records

void map_parent_sync(ParentSync& value, const EntityMap& entities) {
    if (!value.parent) return;
    auto local = entities.to_local(*value.parent);
    // Not paired yet: its group may come later. The receiver keeps the link and makes it
    // once the parent arrives.
    if (!local)
        log().debug("parent link names server entity {}v{}, which has no local entity yet", value.parent->index,
                    value.parent->generation);
    // value.parent takes to_local's result whether or not a pairing was found.
    value.parent = local;
}

namespace {

// Levels from the root down to `e` (a root is level 1); stops counting past the bound.
// Meeting `stop` on the way up means `e` lies under it.
std::size_t level_of(const ecs::World& world, ecs::Entity e, ecs::Entity stop, bool& under_stop) {
    // A root is level 1, and an entity two steps below a root is level 3. The walk ends at most at
    // max_replicated_depth plus 2, enough to fail the depth check.
    std::size_t level = 1;
    under_stop = false;
    for (ecs::Entity a = e; level <= max_replicated_depth + 1; ++level) {
        if (a == stop) {
            under_stop = true;
            return level;
        }
        const auto* up = world.get<ecs::Parent>(a);
        if (!up) return level;
        a = up->entity;
    }
    return level;
}

// Levels of the subtree under `root`, itself included; stops counting past `limit`.
std::size_t subtree_levels(const ecs::World& world, ecs::Entity root, std::size_t limit) {
    // Walks breadth-first, one level per pass, and returns at most limit plus 1.
    std::vector<ecs::Entity> level{root}, next;
    std::size_t levels = 0;
    while (!level.empty() && levels <= limit) {
        ++levels;
        next.clear();
        for (ecs::Entity e : level)
            if (const auto* children = world.get<ecs::Children>(e))
                next.insert(next.end(), children->entities.begin(), children->entities.end());
        level.swap(next);
    }
    return levels;
}

}  // namespace

void sync_parent(ecs::World& world, ecs::Entity child) {
    const auto* link = world.get<ParentSync>(child);
    if (!link || !link->parent) {
        world.remove_parent(child);
        return;
    }
    const ecs::Entity parent = *link->parent;
    // A parent that is not alive is only warned about; the existing link stays.
    if (!world.alive(parent)) {
        log().warn("entity {}v{} names parent {}v{}, which does not exist", child.index, child.generation,
                   parent.index, parent.generation);
        return;
    }
    bool loop = false;
    // Walking up from the parent and meeting the child means the parent lies inside the child's
    // subtree.
    const std::size_t above = level_of(world, parent, child, loop);
    if (loop) {
        log().warn("entity {}v{} cannot become a child of its own descendant {}v{}", child.index, child.generation,
                   parent.index, parent.generation);
        return;
    }
    // Checking above first keeps the unsigned subtraction from wrapping. With a limit of 4 and the
    // parent at level 2, a child subtree of 2 levels fits, while 3 levels would reach 5 and is
    // refused.
    if (above >= max_replicated_depth ||
        above + subtree_levels(world, child, max_replicated_depth - above) > max_replicated_depth) {
        log().warn("entity {}v{} cannot become a child of {}v{}: the hierarchy would be deeper than {} levels",
                   child.index, child.generation, parent.index, parent.generation, max_replicated_depth);
        return;
    }
    world.add_child(parent, child);
}

void register_net_components(ecs::App& app) {
    using namespace records;
    constexpr auto to_client = Direction::ServerToClient;
    register_component<PreSpawned>(app, to_client, {write_pre_spawned, read_pre_spawned});
    register_component<PrePredicted>(app, to_client, {write_pre_predicted, read_pre_predicted});
    register_component<ShouldBePredicted>(app, to_client, {write_marker<ShouldBePredicted>, read_marker<ShouldBePredicted>});
    register_component<ShouldBeInterpolated>(app, to_client,
                                             {write_marker<ShouldBeInterpolated>, read_marker<ShouldBeInterpolated>});
    // ParentSync also gets map_parent_sync, and the next line routes its writes and removals
    // through the ops above.
    register_component<ParentSync>(app, to_client, {write_parent_sync, read_parent_sync}, map_parent_sync);
    detail::registry_of(app).set_replication<ParentSync>(ReplicationEntry{write_parent_sync_op, remove_parent_sync_op});
    register_component<Controlled>(app, to_client, {write_marker<Controlled>, read_marker<Controlled>});
}

}  // namespace engine::net
