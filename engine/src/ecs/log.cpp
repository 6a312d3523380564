#include "engine/ecs/log.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace engine::log {
namespace {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<Capture::Line> lines;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines.push_back(Capture::Line{std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                                      std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}
};

struct Registry {
    std::mutex mutex;
    spdlog::sink_ptr console = [] {
        auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v",
                                                                        spdlog::pattern_time_type::utc));
        return sink;
    }();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    std::vector<std::shared_ptr<CaptureSink>> captures;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), r.console);
    for (auto& c : r.captures) logger->sinks().push_back(c);
    logger->set_level(spdlog::level::info);
    r.loggers.emplace(std::string(target), logger);
    return logger;
}

struct Capture::Impl {
    std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
};

Capture::Capture() : impl_(std::make_shared<Impl>()) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.captures.push_back(impl_->sink);
    for (auto& [_, logger] : r.loggers) logger->sinks().push_back(impl_->sink);
}

Capture::~Capture() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.captures, impl_->sink);
    for (auto& [_, logger] : r.loggers) std::erase(logger->sinks(), spdlog::sink_ptr(impl_->sink));
}

std::vector<Capture::Line> Capture::lines() const {
    std::lock_guard lock(registry().mutex);
    return impl_->sink->lines;
}

std::size_t Capture::count(std::string_view message) const {
    auto all = lines();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const Line& l) { return l.message == message; }));
}

}  // namespace engine::log
