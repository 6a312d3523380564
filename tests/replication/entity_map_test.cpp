#include <gtest/gtest.h>

#include <optional>

#include "engine/net/entity_map.hpp"

using engine::ecs::Entity;
using engine::net::EntityMap;

namespace {

constexpr std::uint32_t beyond_table = EntityMap::table_indices + 5;

std::optional<Entity> local(std::uint32_t index, std::uint32_t generation) { return Entity{index, generation}; }

}  // namespace

// Indices inside the table and beyond it, and two generations of one index (the server
// reused an index before this client heard of the old entity's end) must all stay apart.
TEST(EntityMap, PairsEveryServerEntityApartWhateverItsIndex) {
    struct Case {
        const char* name;
        Entity first;
        Entity second;
    };
    const Case cases[] = {
        {"two table indices", Entity{3, 1}, Entity{4, 1}},
        {"two generations of a table index", Entity{3, 1}, Entity{3, 2}},
        {"beyond the table", Entity{beyond_table, 1}, Entity{beyond_table + 1, 1}},
        {"two generations beyond the table", Entity{beyond_table, 1}, Entity{beyond_table, 2}},
        {"table and beyond", Entity{0, 1}, Entity{beyond_table, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EntityMap map;
        map.insert(c.first, Entity{10, 1});
        map.insert(c.second, Entity{11, 1});
        EXPECT_EQ(map.size(), 2u);
        EXPECT_EQ(map.to_local(c.first), local(10, 1));
        EXPECT_EQ(map.to_local(c.second), local(11, 1));
        EXPECT_EQ(map.to_server(Entity{11, 1}), c.second);
        EXPECT_FALSE(map.to_local(Entity{c.first.index, c.first.generation + 7}).has_value());

        // Removing one leaves the other; a second removal finds nothing.
        EXPECT_EQ(map.remove_server(c.first), local(10, 1));
        EXPECT_FALSE(map.remove_server(c.first).has_value());
        EXPECT_FALSE(map.to_local(c.first).has_value());
        EXPECT_FALSE(map.to_server(Entity{10, 1}).has_value());
        EXPECT_EQ(map.to_local(c.second), local(11, 1));

        // The freed place takes a new pairing.
        map.insert(c.first, Entity{12, 1});
        EXPECT_EQ(map.to_local(c.first), local(12, 1));
        EXPECT_EQ(map.size(), 2u);
    }
}

TEST(EntityMap, APairingGivesWayToANewOneOfEitherSide) {
    for (std::uint32_t index : {5u, beyond_table}) {
        SCOPED_TRACE(index);
        const Entity server{index, 1};
        EntityMap map;
        map.insert(server, Entity{10, 1});
        // The same server entity paired again: its old local entity is unpaired.
        map.insert(server, Entity{11, 1});
        EXPECT_EQ(map.to_local(server), local(11, 1));
        EXPECT_FALSE(map.to_server(Entity{10, 1}).has_value());
        // Another server entity takes the same local one: the first is unpaired.
        const Entity other{index, 2};
        map.insert(other, Entity{11, 1});
        EXPECT_FALSE(map.to_local(server).has_value());
        EXPECT_EQ(map.to_local(other), local(11, 1));
        EXPECT_EQ(map.size(), 1u);
        map.clear();
        EXPECT_TRUE(map.empty());
        EXPECT_FALSE(map.to_local(other).has_value());
    }
}
