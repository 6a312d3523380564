#include <gtest/gtest.h>

#include <vector>

#include "engine/net/fragments.hpp"

using namespace engine::net;
using Bytes = std::vector<std::uint8_t>;

namespace {

FragmentPiece piece(std::uint16_t id, std::uint8_t index, std::uint8_t count, const Bytes& bytes) {
    return FragmentPiece{1, id, index, count, bytes};
}

const Bytes chunk(fragment_size, 1);

}  // namespace

TEST(FragmentAssembler, ReassemblesOutOfOrderAndIgnoresRepeatsAndLies) {
    for (bool reliable : {false, true}) {
        FragmentAssembler a(reliable);
        Bytes out;
        const Bytes first(fragment_size, 'a'), last{'z'};
        EXPECT_EQ(a.add(piece(9, 1, 2, last), 0, out), FragmentResult::Incomplete);
        EXPECT_EQ(a.add(piece(9, 1, 2, last), 0, out), FragmentResult::Duplicate);
        EXPECT_EQ(a.add(piece(9, 0, 3, first), 0, out), FragmentResult::Inconsistent) << "count disagrees";
        EXPECT_EQ(a.add(piece(9, 0, 2, first), 0, out), FragmentResult::Complete);
        ASSERT_EQ(out.size(), fragment_size + 1);
        EXPECT_EQ(out.front(), 'a');
        EXPECT_EQ(out.back(), 'z');
        // Complete, but kept until the message is taken.
        EXPECT_EQ(a.partials(), 1u);
        a.release(9);
        EXPECT_EQ(a.partials(), 0u);
        EXPECT_EQ(a.buffered_bytes(), 0u);
    }
}

// The message could not be taken: the fragment that completed it comes again, the others
// were acknowledged and do not.
TEST(FragmentAssembler, AWithdrawnFragmentLeavesTheRestWaiting) {
    for (bool reliable : {false, true}) {
        FragmentAssembler a(reliable);
        Bytes out;
        ASSERT_EQ(a.add(piece(4, 0, 3, chunk), 0, out), FragmentResult::Incomplete);
        ASSERT_EQ(a.add(piece(4, 2, 3, Bytes{7}), 0, out), FragmentResult::Incomplete);
        ASSERT_EQ(a.add(piece(4, 1, 3, chunk), 0, out), FragmentResult::Complete);
        a.withdraw(4, 1);
        EXPECT_EQ(a.add(piece(4, 2, 3, Bytes{7}), 1, out), FragmentResult::Duplicate);
        ASSERT_EQ(a.add(piece(4, 1, 3, chunk), 1, out), FragmentResult::Complete);
        EXPECT_EQ(out.size(), 2 * fragment_size + 1);
        a.release(4);
        EXPECT_EQ(a.buffered_bytes(), 0u);
    }
}

// Unreliable channels: nothing is promised, so the partial idle the longest gives way.
TEST(FragmentAssembler, UnreliableMemoryStaysBoundedUnderAFloodOfPartials) {
    Bytes out;
    FragmentAssembler a;
    for (std::uint32_t id = 0; id < 5000; ++id)
        EXPECT_EQ(a.add(piece(static_cast<std::uint16_t>(id), 0, 255, chunk), id * 0.001, out), FragmentResult::Incomplete);
    EXPECT_LE(a.partials(), FragmentAssembler::max_partials);
    EXPECT_LE(a.buffered_bytes(), FragmentAssembler::max_buffered_bytes);
    EXPECT_EQ(a.dropped_partials(), 5000u - a.partials());
    a.expire(100.0);
    EXPECT_EQ(a.partials(), 0u) << "stale partials are cleaned up";
    EXPECT_EQ(a.buffered_bytes(), 0u);
}

TEST(FragmentAssembler, UnreliablePartialThatProgressesOutlivesOnesThatDoNot) {
    Bytes out;
    FragmentAssembler a;
    EXPECT_EQ(a.add(piece(1000, 0, 3, chunk), 0.0, out), FragmentResult::Incomplete);
    for (std::uint16_t id = 0; id < FragmentAssembler::max_partials - 1; ++id) a.add(piece(id, 0, 255, chunk), 0.1, out);
    EXPECT_EQ(a.add(piece(1000, 1, 3, chunk), 0.2, out), FragmentResult::Incomplete);
    // Full: each newcomer pushes out the partial idle the longest, not the one in progress.
    for (std::uint16_t id = 100; id < 140; ++id) a.add(piece(id, 0, 255, chunk), 0.3, out);
    EXPECT_EQ(a.add(piece(1000, 2, 3, chunk), 0.4, out), FragmentResult::Complete);
    EXPECT_EQ(out.size(), 3 * fragment_size);
}

