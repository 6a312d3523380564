/*
 * Keeps the components of one type T as a sparse set. sparse_ maps an entity index to a dense slot
 * (or npos), and dense_, data_ and ticks_ are parallel arrays that share that slot. Insert appends
 * a value with both ticks set to the given tick, or overwrites an existing value and bumps only
 * its changed tick. Remove fills the hole with the last element, so dense order is not insertion
 * order.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/ecs/entity.hpp"

namespace engine::ecs {

// Change ticks grow by one for every system run; see World::increment_change_tick.
using Tick = std::uint64_t;

// Tests are strict: a component added or changed at exactly last_run counts as old.
struct ComponentTicks {
    Tick added = 0;
    Tick changed = 0;

    bool is_added(Tick last_run) const { return added > last_run; }
    bool is_changed(Tick last_run) const { return changed > last_run; }
};

class StorageBase {
public:
    virtual ~StorageBase() = default;
    virtual bool remove(std::uint32_t index) = 0;
    virtual bool contains(std::uint32_t index) const = 0;
    virtual std::size_t size() const = 0;
    virtual const std::vector<Entity>& entities() const = 0;
};

// Sparse set: entity index -> dense slot; dense arrays of entities, values and ticks.
template <class T>
class Storage final : public StorageBase {
public:
    // Marks an index that has no component, both in lookups and in the padding added to sparse_.
    static constexpr std::uint32_t npos = UINT32_MAX;

    // Indices beyond sparse_ are absent, so lookups need no prior resize.
    std::uint32_t slot(std::uint32_t index) const { return index < sparse_.size() ? sparse_[index] : npos; }
    bool contains(std::uint32_t index) const override { return slot(index) != npos; }
    std::size_t size() const override { return dense_.size(); }
    const std::vector<Entity>& entities() const override { return dense_; }

    T* get(std::uint32_t index) {
        auto s = slot(index);
        return s == npos ? nullptr : &data_[s];
    }
    const T* get(std::uint32_t index) const {
        auto s = slot(index);
        return s == npos ? nullptr : &data_[s];
    }
    ComponentTicks* ticks(std::uint32_t index) {
        auto s = slot(index);
        return s == npos ? nullptr : &ticks_[s];
    }
    T& value_at(std::uint32_t s) { return data_[s]; }
    ComponentTicks& ticks_at(std::uint32_t s) { return ticks_[s]; }

    // Inserting over an existing value replaces it and marks it changed (not added).
    void insert(Entity e, T&& value, Tick tick) {
        // Overwriting keeps the original added tick.
        auto s = slot(e.index);
        if (s != npos) {
            data_[s] = std::move(value);
            ticks_[s].changed = tick;
            return;
        }
        // Grows to the largest index seen plus one, with gaps filled with npos, so sparse_ size
        // follows the highest entity index, not the count.
        if (sparse_.size() <= e.index) sparse_.resize(e.index + 1, npos);
        sparse_[e.index] = static_cast<std::uint32_t>(dense_.size());
        dense_.push_back(e);
        data_.push_back(std::move(value));
        // A new value gets added == changed == tick, so it passes Added and Changed filters alike.
        ticks_.push_back(ComponentTicks{tick, tick});
    }

    bool remove(std::uint32_t index) override {
        auto s = slot(index);
        if (s == npos) return false;
        // Swap-and-pop: with dense [a,b,c], removing a moves c to slot 0 and repoints
        // sparse_[c.index] to 0 before popping.
        auto last = static_cast<std::uint32_t>(dense_.size() - 1);
        if (s != last) {
            dense_[s] = dense_[last];
            data_[s] = std::move(data_[last]);
            ticks_[s] = ticks_[last];
            sparse_[dense_[s].index] = s;
        }
        dense_.pop_back();
        data_.pop_back();
        ticks_.pop_back();
        // Cleared after the fix-up so that removing the element in the last slot also clears its
        // entry.
        sparse_[index] = npos;
        return true;
    }

    // The value is moved out before remove() runs, so remove only moves or pops the moved-from
    // element.
    std::optional<T> take(std::uint32_t index) {
        T* v = get(index);
        if (!v) return std::nullopt;
        std::optional<T> out(std::move(*v));
        remove(index);
        return out;
    }

private:
    std::vector<std::uint32_t> sparse_;
    std::vector<Entity> dense_;
    std::vector<T> data_;
    std::vector<ComponentTicks> ticks_;
};

}  // namespace engine::ecs
