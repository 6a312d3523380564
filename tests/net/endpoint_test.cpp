#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/ecs/log.hpp"
#include "engine/net/messages.hpp"
#include "engine/net/packet_endpoint.hpp"

using namespace engine::net;
using Bytes = std::vector<std::uint8_t>;
using Packets = std::vector<Bytes>;

namespace {

Packets send_all(PacketEndpoint& from, double now, double resend = 0.1) {
    Packets out;
    from.write_packets(now, 7, resend, out);
    for (const auto& p : out) EXPECT_LE(p.size(), max_packet_size);
    return out;
}

}  // namespace

TEST(PacketEndpoint, InputMessageFramingOnTheWire) {
    PacketEndpoint client;
    const Bytes body{0x00, 0x05, 0x00};
    ASSERT_TRUE(client.queue(channel::input, frame_client_message(message_type::input, body)));
    auto packets = send_all(client, 0);
    ASSERT_EQ(packets.size(), 1u);
    // Header: single, packet 0, nothing received yet (last ack 0xffff), tick 7.
    const Bytes expected{0x00, 0x00, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07,
                         0x04, 0x01, 0x00, 0x05, 0x00, 0x01, 0x00, 0x05, 0x00};
    EXPECT_EQ(packets[0], expected);
}

TEST(PacketEndpoint, MessagesOfExactly1180BytesTravelWholeLongerOnesInFragments) {
    PacketEndpoint a, b;
    ASSERT_TRUE(a.queue(channel::entity_actions, Bytes(1180, 1)));
    auto packets = send_all(a, 0);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0][0], 0) << "single packet";

    ASSERT_TRUE(a.queue(channel::entity_actions, Bytes(1181, 2)));
    packets = send_all(a, 0);
    ASSERT_EQ(packets.size(), 2u);
    for (const auto& p : packets) EXPECT_EQ(p[0], 1) << "fragment packet";
    // Header, channel, id, index, count, a two-byte length and 1180 bytes.
    EXPECT_EQ(packets[0].size(), 11u + 1 + 2 + 1 + 1 + 2 + 1180);

    for (auto it = packets.rbegin(); it != packets.rend(); ++it) ASSERT_TRUE(b.read(*it, 0));
    auto got = b.take_received(channel::entity_actions);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], Bytes(1181, 2));
}

TEST(PacketEndpoint, GroupCountByteLimitsAGroupTo255Messages) {
    PacketEndpoint a, b;
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(a.queue(channel::input, Bytes{1}));
    auto packets = send_all(a, 0);
    ASSERT_EQ(packets.size(), 1u);
    ParsedPacket parsed;
    ASSERT_TRUE(read_packet(packets[0], channel_count, parsed));
    EXPECT_EQ(packets[0][11], channel::input);
    EXPECT_EQ(packets[0][12], 255);
    EXPECT_EQ(parsed.messages.size(), 300u);
    ASSERT_TRUE(b.read(packets[0], 0));
    EXPECT_EQ(b.take_received(channel::input).size(), 300u);
}

TEST(PacketEndpoint, AcksStopResendsAndDuplicatesAreNotDeliveredTwice) {
    PacketEndpoint a, b;
    ASSERT_TRUE(a.queue(channel::entity_actions, Bytes{42}));
    auto first = send_all(a, 0.0);
    ASSERT_TRUE(b.read(first[0], 0.0));
    // Resent before the ack arrives: b sees it again but delivers it once.
    auto again = send_all(a, 0.2);
    ASSERT_EQ(again.size(), 1u);
    ASSERT_TRUE(b.read(again[0], 0.2));
    EXPECT_EQ(b.take_received(channel::entity_actions).size(), 1u);

    ASSERT_TRUE(b.queue(channel::input, Bytes{1}));
    for (const auto& p : send_all(b, 0.2)) ASSERT_TRUE(a.read(p, 0.2));
    EXPECT_EQ(a.unacked(channel::entity_actions), 0u);
    EXPECT_TRUE(send_all(a, 5.0).empty());
}

