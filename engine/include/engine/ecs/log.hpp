#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace engine::log {

// The logger of one module path ("velkor::client", "engine::net", ...). Default level info.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Collects every line logged while it lives (for tests).
class Capture {
public:
    struct Line {
        std::string target;
        spdlog::level::level_enum level;
        std::string message;
    };
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Line> lines() const;
    std::size_t count(std::string_view message) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace engine::log
