/*
 * Tests the replication message codec byte for byte: ActionMessage and UpdateMessage values are
 * written with the write functions and read back with read_action_message, read_update_message and
 * read_update_message_into. The checks cover four things: a reference action message decodes to
 * known fields and re-encodes to the same bytes, every field survives a round trip, truncated or
 * malformed input fails with a specific MessageReadError, and reusing one UpdateMessage for
 * several reads leaves only the latest one in it. Entries read back refer into the input bytes, so
 * those bytes must outlive the message.
 */
#include <gtest/gtest.h>

#include "engine/net/replication_message.hpp"
#include "fixture.hpp"

using namespace engine::net;
using replication_test::Bytes;
using replication_test::Entity;
using replication_test::example_action;
using replication_test::hex;

namespace {

// Starts from an empty buffer, so the result is exactly one encoded message and can be compared
// whole.
Bytes written(const ActionMessage& m) {
    Bytes out;
    write_action_message(m, out);
    return out;
}
Bytes written(const UpdateMessage& m) {
    Bytes out;
    write_update_message(m, out);
    return out;
}

}  // namespace

TEST(ReplicationMessages, ExampleActionMessageReadsAndWritesByteForByte) {
    const Bytes bytes = example_action();
    // The full length is pinned here because the cut test below treats every shorter prefix as
    // invalid.
    ASSERT_EQ(bytes.size(), 54u);

    auto m = read_action_message(bytes);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->sequence, 0);
    EXPECT_EQ(m->group, 5u);
    ASSERT_EQ(m->entities.size(), 1u);
    const auto& e = m->entities[0];
    EXPECT_EQ(e.entity, (Entity{3, 1}));
    EXPECT_EQ(e.spawn, SpawnAction::Spawn);
    ASSERT_EQ(e.inserts.size(), 1u);
    EXPECT_EQ(e.inserts[0].net_id, 7u);
    // The reader keeps the record as opaque bytes; this test compares those bytes and does not
    // decode them.
    EXPECT_EQ(Bytes(e.inserts[0].record.begin(), e.inserts[0].record.end()), hex("00 00 C8 42"));
    EXPECT_TRUE(e.removals.empty());
    EXPECT_TRUE(e.updates.empty());

    // Re-encoding the parsed message must reproduce the input exactly, so reading drops nothing
    // the writer needs.
    EXPECT_EQ(written(*m), bytes);
}

TEST(ReplicationMessages, EveryEmptyListIsEightZeroBytes) {
    EntityActions nothing;
    nothing.entity = Entity{1, 1};
    // An entity with the default spawn action and no inserts, removals or updates still writes a
    // count for each list.
    EXPECT_EQ(written(ActionMessage{0, 0, {nothing}}),
              hex("00 00  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 01  01 00 00 00 01  00"
                  "  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"));
    // With no entities, only the sequence, the group and a zero count remain.
    EXPECT_EQ(written(ActionMessage{0, 0, {}}), hex("00 00  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"));
    EXPECT_EQ(written(UpdateMessage{0, std::nullopt, {}}),
              hex("00 00 00 00 00 00 00 00  00  00 00 00 00 00 00 00 00"));
}

TEST(ReplicationMessages, EntityIndexIsThePacketVarintAndGenerationBigEndian) {
    UpdateMessage m{9, 0x1234, {EntityUpdates{Entity{64, 1}, {}}}};
    const Bytes bytes = written(m);
    EXPECT_EQ(bytes, hex("00 00 00 00 00 00 00 09  01 12 34  00 00 00 00 00 00 00 01  40 40 00 00 00 01"
                         "  00 00 00 00 00 00 00 00"));
    // The byte comparison above pins the layout; reading it back checks that the optional tick and
    // the entity survive the trip.
    auto back = read_update_message(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->last_action_tick, std::optional<std::uint16_t>(0x1234));
    EXPECT_EQ(back->entities.at(0).entity, (Entity{64, 1}));
}