TEST(PacketEndpoint, ReliableChannelsSurviveALossyReorderingLink) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> roll(0, 1);
    PacketEndpoint a, b;
    for (int i = 0; i < 500; ++i) {
        Bytes m(1 + i % 1500, static_cast<std::uint8_t>(i));
        m[0] = static_cast<std::uint8_t>(i >> 8);
        ASSERT_TRUE(a.queue(channel::authority, m));
    }
    std::vector<Bytes> got;
    Packets in_flight_ab, in_flight_ba;
    double now = 0;
    for (int step = 0; step < 2000 && got.size() < 500; ++step, now += 0.016) {
        for (auto& p : send_all(a, now)) in_flight_ab.push_back(std::move(p));
        ASSERT_TRUE(b.queue(channel::input, Bytes{0}));
        for (auto& p : send_all(b, now)) in_flight_ba.push_back(std::move(p));
        std::shuffle(in_flight_ab.begin(), in_flight_ab.end(), rng);
        for (const auto& p : in_flight_ab) {
            if (roll(rng) < 0.2) continue;
            ASSERT_TRUE(b.read(p, now));
        }
        for (const auto& p : in_flight_ba) {
            if (roll(rng) < 0.2) continue;
            ASSERT_TRUE(a.read(p, now));
        }
        in_flight_ab.clear();
        in_flight_ba.clear();
        for (auto& m : b.take_received(channel::authority)) got.push_back(std::move(m));
        b.take_received(channel::input);
    }
    ASSERT_EQ(got.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(got[i].size(), static_cast<std::size_t>(1 + i % 1500)) << i;
        EXPECT_EQ(got[i][0], static_cast<std::uint8_t>(i >> 8));
    }
}

TEST(PacketEndpoint, MalformedPacketChangesNothing) {
    PacketEndpoint a, b;
    ASSERT_TRUE(a.queue(channel::entity_actions, Bytes{1, 2, 3}));
    auto packets = send_all(a, 0);
    Bytes broken = packets[0];
    broken.push_back(0x09);  // a trailing group naming channel 9
    auto r = b.read(broken, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PacketError::UnknownChannel);
    EXPECT_TRUE(b.take_received(channel::entity_actions).empty());
    ASSERT_TRUE(b.read(packets[0], 0));
    EXPECT_EQ(b.take_received(channel::entity_actions).size(), 1u);
}

TEST(MessageFraming, ClientAndServerForms) {
    const Bytes body{0xaa};
    EXPECT_EQ(frame_client_message(1, body), (Bytes{0x00, 0x01, 0xaa}));
    EXPECT_EQ(frame_client_message(300, body), (Bytes{0x00, 0x41, 0x2c, 0xaa}));
    auto server = read_server_message(Bytes{0x41, 0x2c, 0xaa});
    ASSERT_TRUE(server);
    EXPECT_EQ(server->type, 300u);
    EXPECT_EQ(server->body.size(), 1u);
    EXPECT_FALSE(read_server_message(Bytes{0x41}));
}

namespace {

// Carries b's acknowledgements back to a in one packet.
void ack_back(PacketEndpoint& a, PacketEndpoint& b, double now) {
    ASSERT_TRUE(b.queue(channel::input, Bytes{0}));
    for (const auto& p : send_all(b, now)) ASSERT_TRUE(a.read(p, now));
}

}  // namespace

TEST(PacketEndpoint, AMessageItsReceiverHasNoRoomForIsNotAcknowledgedAndComesAgain) {
    PacketEndpoint a, b;
    bool room = false;
    int asked = 0;
    b.set_admission(channel::entity_actions, [&](std::span<const std::uint8_t>) {
        ++asked;
        return room;
    });
    ASSERT_TRUE(a.queue(channel::entity_actions, Bytes{1}));
    for (double now : {0.0, 0.2}) {
        for (const auto& p : send_all(a, now)) ASSERT_TRUE(b.read(p, now));
        ack_back(a, b, now);
        EXPECT_TRUE(b.take_received(channel::entity_actions).empty());
        EXPECT_EQ(a.unacked(channel::entity_actions), 1u) << "refused, so not acknowledged";
    }
    room = true;
    for (const auto& p : send_all(a, 0.4)) ASSERT_TRUE(b.read(p, 0.4));
    ack_back(a, b, 0.4);
    EXPECT_EQ(b.take_received(channel::entity_actions), std::vector<Bytes>{Bytes{1}});
    EXPECT_EQ(a.unacked(channel::entity_actions), 0u);
    // Once delivered, a resend is a duplicate and does not ask again.
    const int asked_before = asked;
    ASSERT_TRUE(a.queue(channel::entity_actions, Bytes{2}));
    for (const auto& p : send_all(a, 0.6)) ASSERT_TRUE(b.read(p, 0.6));
    for (const auto& p : send_all(a, 0.6)) ASSERT_TRUE(b.read(p, 0.6));
    EXPECT_EQ(asked, asked_before + 1);
}

