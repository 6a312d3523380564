#include <gtest/gtest.h>

#include "engine/net/input_buffer.hpp"

namespace {

using engine::net::InputBuffer;

// A state type that counts copies would be overkill; ints show every rule.
using Buffer = InputBuffer<int>;

std::optional<int> at(const Buffer& b, std::uint16_t tick) {
    const int* s = b.get(tick);
    return s ? std::optional<int>{*s} : std::nullopt;
}

TEST(InputBuffer, ResolvesOwnStateRepeatsAndNothingOutside) {
    Buffer b;
    EXPECT_EQ(at(b, 0), std::nullopt);
    b.set(10, 1);
    b.set(11, 1);  // equal to its predecessor: shares its state
    b.set(12, 2);
    EXPECT_EQ(at(b, 9), std::nullopt);
    EXPECT_EQ(at(b, 10), 1);
    EXPECT_EQ(at(b, 11), 1);
    EXPECT_EQ(at(b, 12), 2);
    EXPECT_EQ(at(b, 13), std::nullopt);
    EXPECT_EQ(b.start_tick(), 10);
    EXPECT_EQ(b.end_tick(), 12);
}

TEST(InputBuffer, SkippedTicksHoldNoState) {
    Buffer b;
    b.set(10, 1);
    b.set(13, 1);
    EXPECT_EQ(at(b, 11), std::nullopt);
    EXPECT_EQ(at(b, 12), std::nullopt);
    EXPECT_EQ(at(b, 13), 1);  // not a mark of the empty tick before it
    b.set(14, 1);
    EXPECT_EQ(at(b, 14), 1);
}

TEST(InputBuffer, RewritingATickKeepsTheMarksAfterIt) {
    Buffer b;
    b.set(10, 1);
    b.set(11, 1);
    b.set(12, 1);
    b.set(10, 5);  // 11 and 12 meant "same as 10" when 10 was 1
    EXPECT_EQ(at(b, 10), 5);
    EXPECT_EQ(at(b, 11), 1);
    EXPECT_EQ(at(b, 12), 1);
    b.set(12, 1);
    b.set(11, 7);
    EXPECT_EQ(at(b, 12), 1);
}

TEST(InputBuffer, TicksBeforeTheFirstAreIgnored) {
    Buffer b;
    b.set(10, 1);
    b.set(9, 2);
    EXPECT_EQ(at(b, 9), std::nullopt);
    EXPECT_EQ(b.start_tick(), 10);
}

TEST(InputBuffer, TicksWrapAround) {
    Buffer b;
    b.set(65534, 1);
    b.set(65535, 1);
    b.set(0, 2);
    b.set(1, 2);
    EXPECT_EQ(at(b, 65535), 1);
    EXPECT_EQ(at(b, 0), 2);
    EXPECT_EQ(at(b, 1), 2);
    EXPECT_EQ(at(b, 2), std::nullopt);
    EXPECT_EQ(at(b, 65533), std::nullopt);
}

TEST(InputBuffer, DiscardingOldTicksKeepsLaterOnesResolving) {
    Buffer b;
    b.set(10, 1);
    b.set(11, 1);
    b.set(12, 1);
    b.discard_before(12);
    EXPECT_EQ(b.start_tick(), 12);
    EXPECT_EQ(at(b, 11), std::nullopt);
    EXPECT_EQ(at(b, 12), 1);
    b.set(13, 1);
    EXPECT_EQ(at(b, 13), 1);

    b.discard_before(5);  // before the first tick: nothing to drop
    EXPECT_EQ(b.start_tick(), 12);
    b.discard_before(20);
    EXPECT_TRUE(b.empty());
}

TEST(InputBuffer, LongJumpsKeepTheBufferBounded) {
    Buffer b;
    b.set(0, 1);
    b.set(100, 2);
    b.set(100 + 0x7FFF, 3);  // as far ahead as a tick can be
    EXPECT_LE(b.size(), Buffer::max_ticks);
    EXPECT_EQ(at(b, 100 + 0x7FFF), 3);
    EXPECT_EQ(at(b, 0), std::nullopt);
}

}  // namespace