TEST(ReplicationMessages, EveryActionFieldRoundTrips) {
    // The values sit at edges: a 40-byte record, an empty record under net id 300, removals from 1
    // to 16384, index 70000, sequence 65535 (the top of uint16) and a group using all 64 bits.
    const Bytes transform(40, 0xAB);
    const Bytes ball = hex("00 00 80 3F");
    EntityActions reuse;
    reuse.entity = Entity{70000, 3};
    reuse.spawn = SpawnAction::Reuse;
    reuse.reused = Entity{12, 9};
    reuse.inserts = {ComponentEntry{0, transform}, ComponentEntry{300, {}}};
    reuse.removals = {1, 64, 16384};
    reuse.updates = {ComponentEntry{7, ball}};
    EntityActions despawn;
    despawn.entity = Entity{5, 2};
    despawn.spawn = SpawnAction::Despawn;

    // The read message points into these bytes, so they must outlive it.
    const Bytes bytes = written(ActionMessage{65535, 0xFEDCBA9876543210, {reuse, despawn}});
    auto m = read_action_message(bytes);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->sequence, 65535);
    EXPECT_EQ(m->group, 0xFEDCBA9876543210u);
    ASSERT_EQ(m->entities.size(), 2u);
    const auto& r = m->entities[0];
    EXPECT_EQ(r.entity, reuse.entity);
    EXPECT_EQ(r.spawn, SpawnAction::Reuse);
    EXPECT_EQ(r.reused, reuse.reused);
    ASSERT_EQ(r.inserts.size(), 2u);
    EXPECT_EQ(Bytes(r.inserts[0].record.begin(), r.inserts[0].record.end()), transform);
    EXPECT_EQ(r.inserts[1].net_id, 300u);
    // An empty record survives as a present entry of length zero, not as a dropped entry.
    EXPECT_TRUE(r.inserts[1].record.empty());
    EXPECT_EQ(r.removals, (std::vector<std::uint64_t>{1, 64, 16384}));
    ASSERT_EQ(r.updates.size(), 1u);
    EXPECT_EQ(Bytes(r.updates[0].record.begin(), r.updates[0].record.end()), ball);
    EXPECT_EQ(m->entities[1].spawn, SpawnAction::Despawn);
}

TEST(ReplicationMessages, UpdateReaderTakesAnyNonZeroPresenceByteAsPresent) {
    // The presence byte here is not 1, yet the tick after it is still read as present.
    auto m = read_update_message(hex("00 00 00 00 00 00 00 01  07 00 2A  00 00 00 00 00 00 00 00"));
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->last_action_tick, std::optional<std::uint16_t>(42));
}

TEST(ReplicationMessages, EveryCutOfAValidMessageIsUnreadable) {
    const Bytes action = example_action();
    // Every prefix from zero bytes up to one short of the full message must fail with
    // UnexpectedEnd, never parse as a shorter message.
    for (std::size_t n = 0; n < action.size(); ++n) {
        auto r = read_action_message(std::span(action).first(n));
        ASSERT_FALSE(r.ok()) << "cut at " << n;
        EXPECT_EQ(r.error(), MessageReadError::UnexpectedEnd) << "cut at " << n;
    }
    // The update carries the whole action message as one record, so cuts also fall inside a long
    // entry; here only failure is required, not a particular error.
    const Bytes update = written(UpdateMessage{1, 3, {EntityUpdates{Entity{64, 1}, {ComponentEntry{7, action}}}}});
    for (std::size_t n = 0; n < update.size(); ++n)
        ASSERT_FALSE(read_update_message(std::span(update).first(n)).ok()) << "cut at " << n;
}