// On a clean link every fragment is acknowledged as it is stored, so none goes out twice,
// nor do the whole messages packed beside it.
TEST(PacketEndpoint, FragmentsOfAReliableMessageGoOutOnceOnACleanLink) {
    PacketEndpoint a, b;
    const Bytes big(3 * fragment_size + 10, 5);
    ASSERT_TRUE(a.queue(channel::entity_actions, big));
    ASSERT_TRUE(a.queue(channel::entity_actions, Bytes{9}));
    ASSERT_TRUE(a.queue(channel::entity_updates, Bytes{8}));
    double now = 0;
    for (const auto& p : send_all(a, now)) ASSERT_TRUE(b.read(p, now));
    EXPECT_EQ(b.take_received(channel::entity_actions), (std::vector<Bytes>{big, Bytes{9}}));
    for (int round = 0; round < 10; ++round, now += 0.2) {
        ack_back(a, b, now);
        for (const auto& p : send_all(a, now)) ASSERT_TRUE(b.read(p, now));
    }
    EXPECT_EQ(a.resent(channel::entity_actions), 0u);
    EXPECT_EQ(a.unacked(channel::entity_actions), 0u);
    EXPECT_EQ(a.take_acknowledged(channel::entity_updates), std::vector<std::uint16_t>{0});
    EXPECT_TRUE(b.take_received(channel::entity_actions).empty());
}

// Fragments trickle in, one a round, the rest of each round lost, and the receiver's
// acknowledgements go back between rounds while the message is still incomplete. What the
// receiver stored must never come again; only what was lost does.
TEST(PacketEndpoint, AStoredFragmentIsNeverSentAgainWhileItsMessageIsIncomplete) {
    for (ChannelId ch : {channel::entity_actions, channel::authority}) {
        PacketEndpoint a, b;
        const Bytes big(3 * fragment_size + 10, 5);
        ASSERT_TRUE(a.queue(ch, big));
        std::vector<bool> stored(4, false);
        std::vector<Bytes> got;
        ParsedPacket parsed;
        double now = 0;
        for (int round = 0; round < 10 && got.empty(); ++round, now += 0.2) {
            bool delivered = false;
            for (const auto& p : send_all(a, now)) {
                ASSERT_TRUE(read_packet(p, channel_count, parsed));
                ASSERT_TRUE(parsed.fragment);
                const auto index = parsed.fragment->index;
                ASSERT_LT(index, stored.size());
                EXPECT_FALSE(stored[index]) << "fragment " << int(index) << " sent again in round " << round << " on channel " << int(ch);
                if (delivered) continue;
                ASSERT_TRUE(b.read(p, now));
                stored[index] = delivered = true;
            }
            ack_back(a, b, now);
            got = b.take_received(ch);
        }
        EXPECT_EQ(got, std::vector<Bytes>{big}) << "channel " << int(ch);
        EXPECT_EQ(a.unacked(ch), 0u) << "channel " << int(ch);
    }
}

