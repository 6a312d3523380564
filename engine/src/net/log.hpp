#pragma once

#include <spdlog/spdlog.h>

namespace engine::net {

// The networking layer's log target. Never pass key material or tokens to it.
spdlog::logger& log();

}  // namespace engine::net
