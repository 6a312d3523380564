/*
 * Drives the frame loop around one World. The constructor installs the time, fixed-time and event
 * resources and the systems that age events and propagate transforms. update runs the startup
 * stages once, then advances the clocks and runs each per-frame stage, with as many fixed steps
 * between PreUpdate and Update as the accumulated time pays for. run hands the app to a custom
 * runner when one is set, or else loops on update until an AppExit event appears.
 */
#include "engine/ecs/app.hpp"

#include <algorithm>

#include "engine/ecs/transform_propagation.hpp"

namespace engine::ecs {
namespace {

// A frame's delta is capped at 250 ms. With a 20 ms timestep, a two-second stall therefore runs 12
// fixed steps and leaves 10 ms of overstep, instead of running 100 steps.
constexpr std::uint64_t max_frame_delta_ns = 250'000'000;

// Ages every event type, but only once a fixed step has run since the previous aging, so
// an event sent in update is still there for the next fixed step.
void update_events(World& world) {
    auto* reg = world.resource<EventRegistry>();
    if (!reg || !reg->fixed_step_ran) return;
    reg->fixed_step_ran = false;
    for (auto* u : reg->updaters) u(world);
}

}  // namespace

App::App() : world_(std::make_unique<World>()) {
    world_->init_resource<Time>();
    world_->init_resource<FixedTime>();
    world_->init_resource<TimeUpdateStrategy>();
    world_->init_resource<EventRegistry>();
    add_event<AppExit>();
    add_systems(First, system(update_events, "update_events"));
    add_systems(PostUpdate, system(propagate_transforms, "propagate_transforms"));
}

App::~App() = default;

void App::finish() {
    if (finished_) return;
    // finish() of a plugin may add plugins; those run their finish too, in order.
    for (std::size_t i = 0; i < plugins_.size(); ++i) plugins_[i]->finish(*this);
    finished_ = true;
}

std::optional<AppExit> App::should_exit() const {
    auto* events = world_->resource<Events<AppExit>>();
    if (!events || events->len() == 0) return std::nullopt;
    std::optional<AppExit> out;
    // Cursor 0 reads from the start of what the buffer holds, so an AppExit sent earlier in the
    // frame is seen as well.
    std::uint64_t cursor = 0;
    events->read_from(cursor, [&](const AppExit& e) {
        out = e;
        return false;
    });
    return out;
}

void App::advance_time() {
    auto& time = *world_->resource<Time>();
    auto& strategy = *world_->resource<TimeUpdateStrategy>();
    std::uint64_t delta_ns = 0;
    auto now = std::chrono::steady_clock::now();
    if (strategy.mode == TimeUpdateStrategy::Mode::ManualDuration) {
        delta_ns = strategy.manual.as_nanos();
    } else if (last_instant_) {
        delta_ns = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - *last_instant_).count());
    }
    last_instant_ = now;
    delta_ns = std::min(delta_ns, max_frame_delta_ns);
    time.delta = Duration::from_nanos(delta_ns);
    time.elapsed = Duration::from_nanos(time.elapsed.as_nanos() + delta_ns);
    ++time.frame;
    auto& fixed = *world_->resource<FixedTime>();
    fixed.overstep = Duration::from_nanos(fixed.overstep.as_nanos() + delta_ns);
}

void App::run_fixed_steps() {
    for (;;) {
        auto& fixed = *world_->resource<FixedTime>();
        auto step = fixed.timestep.as_nanos();
        // A zero timestep would never drain the overstep, so it turns fixed steps off.
        if (step == 0 || fixed.overstep.as_nanos() < step) break;
        fixed.overstep = Duration::from_nanos(fixed.overstep.as_nanos() - step);
        ++fixed.steps;
        run_stage(FixedFirst);
        run_stage(FixedPreUpdate);
        run_stage(FixedUpdate);
        run_stage(FixedPostUpdate);
        run_stage(FixedLast);
        // Marks that a fixed step ran, so that update_events in the next First stage ages the
        // events.
        world_->resource<EventRegistry>()->fixed_step_ran = true;
    }
}

void App::update() {
    finish();
    if (!started_) {
        started_ = true;
        run_stage(PreStartup);
        run_stage(Startup);
        run_stage(PostStartup);
    }
    advance_time();
    run_stage(First);
    run_stage(PreUpdate);
    run_fixed_steps();
    run_stage(Update);
    run_stage(PostUpdate);
    run_stage(Last);
    run_stage(Render);
}

int App::run() {
    finish();
    if (runner_) {
        // The runner is moved into a local before it is called.
        auto runner = std::move(runner_);
        return runner(*this);
    }
    // Without a window: run until something sends AppExit.
    for (;;) {
        update();
        if (auto exit = should_exit()) return exit->code;
    }
}

}  // namespace engine::ecs
