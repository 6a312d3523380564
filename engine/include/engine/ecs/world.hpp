/*
 * Holds entities, their components and the app's resources. An entity is an index plus a
 * generation; `generations_`, `alive_` and `free_` track the slots, and every component accessor
 * checks `alive()` first, so a stale handle reads as having nothing. Components of each type live
 * in one `Storage<T>`, found by `type_id<T>()`: `storage<T>()` creates it on first use, while
 * `find_storage<T>()` only looks. Resources are boxed per type in the same way. `insert` and
 * `get_mut` stamp `change_tick_`, which callers advance with `increment_change_tick()` to separate
 * passes for change detection.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/ecs/component.hpp"
#include "engine/ecs/entity.hpp"
#include "engine/ecs/hierarchy.hpp"
#include "engine/ecs/storage.hpp"
#include "engine/ecs/type_id.hpp"

namespace engine::ecs {

// Unpacks a `Requires<Ts...>` list: `each` calls `f` once per listed type with a null pointer of
// that type, which carries only the type.
template <class T>
struct RequiredList;
template <class... Ts>
struct RequiredList<Requires<Ts...>> {
    template <class F>
    static void each(F&& f) {
        (f(static_cast<Ts*>(nullptr)), ...);
    }
};

class World {
public:
    World() = default;
    // Storages and resources are held by `unique_ptr`, so a World cannot be copied.
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // ---- entities
    Entity spawn();
    template <class... Ts>
    Entity spawn_with(Ts&&... components) {
        Entity e = spawn();
        (insert(e, std::forward<Ts>(components)), ...);
        return e;
    }
    bool alive(Entity e) const {
        // The bound check comes first so a handle from another world cannot index past the
        // vectors; a handle whose generation differs from the slot's current one reads as dead.
        return e.index < generations_.size() && generations_[e.index] == e.generation && alive_[e.index];
    }
    // Removes the entity and its components, and unlinks it from its parent's child list.
    bool despawn(Entity e);
    // Removes the entity and its whole subtree; `gone`, when given, gets every entity
    // removed, the root first.
    bool despawn_recursive(Entity e, std::vector<Entity>* gone = nullptr);
    std::size_t entity_count() const { return live_count_; }
    // Every live entity, in index order.
    std::vector<Entity> entities() const;

    // ---- components
    template <class T>
    void insert(Entity e, T value) {
        using U = std::remove_cvref_t<T>;
        if (!alive(e)) return;
        // Required components go in before `U`, defaulted, and only when missing, so an existing
        // value is kept. For example, inserting a `Transform` adds a default `GlobalTransform`
        // unless one is there. `insert<R>` repeats this for `R`'s own requirements.
        if constexpr (HasRequired<U>) {
            RequiredList<typename U::required>::each([&](auto* tag) {
                using R = std::remove_pointer_t<decltype(tag)>;
                if (!has<R>(e)) insert<R>(e, R{});
            });
        }
        storage<U>().insert(e, U(std::move(value)), change_tick_);
    }
    template <class T>
    bool remove(Entity e) {
        if (!alive(e)) return false;
        auto* s = find_storage<T>();
        return s && s->remove(e.index);
    }
    template <class T>
    std::optional<T> take(Entity e) {
        if (!alive(e)) return std::nullopt;
        auto* s = find_storage<T>();
        return s ? s->take(e.index) : std::nullopt;
    }
    template <class T>
    bool has(Entity e) const {
        auto* s = find_storage<T>();
        return s && alive(e) && s->contains(e.index);
    }
    template <class T>
    const T* get(Entity e) const {
        auto* s = find_storage<T>();
        return s && alive(e) ? s->get(e.index) : nullptr;
    }
    // Mutable access that marks the component changed.
    template <class T>
    T* get_mut(Entity e) {
        auto* s = find_storage<T>();
        if (!s || !alive(e)) return nullptr;
        // `npos` means the entity has no `T`.
        auto slot = s->slot(e.index);
        if (slot == Storage<T>::npos) return nullptr;
        // The changed tick is stamped before the pointer is returned, so the component counts as
        // changed even if the caller writes nothing.
        s->ticks_at(slot).changed = change_tick_;
        return &s->value_at(slot);
    }
    // Mutable access without change detection.
    template <class T>
    T* get_untracked(Entity e) {
        auto* s = find_storage<T>();
        return s && alive(e) ? s->get(e.index) : nullptr;
    }
    template <class T>
    const ComponentTicks* ticks(Entity e) const {
        auto* s = const_cast<World*>(this)->find_storage<T>();
        return s && alive(e) ? s->ticks(e.index) : nullptr;
    }

    template <class T>
    Storage<T>& storage() {
        auto id = type_id<T>();
        // Growing fills the new slots with null. The vector reaches the highest id used, including
        // ids of types that never get a storage here.
        if (storages_.size() <= id) storages_.resize(id + 1);
        if (!storages_[id]) storages_[id] = std::make_unique<Storage<T>>();
        return static_cast<Storage<T>&>(*storages_[id]);
    }
    template <class T>
    Storage<T>* find_storage() const {
        auto id = type_id<T>();
        // Null when the id lies past the end, and also when its slot was filled by a resize for
        // another type.
        return id < storages_.size() ? static_cast<Storage<T>*>(storages_[id].get()) : nullptr;
    }

    // ---- hierarchy
    // Makes `child` the last child of `parent`, leaving any previous parent.
    void add_child(Entity parent, Entity child);
    void remove_parent(Entity child);

    // ---- resources
    template <class T>
    T& insert_resource(T value) {
        auto id = type_id<T>();
        if (resources_.size() <= id) resources_.resize(id + 1);
        // Replaces, and destroys, any earlier value of `T`; the returned reference lives until the
        // next replace or remove.
        resources_[id] = std::make_unique<ResourceBox<T>>(std::move(value));
        return static_cast<ResourceBox<T>&>(*resources_[id]).value;
    }
    template <class T>
    T& init_resource() {
        // Keeps an existing value, so repeated calls from several plugins are harmless.
        if (T* existing = resource<T>()) return *existing;
        return insert_resource(T{});
    }
    template <class T>
    T* resource() const {
        auto id = type_id<T>();
        if (id >= resources_.size() || !resources_[id]) return nullptr;
        return &static_cast<ResourceBox<T>&>(*resources_[id]).value;
    }
    template <class T>
    bool has_resource() const {
        return resource<T>() != nullptr;
    }
    template <class T>
    void remove_resource() {
        auto id = type_id<T>();
        // The slot stays but is emptied, so `resource<T>()` then returns null.
        if (id < resources_.size()) resources_[id].reset();
    }

    // ---- change ticks
    Tick change_tick() const { return change_tick_; }
    // Returns the new tick; ticks start at 1.
    Tick increment_change_tick() { return ++change_tick_; }

private:
    struct ResourceBase {
        virtual ~ResourceBase() = default;
    };
    template <class T>
    struct ResourceBox final : ResourceBase {
        explicit ResourceBox(T v) : value(std::move(v)) {}
        T value;
    };

    void unlink_from_parent(Entity e);
    // Frees the entity's index and drops its components, without touching its links.
    void release(Entity e);

    std::vector<std::uint32_t> generations_;
    std::vector<std::uint8_t> alive_;  // bytes, not bits: alive() runs for every replicated write
    std::vector<std::uint32_t> free_;
    std::size_t live_count_ = 0;
    std::vector<std::unique_ptr<StorageBase>> storages_;
    std::vector<std::unique_ptr<ResourceBase>> resources_;
    Tick change_tick_ = 1;
};

}  // namespace engine::ecs
