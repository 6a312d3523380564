/*
 * Hands out one spdlog logger per target name, all writing to a shared stderr sink whose lines
 * carry a UTC timestamp and an escaped message. A process-wide Registry guarded by its mutex holds
 * the loggers, the level, the live capture sinks and the throttles for each kind of line. get
 * attaches every live capture to new loggers, and Capture attaches itself to the existing ones, so
 * a capture sees lines from loggers made before or after it.
 */
#include "engine/ecs/log.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace engine::log {
namespace {

// The message part of a console line, escaped: nothing that reaches the terminal can
// move its cursor, recolour it or start a line of its own.
class EscapedPayload final : public spdlog::custom_flag_formatter {
public:
    // Bound to the %* flag of the console pattern, so only the message text is escaped and the
    // time, level and name are left as they are.
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        const std::string text = escape(std::string_view(msg.payload.data(), msg.payload.size()));
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<EscapedPayload>(); }
};

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Capture::Line> lines;

protected:
    // Stores the message escaped in the same way the console shows it.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines.push_back(Capture::Line{std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                                      escape(std::string_view(msg.payload.data(), msg.payload.size()))});
    }
    void flush_() override {}
};

struct Registry {
    std::mutex mutex;
    spdlog::sink_ptr console = [] {
        auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
        formatter->add_flag<EscapedPayload>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %*");
        sink->set_formatter(std::move(formatter));
        return sink;
    }();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    spdlog::level::level_enum level = spdlog::level::info;
    std::vector<std::shared_ptr<CaptureSink>> captures;
    // One per kind of limited line; kinds are format literals, so there are few.
    std::unordered_map<std::string, Throttle> throttles;
};

Registry& registry() {
    static Registry r;
    return r;
}

void append_hex(std::string& out, const char* prefix, unsigned value, const char* suffix) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += prefix;
    out += digits[(value >> 4) & 0xF];
    out += digits[value & 0xF];
    out += suffix;
}

// The length of the well-formed UTF-8 sequence at the start of `s` (no overlong forms,
// no surrogates, nothing above U+10FFFF), or 0.
std::size_t utf8_sequence(std::string_view s, char32_t& code_point) {
    // Callers pass a non-empty view, because s[0] is read unchecked. For the bytes C3 A9, n is 2
    // and cp is (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so 2 is returned with U+00E9.
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t n = 0;
    char32_t cp = 0, min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2, cp = b0 & 0x1F, min = 0x80;
    else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3, cp = b0 & 0x0F, min = 0x800;
    else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4, cp = b0 & 0x07, min = 0x10000;
    else return 0;
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    code_point = cp;
    return n;
}

}  // namespace

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Printable ASCII is copied as it is. DEL (0x7F) falls through to the hex escape.
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case 0x1B: out += "\\e"; break;
                default: append_hex(out, "\\x", c, "");
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = utf8_sequence(text.substr(i), cp);
        // A byte that does not start a valid sequence is escaped on its own and the scan moves on
        // one byte, so the next byte is judged afresh.
        if (n == 0) {
            append_hex(out, "\\x", c, "");
            ++i;
        } else if (cp <= 0x9F) {
            append_hex(out, "\\u{", static_cast<unsigned>(cp), "}");
            i += n;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

// Works as a token bucket. Each whole interval_ since refilled_at_ adds one credit, up to burst_,
// and refilled_at_ moves only by whole intervals so that a partial interval carries over. With no
// credit the call is counted as held and nullopt is returned. Otherwise one credit is spent and
// the held count is returned and reset. Example with credit 0, one held call and a one-second
// interval: a call 2.5 s later gains 2, moves refilled_at_ on by 2 s, spends one credit and
// returns 1.
std::optional<std::uint64_t> Throttle::pass(Clock::time_point now) {
    if (!refilled_at_) refilled_at_ = now;
    if (now > *refilled_at_ && interval_.count() > 0) {
        const auto gained = (now - *refilled_at_) / interval_;
        if (gained > 0) {
            credit_ = static_cast<std::uint32_t>(
                std::min<std::int64_t>(burst_, static_cast<std::int64_t>(credit_) + gained));
            *refilled_at_ += gained * interval_;
        }
    }
    if (credit_ == 0) {
        ++held_;
        return std::nullopt;
    }
    --credit_;
    return std::exchange(held_, 0);
}

namespace detail {

std::optional<std::uint64_t> pass_throttle(std::string_view logger, std::string_view format) {
    auto& r = registry();
    std::string kind;
    kind.reserve(logger.size() + 1 + format.size());
    // The NUL separator keeps logger "a" with format "bc" apart from logger "ab" with format "c".
    kind.append(logger).append(1, '\0').append(format);
    std::lock_guard lock(r.mutex);
    // try_emplace makes a default Throttle the first time a kind is seen.
    return r.throttles.try_emplace(std::move(kind)).first->second.pass(Throttle::Clock::now());
}

}  // namespace detail

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
    // A new logger gets the console sink, every live capture and the current level.
    auto logger = std::make_shared<spdlog::logger>(std::string(target), r.console);
    for (auto& c : r.captures) logger->sinks().push_back(c);
    logger->set_level(r.level);
    r.loggers.emplace(std::string(target), logger);
    return logger;
}

void set_level(spdlog::level::level_enum level) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // The level is stored as well, so loggers made later start at it.
    r.level = level;
    for (auto& [_, logger] : r.loggers) logger->set_level(level);
}

struct Capture::Impl {
    std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
};

Capture::Capture() : impl_(std::make_shared<Impl>()) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.captures.push_back(impl_->sink);
    // Clearing the throttles lets lines that earlier throttling would have held back reach this
    // capture.
    r.throttles.clear();  // what earlier lines used up does not count against this capture
    for (auto& [_, logger] : r.loggers) logger->sinks().push_back(impl_->sink);
}

Capture::~Capture() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Removed from the registry and from every logger, so later lines no longer reach it.
    std::erase(r.captures, impl_->sink);
    for (auto& [_, logger] : r.loggers) std::erase(logger->sinks(), spdlog::sink_ptr(impl_->sink));
}

std::vector<Capture::Line> Capture::lines() const {
    std::lock_guard lock(registry().mutex);
    return impl_->sink->lines;
}

std::size_t Capture::count(std::string_view message) const {
    // Matches whole messages exactly, in their escaped form.
    auto all = lines();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const Line& l) { return l.message == message; }));
}

}  // namespace engine::log
