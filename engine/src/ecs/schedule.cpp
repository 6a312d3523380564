/*
 * Orders and runs the systems of one stage. build turns each system's before and after targets,
 * each given as a system id or a set, into edges and sorts them topologically. It also marks every
 * system that has a successor, so that pending deferred work is applied before the next system
 * runs. run rebuilds after add has marked the schedule dirty, checks run conditions, and applies
 * deferred work at those marks and once at the end.
 */
#include "engine/ecs/schedule.hpp"

#include <algorithm>

#include "engine/ecs/log.hpp"

namespace engine::ecs {
namespace {

// A target with a system id matches only that system; otherwise it matches every system in its
// set.
bool targets(const OrderTarget& t, const SystemConfig& c) {
    if (t.system) return t.system == c.system_->id();
    return std::find(c.sets_.begin(), c.sets_.end(), t.set) != c.sets_.end();
}

}  // namespace

void StageSchedule::add(SystemConfig config) {
    entries_.push_back(Entry{std::move(config)});
    dirty_ = true;
}

// Stable topological order: among the systems whose predecessors have run, the one added
// first goes next.
void StageSchedule::build() {
    // Example of the stable order: with A, B and C added and C before A, A gets indegree 1. So B,
    // the earliest ready system, goes first, then C, then A.
    const std::size_t n = entries_.size();
    std::vector<std::vector<std::size_t>> succ(n);
    std::vector<std::size_t> indegree(n, 0);
    auto edge = [&](std::size_t from, std::size_t to) {
        if (from == to) return;
        succ[from].push_back(to);
        ++indegree[to];
    };
    for (std::size_t i = 0; i < n; ++i) {
        entries_[i].flush_after = false;
        for (std::size_t j = 0; j < n; ++j) {
            for (const auto& t : entries_[i].config.before_)
                if (targets(t, entries_[j].config)) edge(i, j);
            for (const auto& t : entries_[i].config.after_)
                if (targets(t, entries_[j].config)) edge(j, i);
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        if (!succ[i].empty()) entries_[i].flush_after = true;

    order_.clear();
    std::vector<bool> done(n, false);
    while (order_.size() < n) {
        std::size_t next = n;
        for (std::size_t i = 0; i < n; ++i)
            if (!done[i] && indegree[i] == 0) {
                next = i;
                break;
            }
        // When no system is ready, there is a cycle, and the remaining systems run in insertion
        // order.
        if (next == n) {
            log::get("engine::ecs")->error("cycle in system ordering; running the rest in insertion order");
            for (std::size_t i = 0; i < n; ++i)
                if (!done[i]) order_.push_back(i), done[i] = true;
            break;
        }
        done[next] = true;
        order_.push_back(next);
        for (auto s : succ[next]) --indegree[s];
    }
    dirty_ = false;
}

void StageSchedule::run(World& world) {
    if (dirty_) build();
    std::vector<System*> pending;
    auto flush = [&] {
        for (System* s : pending) s->apply_deferred(world);
        pending.clear();
    };
    for (std::size_t idx : order_) {
        Entry& e = entries_[idx];
        bool go = true;
        // Every condition is evaluated even after one fails, because go sits on the right of &&.
        for (auto& c : e.config.conditions_) go = c.evaluate(world) && go;
        if (go && e.config.system_->run(world) && e.config.system_->has_deferred()) pending.push_back(e.config.system_.get());
        if (e.flush_after && !pending.empty()) {
            // The change tick advances before the deferred work is applied.
            world.increment_change_tick();
            flush();
        }
    }
    if (!pending.empty()) {
        world.increment_change_tick();
        flush();
    }
}

}  // namespace engine::ecs
