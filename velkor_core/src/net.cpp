#include "velkor_core/net.hpp"

#include "engine/ecs/time.hpp"
#include "engine/net/registry.hpp"
#include "velkor_core/records.hpp"

namespace velkor_core::net {
namespace {

template <class T>
void replicate(engine::ecs::App& app) {
    engine::net::register_component<T>(app, engine::net::Direction::ServerToClient,
                                       {records::Record<T>::write, records::Record<T>::read});
}

}  // namespace

// The one place that says how client and server keep time.
engine::net::SharedConfig shared_config() {
    return engine::net::SharedConfig{
        .server_replication_send_interval = engine::Duration::from_nanos(7'000'000),
        .tick_duration = engine::Duration::from_nanos(15'625'000),
        .mode = engine::net::NetMode::Separate,
    };
}

void SharedPlugin::build(engine::ecs::App& app) {
    // Replaces whatever step an earlier plugin set: one fixed step is one network tick.
    engine::ecs::FixedTime fixed;
    fixed.timestep = shared_config().tick_duration;
    app.insert_resource(fixed);

    // This order is the protocol: the server registers the same types in the same order.
    replicate<engine::Transform>(app);
    replicate<entities::Ship>(app);
    replicate<entities::Faction>(app);
    replicate<entities::weapons::Weapon>(app);
    replicate<entities::ShipMounts>(app);
    replicate<entities::weapons::Shot>(app);
    replicate<league::Arena>(app);
    replicate<league::Ball>(app);
    replicate<league::ScoreBoard>(app);
}

}  // namespace velkor_core::net
