#pragma once

#include <glm/gtc/quaternion.hpp>

#include "engine/ecs.hpp"
#include "engine/particles/components.hpp"
#include "engine/render/components.hpp"
#include "velkor/systems/visuals.hpp"
#include "velkor_core/entities.hpp"

namespace visuals_test {

using namespace engine::ecs;
using engine::Transform;
using engine::render::Visibility;
using velkor_core::entities::Faction;

// One fixed step per update, so a FixedUpdate system runs once per app.update().
inline App make_app() {
    App app;
    app.world().insert_resource(
        TimeUpdateStrategy{TimeUpdateStrategy::Mode::ManualDuration, engine::Duration::from_nanos(15'625'000)});
    return app;
}

// The asset collections and loader that setup_visuals draws on. No loaders are
// registered, so image loads give handles to nothing, which is all these tests need.
inline void add_asset_resources(App& app) {
    World& w = app.world();
    w.insert_resource(AssetServer(&w, "/nonexistent"));
    w.init_resource<Assets<engine::render::ColorMaterial>>();
    w.init_resource<Assets<engine::render::Mesh>>();
    w.init_resource<Assets<engine::particles::EffectAsset>>();
}

inline Entity spawn_ship(World& w, glm::vec3 at, Faction faction) {
    Entity ship = w.spawn_with(velkor_core::entities::Ship{});
    w.insert(ship, faction);
    w.insert(ship, Transform::from_xyz(at.x, at.y, at.z));
    return ship;
}

// A ship as targeting finds it once its visuals are built: a hidden indicator child.
struct DressedShip {
    Entity ship;
    Entity indicator;
};
inline DressedShip spawn_dressed_ship(World& w, glm::vec3 at, Faction faction,
                                      Visibility indicator_visibility = Visibility::Hidden) {
    Entity ship = spawn_ship(w, at, faction);
    Entity indicator = w.spawn_with(Transform{}, indicator_visibility, velkor::systems::visuals::TargetIndicator{});
    w.add_child(ship, indicator);
    return {ship, indicator};
}

inline glm::quat about_z(float radians) { return glm::angleAxis(radians, glm::vec3(0.0f, 0.0f, 1.0f)); }

}  // namespace visuals_test