// Fragments of messages that never complete take every reassembly slot: their other
// fragments never come, or come one every 25 s, each just in time to keep its partial from
// going idle. They were acknowledged, so they are not pushed out; newcomers are refused,
// unacknowledged, until the junk is given up (idle, or too old), long after a live sender
// would have resent.
TEST(PacketEndpoint, StalledPartialsHoldTheirRoomUntilTheyAreGivenUp) {
    struct Case {
        const char* name;
        std::size_t messages;
        std::size_t fragments;
        double trickle;  // seconds between fragments; 0: none after the first
        double given_up_after;
    };
    const std::size_t fit = FragmentAssembler::max_buffered_bytes / (255 * fragment_size);
    const Case cases[] = {
        {"stalled", 3 * FragmentAssembler::max_partials, 2, 0, FragmentAssembler::abandon_after},
        {"trickling", fit + 1, 255, 25.0, FragmentAssembler::max_age},
    };
    for (const auto& k : cases) {
        PacketEndpoint junk_sender, a, b;
        engine::log::Capture capture;
        std::vector<Packets> junk;
        // The junk's message ids start at 1, so that none of them is the live message's.
        ASSERT_TRUE(junk_sender.queue(channel::entity_actions, Bytes{0}));
        send_all(junk_sender, 0.0);
        for (std::size_t i = 0; i < k.messages; ++i) {
            ASSERT_TRUE(junk_sender.queue(channel::entity_actions, Bytes(k.fragments * fragment_size, 7)));
            junk.push_back(send_all(junk_sender, 0.0));
            ASSERT_EQ(junk.back().size(), k.fragments);
            ASSERT_TRUE(b.read(junk.back()[0], 0.0));
        }
        // Packet ids of the two senders must not meet, or b's acknowledgements of the junk
        // would count for a's packets: a has sent some before.
        for (std::size_t i = 0; i < k.messages * k.fragments + 10; ++i) {
            ASSERT_TRUE(a.queue(channel::input, Bytes{0}));
            send_all(a, 0.0);
        }
        // A live message, its first round of fragments half lost: it finds no room, so even
        // its fragments that come are refused until the junk is given up.
        // It is as long as the junk, so that what room the junk leaves cannot hold it.
        const Bytes live(k.fragments == 255 ? 255 * fragment_size : 3 * fragment_size + 10, 5);
        ASSERT_TRUE(a.queue(channel::entity_actions, live));
        double now = 0.1;
        auto first = send_all(a, now);
        ASSERT_EQ(first.size(), k.fragments == 255 ? 255u : 4u);
        for (std::size_t i = 0; i < first.size(); i += 2) ASSERT_TRUE(b.read(first[i], now));
        std::vector<Bytes> got;
        std::size_t next_fragment = 1;
        for (; now < 2 * k.given_up_after && got.empty(); now += 0.2) {
            // Never the last fragment: the junk must not complete.
            if (k.trickle > 0 && now >= next_fragment * k.trickle && next_fragment + 1 < k.fragments) {
                for (const auto& packets : junk) ASSERT_TRUE(b.read(packets[next_fragment], now));
                ++next_fragment;
            }
            ack_back(a, b, now);
            // Resent every few seconds: a's packet ids must not wrap round to the junk's,
            // or b's acknowledgements of the junk would count for a's packets.
            for (const auto& p : send_all(a, now, 2.0)) ASSERT_TRUE(b.read(p, now));
            got = b.take_received(channel::entity_actions);
        }
        ASSERT_EQ(got.size(), 1u) << k.name;
        EXPECT_EQ(got[0], live) << k.name;
        EXPECT_GT(now, k.given_up_after) << k.name;
        // Refusals and the junk's end are logged once, then as counts, not once per packet:
        // a few kinds of line, each at most once a period.
        const double lines_per_kind = 1 + now / PacketEndpoint::repeated_warning_period;
        EXPECT_LE(capture.lines().size(), 3 * lines_per_kind) << k.name;
    }
}

// A message whose receiver has no room yet when its last fragment completes it: that
// fragment comes again; the others were acknowledged and do not, yet the message is whole
// once there is room.
TEST(PacketEndpoint, ACompletedMessageWithoutRoomKeepsItsOtherFragments) {
    PacketEndpoint a, b;
    bool room = false;
    b.set_admission(channel::entity_actions, [&](std::span<const std::uint8_t>) { return room; });
    const Bytes big(2 * fragment_size + 3, 4);
    ASSERT_TRUE(a.queue(channel::entity_actions, big));
    double now = 0;
    for (const auto& p : send_all(a, now)) ASSERT_TRUE(b.read(p, now));
    for (int round = 0; round < 3; ++round) {
        now += 0.2;
        ack_back(a, b, now);
        for (const auto& p : send_all(a, now)) ASSERT_TRUE(b.read(p, now));
    }
    EXPECT_TRUE(b.take_received(channel::entity_actions).empty());
    EXPECT_EQ(a.unacked(channel::entity_actions), 1u);
    room = true;
    std::vector<Bytes> got;
    for (int round = 0; round < 3 && got.empty(); ++round) {
        now += 0.2;
        ack_back(a, b, now);
        for (const auto& p : send_all(a, now)) ASSERT_TRUE(b.read(p, now));
        got = b.take_received(channel::entity_actions);
    }
    EXPECT_EQ(got, std::vector<Bytes>{big});
    ack_back(a, b, now);
    EXPECT_EQ(a.unacked(channel::entity_actions), 0u);
}

