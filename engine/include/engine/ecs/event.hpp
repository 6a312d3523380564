#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace engine::ecs {

// Double-buffered event storage. Events live through two updates, so every reader that
// runs at least once between them sees each event exactly once.
template <class T>
class Events {
public:
    void send(T event) { newer_.push_back(Instance{count_++, std::move(event)}); }

    // Ages the buffers: the older one is dropped, the newer one becomes the older.
    void update() {
        std::swap(older_, newer_);
        newer_.clear();
    }
    void clear() {
        older_.clear();
        newer_.clear();
    }
    std::uint64_t event_count() const { return count_; }
    std::size_t len() const { return older_.size() + newer_.size(); }

    // Calls f for each event with id >= cursor, oldest first, and advances the cursor.
    template <class F>
    void read_from(std::uint64_t& cursor, F&& f) const {
        for (const auto* buf : {&older_, &newer_})
            for (const auto& inst : *buf)
                if (inst.id >= cursor) {
                    cursor = inst.id + 1;
                    if (!f(inst.event)) return;
                }
        cursor = std::max(cursor, oldest_id());
    }

private:
    struct Instance {
        std::uint64_t id;
        T event;
    };
    std::uint64_t oldest_id() const {
        if (!older_.empty()) return older_.front().id;
        if (!newer_.empty()) return newer_.front().id;
        return count_;
    }
    std::vector<Instance> older_;
    std::vector<Instance> newer_;
    std::uint64_t count_ = 0;
};

// Reads the events of one type that this reader has not seen yet.
template <class T>
class EventReader {
public:
    EventReader(const Events<T>* events, std::uint64_t* cursor) : events_(events), cursor_(cursor) {}

    std::vector<const T*> read() {
        std::vector<const T*> out;
        if (events_) events_->read_from(*cursor_, [&](const T& e) {
            out.push_back(&e);
            return true;
        });
        return out;
    }
    // Reads one event at a time; returns nullptr when none is left.
    const T* next() {
        const T* out = nullptr;
        if (events_) events_->read_from(*cursor_, [&](const T& e) {
            out = &e;
            return false;
        });
        return out;
    }
    bool is_empty() const { return !events_ || *cursor_ >= events_->event_count(); }

private:
    const Events<T>* events_;
    std::uint64_t* cursor_;
};

template <class T>
class EventWriter {
public:
    explicit EventWriter(Events<T>* events) : events_(events) {}
    void send(T event) {
        if (events_) events_->send(std::move(event));
    }

private:
    Events<T>* events_;
};

}  // namespace engine::ecs
