/*
 * Tests for the ECS layer: entity ids and generations, required components, change detection,
 * deferred commands, events across fixed steps, run conditions, the Single parameter, query
 * filters, hierarchies, stage order and plugin rules. Most tests build an App, add free-function
 * systems and call update, then read what those systems recorded in namespace-scope globals. Each
 * test clears those globals right before its first update, because they outlive the test. The
 * systems only see the world through their parameters, so what a test checks is what the scheduler
 * and the world handed them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ecs.hpp"

using namespace engine::ecs;
using engine::Duration;
using engine::GlobalTransform;
using engine::Transform;

namespace {

struct Position {
    float x = 0;
    // The defaulted equality is what set_if_neq in same_value needs in order to compare the stored
    // Position with the new one.
    friend bool operator==(const Position&, const Position&) = default;
};
struct Velocity {
    float dx = 0;
};
struct Marker {};
struct Ping {
    int value = 0;
};

struct Inner {
    int v = 7;
};
struct Middle {
    using required = Requires<Inner>;
    int v = 3;
};
struct Outer {
    using required = Requires<Middle, Position>;
};

// Every test app runs one fixed step per update.
App make_app() {
    App app;
    // 15,625,000 ns is 1/64 s, the length of one fixed step, so each update moves the accumulator
    // by exactly one step.
    app.world().insert_resource(TimeUpdateStrategy{TimeUpdateStrategy::Mode::ManualDuration, Duration::from_nanos(15'625'000)});
    return app;
}

}  // namespace

TEST(Entities, GenerationsStartAtOneAndGrowOnReuse) {
    World w;
    Entity a = w.spawn();
    EXPECT_EQ(a.generation, 1u);
    // to_bits puts the generation in the high 32 bits above the index. Generation 1 gives (1 <<
    // 32) | index, and from_bits must turn that back into the same entity.
    EXPECT_EQ(a.to_bits(), (1ull << 32) | a.index);
    EXPECT_EQ(Entity::from_bits(a.to_bits()), a);
    w.despawn(a);
    EXPECT_FALSE(w.alive(a));
    Entity b = w.spawn();
    EXPECT_EQ(b.index, a.index);
    // The freed index is reused with the generation raised by one, so the old handle a stays dead
    // while b, at the same index, is alive.
    EXPECT_EQ(b.generation, 2u);
    EXPECT_FALSE(w.alive(a));
    EXPECT_TRUE(w.alive(b));
}

TEST(RequiredComponents, AddedRecursivelyAndPresentOnesKept) {
    World w;
    Entity e = w.spawn_with(Position{5});
    w.insert(e, Outer{});
    // Position{5} was already present, so the requirement from Outer leaves it alone instead of
    // resetting it to the default 0.
    EXPECT_EQ(w.get<Position>(e)->x, 5);  // kept
    ASSERT_TRUE(w.has<Middle>(e));
    ASSERT_TRUE(w.has<Inner>(e));  // the companion's own companion
    EXPECT_EQ(w.get<Inner>(e)->v, 7);

    Entity t = w.spawn_with(Transform{});
    // Transform requires GlobalTransform the same way, so spawn_with alone adds it.
    EXPECT_TRUE(w.has<GlobalTransform>(t));
}

namespace first_run {
std::vector<std::string> seen;
void watcher(Query<Entity, Added<Position>> added, Query<Entity, Changed<Position>> changed) {
    for (Entity e : added) seen.push_back("added " + std::to_string(e.index));
    for (Entity e : changed) seen.push_back("changed " + std::to_string(e.index));
}
void mover(Query<Position, With<Velocity>> q) {
    for (Mut<Position> p : q) p->x += 1;
}
void same_value(Query<Position> q) {
    // The value written is the value read. set_if_neq skips the write, so this must not count as a
    // change.
    for (Mut<Position> p : q) p.set_if_neq(p.read());
}
}  // namespace first_run

TEST(ChangeDetection, FirstRunSeesEverythingThenOnlyWrites) {
    using namespace first_run;
    App app = make_app();
    Entity still = app.world().spawn_with(Position{});
    Entity moving = app.world().spawn_with(Position{}, Velocity{1});
    app.add_systems(Update, system(watcher));
    seen.clear();
    app.update();
    // 4 is two entities, each reported once as added and once as changed.
    EXPECT_EQ(seen.size(), 4u) << "first run counts everything as added and changed";

    seen.clear();
    app.update();
    EXPECT_TRUE(seen.empty());

    app.add_systems(Update, system(same_value), system(mover));
    seen.clear();
    // The writers were added after watcher, so they run after it in the same frame. This update
    // shows nothing, and the next one shows mover's write. The no-op writes from same_value never
    // appear.
    app.update();  // watcher runs before the writers in this frame
    app.update();
    EXPECT_EQ(seen, (std::vector<std::string>{"changed " + std::to_string(moving.index)}));
    (void)still;
}

namespace ordering {
std::vector<int> counts;
// The spawn is queued on Commands, not applied at once, so another system can only see it once the
// queue is applied.
void spawner(Commands commands) { commands.spawn(Marker{}); }
void counter(Query<Entity, With<Marker>> q) { counts.push_back(static_cast<int>(q.count())); }
}  // namespace ordering

TEST(Commands, AppliedAtStageEndUnlessOrderedBefore) {
    using namespace ordering;
    {
        App app = make_app();
        app.add_systems(Update, system(spawner), system(counter));
        counts.clear();
        app.update();
        EXPECT_EQ(counts, (std::vector<int>{0})) << "unordered: the spawn lands at the end of the stage";
        // After the update the queued spawn exists, so a fresh query finds one Marker.
        EXPECT_EQ((Query<Entity, With<Marker>>(app.world(), {}).count()), 1u);
    }
    {
        App app = make_app();
        // counter is listed first but ordered after spawner. The spawner's commands are applied
        // between the two systems, so counter counts 1.
        app.add_systems(Update, system(counter).after(spawner), system(spawner));
        counts.clear();
        app.update();
        EXPECT_EQ(counts, (std::vector<int>{1})) << "ordered: applied right after the earlier system";
    }
}

namespace events {
std::vector<int> read_in_fixed;
void send_in_update(EventWriter<Ping> w, Local<int> n) {
    // Local<int> is this system's own counter, starting at 0, so only the first run sends.
    if ((*n)++ == 0) w.send(Ping{42});
}
void read_fixed(EventReader<Ping> r) {
    for (const Ping* p : r.read()) read_in_fixed.push_back(p->value);
}
}  // namespace events

TEST(Events, SentInUpdateReadInNextFixedStepOnce) {
    using namespace events;
    App app;
    app.add_event<Ping>();
    app.add_event<Ping>();  // idempotent
    // Two updaters, because the second add_event<Ping> registered nothing new.
    EXPECT_EQ(app.world().resource<EventRegistry>()->updaters.size(), 2u);  // AppExit + Ping
    // Frames shorter than a step: the event must survive frames without a fixed step.
    app.world().insert_resource(TimeUpdateStrategy{TimeUpdateStrategy::Mode::ManualDuration, Duration::from_nanos(4'000'000)});
    app.add_systems(Update, system(send_in_update));
    app.add_systems(FixedUpdate, system(read_fixed));
    read_in_fixed.clear();
    for (int i = 0; i < 12; ++i) app.update();
    // One 42, although twelve frames ran several fixed steps: the reader does not see the same
    // event twice.
    EXPECT_EQ(read_in_fixed, (std::vector<int>{42}));
    EXPECT_EQ(app.world().resource<Events<Ping>>()->len(), 0u) << "aged out after fixed steps ran";
}

namespace conditions {
int runs = 0;
// A run condition is itself a system with queries. Its Added filter is measured from the
// condition's own last run.
bool any_added(Query<Entity, Added<Marker>> q) { return !q.empty(); }
void guarded() { ++runs; }
}  // namespace conditions

TEST(RunConditions, KeepTheirOwnLastRunTick) {
    using namespace conditions;
    App app = make_app();
    app.add_systems(FixedUpdate, system(guarded).run_if(any_added));
    runs = 0;
    app.update();
    EXPECT_EQ(runs, 0);
    app.world().spawn_with(Marker{});
    app.update();
    // The Marker spawned between updates counts as added, so the condition passes once.
    EXPECT_EQ(runs, 1);
    app.update();
    EXPECT_EQ(runs, 1) << "nothing added since the condition last ran";
}

namespace single {
int runs = 0;
// Single only runs the system when exactly one entity matches. The dereference gives the Mut for
// that entity's Position.
void needs_one(Single<Position, With<Marker>> s) {
    ++runs;
    (*s)->x = 9;
}
}  // namespace single

TEST(SingleParam, SkipsUnlessExactlyOne) {
    using namespace single;
    App app = make_app();
    app.add_systems(Update, system(needs_one));
    runs = 0;
    app.update();
    EXPECT_EQ(runs, 0);
    Entity a = app.world().spawn_with(Position{}, Marker{});
    app.update();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(app.world().get<Position>(a)->x, 9);
    app.world().spawn_with(Position{}, Marker{});
    app.update();
    // Two matching entities now, so the system is skipped and runs stays at 1.
    EXPECT_EQ(runs, 1);
}

TEST(Queries, FiltersAndOptionalItems) {
    World w;
    Entity a = w.spawn_with(Position{1}, Marker{});
    Entity b = w.spawn_with(Position{2}, Velocity{3});
    w.spawn_with(Velocity{4});
    // Without<Marker> drops a. The third entity has no Position, so it is dropped too. Optional
    // yields a pointer that would be null without Velocity.
    Query<Entity, const Position, Optional<const Velocity>, Without<Marker>> q(w, {});
    std::vector<Entity> seen;
    for (auto [e, p, v] : q) {
        seen.push_back(e);
        EXPECT_EQ(p.x, 2);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->dx, 3);
    }
    EXPECT_EQ(seen, std::vector<Entity>{b});
    // get checks one entity against the query's items and filters. b has Position but no Marker,
    // so it gives nothing.
    EXPECT_TRUE((Query<const Position, With<Marker>>(w, {}).get(a).has_value()));
    EXPECT_FALSE((Query<const Position, With<Marker>>(w, {}).get(b).has_value()));
    EXPECT_TRUE((Query<Entity, With<Ping>>(w, {}).empty())) << "a type never stored matches nothing";
}

TEST(Hierarchy, DespawnRecursiveAndPropagation) {
    App app = make_app();
    World& w = app.world();
    // Global translations add up the chain: parent (10,0), child (0,5) and grandchild (1,0) give
    // the grandchild (11,5) after propagation.
    Entity parent = w.spawn_with(Transform::from_xyz(10, 0, 0));
    Entity child = w.spawn_with(Transform::from_xyz(0, 5, 0));
    Entity grandchild = w.spawn_with(Transform::from_xyz(1, 0, 0));
    w.add_child(parent, child);
    w.add_child(child, grandchild);
    // Transform propagation happens during update, so GlobalTransform is only filled in after this
    // call.
    app.update();
    auto g = w.get<GlobalTransform>(grandchild)->translation();
    EXPECT_FLOAT_EQ(g.x, 11);
    EXPECT_FLOAT_EQ(g.y, 5);

    Entity other = w.spawn();
    w.add_child(parent, other);
    // A plain despawn must also remove the entity from its parent's Children list.
    w.despawn(other);
    EXPECT_EQ(w.get<Children>(parent)->entities, std::vector<Entity>{child}) << "despawn unlinks from the parent";

    w.despawn_recursive(parent);
    EXPECT_FALSE(w.alive(child));
    EXPECT_FALSE(w.alive(grandchild));
}

// Hierarchies as deep or as wide as a server can make them: walks must neither recurse
// per level nor rescan a child list per child.
TEST(Hierarchy, DeepChainsAndWideParentsArePropagatedAndDespawnedWhole) {
    constexpr int depth = 100'000;
    App app = make_app();
    World& w = app.world();
    std::vector<Entity> chain{w.spawn_with(Transform::from_xyz(0, 0, 0))};
    for (int i = 1; i < depth; ++i) {
        // Each level adds 1 on x and the root is at 0, so the last of 100,000 levels is at x =
        // 99,999.
        chain.push_back(w.spawn_with(Transform::from_xyz(1, 0, 0)));
        w.add_child(chain[i - 1], chain[i]);
    }
    app.update();
    EXPECT_FLOAT_EQ(w.get<GlobalTransform>(chain.back())->translation().x, depth - 1) << "every level is reached";

    // Cutting the chain in the middle keeps the upper half, linked as before.
    ASSERT_TRUE(w.despawn_recursive(chain[depth / 2]));
    // Despawning chain[50,000] removes it and every level below it. That leaves the 50,000
    // entities above it.
    EXPECT_EQ(w.entity_count(), static_cast<std::size_t>(depth / 2));
    EXPECT_FALSE(w.alive(chain.back()));
    // The parent keeps its Children component, but its list is now empty.
    EXPECT_TRUE(w.get<Children>(chain[depth / 2 - 1])->entities.empty()) << "the cut child left its parent's list";
    ASSERT_TRUE(w.despawn_recursive(chain.front()));
    EXPECT_EQ(w.entity_count(), 0u);

    // The root sits at y = 3. Each leaf's own y is 0, so every leaf's global y is 3.
    Entity root = w.spawn_with(Transform::from_xyz(0, 3, 0));
    std::vector<Entity> leaves;
    for (int i = 0; i < depth; ++i) {
        leaves.push_back(w.spawn_with(Transform::from_xyz(static_cast<float>(i), 0, 0)));
        w.add_child(root, leaves.back());
    }
    app.update();
    EXPECT_FLOAT_EQ(w.get<GlobalTransform>(leaves.back())->translation().y, 3);
    ASSERT_TRUE(w.despawn_recursive(root));
    EXPECT_EQ(w.entity_count(), 0u);
    Entity reused = w.spawn();
    EXPECT_GT(reused.generation, 1u) << "freed indices are reused with a new generation";
}

namespace stages {
std::vector<std::string> trace;
template <int N>
void mark() {
    // The array index N matches the order of the add_systems calls in the test below, so the trace
    // gives stage names.
    static const char* names[] = {"prestartup", "startup", "poststartup", "first", "preupdate", "fixedfirst",
                                  "fixedpre", "fixed", "fixedpost", "fixedlast", "update", "postupdate", "last"};
    trace.push_back(names[N]);
}
}  // namespace stages

TEST(AppStages, RunInOrderWithFixedStepsFromTheAccumulator) {
    using namespace stages;
    App app;
    // 31.25 ms a frame is two 15.625 ms fixed steps, so the fixed stages appear twice in the
    // trace.
    app.world().insert_resource(TimeUpdateStrategy{TimeUpdateStrategy::Mode::ManualDuration, Duration::from_nanos(31'250'000)});
    app.add_systems(PreStartup, system(mark<0>));
    app.add_systems(Startup, system(mark<1>));
    app.add_systems(PostStartup, system(mark<2>));
    app.add_systems(First, system(mark<3>));
    app.add_systems(PreUpdate, system(mark<4>));
    app.add_systems(FixedFirst, system(mark<5>));
    app.add_systems(FixedPreUpdate, system(mark<6>));
    app.add_systems(FixedUpdate, system(mark<7>));
    app.add_systems(FixedPostUpdate, system(mark<8>));
    app.add_systems(FixedLast, system(mark<9>));
    app.add_systems(Update, system(mark<10>));
    app.add_systems(PostUpdate, system(mark<11>));
    app.add_systems(Last, system(mark<12>));
    trace.clear();
    // The startup stages run only on this first update, ahead of First.
    app.update();
    std::vector<std::string> fixed = {"fixedfirst", "fixedpre", "fixed", "fixedpost", "fixedlast"};
    std::vector<std::string> expected = {"prestartup", "startup", "poststartup", "first", "preupdate"};
    expected.insert(expected.end(), fixed.begin(), fixed.end());
    expected.insert(expected.end(), fixed.begin(), fixed.end());  // 31.25 ms = two steps
    expected.insert(expected.end(), {"update", "postupdate", "last"});
    EXPECT_EQ(trace, expected);

    // A long frame is capped at 250 ms: 16 steps, not 64.
    app.world().resource<TimeUpdateStrategy>()->manual = Duration::from_nanos(1'000'000'000);
    trace.clear();
    app.update();
    // 16 × 15.625 ms = 250 ms. Without the cap, one second would be 64 steps.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "fixed"), 16);
}

namespace plugins {
struct Once : Plugin {
    // build does nothing, so any error comes from the App's plugin rules, not from the plugin.
    void build(App&) override {}
};
}  // namespace plugins

TEST(AppPlugins, UniquePluginTwiceOrAfterFinishIsAnAssemblyError) {
    App app;
    app.add_plugins(plugins::Once{});
    EXPECT_THROW(app.add_plugins(plugins::Once{}), AssemblyError);
    App other;
    // finish closes assembly, so a plugin added afterwards is rejected, even though this is the
    // first Once added to other.
    other.finish();
    EXPECT_THROW(other.add_plugins(plugins::Once{}), AssemblyError);
}
