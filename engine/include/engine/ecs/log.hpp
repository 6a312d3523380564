#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace engine::log {

// The logger of one module path ("velkor::client", "engine::net", ...). Default level info.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Sets the level of every logger, those made later included.
void set_level(spdlog::level::level_enum level);

// Text from outside the program, made safe for a terminal and for one-line-per-record
// logs: control characters (C0, DEL, C1) and bytes that are not UTF-8 become visible
// escapes (\n, \r, \t, \e, \xNN, \u{NN}); everything else stays as it is. Escaping twice
// changes nothing more. The console applies it to every line; call it where outside text
// goes into a message so that every sink sees the same.
std::string escape(std::string_view text);

// How often one kind of line may repeat: the first `burst` lines pass, then one more per
// `interval`; each line that passes tells how many were held back before it.
class Throttle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::uint32_t default_burst = 5;
    static constexpr Clock::duration default_interval = std::chrono::seconds(1);

    explicit Throttle(std::uint32_t burst = default_burst, Clock::duration interval = default_interval)
        : burst_(burst), interval_(interval), credit_(burst) {}

    // Nothing when this line is held back; otherwise how many were held back since the
    // last line that passed.
    std::optional<std::uint64_t> pass(Clock::time_point now);

private:
    std::uint32_t burst_;
    Clock::duration interval_;
    std::uint32_t credit_;
    std::optional<Clock::time_point> refilled_at_;
    std::uint64_t held_ = 0;
};

namespace detail {
// The throttle of one kind of line (a logger and a format), shared by every call.
std::optional<std::uint64_t> pass_throttle(std::string_view logger, std::string_view format);
}  // namespace detail

// Logs lines that an outside peer can cause at will (once per packet, per entity, per
// entry) through one throttle per kind of line, so that a flood costs a few lines a
// second. Use as `log::limited(logger).warn("...", args...)`.
class Limited {
public:
    explicit Limited(spdlog::logger& logger) : logger_(logger) {}

    template <class... Args>
    void log(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format, Args&&... args) {
        if (!logger_.should_log(level)) return;
        const fmt::string_view text = format;
        const auto held = detail::pass_throttle(logger_.name(), std::string_view(text.data(), text.size()));
        if (!held) return;
        std::string line = fmt::format(format, std::forward<Args>(args)...);
        if (*held) line += fmt::format(" ({} more like this held back)", *held);
        logger_.log(level, "{}", line);
    }
    template <class... Args>
    void error(spdlog::format_string_t<Args...> format, Args&&... args) {
        log(spdlog::level::err, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void warn(spdlog::format_string_t<Args...> format, Args&&... args) {
        log(spdlog::level::warn, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(spdlog::format_string_t<Args...> format, Args&&... args) {
        log(spdlog::level::info, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void debug(spdlog::format_string_t<Args...> format, Args&&... args) {
        log(spdlog::level::debug, format, std::forward<Args>(args)...);
    }

private:
    spdlog::logger& logger_;
};

inline Limited limited(spdlog::logger& logger) { return Limited(logger); }

// Collects every line logged while it lives, as the console shows it (for tests).
// Starting one lets every kind of limited line start with a full burst again.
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
