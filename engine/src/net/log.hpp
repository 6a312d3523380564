#pragma once

#include <spdlog/spdlog.h>

#include "engine/ecs/log.hpp"

namespace engine::net {

// The networking layer's log target. Never pass key material or tokens to it.
spdlog::logger& log();

// The same target, throttled per kind of line: for lines that a peer can cause once per
// datagram, packet or message.
inline engine::log::Limited limited_log() { return engine::log::limited(log()); }

}  // namespace engine::net
