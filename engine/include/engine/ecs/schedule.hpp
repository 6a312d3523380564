#pragma once

#include <memory>
#include <vector>

#include "engine/ecs/system.hpp"

namespace engine::ecs {

enum class Stage {
    PreStartup,
    Startup,
    PostStartup,
    First,
    PreUpdate,
    FixedFirst,
    FixedPreUpdate,
    FixedUpdate,
    FixedPostUpdate,
    FixedLast,
    Update,
    PostUpdate,
    Last,
    Render,  // drawing, after Last
};
inline constexpr int stage_count = static_cast<int>(Stage::Render) + 1;

inline constexpr Stage PreStartup = Stage::PreStartup;
inline constexpr Stage Startup = Stage::Startup;
inline constexpr Stage PostStartup = Stage::PostStartup;
inline constexpr Stage First = Stage::First;
inline constexpr Stage PreUpdate = Stage::PreUpdate;
inline constexpr Stage FixedFirst = Stage::FixedFirst;
inline constexpr Stage FixedPreUpdate = Stage::FixedPreUpdate;
inline constexpr Stage FixedUpdate = Stage::FixedUpdate;
inline constexpr Stage FixedPostUpdate = Stage::FixedPostUpdate;
inline constexpr Stage FixedLast = Stage::FixedLast;
inline constexpr Stage Update = Stage::Update;
inline constexpr Stage PostUpdate = Stage::PostUpdate;
inline constexpr Stage Last = Stage::Last;
inline constexpr Stage Render = Stage::Render;

// The systems of one stage. They run one after another in the order added, moved only
// by explicit before/after constraints (on systems or sets).
class StageSchedule {
public:
    void add(SystemConfig config);
    void run(World& world);
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        SystemConfig config;
        bool flush_after = false;  // ordered before another system of this stage
    };
    void build();

    std::vector<Entry> entries_;
    std::vector<std::size_t> order_;
    bool dirty_ = true;
};

}  // namespace engine::ecs