// A packet whose message its consumer could not take yet is left unacknowledged: a
// reliable message in it comes again (and is not delivered twice), and the sender of an
// unreliable message with acknowledgements learns it did not arrive.
TEST(PacketEndpoint, ARefusedPacketIsNotAcknowledged) {
    PacketEndpoint a, b;
    ASSERT_TRUE(a.queue(channel::entity_actions, Bytes{1}));
    ASSERT_TRUE(a.queue(channel::entity_updates, Bytes{2}));
    auto packets = send_all(a, 0.0);
    ASSERT_EQ(packets.size(), 1u);
    auto header = b.read(packets[0], 0.0);
    ASSERT_TRUE(header);
    b.refuse(header->packet_id);
    EXPECT_EQ(b.take_received(channel::entity_updates), std::vector<Bytes>{Bytes{2}});
    ack_back(a, b, 0.05);
    EXPECT_TRUE(a.take_acknowledged(channel::entity_updates).empty());
    EXPECT_EQ(a.unacked(channel::entity_actions), 1u);

    for (const auto& p : send_all(a, 0.2)) ASSERT_TRUE(b.read(p, 0.2));
    ack_back(a, b, 0.25);
    EXPECT_EQ(a.unacked(channel::entity_actions), 0u);
    EXPECT_EQ(b.take_received(channel::entity_actions), std::vector<Bytes>{Bytes{1}});
}

// Nothing on the updates channel is resent, so a fragment's packet is acknowledged only
// when its message is whole by the time acknowledgements go out: otherwise the sender
// would count as arrived a message that may never be.
TEST(PacketEndpoint, UpdateFragmentsAreAcknowledgedOnlyWithTheirWholeMessage) {
    const Bytes big(fragment_size + 5, 3);
    for (bool same_frame : {true, false}) {
        PacketEndpoint a, b;
        ASSERT_TRUE(a.queue(channel::entity_updates, big));
        auto packets = send_all(a, 0.0);
        ASSERT_EQ(packets.size(), 2u);
        ASSERT_TRUE(b.read(packets[0], 0.0));
        if (!same_frame) ack_back(a, b, 0.0);
        ASSERT_TRUE(b.read(packets[1], 0.0));
        ack_back(a, b, 0.0);
        EXPECT_EQ(b.take_received(channel::entity_updates), std::vector<Bytes>{big}) << same_frame;
        EXPECT_EQ(a.take_acknowledged(channel::entity_updates).size(), same_frame ? 1u : 0u) << same_frame;
    }
}

// Taken packet by packet, buffers go round: each later message lands in the room of an
// earlier one, shorter or longer, and must come out as it was sent. A reassembled message
// bigger than a packet comes out whole too.
TEST(PacketEndpoint, MessagesTakenPacketByPacketReuseBuffersAndKeepTheirBytes) {
    PacketEndpoint a, b;
    std::vector<Bytes> got;
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        std::vector<Bytes> sent;
        const int count = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < count; ++i) {
            const std::size_t size = round == 20 && i == 0 ? 3000 : rng() % 300;
            Bytes m(size);
            for (auto& byte : m) byte = static_cast<std::uint8_t>(rng());
            ASSERT_TRUE(a.queue(channel::entity_updates, m));
            sent.push_back(std::move(m));
        }
        for (const auto& p : send_all(a, round)) ASSERT_TRUE(b.read(p, round));
        b.take_received(channel::entity_updates, got);
        ASSERT_EQ(got, sent) << "round " << round;
    }
    b.recycle(got);
    EXPECT_TRUE(got.empty());
}

