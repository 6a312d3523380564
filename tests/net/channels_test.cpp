#include <gtest/gtest.h>

#include <vector>

#include "engine/net/channels.hpp"
#include "engine/net/fragments.hpp"

using namespace engine::net;
using Bytes = std::vector<std::uint8_t>;
using Inbox = std::vector<Bytes>;

TEST(ChannelReceiver, EachModeDeliversAsItsTableSays) {
    const Bytes m{1};
    struct Step {
        std::uint16_t id;
        Acceptance expected;
    };
    struct Case {
        ChannelMode mode;
        std::vector<Step> steps;
        std::size_t delivered;
    };
    const Case cases[] = {
        {ChannelMode::UnorderedUnreliable, {{5, Acceptance::Delivered}, {5, Acceptance::Delivered}, {1, Acceptance::Delivered}}, 3},
        {ChannelMode::SequencedUnreliable, {{5, Acceptance::Delivered}, {3, Acceptance::Duplicate}, {5, Acceptance::Duplicate}, {6, Acceptance::Delivered}}, 2},
        // Wrapping: 2 is newer than 65530.
        {ChannelMode::SequencedUnreliable, {{65530, Acceptance::Delivered}, {2, Acceptance::Delivered}, {65531, Acceptance::Duplicate}}, 2},
        {ChannelMode::UnorderedReliable, {{2, Acceptance::Delivered}, {0, Acceptance::Delivered}, {2, Acceptance::Duplicate}, {1, Acceptance::Delivered}, {0, Acceptance::Duplicate}}, 3},
        {ChannelMode::OrderedReliable, {{1, Acceptance::Buffered}, {2, Acceptance::Buffered}, {1, Acceptance::Duplicate}, {0, Acceptance::Delivered}, {2, Acceptance::Duplicate}}, 3},
    };
    for (const auto& c : cases) {
        ChannelReceiver r(c.mode);
        Inbox inbox;
        for (const auto& s : c.steps) EXPECT_EQ(r.offer(s.id, m, inbox), s.expected) << static_cast<int>(c.mode) << " id " << s.id;
        EXPECT_EQ(inbox.size(), c.delivered) << static_cast<int>(c.mode);
    }
}

TEST(ChannelReceiver, OrderedReliableReleasesInIdOrderAcrossTheWrap) {
    ChannelReceiver r(ChannelMode::OrderedReliable);
    Inbox inbox;
    for (std::uint32_t i = 0; i < 65534; ++i) r.offer(static_cast<std::uint16_t>(i), Bytes{}, inbox);
    inbox.clear();
    for (std::uint16_t id : {1, 65535, 0, 65534}) r.offer(id, Bytes{static_cast<std::uint8_t>(id)}, inbox);
    ASSERT_EQ(inbox.size(), 4u);
    EXPECT_EQ(inbox[0][0], 0xfe);
    EXPECT_EQ(inbox[1][0], 0xff);
    EXPECT_EQ(inbox[2][0], 0x00);
    EXPECT_EQ(inbox[3][0], 0x01);
}

TEST(ChannelReceiver, OrderedReliableBufferIsBoundedAndRefusesInsteadOfLosing) {
    ChannelReceiver r(ChannelMode::OrderedReliable);
    Inbox inbox;
    for (std::uint16_t id = 1; id <= ChannelReceiver::max_ordered_pending; ++id)
        ASSERT_EQ(r.offer(id, Bytes{1}, inbox), Acceptance::Buffered);
    EXPECT_EQ(r.offer(ChannelReceiver::max_ordered_pending + 1, Bytes{1}, inbox), Acceptance::NoRoom);
    EXPECT_EQ(r.offer(0, Bytes{1}, inbox), Acceptance::Delivered);
    EXPECT_EQ(inbox.size(), ChannelReceiver::max_ordered_pending + 1);
}

TEST(ChannelSender, ReliablePiecesResendUntilAckedUnreliableGoOnce) {
    ChannelSender reliable(1, default_channels[1]);
    ChannelSender unreliable(4, default_channels[4]);
    ASSERT_TRUE(reliable.queue(Bytes(10, 1)));
    ASSERT_TRUE(reliable.queue(Bytes(fragment_size + 1, 2)));
    ASSERT_TRUE(unreliable.queue(Bytes(10, 3)));

    std::vector<OutgoingPiece> out;
    reliable.collect(0.0, 0.15, out);
    unreliable.collect(0.0, 0.15, out);
    ASSERT_EQ(out.size(), 4u);  // one whole, two fragments, one whole
    EXPECT_FALSE(out[0].fragment);
    EXPECT_TRUE(out[0].carries_id);
    EXPECT_EQ(out[1].fragment_count, 2);
    EXPECT_EQ(out[2].bytes.size(), 1u);
    EXPECT_FALSE(out[3].carries_id) << "the input channel's whole messages carry no id";
    reliable.finish_send();
    unreliable.finish_send();

    out.clear();
    reliable.collect(0.1, 0.15, out);
    EXPECT_TRUE(out.empty()) << "not yet due";
    reliable.acknowledge(1, 0);
    reliable.collect(0.2, 0.15, out);
    unreliable.collect(0.2, 0.15, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].message_id, 0);
    EXPECT_EQ(out[1].fragment_index, 1);
    reliable.acknowledge(0, 0);
    reliable.acknowledge(1, 1);
    EXPECT_EQ(reliable.unacked(), 0u);
}

TEST(ChannelSender, RefusesMessagesOverTwoHundredFiftyFiveFragments) {
    ChannelSender s(1, default_channels[1]);
    EXPECT_TRUE(s.queue(Bytes(max_message_size, 0)));
    auto too_big = s.queue(Bytes(max_message_size + 1, 0));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), QueueError::MessageTooBig);
}
