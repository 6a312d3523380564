/*
 * Registers the shared events for new shots and destroyed player ships with the app.
 */
#include "velkor_core/entities.hpp"

#include "engine/ecs/app.hpp"
#include "velkor_core/entities/weapons.hpp"

namespace velkor_core::entities {

void register_(engine::ecs::App& app) {
    app.add_event<weapons::NewShotEvent>();
    app.add_event<DestroyedPlayerShipEvent>();
}

}  // namespace velkor_core::entities
