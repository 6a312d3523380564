/*
 * Tests the netcode packet layer: write_packet seals a body under a key and protocol id, and
 * read_packet opens it for one side, checking size, prefix, tag, kind and body rules before
 * recording the sequence in a ReplayProtection. One test rebuilds the sealed bytes with
 * libsodium's ChaCha20-Poly1305 IETF AEAD to pin the wire format. The denied-reason body and the
 * request packet are checked byte by byte, and the replay window is probed at the very top of the
 * 64-bit sequence range.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

#include "engine/net/netcode.hpp"

using namespace engine::net::netcode;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Its eight bytes go little-endian into the associated data and into request packets, so bytes[14]
// of a request is 0x88.
constexpr std::uint64_t protocol = 0x1122334455667788ull;

// Key bytes are seed, seed+1, … wrapping mod 256, so seeds 1 and 2 give different keys for the
// wrong-key case.
Key key_of(std::uint8_t seed) {
    Key k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i);
    return k;
}

// The buffer is larger than max_packet_bytes so that oversized bodies such as a 1201-byte payload
// still get written; it is then cut to the length write_packet returns.
Bytes seal(PacketKind kind, std::uint64_t seq, const Bytes& body, const Key& key = key_of(1),
           std::uint64_t proto = protocol) {
    Bytes out(max_packet_bytes + 64);
    out.resize(write_packet(kind, seq, body, key, proto, out));
    return out;
}

}  // namespace

TEST(NetcodePacket, SealedBytesMatchAHandBuiltAead) {
    // Sequence 1000 takes two bytes; nonce is four zero bytes then the sequence LE.
    const Bytes body{1, 2, 3, 4, 5, 6, 7, 8};
    Bytes packet = seal(PacketKind::KeepAlive, 1000, body);
    // One prefix byte, two sequence bytes, the ciphertext of the body, then the tag.
    ASSERT_EQ(packet.size(), 1 + 2 + body.size() + mac_bytes);
    // High nibble 2 is the count of sequence bytes, low nibble 4 is the KeepAlive kind.
    EXPECT_EQ(packet[0], 0x24);
    // 1000 is 0x03e8, written low byte first.
    EXPECT_EQ(packet[1], 0xe8);
    EXPECT_EQ(packet[2], 0x03);

    ASSERT_GE(sodium_init(), 0);
    std::uint8_t nonce[12] = {0, 0, 0, 0, 0xe8, 0x03, 0, 0, 0, 0, 0, 0};
    // The 22 bytes of associated data are the 13 of version_info, the 8 of the protocol id and the
    // prefix byte, so changing any of them breaks the tag.
    Bytes ad(version_info.begin(), version_info.end());
    for (int i = 0; i < 8; ++i) ad.push_back(static_cast<std::uint8_t>(protocol >> (8 * i)));
    ad.push_back(0x24);
    ASSERT_EQ(ad.size(), 22u);
    Bytes expected(body.size() + mac_bytes);
    unsigned long long n = 0;
    auto key = key_of(1);
    crypto_aead_chacha20poly1305_ietf_encrypt(expected.data(), &n, body.data(), body.size(), ad.data(), ad.size(),
                                              nullptr, nonce, key.data());
    // The ciphertext and tag start right after the three header bytes.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), packet.begin() + 3));
}

TEST(NetcodePacket, RoundTripsEveryKindTheClientReads) {
    ReplayProtection replay;
    auto denied = *write_denied_body({DeniedReason::Custom, "full of ships"});
    const std::pair<PacketKind, Bytes> cases[] = {
        {PacketKind::ConnectionDenied, denied},
        {PacketKind::Challenge, Bytes(308, 7)},
        {PacketKind::KeepAlive, Bytes(8, 1)},
        {PacketKind::Payload, Bytes(1200, 9)},
        {PacketKind::Disconnect, {}},
    };
    // Each case uses the next sequence so the shared replay state never rejects a later case.
    std::uint64_t seq = 0;
    for (const auto& [kind, body] : cases) {
        Bytes packet = seal(kind, seq, body);
        auto opened = read_packet(packet, Side::Client, key_of(1), protocol, replay);
        ASSERT_TRUE(opened) << to_string(kind) << ": " << to_string(opened.error());
        EXPECT_EQ(opened->kind, kind);
        EXPECT_EQ(opened->sequence, seq);
        EXPECT_EQ(Bytes(opened->body.begin(), opened->body.end()), body);
        ++seq;
    }
}

TEST(NetcodePacket, DropsBadDatagramsWithoutTouchingReplayState) {
    struct Case {
        const char* name;
        Bytes packet;
        Side side;
        ReadError error;
    };
    // Sequence 5 fits in one byte, so the untouched prefix is 0x15: one sequence byte, Payload
    // kind.
    Bytes bad_tag = seal(PacketKind::Payload, 5, Bytes(20, 1));
    bad_tag.back() ^= 1;
    Bytes bad_prefix = seal(PacketKind::Payload, 5, Bytes(20, 1));
    bad_prefix[0] = 0x14;  // claims kind 4: the prefix is bound into the tag
    Bytes nine_seq_bytes = seal(PacketKind::Payload, 5, Bytes(20, 1));
    // Nine sequence bytes is more than a 64-bit sequence can use.
    nine_seq_bytes[0] = 0x95;
    Bytes kind_seven = seal(PacketKind::Payload, 5, Bytes(20, 1));
    kind_seven[0] = 0x17;
    // A Payload prefix is used for the short and oversize cases so that only the length is wrong;
    // a 1200-byte payload passes above, 1201 does not.
    const Case cases[] = {
        {"short", Bytes(17, 0x15), Side::Client, ReadError::TooSmall},
        {"oversize", Bytes(1301, 0x15), Side::Client, ReadError::TooLarge},
        {"bad tag", bad_tag, Side::Client, ReadError::DecryptFailed},
        {"prefix changed", bad_prefix, Side::Client, ReadError::DecryptFailed},
        {"wrong protocol id", seal(PacketKind::Payload, 5, Bytes(20, 1), key_of(1), protocol + 1), Side::Client,
         ReadError::DecryptFailed},
        {"wrong key", seal(PacketKind::Payload, 5, Bytes(20, 1), key_of(2)), Side::Client, ReadError::DecryptFailed},
        {"kind 7", kind_seven, Side::Client, ReadError::InvalidKind},
        {"nine sequence bytes", nine_seq_bytes, Side::Client, ReadError::InvalidSequenceBytes},
        {"response at client", seal(PacketKind::Response, 5, Bytes(308, 1)), Side::Client, ReadError::IgnoredKind},
        {"challenge at server", seal(PacketKind::Challenge, 5, Bytes(308, 1)), Side::Server, ReadError::IgnoredKind},
        {"keep-alive of 7 bytes", seal(PacketKind::KeepAlive, 5, Bytes(7, 1)), Side::Client, ReadError::InvalidBodySize},
        {"empty payload", seal(PacketKind::Payload, 5, {}), Side::Client, ReadError::InvalidBodySize},
        {"payload of 1201", seal(PacketKind::Payload, 5, Bytes(1201, 1)), Side::Client, ReadError::InvalidBodySize},
        {"disconnect with body", seal(PacketKind::Disconnect, 5, Bytes(1, 0)), Side::Client, ReadError::InvalidBodySize},
        {"denied reason 7", seal(PacketKind::ConnectionDenied, 5, Bytes{7}), Side::Client, ReadError::InvalidDeniedReason},
    };
    for (const auto& c : cases) {
        // A fresh ReplayProtection per case keeps one case's record from hiding another's.
        ReplayProtection replay;
        Bytes packet = c.packet;
        auto opened = read_packet(packet, c.side, key_of(1), protocol, replay);
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error(), c.error) << c.name << ": " << to_string(opened.error());
        // Body-size and denied-reason errors are found only after the packet has been opened, so
        // only the earlier errors are required to leave sequence 5 unrecorded.
        if (c.error != ReadError::InvalidBodySize && c.error != ReadError::InvalidDeniedReason) {
            EXPECT_FALSE(replay.already_received(5)) << c.name;
        }
    }
}

// With 300 the highest seen, 45 (255 below) is still inside the window and 44 (256 below) is
// treated as a replay, even though it was never received.
TEST(NetcodePacket, ReplayedAndStaleSequencesAreDropped) {
    ReplayProtection replay;
    auto open = [&](std::uint64_t seq) {
        Bytes p = seal(PacketKind::Payload, seq, Bytes{1});
        return read_packet(p, Side::Client, key_of(1), protocol, replay);
    };
    ASSERT_TRUE(open(10));
    EXPECT_EQ(open(10).error(), ReadError::Replayed);
    ASSERT_TRUE(open(9)) << "older but unseen and inside the window";
    ASSERT_TRUE(open(300));
    EXPECT_EQ(open(44).error(), ReadError::Replayed) << "older than the window";
    ASSERT_TRUE(open(45));
}

TEST(NetcodeReplay, TopOfTheSequenceRangeIsNotMistakenForAReplay) {
    ReplayProtection replay;
    // Ten below the maximum, so top + 5 does not wrap.
    const std::uint64_t top = ~std::uint64_t{0} - 10;
    replay.advance(top - 100);
    EXPECT_FALSE(replay.already_received(top));
    replay.advance(top);
    EXPECT_TRUE(replay.already_received(top));
    EXPECT_FALSE(replay.already_received(top + 5));
    EXPECT_TRUE(replay.already_received(top - 300));
}

// The maximum sequence must still be accepted once and refused the second time, with no wrap
// making it look unseen.
TEST(NetcodeReplay, TheLastSequenceIsAcceptedOnceLikeAnyOther) {
    const std::uint64_t last = ~std::uint64_t{0};
    ReplayProtection fresh;
    EXPECT_FALSE(fresh.already_received(last)) << "nothing received yet";
    ReplayProtection replay;
    replay.advance(last);
    EXPECT_TRUE(replay.already_received(last)) << "a recorded datagram must not be taken again";
    EXPECT_FALSE(replay.already_received(last - 1)) << "unseen and inside the window";

    // Through the packet reader: the second copy of the same datagram is a replay.
    ReplayProtection reader;
    Bytes p = seal(PacketKind::KeepAlive, last, Bytes(8, 0));
    ASSERT_TRUE(read_packet(p, Side::Client, key_of(1), protocol, reader));
    Bytes again = seal(PacketKind::KeepAlive, last, Bytes(8, 0));
    EXPECT_EQ(read_packet(again, Side::Client, key_of(1), protocol, reader).error(), ReadError::Replayed);
}

// A denied body is one reason byte; reason 6 (Custom) adds a length byte and that many bytes of
// UTF-8 text, at most 255.
TEST(NetcodeDenied, BodyIsAReasonByteWithOptionalText) {
    EXPECT_EQ(*write_denied_body({DeniedReason::ServerFull, ""}), Bytes{0});
    EXPECT_EQ(*write_denied_body({DeniedReason::Custom, "no"}), (Bytes{6, 2, 'n', 'o'}));
    EXPECT_EQ(write_denied_body({DeniedReason::Custom, std::string(256, 'x')}).error(),
              DeniedWriteError::CustomReasonTooLong);
    EXPECT_TRUE(write_denied_body({DeniedReason::Custom, std::string(255, 'x')}));

    struct Case {
        Bytes body;
        std::optional<ReadError> error;
    };
    // Invalid or overlong UTF-8 is a bad reason, while a length that disagrees with the bytes
    // present, a missing length, or extra bytes after a reason other than Custom are size errors.
    const Case cases[] = {
        {{5}, std::nullopt},
        {{6, 0}, std::nullopt},
        {{6, 3, 0xe2, 0x82, 0xac}, std::nullopt},  // the euro sign
        {{7}, ReadError::InvalidDeniedReason},
        {{6, 1, 0xff}, ReadError::InvalidDeniedReason},
        {{6, 2, 0xc0, 0x80}, ReadError::InvalidDeniedReason},  // overlong NUL
        {{6, 3, 'a'}, ReadError::InvalidBodySize},
        {{6}, ReadError::InvalidBodySize},
        {{1, 0}, ReadError::InvalidBodySize},
    };
    for (const auto& c : cases) {
        auto read = read_denied_body(c.body);
        if (c.error) {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), *c.error);
        } else {
            EXPECT_TRUE(read);
        }
    }
}

// Offsets: prefix 0 at byte 0, the version string with its NUL at 1 to 13, protocol id at 14,
// expiry at 22, a 24-byte nonce at 30, and the remaining 1024 bytes of encrypted token from 54.
TEST(NetcodeRequest, LayoutIsPrefixVersionProtocolExpiryNonceToken) {
    RequestPacket p;
    p.protocol_id = protocol;
    p.expire_timestamp = 0x0102030405060708ull;
    p.nonce.fill(0xaa);
    p.encrypted_private_token.fill(0xbb);
    auto bytes = write_request_packet(p);
    ASSERT_EQ(bytes.size(), 1078u);
    EXPECT_EQ(bytes[0], 0);
    // The 13 compared bytes include the terminating NUL.
    EXPECT_EQ(std::memcmp(bytes.data() + 1, "NETCODE 1.02", 13), 0);
    EXPECT_EQ(bytes[14], 0x88);
    EXPECT_EQ(bytes[22], 0x08);
    EXPECT_EQ(bytes[30], 0xaa);
    EXPECT_EQ(bytes[54], 0xbb);

    auto back = read_request_packet(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->expire_timestamp, p.expire_timestamp);
    // One byte short of the fixed 1078-byte size.
    EXPECT_EQ(read_request_packet(std::span(bytes).first(1077)).error(), ReadError::TooSmall);
    // Byte 5 lies inside the version string.
    bytes[5] = 'X';
    EXPECT_EQ(read_request_packet(bytes).error(), ReadError::WrongVersion);
}
