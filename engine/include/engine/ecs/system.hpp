/*
 * Turns plain function pointers into runnable systems. Each parameter type has a SystemParam that
 * supplies per-system State kept across runs, a validate check, a get that builds the argument,
 * and apply and pending for deferred work such as Commands. FunctionSystem runs them in order: it
 * creates the states on the first run, takes a new change tick, validates every parameter, calls
 * the function, and records last_run. Conditions are bool-returning FunctionSystems, and
 * SystemConfig gathers a system with its order targets, sets and conditions for the schedule.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/ecs/commands.hpp"
#include "engine/ecs/event.hpp"
#include "engine/ecs/query.hpp"
#include "engine/ecs/world.hpp"

namespace engine::ecs {

// ---- system parameters ------------------------------------------------------------

// Read access to a resource; a system whose resource is missing is skipped.
template <class T>
class Res {
public:
    // The pointer comes from World::resource; validate has checked has_resource before get builds
    // it.
    explicit Res(const T* v) : v_(v) {}
    const T& operator*() const { return *v_; }
    const T* operator->() const { return v_; }
    const T& get() const { return *v_; }

private:
    const T* v_;
};

template <class T>
class ResMut {
public:
    explicit ResMut(T* v) : v_(v) {}
    T& operator*() const { return *v_; }
    T* operator->() const { return v_; }
    T& get() const { return *v_; }

private:
    T* v_;
};

// State kept by one system across its runs.
template <class T>
class Local {
public:
    // Points into the owning system's state tuple, so the value persists between runs of that
    // system only.
    explicit Local(T* v) : v_(v) {}
    T& operator*() const { return *v_; }
    T* operator->() const { return v_; }

private:
    T* v_;
};

// Exactly one entity matching the items; otherwise the system is skipped.
template <class... Items>
class Single {
public:
    using Item = typename Query<Items...>::Item;
    explicit Single(Item item) : item_(std::move(item)) {}
    Item& operator*() { return item_; }
    // For a reference Item this gives the address of the referenced component; otherwise it gives
    // the address of the stored value.
    auto operator->() {
        if constexpr (std::is_reference_v<Item>) return &item_;
        else if constexpr (std::is_same_v<Item, Entity>) return &item_;
        else return std::addressof(item_);
    }
    Item& get() { return item_; }

private:
    Item item_;
};

template <class P>
struct SystemParam;

template <>
struct SystemParam<Commands> {
    using State = CommandQueue;
    // Each system has its own CommandQueue. Commands recorded during a call take effect only when
    // apply_deferred runs.
    static State init(World&) { return {}; }
    static bool validate(State&, World&, const SystemTicks&) { return true; }
    static Commands get(State& s, World& w, const SystemTicks&) { return Commands(w, s); }
    static void apply(State& s, World& w) { s.apply(w); }
    // Reports queued commands so the caller can tell whether apply_deferred has work to do.
    static bool pending(const State& s) { return !s.empty(); }
};

template <class... Items>
struct SystemParam<Query<Items...>> {
    using State = std::nullptr_t;
    static State init(World&) { return nullptr; }
    static bool validate(State&, World&, const SystemTicks&) { return true; }
    // A new Query is built on every run with that run's ticks, so the driver choice and the
    // all-entities snapshot are redone each time.
    static Query<Items...> get(State&, World& w, const SystemTicks& t) { return Query<Items...>(w, t); }
    static void apply(State&, World&) {}
    static bool pending(const State&) { return false; }
};

template <class... Items>
struct SystemParam<Single<Items...>> {
    using State = std::nullptr_t;
    static State init(World&) { return nullptr; }
    // validate and get each build their own query and search again. get dereferences without a
    // check, so it relies on validate having passed in the same run.
    static bool validate(State&, World& w, const SystemTicks& t) { return Query<Items...>(w, t).single().has_value(); }
    static Single<Items...> get(State&, World& w, const SystemTicks& t) {
        return Single<Items...>(*Query<Items...>(w, t).single());
    }
    static void apply(State&, World&) {}
    static bool pending(const State&) { return false; }
};

template <class T>
struct SystemParam<Res<T>> {
    using State = std::nullptr_t;
    static State init(World&) { return nullptr; }
    static bool validate(State&, World& w, const SystemTicks&) { return w.has_resource<T>(); }
    static Res<T> get(State&, World& w, const SystemTicks&) { return Res<T>(w.resource<T>()); }
    static void apply(State&, World&) {}
    static bool pending(const State&) { return false; }
};

template <class T>
struct SystemParam<ResMut<T>> {
    using State = std::nullptr_t;
    static State init(World&) { return nullptr; }
    static bool validate(State&, World& w, const SystemTicks&) { return w.has_resource<T>(); }
    static ResMut<T> get(State&, World& w, const SystemTicks&) { return ResMut<T>(w.resource<T>()); }
    static void apply(State&, World&) {}
    static bool pending(const State&) { return false; }
};

template <class T>
struct SystemParam<Local<T>> {
    using State = T;
    // Starts as a value-initialised T on the system's first run.
    static State init(World&) { return T{}; }
    static bool validate(State&, World&, const SystemTicks&) { return true; }
    static Local<T> get(State& s, World&, const SystemTicks&) { return Local<T>(&s); }
    static void apply(State&, World&) {}
    static bool pending(const State&) { return false; }
};

template <class T>
struct SystemParam<EventReader<T>> {
    using State = std::uint64_t;
    static State init(World&) { return 0; }
    static bool validate(State&, World&, const SystemTicks&) { return true; }
    static EventReader<T> get(State& s, World& w, const SystemTicks&) { return EventReader<T>(w.resource<Events<T>>(), &s); }
    static void apply(State&, World&) {}
    static bool pending(const State&) { return false; }
};

template <class T>
struct SystemParam<EventWriter<T>> {
    using State = std::nullptr_t;
    static State init(World&) { return nullptr; }
    static bool validate(State&, World&, const SystemTicks&) { return true; }
    static EventWriter<T> get(State&, World& w, const SystemTicks&) { return EventWriter<T>(w.resource<Events<T>>()); }
    static void apply(State&, World&) {}
    static bool pending(const State&) { return false; }
};

// An exclusive system takes the whole world.
template <>
struct SystemParam<World&> {
    using State = std::nullptr_t;
    static State init(World&) { return nullptr; }
    static bool validate(State&, World&, const SystemTicks&) { return true; }
    static World& get(State&, World& w, const SystemTicks&) { return w; }
    static void apply(State&, World&) {}
    static bool pending(const State&) { return false; }
};

// The ticks of the running system, for code that compares change ticks by hand.
template <>
struct SystemParam<SystemTicks> {
    using State = std::nullptr_t;
    static State init(World&) { return nullptr; }
    static bool validate(State&, World&, const SystemTicks&) { return true; }
    static SystemTicks get(State&, World&, const SystemTicks& t) { return t; }
    static void apply(State&, World&) {}
    static bool pending(const State&) { return false; }
};

// World& is kept as a reference; every other parameter loses const and reference, so a const
// Res<T>& parameter maps to SystemParam<Res<T>>.
template <class P>
using ParamOf = SystemParam<std::conditional_t<std::is_same_v<P, World&>, World&, std::remove_cvref_t<P>>>;

// ---- systems -------------------------------------------------------------------------

class System {
public:
    virtual ~System() = default;
    // Runs the system unless a parameter cannot be built; returns whether it ran.
    virtual bool run(World& world) = 0;
    virtual void apply_deferred(World& world) = 0;
    virtual bool has_deferred() const = 0;
    const std::string& name() const { return name_; }
    const void* id() const { return id_; }
    Tick last_run() const { return last_run_; }

protected:
    std::string name_;
    const void* id_ = nullptr;
    Tick last_run_ = 0;
};

// Functions and condition functions become systems through their parameter list.
template <class R, class... Ps>
class FunctionSystem final : public System {
public:
    using Fn = R (*)(Ps...);

    // The id is the function's address, which OrderTarget uses to name systems; two systems made
    // from the same function share an id.
    FunctionSystem(Fn fn, std::string name) : fn_(fn) {
        name_ = std::move(name);
        id_ = reinterpret_cast<const void*>(fn);
    }

    bool run(World& world) override {
        if constexpr (std::is_void_v<R>) return run_with_result(world);
        else return run_with_result(world).has_value();
    }

    // For conditions: the function's result, or nothing when it was skipped.
    std::optional<R> run_with_result(World& world) requires(!std::is_void_v<R>) {
        return invoke(world);
    }
    bool run_with_result(World& world) requires(std::is_void_v<R>) { return invoke(world); }

    void apply_deferred(World& world) override { apply_impl(world, std::index_sequence_for<Ps...>{}); }
    bool has_deferred() const override { return pending_impl(std::index_sequence_for<Ps...>{}); }

private:
    auto invoke(World& world) {
        // States are made lazily on the first run because their init needs the world.
        if (!states_) states_.emplace(ParamOf<Ps>::init(world)...);
        // The tick is taken before validation, so a skipped run still uses up a tick but leaves
        // last_run_ alone. The next run that does happen then sees every change since the last run
        // that did.
        SystemTicks ticks{last_run_, world.increment_change_tick()};
        bool ok = validate_impl(world, ticks, std::index_sequence_for<Ps...>{});
        if constexpr (std::is_void_v<R>) {
            if (!ok) return false;
            call(world, ticks, std::index_sequence_for<Ps...>{});
            last_run_ = ticks.this_run;
            return true;
        } else {
            if (!ok) return std::optional<R>();
            // last_run_ is set only after the function returns.
            R r = call(world, ticks, std::index_sequence_for<Ps...>{});
            last_run_ = ticks.this_run;
            return std::optional<R>(std::move(r));
        }
    }
    template <std::size_t... I>
    bool validate_impl(World& w, const SystemTicks& t, std::index_sequence<I...>) {
        // Stops at the first parameter that fails; later parameters are not validated.
        return (ParamOf<Ps>::validate(std::get<I>(*states_), w, t) && ...);
    }
    template <std::size_t... I>
    R call(World& w, const SystemTicks& t, std::index_sequence<I...>) {
        // C++ leaves unspecified the order in which the arguments (the get calls) are evaluated.
        return fn_(ParamOf<Ps>::get(std::get<I>(*states_), w, t)...);
    }
    template <std::size_t... I>
    void apply_impl(World& w, std::index_sequence<I...>) {
        // Applies parameters left to right; does nothing before the first run, when no states
        // exist.
        if (states_) (ParamOf<Ps>::apply(std::get<I>(*states_), w), ...);
    }
    template <std::size_t... I>
    bool pending_impl(std::index_sequence<I...>) const {
        return states_ && (ParamOf<Ps>::pending(std::get<I>(*states_)) || ...);
    }

    Fn fn_;
    std::optional<std::tuple<typename ParamOf<Ps>::State...>> states_;
};

// A run condition: a system returning bool, with its own last-run tick.
class Condition {
public:
    // The captureless lambda becomes a plain function pointer that remembers Ps in order to cast
    // the System back. Deferred work is applied right after each evaluation, and a skipped
    // condition counts as false.
    template <class... Ps>
    explicit Condition(bool (*fn)(Ps...))
        : system_(std::make_shared<FunctionSystem<bool, Ps...>>(fn, "condition")),
          eval_([](System& s, World& w) {
              auto r = static_cast<FunctionSystem<bool, Ps...>&>(s).run_with_result(w);
              s.apply_deferred(w);
              return r.value_or(false);
          }) {}
    bool evaluate(World& w) { return eval_(*system_, w); }

private:
    // Shared, so copies of a Condition share one system and therefore one last-run tick and set of
    // Local states.
    std::shared_ptr<System> system_;
    bool (*eval_)(System&, World&);
};

// A named group of systems that others can be ordered against.
struct SystemSet {
    // A view only: the named text must outlive the set, and sets compare by the contents of their
    // names.
    std::string_view name;
    friend bool operator==(const SystemSet&, const SystemSet&) = default;
};

struct OrderTarget {
    // Exactly one of the two fields is filled: before and after store either a function address or
    // a set name.
    const void* system = nullptr;  // a system's function, or
    std::string_view set;          // a set's name
};

// A system with its place in the schedule: order, sets and run conditions.
class SystemConfig {
public:
    template <class R, class... Ps>
    SystemConfig(R (*fn)(Ps...), std::string name = {})
        : system_(std::make_shared<FunctionSystem<R, Ps...>>(fn, std::move(name))) {}

    template <class R, class... Ps>
    SystemConfig&& before(R (*fn)(Ps...)) && {
        before_.push_back(OrderTarget{reinterpret_cast<const void*>(fn), {}});
        return std::move(*this);
    }
    SystemConfig&& before(SystemSet set) && {
        before_.push_back(OrderTarget{nullptr, set.name});
        return std::move(*this);
    }
    template <class R, class... Ps>
    SystemConfig&& after(R (*fn)(Ps...)) && {
        after_.push_back(OrderTarget{reinterpret_cast<const void*>(fn), {}});
        return std::move(*this);
    }
    SystemConfig&& after(SystemSet set) && {
        after_.push_back(OrderTarget{nullptr, set.name});
        return std::move(*this);
    }
    SystemConfig&& in_set(SystemSet set) && {
        sets_.push_back(set.name);
        return std::move(*this);
    }
    template <class... Ps>
    SystemConfig&& run_if(bool (*cond)(Ps...)) && {
        // Each call wraps the function in its own Condition.
        conditions_.emplace_back(cond);
        return std::move(*this);
    }

    std::shared_ptr<System> system_;
    std::vector<OrderTarget> before_;
    std::vector<OrderTarget> after_;
    std::vector<std::string_view> sets_;
    std::vector<Condition> conditions_;
};

template <class R, class... Ps>
SystemConfig system(R (*fn)(Ps...), std::string name = {}) {
    return SystemConfig(fn, std::move(name));
}

}  // namespace engine::ecs