namespace {

// Fragment packets from a sender of their own: [m][k] carries fragment k of message m.
std::vector<Packets> fragmented(ChannelId ch, std::size_t messages, std::size_t fragments) {
    PacketEndpoint sender;
    std::vector<Packets> out;
    for (std::size_t m = 0; m < messages; ++m) {
        EXPECT_TRUE(sender.queue(ch, Bytes(fragments * fragment_size, 7)));
        out.push_back(send_all(sender, 0.0));
    }
    return out;
}

// A packet of no consequence, read to let time pass at the receiver.
Bytes idle_packet() {
    PacketEndpoint sender;
    EXPECT_TRUE(sender.queue(channel::input, Bytes{0}));
    return send_all(sender, 0.0).at(0);
}

std::vector<std::string> net_warnings(const engine::log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines())
        if (line.target == "engine::net" && line.level == spdlog::level::warn) out.push_back(line.message);
    return out;
}

}  // namespace

// Each way a message or fragment is refused or dropped has its own line, naming what
// happened and how many it happened to, a burst in one packet included.
TEST(PacketEndpoint, EachRefusalAndDropIsLoggedForWhatItIs) {
    struct Case {
        const char* name;
        std::function<void(PacketEndpoint&)> run;
        std::vector<std::string> lines;
    };
    const std::string again = "; their packets are left unacknowledged, to be sent again";
    const Case cases[] = {
        {"a burst of unreliable partials going idle",
         [](PacketEndpoint& b) {
             for (const auto& m : fragmented(channel::entity_updates, 14, 2)) ASSERT_TRUE(b.read(m[0], 0.0));
             ASSERT_TRUE(b.read(idle_packet(), 3.0));
         },
         {"14 half-assembled message(s) on channel 'entity updates' given up: no new fragment came for 2 s"}},
        {"reliable partials whose sender stopped",
         [](PacketEndpoint& b) {
             for (const auto& m : fragmented(channel::entity_actions, 14, 2)) ASSERT_TRUE(b.read(m[0], 0.0));
             ASSERT_TRUE(b.read(idle_packet(), 31.0));
         },
         {"14 half-assembled message(s) on channel 'entity actions' given up: no new fragment came for 30 s"}},
        {"a partial kept alive past its age",
         [](PacketEndpoint& b) {
             const auto m = fragmented(channel::entity_actions, 1, 10).at(0);
             for (std::size_t k = 0; k < 5; ++k) ASSERT_TRUE(b.read(m[k], 25.0 * k));
             ASSERT_TRUE(b.read(idle_packet(), 121.0));
         },
         {"1 half-assembled message(s) on channel 'entity actions' given up: still incomplete 120 s after their "
          "first fragment"}},
        {"an unreliable partial making room for a newer one",
         [](PacketEndpoint& b) {
             for (const auto& m : fragmented(channel::entity_updates, FragmentAssembler::max_partials + 1, 2))
                 ASSERT_TRUE(b.read(m[0], 0.0));
         },
         {"1 half-assembled message(s) on channel 'entity updates' dropped to make room for newer ones"}},
        {"a reliable partial with no room",
         [](PacketEndpoint& b) {
             for (const auto& m : fragmented(channel::entity_actions, FragmentAssembler::max_partials + 1, 2))
                 ASSERT_TRUE(b.read(m[0], 0.0));
         },
         {"1 fragment(s) on channel 'entity actions' refused: no room to reassemble another message" + again}},
        {"a reliable fragment that lies about the count",
         [](PacketEndpoint& b) {
             ASSERT_TRUE(b.read(fragmented(channel::entity_actions, 1, 2)[0][0], 0.0));
             ASSERT_TRUE(b.read(fragmented(channel::entity_actions, 1, 3)[0][1], 0.0));
         },
         {"1 fragment(s) on channel 'entity actions' dropped: their fragment count disagrees with that of the "
          "fragments of their message already stored" +
          again}},
        {"an unreliable fragment that lies about the count",
         [](PacketEndpoint& b) {
             ASSERT_TRUE(b.read(fragmented(channel::entity_updates, 1, 2)[0][0], 0.0));
             ASSERT_TRUE(b.read(fragmented(channel::entity_updates, 1, 3)[0][1], 0.0));
         },
         {"1 fragment(s) on channel 'entity updates' dropped: their fragment count disagrees with that of the "
          "fragments of their message already stored"}},
        {"messages their consumer cannot hold, two in one packet",
         [](PacketEndpoint& b) {
             b.set_admission(channel::entity_actions, [](std::span<const std::uint8_t>) { return false; });
             PacketEndpoint a;
             ASSERT_TRUE(a.queue(channel::entity_actions, Bytes{1}));
             ASSERT_TRUE(a.queue(channel::entity_actions, Bytes{2}));
             const auto packets = send_all(a, 0.0);
             ASSERT_EQ(packets.size(), 1u);
             ASSERT_TRUE(b.read(packets[0], 0.0));
         },
         {"2 message(s) on channel 'entity actions' refused: their consumer cannot hold them yet" + again}},
        {"ordered messages waiting for a lost one",
         [](PacketEndpoint& b) {
             PacketEndpoint a;
             ASSERT_TRUE(a.queue(channel::authority, Bytes{0}));
             send_all(a, 0.0);  // lost
             for (std::size_t i = 0; i <= ChannelReceiver::max_ordered_pending; ++i)
                 ASSERT_TRUE(a.queue(channel::authority, Bytes{1}));
             for (const auto& p : send_all(a, 0.0)) ASSERT_TRUE(b.read(p, 0.0));
         },
         {"1 message(s) on channel 'authority' refused: too many already wait for an earlier one" + again}},
    };
    for (const auto& k : cases) {
        engine::log::Capture capture;
        PacketEndpoint b;
        k.run(b);
        EXPECT_EQ(net_warnings(capture), k.lines) << k.name;
    }
}

