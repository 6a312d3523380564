/*
 * Query<Items...> looks up one storage per item when it is built, picks a list of candidate
 * entities to scan, and then walks that list, testing each candidate against every item's matches
 * and fetching only the data items into the yielded value. Filters (With, Without, Added, Changed)
 * only take part in matching, while Entity, const T, T and Optional items also produce output. The
 * SystemTicks passed in decide what Added and Changed see. Mut writes the running system's
 * this_run tick into a component's ticks when it is accessed for writing.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "engine/ecs/world.hpp"

namespace engine::ecs {

// Filters: they narrow a query and yield nothing.
template <class T>
struct With {};
template <class T>
struct Without {};
template <class T>
struct Added {};  // T was added since the running system's last run
template <class T>
struct Changed {};  // T was added or changed since the running system's last run
// An item that may be missing: yields a null pointer (const T) or an empty Mut (T).
template <class T>
struct Optional {};

// last_run is the tick of the system's previous completed run and this_run the tick of the current
// one. Because the tests use strict >, a system never sees its own writes on its next run: a write
// at tick 5 sets changed=5, last_run becomes 5, and 5 > 5 is false.
struct SystemTicks {
    Tick last_run = 0;
    Tick this_run = 0;
};

// Mutable access to a component; writing through it marks the component changed.
template <class T>
class Mut {
public:
    // A default Mut holds null pointers; Optional<T> returns it for a missing component, so test
    // it with operator bool before touching the value.
    Mut() = default;
    Mut(T* value, ComponentTicks* ticks, Tick this_run) : value_(value), ticks_(ticks), this_run_(this_run) {}

    explicit operator bool() const { return value_ != nullptr; }
    // Both operator-> and operator* mark the component changed even when it is only read; use
    // read() to look without setting a change tick.
    T* operator->() {
        mark_changed();
        return value_;
    }
    T& operator*() {
        mark_changed();
        return *value_;
    }
    const T& read() const { return *value_; }
    // Writes and marks changed only when the new value differs.
    bool set_if_neq(T next) {
        // Requires T to support ==. When the new value is equal, the stored value and its ticks
        // are left untouched.
        if (*value_ == next) return false;
        *value_ = std::move(next);
        mark_changed();
        return true;
    }
    // Writes without marking changed.
    T& bypass_change_detection() { return *value_; }
    // Stamps the tick captured when this Mut was made, so every write in one run gets the same
    // tick.
    void mark_changed() { ticks_->changed = this_run_; }
    bool is_added(Tick last_run) const { return ticks_->is_added(last_run); }

private:
    T* value_ = nullptr;
    ComponentTicks* ticks_ = nullptr;
    Tick this_run_ = 0;
};

namespace detail {

// How one query item matches and what it yields.
template <class I>
struct QueryItem {  // a mutable component
    using Component = I;
    // is_data puts the item's Fetch into the yielded tuple. drives means every match must be in
    // this item's storage, so that storage's entity list may serve as the candidate list.
    static constexpr bool is_data = true;
    static constexpr bool drives = true;
    using State = Storage<I>*;
    using Fetch = Mut<I>;
    static State init(World& w) { return w.find_storage<I>(); }
    static bool matches(State s, Entity e, const SystemTicks&) { return s && s->contains(e.index); }
    // Assumes matches() passed; the slot is looked up once and reused for both the value and its
    // ticks.
    static Fetch fetch(State s, Entity e, const SystemTicks& t) {
        auto slot = s->slot(e.index);
        return Mut<I>(&s->value_at(slot), &s->ticks_at(slot), t.this_run);
    }
};
template <class T>
struct QueryItem<const T> {
    static constexpr bool is_data = true;
    static constexpr bool drives = true;
    using State = Storage<T>*;
    using Fetch = const T&;
    static State init(World& w) { return w.find_storage<T>(); }
    static bool matches(State s, Entity e, const SystemTicks&) { return s && s->contains(e.index); }
    // Dereferences get() without a check, so this relies on matches() having found the component.
    static Fetch fetch(State s, Entity e, const SystemTicks&) { return *s->get(e.index); }
};
template <>
struct QueryItem<Entity> {
    static constexpr bool is_data = true;
    // Entity matches every candidate and cannot drive, since it names no storage.
    static constexpr bool drives = false;
    using State = std::nullptr_t;
    using Fetch = Entity;
    static State init(World&) { return nullptr; }
    static bool matches(State, Entity, const SystemTicks&) { return true; }
    static Fetch fetch(State, Entity e, const SystemTicks&) { return e; }
};
template <class T>
struct QueryItem<Optional<const T>> {
    static constexpr bool is_data = true;
    // Optional items never reject and so cannot drive: entities without T still match.
    static constexpr bool drives = false;
    using State = Storage<T>*;
    using Fetch = const T*;
    static State init(World& w) { return w.find_storage<T>(); }
    static bool matches(State, Entity, const SystemTicks&) { return true; }
    // Null when the storage is missing or this entity has no T.
    static Fetch fetch(State s, Entity e, const SystemTicks&) { return s ? s->get(e.index) : nullptr; }
};
template <class T>
struct QueryItem<Optional<T>> {
    static constexpr bool is_data = true;
    static constexpr bool drives = false;
    using State = Storage<T>*;
    using Fetch = Mut<T>;
    static State init(World& w) { return w.find_storage<T>(); }
    static bool matches(State, Entity, const SystemTicks&) { return true; }
    static Fetch fetch(State s, Entity e, const SystemTicks& t) {
        // Missing storage or component gives an empty Mut rather than failing the match.
        if (!s || !s->contains(e.index)) return Mut<T>();
        auto slot = s->slot(e.index);
        return Mut<T>(&s->value_at(slot), &s->ticks_at(slot), t.this_run);
    }
};
template <class T>
struct QueryItem<With<T>> {
    static constexpr bool is_data = false;
    // With drives like a data item: a match must have T, even though T's value is not fetched.
    static constexpr bool drives = true;
    using State = Storage<T>*;
    static State init(World& w) { return w.find_storage<T>(); }
    static bool matches(State s, Entity e, const SystemTicks&) { return s && s->contains(e.index); }
};
template <class T>
struct QueryItem<Without<T>> {
    static constexpr bool is_data = false;
    // Without cannot drive, since matches are exactly the entities outside this storage. A missing
    // storage means every entity passes.
    static constexpr bool drives = false;
    using State = Storage<T>*;
    static State init(World& w) { return w.find_storage<T>(); }
    static bool matches(State s, Entity e, const SystemTicks&) { return !s || !s->contains(e.index); }
};
template <class T>
struct QueryItem<Added<T>> {
    static constexpr bool is_data = false;
    static constexpr bool drives = true;
    using State = Storage<T>*;
    static State init(World& w) { return w.find_storage<T>(); }
    // A null storage or an entity without T fails; otherwise T passes only if it was added after
    // the system's last run.
    static bool matches(State s, Entity e, const SystemTicks& t) {
        auto* ticks = s ? s->ticks(e.index) : nullptr;
        return ticks && ticks->is_added(t.last_run);
    }
};
template <class T>
struct QueryItem<Changed<T>> {
    static constexpr bool is_data = false;
    static constexpr bool drives = true;
    using State = Storage<T>*;
    static State init(World& w) { return w.find_storage<T>(); }
    // Insert sets changed as well as added, so a newly added component also passes Changed.
    static bool matches(State s, Entity e, const SystemTicks& t) {
        auto* ticks = s ? s->ticks(e.index) : nullptr;
        return ticks && ticks->is_changed(t.last_run);
    }
};

// Data items contribute a one-element tuple of their Fetch type and filters an empty tuple. For
// example, <Entity, const Pos, With<Tag>, Vel> concatenates to tuple<Entity, const Pos&,
// Mut<Vel>>.
template <class I, bool IsData = QueryItem<I>::is_data>
struct FetchTuple {
    using type = std::tuple<>;
};
template <class I>
struct FetchTuple<I, true> {
    using type = std::tuple<typename QueryItem<I>::Fetch>;
};

template <class... Items>
struct DataTuple {
    using type = decltype(std::tuple_cat(std::declval<typename FetchTuple<Items>::type>()...));
};

// A one-element tuple is unwrapped, so Query<const Pos> yields const Pos& directly. Tuples of any
// other size, including the empty one from a filter-only query, are yielded as they are.
template <class Tuple>
struct Unwrap {
    using type = Tuple;
    static Tuple get(Tuple&& t) { return std::move(t); }
};
template <class One>
struct Unwrap<std::tuple<One>> {
    using type = One;
    static One get(std::tuple<One>&& t) { return std::get<0>(std::move(t)); }
};

}  // namespace detail

// std::optional for query items, which may be references.
template <class T>
class Maybe {
    using Stored = std::conditional_t<std::is_reference_v<T>, std::reference_wrapper<std::remove_reference_t<T>>, T>;

public:
    Maybe() = default;
    // std::optional cannot hold a reference, so reference items are stored through
    // reference_wrapper.
    Maybe(T value) : v_(Stored(std::forward<T>(value))) {}
    bool has_value() const { return v_.has_value(); }
    explicit operator bool() const { return v_.has_value(); }
    decltype(auto) operator*() {
        // Casting back to T gives the caller the original reference type, for example const Pos&.
        if constexpr (std::is_reference_v<T>) return static_cast<T>(v_->get());
        else return (*v_);
    }
    auto operator->() {
        if constexpr (std::is_reference_v<T>) return &v_->get();
        else return &*v_;
    }

private:
    std::optional<Stored> v_;
};

// A view over the entities that have every required item and pass every filter.
// It yields the data items (Entity, const T&, Mut<T>, Optional...) as a tuple, or the
// item itself when there is only one.
template <class... Items>
class Query {
    using States = std::tuple<typename detail::QueryItem<Items>::State...>;
    using DataTuple = typename detail::DataTuple<Items...>::type;

public:
    using Item = typename detail::Unwrap<DataTuple>::type;

    // States are built in Items order, and only then is the driver chosen, since pick_driver reads
    // those states.
    Query(World& world, SystemTicks ticks)
        : world_(&world), ticks_(ticks), states_(detail::QueryItem<Items>::init(world)...) {
        pick_driver();
    }

    // Checks that the entity is alive in the world before testing the items.
    bool contains(Entity e) const { return world_->alive(e) && matches(e); }
    Maybe<Item> get(Entity e) const {
        if (!contains(e)) return {};
        return Maybe<Item>(fetch(e));
    }
    // The one match, or nothing when there are none or several.
    Maybe<Item> single() const {
        auto it = begin();
        if (it == end()) return {};
        // The entity is saved before advancing because the iterator fetches lazily from its
        // current position.
        Entity first = it.entity();
        ++it;
        if (it != end()) return {};
        return Maybe<Item>(fetch(first));
    }
    // Walks the whole candidate list, testing each entity against every item.
    std::size_t count() const {
        std::size_t n = 0;
        for (auto it = begin(); it != end(); ++it) ++n;
        return n;
    }
    bool empty() const { return begin() == end(); }

    // Holds a position in the candidate list. skip() moves past non-matching entities, so begin()
    // starts on the first match and each ++ lands on the next one or on size().
    class iterator {
    public:
        iterator(const Query* q, std::size_t pos) : q_(q), pos_(pos) { skip(); }
        // Fetches again on every dereference rather than caching the item.
        Item operator*() const { return q_->fetch(entity()); }
        iterator& operator++() {
            ++pos_;
            skip();
            return *this;
        }
        // Compares positions only, which is enough for comparing against end() of the same query.
        bool operator==(const iterator& o) const { return pos_ == o.pos_; }
        Entity entity() const { return q_->candidate(pos_); }

    private:
        void skip() {
            while (pos_ < q_->size() && !q_->matches(q_->candidate(pos_))) ++pos_;
        }
        const Query* q_;
        std::size_t pos_;
    };
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size()); }

private:
    // There are three cases: a snapshot of all entities, the driving storage's entity list, or
    // nothing (0) when a driving item's storage was missing.
    std::size_t size() const { return use_all_ ? all_.size() : candidates_ ? candidates_->size() : 0; }
    Entity candidate(std::size_t i) const { return use_all_ ? all_[i] : (*candidates_)[i]; }

    bool matches(Entity e) const {
        return matches_impl(e, std::index_sequence_for<Items...>{});
    }
    template <std::size_t... I>
    bool matches_impl(Entity e, std::index_sequence<I...>) const {
        // The fold stops at the first item that fails, in Items order.
        return (detail::QueryItem<Items>::matches(std::get<I>(states_), e, ticks_) && ...);
    }
    Item fetch(Entity e) const {
        return detail::Unwrap<DataTuple>::get(fetch_impl<0, Items...>(e));
    }
    template <std::size_t I, class First, class... Rest>
    auto fetch_impl(Entity e) const {
        auto tail = [&] {
            if constexpr (sizeof...(Rest) == 0) return std::tuple<>();
            else return fetch_impl<I + 1, Rest...>(e);
        }();
        if constexpr (detail::QueryItem<First>::is_data) {
            return std::tuple_cat(
                std::tuple<typename detail::QueryItem<First>::Fetch>(
                    detail::QueryItem<First>::fetch(std::get<I>(states_), e, ticks_)),
                std::move(tail));
        } else {
            // Filters add nothing to the tuple.
            return tail;
        }
    }

    // Iterate the smallest storage that every match must be in; with none, every entity.
    void pick_driver() {
        bool missing = false;
        pick_impl(std::index_sequence_for<Items...>{}, missing);
        // A driving item with no storage means no entity can match; size() then reports 0.
        if (missing) {
            candidates_ = nullptr;
        } else if (!candidates_) {
            all_ = world_->entities();
            use_all_ = true;
        }
    }
    template <std::size_t... I>
    void pick_impl(std::index_sequence<I...>, bool& missing) {
        (consider<Items>(std::get<I>(states_), missing), ...);
    }
    template <class It, class State>
    void consider(State s, bool& missing) {
        // Only driving items compete. The smallest storage wins, and with strict <, ties keep the
        // earlier item: sizes 100 then 10 choose the second.
        if constexpr (detail::QueryItem<It>::drives) {
            if (!s) {
                missing = true;
                return;
            }
            if (!candidates_ || s->size() < candidates_->size()) candidates_ = &s->entities();
        }
    }

    World* world_;
    SystemTicks ticks_;
    States states_;
    // Points at the driving storage's own entity vector, so it is read live on every step rather
    // than copied.
    const std::vector<Entity>* candidates_ = nullptr;
    std::vector<Entity> all_;
    bool use_all_ = false;
};

}  // namespace engine::ecs
