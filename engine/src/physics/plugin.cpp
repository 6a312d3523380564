/*
 * Keeps physics-world bodies in step with entities that have a RigidBody and a Transform. Each
 * step adds, retypes, teleports or removes bodies to match the components, advances the simulation
 * and writes poses back. BodyLink records what the step wrote, so any other write is treated as a
 * teleport. Entities marked for interpolation have their pose recorded after every fixed step.
 * They are moved between the last two recorded poses before transform propagation and restored
 * after it, so only drawing sees the blend.
 */
#include "engine/physics/plugin.hpp"

#include <cmath>
#include <vector>

#include "engine/ecs/system.hpp"
#include "engine/ecs/time.hpp"
#include "engine/ecs/transform.hpp"
#include "engine/ecs/transform_propagation.hpp"
#include "engine/physics/interpolate.hpp"
#include "engine/physics/pose.hpp"
#include "engine/physics/world.hpp"

namespace engine::physics {
namespace {

struct StepConfig {
    // Decides whether the step length comes from the fixed timestep or the frame delta.
    ecs::Stage stage = ecs::FixedPostUpdate;
};

// The pose the step last wrote into an entity's Transform, to tell the step's own writes
// from moves made by anyone else (which teleport the body).
struct BodyLink {
    Transform written;
    RigidBody kind = RigidBody::Dynamic;
};

struct TrackedBodies {
    // Entities given a body, kept so removals are noticed after the component or entity is gone.
    std::vector<ecs::Entity> entities;
};

// The fixed-step history of an interpolated entity, and what the frame drew it at.
struct InterpolationState {
    TransformHistory history;
    // True only between apply_interpolation and restore_interpolated within one frame.
    bool drawn_between = false;
    Transform drawn;
};

bool is_fixed(ecs::Stage stage) {
    return stage == ecs::FixedFirst || stage == ecs::FixedPreUpdate || stage == ecs::FixedUpdate ||
           stage == ecs::FixedPostUpdate || stage == ecs::FixedLast;
}

void physics_step(ecs::World& world) {
    auto* physics = world.resource<PhysicsWorld>();
    auto* config = world.resource<StepConfig>();
    auto& tracked = world.init_resource<TrackedBodies>().entities;
    if (!physics || !config) return;
    // A changed Gravity resource is pushed into the world before each step.
    if (auto* gravity = world.resource<Gravity>(); gravity && gravity->value != physics->gravity())
        physics->set_gravity(gravity->value);

    auto* bodies = world.find_storage<RigidBody>();
    auto& links = world.storage<BodyLink>();
    // Bodies whose entity or RigidBody went away.
    std::erase_if(tracked, [&](ecs::Entity e) {
        // A body is kept while its entity lives and still has a RigidBody. Otherwise the body is
        // destroyed, and on a live entity the link is dropped so a returning RigidBody gets a
        // fresh body.
        if (world.alive(e) && bodies && bodies->contains(e.index)) return false;
        physics->remove_body(e.to_bits());
        if (world.alive(e)) world.remove<BodyLink>(e);
        return true;
    });

    auto* transforms = world.find_storage<Transform>();
    if (!bodies || !transforms) return;
    for (std::uint32_t slot = 0; slot < bodies->size(); ++slot) {
        const ecs::Entity e = bodies->entities()[slot];
        const RigidBody kind = bodies->value_at(slot);
        const Transform* transform = transforms->get(e.index);
        if (!transform) continue;
        const BodyId id = e.to_bits();
        BodyLink* link = links.get(e.index);
        if (!link) {
            if (!physics->add_body(id, kind, pose_from_transform(*transform))) continue;  // not finite: next step
            tracked.push_back(e);
            // The link records the starting pose as the step's own write.
            world.insert(e, BodyLink{*transform, kind});
            continue;
        }
        // The link's kind changes only when the world accepts it, so a refused change is retried
        // next step.
        if (link->kind != kind && physics->set_kind(id, kind)) link->kind = kind;
        // If set_pose refuses, written stays unchanged and the teleport is retried next step.
        if (!(*transform == link->written) && physics->set_pose(id, pose_from_transform(*transform)))
            link->written = *transform;
    }

    float dt = 0.0f;
    // A missing time resource leaves dt at 0, which the world's step ignores.
    if (is_fixed(config->stage)) {
        if (auto* fixed = world.resource<ecs::FixedTime>()) dt = static_cast<float>(fixed->timestep.as_secs_f64());
    } else if (auto* time = world.resource<ecs::Time>()) {
        dt = time->delta_secs();
    }
    physics->step(dt);

    for (ecs::Entity e : tracked) {
        auto slot = transforms->slot(e.index);
        BodyLink* link = links.get(e.index);
        auto pose = physics->pose(e.to_bits());
        if (slot == ecs::Storage<Transform>::npos || !link || !pose) continue;
        Transform& transform = transforms->value_at(slot);
        Transform next = transform;
        // Only x, y and rotation about z come from the body; z and scale stay as they were.
        write_pose(next, *pose);
        // Recorded even when unchanged, so the next comparison sees this pose as the step's own.
        link->written = next;
        if (next == transform) continue;
        transform = next;
        // Bodies at rest leave the change tick alone, so change detection fires only on real
        // movement.
        transforms->ticks_at(slot).changed = world.change_tick();
    }
}

// FixedLast: what each interpolated entity looks like after this step.
void record_fixed_transforms(ecs::World& world) {
    auto* marked = world.find_storage<TransformInterpolation>();
    auto* transforms = world.find_storage<Transform>();
    if (!marked || !transforms) return;
    auto& states = world.storage<InterpolationState>();
    // Every fixed step records the post-step Transform; the first one seen also creates the
    // entity's state.
    for (ecs::Entity e : marked->entities()) {
        const Transform* t = transforms->get(e.index);
        if (!t) continue;
        InterpolationState* state = states.get(e.index);
        if (!state) {
            InterpolationState fresh;
            fresh.history.record(*t);
            world.insert(e, std::move(fresh));
        } else {
            state->history.record(*t);
        }
    }
}

// PostUpdate, before propagation: put interpolated entities between their last two steps.
// An entity moved by something else since the last step is drawn where it is.
void apply_interpolation(ecs::World& world) {
    auto* states = world.find_storage<InterpolationState>();
    auto* transforms = world.find_storage<Transform>();
    auto* fixed = world.resource<ecs::FixedTime>();
    auto* marked = world.find_storage<TransformInterpolation>();
    if (!states || !transforms || !fixed || !marked) return;
    // The fixed clock's overstep fraction is the weight passed to history.at.
    const float alpha = fixed->overstep_fraction();
    for (std::uint32_t slot = 0; slot < states->size(); ++slot) {
        const ecs::Entity e = states->entities()[slot];
        InterpolationState& state = states->value_at(slot);
        state.drawn_between = false;
        Transform* t = transforms->get(e.index);
        // Blending applies only if the Transform still equals the last recorded pose; anything
        // moved since, or never recorded, is drawn where it stands.
        if (!t || !marked->contains(e.index) || !state.history.recorded || !(*t == state.history.current)) continue;
        state.drawn = state.history.at(alpha);
        *t = state.drawn;  // unmarked: nobody changed the entity, it is only drawn elsewhere
        state.drawn_between = true;
    }
}

// PostUpdate, after propagation: the true pose back, before any later step reads it.
void restore_interpolated(ecs::World& world) {
    auto* states = world.find_storage<InterpolationState>();
    auto* transforms = world.find_storage<Transform>();
    if (!states || !transforms) return;
    for (std::uint32_t slot = 0; slot < states->size(); ++slot) {
        InterpolationState& state = states->value_at(slot);
        if (!state.drawn_between) continue;
        state.drawn_between = false;
        Transform* t = transforms->get(states->entities()[slot].index);
        // Restored only if nothing has written the Transform since apply_interpolation; such a
        // write is kept.
        if (t && *t == state.drawn) *t = state.history.current;
    }
}

}  // namespace

void PhysicsPlugins::build(ecs::App& app) {
    auto& world = app.world();
    PhysicsSettings settings;
    settings.length_unit = length_unit;
    // The default points down -y, scaled into the engine's length unit; an existing Gravity
    // resource is kept and seeds the world.
    if (!world.has_resource<Gravity>()) world.insert_resource(Gravity{{0.0f, -standard_gravity * length_unit}});
    settings.gravity = world.resource<Gravity>()->value;
    world.insert_resource(PhysicsWorld(settings));
    world.insert_resource(StepConfig{stage});
    world.init_resource<TrackedBodies>();
    app.add_systems(stage, ecs::system(physics_step, "physics_step"));
    app.add_systems(ecs::FixedLast, ecs::system(record_fixed_transforms, "record_fixed_transforms"));
    app.add_systems(ecs::PostUpdate, ecs::system(apply_interpolation, "apply_interpolation").before(ecs::propagate_transforms));
    app.add_systems(ecs::PostUpdate, ecs::system(restore_interpolated, "restore_interpolated").after(ecs::propagate_transforms));
}

}  // namespace engine::physics
