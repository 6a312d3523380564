#include "log.hpp"

#include "engine/ecs/log.hpp"

namespace engine::net {

// The networking layer logs under one target, through the engine's loggers so that its
// lines look like everyone else's and tests can capture them.
spdlog::logger& log() {
    static std::shared_ptr<spdlog::logger> logger = engine::log::get("engine::net");
    return *logger;
}

}  // namespace engine::net
