#include "log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

namespace engine::net {

spdlog::logger& log() {
    static std::shared_ptr<spdlog::logger> logger = [] {
        if (auto existing = spdlog::get("engine::net")) return existing;
        try {
            return spdlog::stdout_color_mt("engine::net");
        } catch (const spdlog::spdlog_ex&) {
            // Another thread registered it first.
            return spdlog::get("engine::net");
        }
    }();
    return *logger;
}

}  // namespace engine::net
