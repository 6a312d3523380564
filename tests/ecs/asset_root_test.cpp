// Where programs look for their asset folder, and what loading does without one.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include "engine/ecs.hpp"

namespace fs = std::filesystem;
using namespace engine::ecs;

namespace {

// A scratch tree: env/, bin/assets/ and src/assets/, each made only when a case asks.
struct Places {
    // The folder name carries the process id, so test programs running at the same time never
    // share one scratch tree.
    fs::path root = fs::temp_directory_path() / ("velkor-assets-" + std::to_string(::getpid()));
    // Clearing on construction as well as destruction removes anything left under the same name
    // before the case starts.
    Places() { fs::remove_all(root); }
    ~Places() { fs::remove_all(root); }
    // create_directories makes any missing parents and does not fail on a folder that already
    // exists.
    fs::path make(const fs::path& rel) {
        fs::create_directories(root / rel);
        return root / rel;
    }
};

}  // namespace

TEST(AssetRoot, EnvironmentThenBesideTheExecutableThenTheSourceTree) {
    struct Case {
        const char* name;
        bool env_set, env_exists, beside_exists, source_exists;
        // std::nullopt means the search must find nothing.
        std::optional<const char*> expected;  // relative to the scratch root
        // The number of places the search names. For example, an environment folder that is
        // missing, then bin/assets found, gives 2.
        std::size_t tried;
    };
    const Case cases[] = {
        {"all present: the environment wins", true, true, true, true, "env", 1},
        {"no environment: beside the executable", false, false, true, true, "bin/assets", 1},
        {"environment names no folder: beside the executable", true, false, true, true, "bin/assets", 2},
        {"only the source tree", false, false, false, true, "src/assets", 2},
        {"nothing anywhere", true, false, false, false, std::nullopt, 3},
    };
    // A fresh Places for each case, so folders made for one case never show up in the next.
    for (const Case& c : cases) {
        Places places;
        if (c.env_exists) places.make("env");
        // bin is made even without assets, so a case tests a missing assets folder, not a missing
        // executable directory.
        if (c.beside_exists) places.make("bin/assets");
        else places.make("bin");
        if (c.source_exists) places.make("src/assets");
        const std::string env = (places.root / "env").string();

        // The arguments are the environment value, the executable's directory and the source
        // tree's assets folder. A null pointer stands for an unset variable.
        AssetRootSearch s = find_asset_root(c.env_set ? env.c_str() : nullptr, places.root / "bin",
                                            places.root / "src/assets");
        if (c.expected) {
            ASSERT_TRUE(s.found) << c.name;
            EXPECT_EQ(*s.found, places.root / *c.expected) << c.name;
        } else {
            EXPECT_FALSE(s.found) << c.name;
        }
        EXPECT_EQ(s.tried.size(), c.tried) << c.name;
        // env_missing only holds when the variable is set and names no folder. An unset variable
        // is not missing.
        EXPECT_EQ(s.env_missing, c.env_set && !c.env_exists) << c.name;
    }

    // An empty setting counts as unset; the places tried are named in order.
    Places places;
    // An empty string leaves the environment out, so only two places are tried, not three.
    AssetRootSearch s = find_asset_root("", places.root / "bin", places.root / "src/assets");
    ASSERT_EQ(s.tried.size(), 2u);
    EXPECT_EQ(s.tried[0], places.root / "bin/assets");
    EXPECT_EQ(s.tried[1], places.root / "src/assets");
}

TEST(AssetRoot, WithoutAFolderLoadsGiveNothingAndLogNothing) {
    World world;
    // An empty path stands for no asset folder at all.
    AssetServer server(&world, fs::path{});
    server.register_loader<int>([](const fs::path&, const std::any&) -> std::optional<int> { return 1; });
    engine::log::Capture log;
    Handle<int> h = server.load<int>("anything.png");
    EXPECT_TRUE(h.is_valid());
    // Assets<int> may not exist at all; either way the loaded value must not be stored under h.
    EXPECT_FALSE(world.has_resource<Assets<int>>() && world.resource<Assets<int>>()->contains(h));
    EXPECT_TRUE(log.lines().empty());
}