TEST(ReplicationMessages, MalformedActionMessagesAreRefused) {
    // head and empty_lists are shared pieces, and each case splices a faulty entity or count
    // between them.
    const std::string head = "00 00  00 00 00 00 00 00 00 05  00 00 00 00 00 00 00 01";
    const std::string empty_lists = "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00";
    struct Case {
        const char* what;
        std::string bytes;
        MessageReadError error;
    };
    // Counts far larger than the remaining bytes can hold, such as 2^63 and 2^64 - 1, must be
    // refused as UnexpectedEnd; a zero-length entry, or a net id running past its entry's length,
    // is InvalidEntry.
    const Case cases[] = {
        {"spawn action 4", head + "03 00 00 00 01  04" + empty_lists, MessageReadError::InvalidSpawnAction},
        {"spawn action 255", head + "03 00 00 00 01  FF" + empty_lists, MessageReadError::InvalidSpawnAction},
        {"generation 0", head + "03 00 00 00 00  01" + empty_lists, MessageReadError::InvalidEntity},
        {"generation with its top bit", head + "03 80 00 00 01  01" + empty_lists, MessageReadError::InvalidEntity},
        {"reused entity of generation 0", head + "03 00 00 00 01  03  04 00 00 00 00" + empty_lists,
         MessageReadError::InvalidEntity},
        {"index above 32 bits", head + "C0 00 00 01 00 00 00 00  00 00 00 01  01" + empty_lists,
         MessageReadError::InvalidEntity},
        {"entity count of 2^63", "00 00  00 00 00 00 00 00 00 05  80 00 00 00 00 00 00 00" + empty_lists,
         MessageReadError::UnexpectedEnd},
        {"entity count one above what the bytes hold", head.substr(0, head.size() - 2) + "02  03 00 00 00 01  00" + empty_lists,
         MessageReadError::UnexpectedEnd},
        {"insert count of 2^64 - 1", head + "03 00 00 00 01  00  FF FF FF FF FF FF FF FF  05 07 00 00 C8 42",
         MessageReadError::UnexpectedEnd},
        {"removal count beyond the bytes", head + "03 00 00 00 01  00  00 00 00 00 00 00 00 00  00 00 00 00 00 00 01 00  07",
         MessageReadError::UnexpectedEnd},
        {"entry length beyond the bytes",
         head + "03 00 00 00 01  00  00 00 00 00 00 00 00 01  BF FF FF FF FF FF FF FF 07" + empty_lists.substr(0, 48),
         MessageReadError::UnexpectedEnd},
        {"entry of length 0", head + "03 00 00 00 01  00  00 00 00 00 00 00 00 01  00" + empty_lists.substr(0, 48),
         MessageReadError::InvalidEntry},
        {"net id longer than its entry", head + "03 00 00 00 01  00  00 00 00 00 00 00 00 01  01 41" + empty_lists.substr(0, 48),
         MessageReadError::InvalidEntry},
    };
    for (const auto& c : cases) {
        auto r = read_action_message(hex(c.bytes));
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
}

TEST(ReplicationMessages, AReusedUpdateMessageHoldsOnlyTheLatestRead) {
    const Bytes record{1, 2, 3};
    const UpdateMessage big{4, 9, {EntityUpdates{Entity{1, 1}, {ComponentEntry{7, record}, ComponentEntry{8, record}}},
                                   EntityUpdates{Entity{2, 1}, {ComponentEntry{7, record}}}}};
    const UpdateMessage small{5, std::nullopt, {EntityUpdates{Entity{3, 2}, {ComponentEntry{9, record}}}}};
    const Bytes big_bytes = written(big);
    const Bytes small_bytes = written(small);
    // The cut copy lacks its final byte, so the middle read fails after a successful read has
    // already filled m.
    Bytes cut = big_bytes;
    cut.pop_back();

    // m is reused for all three reads, so each read must replace its contents rather than add to
    // them.
    UpdateMessage m;
    ASSERT_TRUE(read_update_message_into(big_bytes, m).ok());
    ASSERT_FALSE(read_update_message_into(cut, m).ok());
    ASSERT_TRUE(read_update_message_into(small_bytes, m).ok());
    EXPECT_EQ(m.group, 5u);
    EXPECT_FALSE(m.last_action_tick.has_value());
    ASSERT_EQ(m.entities.size(), 1u);
    EXPECT_EQ(m.entities[0].entity, (Entity{3, 2}));
    ASSERT_EQ(m.entities[0].components.size(), 1u);
    EXPECT_EQ(m.entities[0].components[0].net_id, 9u);
    // Writing m back as exactly small_bytes proves nothing from big or from the failed read
    // remains in it.
    EXPECT_EQ(written(m), small_bytes);
}
