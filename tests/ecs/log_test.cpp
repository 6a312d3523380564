// Log lines that carry outside text or that a peer can repeat at will.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/ecs/log.hpp"

using engine::log::escape;
using engine::log::Throttle;
using namespace std::chrono_literals;

TEST(LogEscape, ControlBytesAndBrokenUtf8BecomeVisibleEscapes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"plain text, 100% printable", "plain text, 100% printable"},
        {"line\nforged 2026-01-01T00:00:00Z error", "line\\nforged 2026-01-01T00:00:00Z error"},
        {"\r\t\x1b[2J\x07", "\\r\\t\\e[2J\\x07"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7F"},
        {"csi \xc2\x9b" "31m", "csi \\u{9B}31m"},               // a C1 control, UTF-8 encoded
        {"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x9a\x80", "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x9a\x80"},  // kept
        {"lone \x9b byte", "lone \\x9B byte"},
        {"cut \xe2\x86", "cut \\xE2\\x86"},
        {"overlong \xc0\x8a", "overlong \\xC0\\x8A"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
    };
    for (const auto& c : cases) {
        const std::string once = escape(c.in);
        EXPECT_EQ(once, c.out) << c.out;
        // escape(once) equals once, so a backslash in the input is left as it is. Otherwise each
        // pass would escape the previous pass's backslashes again.
        EXPECT_EQ(escape(once), once) << "escaping twice changes nothing more: " << c.out;
    }
}

TEST(LogThrottle, AFewPassThenOneASecondWithTheCountHeldBack) {
    // A burst of three, then at most one line per one-second interval.
    Throttle throttle(3, 1s);
    // A fixed time point, so the expected counts do not depend on the real clock.
    const auto t0 = Throttle::Clock::time_point{} + 100s;
    std::vector<std::uint64_t> passed;
    for (int i = 0; i < 1000; ++i)
        if (auto held = throttle.pass(t0 + i * 1ms)) passed.push_back(*held);
    // 0..999 ms: the burst of three only.
    EXPECT_EQ(passed, (std::vector<std::uint64_t>{0, 0, 0}));
    // Of 1000 calls, 3 passed, so the next line to pass reports 997 held back.
    EXPECT_EQ(throttle.pass(t0 + 1000ms), 997u) << "the next second's line counts what was held back";
    EXPECT_FALSE(throttle.pass(t0 + 1500ms));
    // Only the call at 1500 ms was held since the last one that passed, so the count is 1.
    EXPECT_EQ(throttle.pass(t0 + 2000ms), 1u);
    // A long quiet time refills the burst, no more.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(throttle.pass(t0 + 60s), 0u) << i;
    EXPECT_FALSE(throttle.pass(t0 + 60s));
}

TEST(LogLimited, OneKindIsThrottledOthersAndOtherLoggersAreNot) {
    engine::log::Capture capture;
    auto logger = engine::log::get("test::limited");
    const auto start = Throttle::Clock::now();
    for (int i = 0; i < 10'000; ++i) {
        // The argument carries an escape byte and CR LF, so every captured line must come out
        // escaped.
        engine::log::limited(*logger).warn("bad entry {} from \x1b[31m{}", i, "server\r\n");
        if (i % 1000 == 0) engine::log::limited(*logger).error("another kind {}", i);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Throttle::Clock::now() - start).count();
    std::size_t first = 0, second = 0;
    for (const auto& line : capture.lines()) {
        if (line.target != "test::limited") continue;
        EXPECT_EQ(line.message.find_first_of("\x1b\r\n"), std::string::npos) << line.message;
        (line.message.starts_with("bad entry") ? first : second) += 1;
    }
    // One burst, plus one line per elapsed second, plus one because whole seconds are counted
    // rounded down.
    const auto bound = Throttle::default_burst + static_cast<std::size_t>(seconds) + 1;
    EXPECT_GE(first, std::size_t{Throttle::default_burst});
    EXPECT_LE(first, bound);
    EXPECT_GE(second, std::size_t{Throttle::default_burst}) << "another kind has its own burst";
    EXPECT_LE(second, bound);
    // The first bad-entry line went out with its control bytes turned into \e, \r and \n.
    EXPECT_EQ(capture.count("bad entry 0 from \\e[31mserver\\r\\n"), 1u);
}

TEST(LogLevel, ReachesLoggersMadeBeforeAndAfter) {
    engine::log::Capture capture;
    auto before = engine::log::get("test::level::before");
    // The level is set after before was made and before after is, so it must reach loggers on both
    // sides.
    engine::log::set_level(spdlog::level::off);
    auto after = engine::log::get("test::level::after");
    before->error("unseen");
    after->error("unseen");
    engine::log::set_level(spdlog::level::info);
    before->info("seen");
    after->info("seen");
    EXPECT_EQ(capture.count("unseen"), 0u);
    // Both loggers print at info once the level is back, so "seen" appears twice.
    EXPECT_EQ(capture.count("seen"), 2u);
}
