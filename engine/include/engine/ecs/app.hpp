#pragma once

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "engine/ecs/event.hpp"
#include "engine/ecs/schedule.hpp"
#include "engine/ecs/time.hpp"
#include "engine/ecs/type_id.hpp"
#include "engine/ecs/world.hpp"

namespace engine::ecs {

class App;

// A plugin adds plugins, resources, events and systems to the app when it is added.
// finish() runs for every plugin, in the order they were added, once all are built.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual void build(App& app) = 0;
    virtual void finish(App&) {}
    // A unique plugin may be added once; adding it again is an assembly error.
    virtual bool is_unique() const { return true; }
};

// Adding a plugin after the app finished building, or a unique plugin twice.
struct AssemblyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Sent to end the main loop.
struct AppExit {
    int code = 0;
};

// The per-type event updaters that the First stage ages, and whether a fixed step has run
// since the last aging.
struct EventRegistry {
    std::vector<void (*)(World&)> updaters;
    std::vector<std::uint32_t> types;
    bool fixed_step_ran = false;
};

class App {
public:
    App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    App(App&&) = default;
    App& operator=(App&&) = default;
    ~App();

    World& world() { return *world_; }

    template <class P>
    App& add_plugins(P plugin) {
        static_assert(std::is_base_of_v<Plugin, P>);
        if (finished_) throw AssemblyError("plugin added after the app finished building: " + std::string(type_name<P>()));
        auto key = std::type_index(typeid(P));
        if (plugin.is_unique() && is_plugin_added<P>())
            throw AssemblyError("plugin added twice: " + std::string(type_name<P>()));
        plugin_types_.push_back(key);
        auto owned = std::make_unique<P>(std::move(plugin));
        Plugin* raw = owned.get();
        plugins_.push_back(std::move(owned));
        raw->build(*this);
        return *this;
    }
    template <class P>
    bool is_plugin_added() const {
        for (auto& t : plugin_types_)
            if (t == std::type_index(typeid(P))) return true;
        return false;
    }

    template <class... Cs>
    App& add_systems(Stage stage, Cs&&... configs) {
        (schedule(stage).add(SystemConfig(std::forward<Cs>(configs))), ...);
        return *this;
    }
    template <class T>
    App& insert_resource(T value) {
        world_->insert_resource(std::move(value));
        return *this;
    }
    template <class T>
    App& init_resource() {
        world_->init_resource<T>();
        return *this;
    }
    // Registers an event type once; later calls change nothing.
    template <class T>
    App& add_event() {
        auto& reg = world_->init_resource<EventRegistry>();
        for (auto id : reg.types)
            if (id == type_id<Events<T>>()) return *this;
        world_->init_resource<Events<T>>();
        reg.types.push_back(type_id<Events<T>>());
        reg.updaters.push_back([](World& w) {
            if (auto* e = w.resource<Events<T>>()) e->update();
        });
        return *this;
    }

    // Runs every plugin's finish step (once). update() and run() call it when needed.
    void finish();
    bool finished() const { return finished_; }
    // One frame: the start-up stages the first time, then the frame stages and the fixed loop.
    void update();
    // Hands control to the runner (the window loop once a window plugin set one).
    int run();
    void set_runner(std::function<int(App&)> runner) { runner_ = std::move(runner); }
    // Whether an AppExit was sent; the runners stop then.
    std::optional<AppExit> should_exit() const;

    StageSchedule& schedule(Stage stage) { return schedules_[static_cast<int>(stage)]; }
    void run_stage(Stage stage) { schedule(stage).run(*world_); }

private:
    void advance_time();
    void run_fixed_steps();

    std::unique_ptr<World> world_;
    std::array<StageSchedule, stage_count> schedules_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<std::type_index> plugin_types_;
    std::function<int(App&)> runner_;
    bool finished_ = false;
    bool started_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_instant_;
};

}  // namespace engine::ecs