// A line that repeats is logged once, then at most once a period with the count of
// everything since, held-back events included once their line is due.
TEST(PacketEndpoint, ARepeatedLineCountsEveryEventWithinItsPeriod) {
    engine::log::Capture capture;
    PacketEndpoint a, b;
    b.set_admission(channel::entity_actions, [](std::span<const std::uint8_t>) { return false; });
    const double period = PacketEndpoint::repeated_warning_period;
    // A little over a twentieth of a period, so that no event falls on the moment a line
    // is due.
    const double step = period / 19.5;
    const double no_resends = 1e9;
    for (int i = 0; i <= 50; ++i) {
        ASSERT_TRUE(a.queue(channel::entity_actions, Bytes{1}));
        for (const auto& p : send_all(a, i * step, no_resends)) ASSERT_TRUE(b.read(p, i * step));
    }
    ASSERT_TRUE(b.read(idle_packet(), 3.5 * period));
    const std::string line = " message(s) on channel 'entity actions' refused: their consumer cannot hold them yet; "
                             "their packets are left unacknowledged, to be sent again";
    EXPECT_EQ(net_warnings(capture), (std::vector<std::string>{"1" + line, "20" + line, "20" + line, "10" + line}));
}

// On the ordered channel, a message whose last fragment never comes holds back the ones
// after it only until it is given up.
TEST(PacketEndpoint, AGivenUpMessageNoLongerHoldsBackItsChannel) {
    PacketEndpoint a, b;
    ASSERT_TRUE(a.queue(channel::authority, Bytes(2 * fragment_size, 1)));
    auto fragments = send_all(a, 0.0);
    ASSERT_EQ(fragments.size(), 2u);
    ASSERT_TRUE(b.read(fragments[0], 0.0));
    ASSERT_TRUE(a.queue(channel::authority, Bytes{2}));
    for (const auto& p : send_all(a, 0.0)) ASSERT_TRUE(b.read(p, 0.0));
    EXPECT_TRUE(b.take_received(channel::authority).empty()) << "it waits for the one before it";
    std::vector<Bytes> got;
    double now = 0;
    for (; now < 2 * FragmentAssembler::abandon_after && got.empty(); now += 1.0) {
        ack_back(a, b, now);
        // The sender goes on sending the second fragment, which is lost; the first was
        // acknowledged and does not come again. Other packets get through.
        ASSERT_TRUE(a.queue(channel::input, Bytes{0}));
        for (const auto& p : send_all(a, now)) {
            if (p[0] != static_cast<std::uint8_t>(PacketType::Fragment)) {
                ASSERT_TRUE(b.read(p, now));
            }
        }
        got = b.take_received(channel::authority);
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], Bytes{2});
    EXPECT_GT(now, FragmentAssembler::abandon_after);
}
