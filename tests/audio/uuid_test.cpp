/*
 * Tests Uuid: its text form, the version and variant bits of random ids, uniqueness over many
 * draws, and new_v4 taking a caller's engine so that seeded runs repeat.
 */
#include <regex>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "engine/audio/uuid.hpp"

namespace {

using engine::audio::Uuid;

TEST(Uuid, TextFormIsLowerCaseHexInFiveGroups) {
    Uuid id;
    // i * 17 gives bytes 00, 11, 22 up to ff, so each hex pair in the text is a doubled digit.
    for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(i * 17);
    EXPECT_EQ(to_string(id), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(Uuid, RandomIdsAreVersion4WithTheRfcVariant) {
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (int i = 0; i < 200; ++i) {
        const Uuid id = Uuid::new_v4();
        EXPECT_EQ(id.version(), 4);
        EXPECT_TRUE(std::regex_match(to_string(id), v4)) << to_string(id);
    }
}

TEST(Uuid, RandomIdsDoNotRepeat) {
    std::unordered_set<Uuid> seen;
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(seen.insert(Uuid::new_v4()).second);
}

TEST(Uuid, GeneratorsSeededAlikeGiveTheSameIds) {
    std::mt19937_64 a(7), b(7);
    EXPECT_EQ(Uuid::new_v4(a), Uuid::new_v4(b));
    // Two draws from one engine must differ even though it started from the same seed.
    EXPECT_NE(Uuid::new_v4(a), Uuid::new_v4(a));
}

}  // namespace