// Reliable channels: every fragment taken is acknowledged, so none is dropped to make
// room. A newcomer is refused instead, and every partial message already started can
// complete, however full the room is.
TEST(FragmentAssembler, ReliableRefusesNewcomersAndCompletesWhatItStarted) {
    Bytes out;
    FragmentAssembler a(true);
    // Room for the largest messages runs out before the count of partials does.
    const std::size_t fit = FragmentAssembler::max_buffered_bytes / (255 * fragment_size);
    ASSERT_LT(fit, FragmentAssembler::max_partials);
    for (std::uint16_t id = 0; id < fit; ++id)
        ASSERT_EQ(a.add(piece(id, 0, 255, chunk), 0.0, out), FragmentResult::Incomplete);
    EXPECT_EQ(a.add(piece(500, 0, 255, chunk), 0.1, out), FragmentResult::NoRoom);
    const std::size_t left = FragmentAssembler::max_buffered_bytes - fit * 255 * fragment_size;
    const auto just_too_many = static_cast<std::uint8_t>(left / fragment_size + 1);
    EXPECT_EQ(a.add(piece(501, 0, just_too_many, chunk), 0.1, out), FragmentResult::NoRoom);
    EXPECT_EQ(a.dropped_partials(), 0u);
    for (std::uint8_t i = 1; i < 255; ++i) {
        const auto result = a.add(piece(0, i, 255, chunk), 0.2, out);
        ASSERT_EQ(result, i == 254 ? FragmentResult::Complete : FragmentResult::Incomplete) << int(i);
    }
    EXPECT_EQ(out.size(), 255 * fragment_size);
    a.release(0);
    EXPECT_EQ(a.add(piece(501, 0, just_too_many, chunk), 0.3, out), FragmentResult::Incomplete) << "room again";

    // The count of partials is bounded too.
    FragmentAssembler b(true);
    for (std::uint16_t id = 0; id < FragmentAssembler::max_partials; ++id)
        ASSERT_EQ(b.add(piece(id, 0, 2, chunk), 0.0, out), FragmentResult::Incomplete);
    EXPECT_EQ(b.add(piece(999, 0, 2, chunk), 0.0, out), FragmentResult::NoRoom);

    // A live sender resends within a few round trips; one silent for far longer has
    // stopped, and its partials give the room back.
    b.expire(FragmentAssembler::abandon_after / 2);
    EXPECT_EQ(b.partials(), FragmentAssembler::max_partials);
    b.expire(FragmentAssembler::abandon_after + 1);
    EXPECT_EQ(b.partials(), 0u);
    EXPECT_EQ(b.buffered_bytes(), 0u);
    EXPECT_EQ(b.dropped_partials(), FragmentAssembler::max_partials);
}

// A sender that adds one fragment to each of its partials every 25 s never lets them go
// idle, and 255 fragments would keep them for hours; they are given up by age instead, and
// the room they held takes newcomers again.
TEST(FragmentAssembler, PartialsKeptAliveFragmentByFragmentAreGivenUpByAge) {
    Bytes out;
    FragmentAssembler a(true);
    const std::size_t fit = FragmentAssembler::max_buffered_bytes / (255 * fragment_size);
    const double every = 25.0;
    ASSERT_LT(every, FragmentAssembler::abandon_after);
    double now = 0;
    for (std::uint8_t index = 0; now <= FragmentAssembler::max_age; ++index, now += every) {
        a.expire(now);
        for (std::uint16_t id = 0; id < fit; ++id)
            ASSERT_EQ(a.add(piece(id, index, 255, chunk), now, out), FragmentResult::Incomplete) << now;
        EXPECT_EQ(a.add(piece(500, 0, 255, chunk), now, out), FragmentResult::NoRoom) << now;
    }
    a.expire(now);
    EXPECT_EQ(a.partials(), 0u);
    EXPECT_EQ(a.buffered_bytes(), 0u);
    EXPECT_EQ(a.dropped(DropCause::TooOld), fit);
    EXPECT_EQ(a.add(piece(500, 0, 255, chunk), now, out), FragmentResult::Incomplete);
}
