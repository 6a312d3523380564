/*
 * Tests the message channels: ChannelReceiver takes a 16-bit message id and payload, answers with
 * an Acceptance and appends what it releases to an inbox, following the rules of its ChannelMode;
 * ChannelSender queues messages, splits large ones into fragments, hands out the pieces due in
 * collect(now, resend_delay, out), and stops resending a piece once it is acknowledged by message
 * id and fragment index. The tests close each collect round with finish_send before the next. Ids
 * are compared across the wrap, and one test runs a sender and receiver over a simulated link that
 * loses, doubles, delays and reorders traffic.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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
    // Unordered unreliable delivers everything, repeats too; sequenced delivers only ids newer
    // than the newest seen; unordered reliable delivers each id once in any order; ordered
    // reliable holds 1 and 2 until 0 comes, then releases all three.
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
    // Taking 0 to 65533 in order leaves 65534 next; the final offer releases 65534, 65535, 0 and 1
    // in that order, each payload being the id's low byte.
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
    // With 0 missing, ids 1 to max_ordered_pending fill the buffer; the next is refused as NoRoom
    // rather than dropped, and 0 then releases itself and every buffered message.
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
    // fragment_size + 1 bytes make two fragments, the second holding one byte.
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
    // At 0.1, the 0.15 resend delay since time 0 has not yet passed.
    reliable.collect(0.1, 0.15, out);
    EXPECT_TRUE(out.empty()) << "not yet due";
    reliable.acknowledge(1, 0);
    reliable.collect(0.2, 0.15, out);
    unreliable.collect(0.2, 0.15, out);
    // At 0.2, the acknowledged fragment 0 of message 1 is not resent, message 0 and fragment 1
    // are, and the unreliable message is not sent again.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].message_id, 0);
    EXPECT_EQ(out[1].fragment_index, 1);
    reliable.acknowledge(0, 0);
    reliable.acknowledge(1, 1);
    EXPECT_EQ(reliable.unacked(), 0u);
}

TEST(ChannelSender, RefusesMessagesOverTwoHundredFiftyFiveFragments) {
    ChannelSender s(1, default_channels[1]);
    // max_message_size bytes are accepted and one byte more is refused with MessageTooBig.
    EXPECT_TRUE(s.queue(Bytes(max_message_size, 0)));
    auto too_big = s.queue(Bytes(max_message_size + 1, 0));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), QueueError::MessageTooBig);
}

// The entity actions of a long match: twice as many messages as the 16-bit ids can name,
// over a link that loses, doubles and reorders pieces and loses acknowledgements. The
// receiver must keep taking new ids after each wrap and never take one twice.
TEST(UnorderedReliableChannel, DeliversEveryMessageOnceAcrossIdWraps) {
    const ChannelSettings settings = default_channels[channel::entity_actions];
    ASSERT_EQ(settings.mode, ChannelMode::UnorderedReliable);
    ChannelSender sender(channel::entity_actions, settings);
    ChannelReceiver receiver(settings.mode);
    // Over two full turns of the 16-bit id space.
    constexpr std::uint32_t total = 2 * 65536 + 1000;
    // Thousands in flight at once, so that resends and reordering mix ids far apart; the
    // sender walks all of them every tick, which a sanitizer build pays for per message.
    constexpr std::size_t in_flight = 4096;
    constexpr int per_tick = 1500;
    // A tick is 1/64 s, so the 0.1 s resend delay is 6.4 ticks.
    constexpr double tick = 1.0 / 64, resend_delay = 0.1;

    // A fixed seed makes every run see the same losses and orderings.
    std::mt19937 rng(19);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; };
    auto delay = [&] { return std::uniform_int_distribution<int>(0, 4)(rng); };
    struct InFlight {
        int arrives;
        std::uint16_t id;
        Bytes bytes;
    };
    std::vector<InFlight> to_receiver;
    std::vector<std::pair<int, std::uint16_t>> to_sender;  // acknowledgements on their way back
    std::vector<std::uint8_t> times_delivered(total, 0);
    std::uint32_t queued = 0, delivered = 0, twice = 0;
    std::vector<OutgoingPiece> out;
    Inbox inbox;

    int t = 0;
    // The 20,000-tick cap makes a stalled channel fail the test instead of hanging it.
    for (; delivered < total && t < 20'000; ++t) {
        for (int i = 0; i < per_tick && queued < total && sender.unacked() < in_flight; ++i, ++queued) {
            Bytes message(4);
            // The payload is the message's queue index in four little-endian bytes, so the
            // receiving side can count each message's deliveries.
            for (int b = 0; b < 4; ++b) message[b] = static_cast<std::uint8_t>(queued >> (8 * b));
            ASSERT_TRUE(sender.queue(std::move(message)));
        }
        out.clear();
        sender.collect(t * tick, resend_delay, out);
        for (const OutgoingPiece& piece : out) {
            ASSERT_FALSE(piece.fragment);
            // About 20% of pieces are lost, 5% sent twice, and each copy arrives 0 to 4 ticks
            // later.
            if (chance(0.2)) continue;
            const int copies = chance(0.05) ? 2 : 1;
            for (int c = 0; c < copies; ++c)
                to_receiver.push_back({t + delay(), piece.message_id, Bytes(piece.bytes.begin(), piece.bytes.end())});
        }
        sender.finish_send();

        // What arrives this tick, in an order of its own.
        auto arriving = std::partition(to_receiver.begin(), to_receiver.end(), [&](const InFlight& f) { return f.arrives > t; });
        std::shuffle(arriving, to_receiver.end(), rng);
        for (auto it = arriving; it != to_receiver.end(); ++it) {
            const Acceptance accepted = receiver.offer(it->id, it->bytes, inbox);
            // Buffered or NoRoom would mean this unordered reliable mode held something back.
            ASSERT_TRUE(accepted == Acceptance::Delivered || accepted == Acceptance::Duplicate);
            // Every arrival, duplicate or not, sends an ack, and about 20% of acks are lost on the
            // way back.
            if (!chance(0.2)) to_sender.emplace_back(t + delay(), it->id);
        }
        to_receiver.erase(arriving, to_receiver.end());
        for (const Bytes& m : inbox) {
            ASSERT_EQ(m.size(), 4u);
            const std::uint32_t index = m[0] | m[1] << 8 | m[2] << 16 | std::uint32_t{m[3]} << 24;
            ASSERT_LT(index, queued);
            if (times_delivered[index]++ == 0) ++delivered;
            else ++twice;
        }
        inbox.clear();

        auto acked = std::partition(to_sender.begin(), to_sender.end(), [&](const auto& a) { return a.first > t; });
        // Messages here are whole, so each ack names fragment 0.
        for (auto it = acked; it != to_sender.end(); ++it) sender.acknowledge(it->second, 0);
        to_sender.erase(acked, to_sender.end());
    }
    EXPECT_EQ(twice, 0u) << "messages delivered more than once";
    EXPECT_EQ(delivered, total) << "after " << t << " ticks";
    std::uint32_t missing = 0;
    for (std::uint32_t i = 0; i < total; ++i) missing += times_delivered[i] == 0;
    EXPECT_EQ(missing, 0u);
    // A positive resend count shows the loss actually forced resends.
    EXPECT_GT(sender.resent(), 0u) << "the link lost nothing: the test shows nothing";
}

// A message given up (its fragments were taken as delivered, the rest never came) is lost,
// but the channel goes on past it: on the ordered channel what waited behind it comes out,
// and the unordered one still takes new ids after half the id space has gone by.
TEST(ChannelReceiver, AMessageGivenUpDoesNotStallItsChannel) {
    for (const auto mode : {ChannelMode::UnorderedReliable, ChannelMode::OrderedReliable}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ChannelReceiver r(mode);
        Inbox inbox;
        // With 0 missing, the ordered mode buffers 1 to 10 and the unordered one delivers them at
        // once; after give_up(0) both have 10 in the inbox.
        for (std::uint16_t id = 1; id <= 10; ++id) r.offer(id, Bytes{1}, inbox);
        r.give_up(0, inbox);
        EXPECT_EQ(inbox.size(), 10u);
        EXPECT_EQ(r.offer(0, Bytes{1}, inbox), Acceptance::Duplicate) << "a late piece of it is not taken";
        std::size_t delivered = 0;
        // Ids 11 to 44999 are 44989 new messages, taking the channel more than half of the 65536
        // ids past the given-up 0.
        for (std::uint32_t id = 11; id < 45000; ++id)
            delivered += r.offer(static_cast<std::uint16_t>(id), Bytes{1}, inbox) == Acceptance::Delivered;
        EXPECT_EQ(delivered, 45000u - 11);
    }
}
