/*
 * Tests the connect-token helpers. A token is made from TokenParams and a creation time, and its
 * sealed private part is opened with the server's key, protocol id, expiry and nonce. The plain
 * private part is written and read back byte by byte. The tests check that opening fails when any
 * one of those four inputs differs, and that the reader turns bad address counts, bad address
 * types and short buffers into distinct TokenError values. They also check that a sealed challenge
 * token opens only under the sequence it was sealed with.
 */
#include <gtest/gtest.h>

#include "engine/net/connect_token.hpp"

using namespace engine::net;
using namespace engine::net::netcode;

namespace {

// Builds the parameters fresh on each call, so every test and every params().private_key sees the
// same key, filled with 7, and the same loopback server address. Expiry and timeout keep their
// defaults, which the first test pins at 30 and 3.
TokenParams params() {
    TokenParams p;
    p.client_id = 0xdeadbeefcafe;
    p.protocol_id = 42;
    p.private_key.fill(7);
    p.server_address = SocketAddress::v4(127, 0, 0, 1, 5000);
    return p;
}

}  // namespace

TEST(ConnectToken, ServerOpensTheClientsOwnToken) {
    auto token = make_connect_token(params(), 1'000'000);
    EXPECT_TRUE(connect_token_valid(token));
    // With creation at 1'000'000, only the gap between the two timestamps is checked, not either
    // value.
    EXPECT_EQ(token.expire_timestamp - token.create_timestamp, 30u);
    EXPECT_EQ(token.timeout_seconds, 3);

    // The server side opens the seal with exactly the values the next test shows it is bound to:
    // the key, protocol 42, the token's expiry and its nonce.
    auto opened = open_private_token(token.encrypted_private_token, params().private_key, 42, token.expire_timestamp,
                                     token.nonce);
    ASSERT_TRUE(opened) << to_string(opened.error());
    EXPECT_EQ(opened->client_id, 0xdeadbeefcafeu);
    EXPECT_EQ(opened->timeout_seconds, 3);
    ASSERT_EQ(opened->server_addresses.size(), 1u);
    EXPECT_EQ(opened->server_addresses[0], params().server_address);
    EXPECT_EQ(opened->client_to_server_key, token.client_to_server_key);
    EXPECT_EQ(opened->server_to_client_key, token.server_to_client_key);
    // Each direction must get its own session key.
    EXPECT_NE(token.client_to_server_key, token.server_to_client_key);
}

TEST(ConnectToken, SealIsBoundToKeyProtocolExpiryAndNonce) {
    auto token = make_connect_token(params(), 1'000'000);
    Key other{};
    other.fill(8);
    auto nonce = token.nonce;
    // Only this copy is changed, so token.nonce stays intact and only the last call below uses a
    // different nonce.
    nonce[0] ^= 1;
    // Each call changes exactly one of key, protocol, expiry or nonce, and any single difference
    // must make opening fail.
    EXPECT_FALSE(open_private_token(token.encrypted_private_token, other, 42, token.expire_timestamp, token.nonce));
    EXPECT_FALSE(open_private_token(token.encrypted_private_token, params().private_key, 43, token.expire_timestamp,
                                    token.nonce));
    EXPECT_FALSE(open_private_token(token.encrypted_private_token, params().private_key, 42,
                                    token.expire_timestamp + 1, token.nonce));
    EXPECT_FALSE(open_private_token(token.encrypted_private_token, params().private_key, 42, token.expire_timestamp, nonce));
}

TEST(ConnectToken, NegativeExpiryMakesAnInvalidToken) {
    auto p = params();
    // A negative lifetime must give a token that connect_token_valid rejects.
    p.expire_seconds = -1;
    EXPECT_FALSE(connect_token_valid(make_connect_token(p, 1'000'000)));
}

TEST(ConnectToken, PrivatePartLayoutAndAddressForms) {
    PrivateToken t;
    t.client_id = 1;
    // Written in two's complement, so the byte at offset 8 reads 0xff and the value reads back as
    // -1.
    t.timeout_seconds = -1;
    auto v6 = parse_socket_address("[2001:db8::1]:5000");
    ASSERT_TRUE(v6);
    // 0x1388 is 5000, so the port's little-endian bytes 0x88, 0x13 appear at offsets 21 and 22.
    t.server_addresses = {SocketAddress::v4(10, 0, 0, 2, 0x1388), *v6};
    auto plain = write_private_token(t);
    // client id, timeout, count, then an IPv4 entry: type 1, a.b.c.d, port LE.
    EXPECT_EQ(plain[0], 1);
    EXPECT_EQ(plain[8], 0xff);
    // Offset 12 holds the address count. Offsets 8 to 11 hold the timeout, so the client id fills
    // offsets 0 to 7.
    EXPECT_EQ(plain[12], 2);
    EXPECT_EQ(plain[16], 1);
    EXPECT_EQ(plain[17], 10);
    // The fourth octet sits at offset 20, right before the port, so an IPv4 entry takes seven
    // bytes and the next entry begins at 23.
    EXPECT_EQ(plain[20], 2);
    EXPECT_EQ(plain[21], 0x88);
    EXPECT_EQ(plain[22], 0x13);
    // IPv6: type 2, groups as 16-bit LE: 2001 -> 01 20.
    EXPECT_EQ(plain[23], 2);
    // The first group, 0x2001, is stored low byte first.
    EXPECT_EQ(plain[24], 0x01);
    EXPECT_EQ(plain[25], 0x20);

    auto back = read_private_token(plain);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->timeout_seconds, -1);
    // Both address forms must survive a round trip, together with the negative timeout.
    EXPECT_EQ(back->server_addresses, t.server_addresses);
}

TEST(ConnectToken, ReaderRejectsBadAddressLists) {
    struct Case {
        std::uint32_t count;
        std::uint8_t type;
        TokenError error;
    };
    // Each case sets only the count and the first address type in an otherwise zero buffer. Types
    // 0 and 3 fall on either side of the two valid types, 1 and 2.
    const Case cases[] = {
        {0, 1, TokenError::NoAddress},
        {33, 1, TokenError::TooManyAddresses},
        {1, 0, TokenError::InvalidAddressType},
        {1, 3, TokenError::InvalidAddressType},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 1008> plain{};
        plain[12] = static_cast<std::uint8_t>(c.count);
        plain[16] = c.type;
        auto read = read_private_token(plain);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
    }
    // The single IPv4 entry fits within these 30 bytes, yet the reader must still report Malformed
    // for the short buffer rather than an address error.
    std::array<std::uint8_t, 30> cut{};
    cut[12] = 1;
    cut[16] = 1;
    EXPECT_EQ(read_private_token(cut).error(), TokenError::Malformed);
}

TEST(ChallengeToken, RoundTripsUnderItsSequenceOnly) {
    Key key{};
    key.fill(3);
    ChallengeToken t{77, {}};
    // Sealed under sequence 5, so reopening under 6 with the same key must fail.
    auto sealed = seal_challenge_token(t, 5, key);
    auto back = open_challenge_token(sealed, 5, key);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->client_id, 77u);
    EXPECT_FALSE(open_challenge_token(sealed, 6, key));
}
