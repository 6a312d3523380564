/*
 * Renders the game's visuals with the software canvas and checks single pixels against expected
 * colours. Each test builds a Picture, spawns game components such as shots, arenas, ships,
 * cannons and a score board, and then runs frame() until the visual systems have dressed them.
 * Picture::at turns world coordinates into canvas pixels, so the checks can use arena positions.
 * Blended colours are worked out from the alpha of the source, for example cyan at 0.6 over red.
 */
#include <filesystem>
#include <numbers>

#include <gtest/gtest.h>

#include "engine/shapes/components.hpp"
#include "fixture.hpp"
#include "render/canvas.hpp"
#include "velkor/systems/visuals/league.hpp"

using namespace visuals_test;
using namespace velkor::systems::visuals;
using engine::render::Rgba8;
using render_test::near;
using velkor_core::entities::Player;
using velkor_core::entities::ShipMounts;
using velkor_core::entities::weapons::Shot;
using velkor_core::league::Arena;
using velkor_core::systems::input::NextTargetEvent;

namespace {

// Half the canvas side in pixels, and also the pixel offset of the world origin. The canvas is 800
// x 800, so it shows world x and y from -400 to 400.
constexpr int half_canvas = 400;
constexpr Rgba8 black{0, 0, 0, 255};
constexpr Rgba8 orangered{255, 69, 0, 255};

// The game's visuals drawn by the software renderer: real assets from the asset folder,
// shapes, a camera at the origin at scale 1 on an 800 x 800 canvas, black behind.
struct Picture {
    // The app is declared first because members are initialised in declaration order, and w binds
    // to app's world.
    App app = make_app();
    render_test::Canvas canvas{2 * half_canvas, 2 * half_canvas};
    World& w = app.world();

    Picture() {
        // The source tree's assets, wherever the test runs from.
        AssetPlugin assets;
        // Three parent_path calls climb from tests/visuals/pixels_test.cpp to the source root,
        // through tests/visuals and then tests, before "assets" is added.
        assets.root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "assets";
        app.add_plugins(std::move(assets));
        app.add_plugins(engine::render::RenderPlugin{});
        app.add_plugins(engine::shapes::ShapePlugin{});
        w.init_resource<Assets<engine::particles::EffectAsset>>();
        w.insert_resource(engine::render::ClearColor{engine::render::Color::srgb(0, 0, 0)});
        w.spawn_with(engine::render::Camera2d{});
        app.add_event<NextTargetEvent>();
        // setup_visuals runs in PreStartup, so the first update builds the VisualPreload that the
        // FixedUpdate systems read.
        app.add_systems(PreStartup, system(setup_visuals));
        app.add_systems(FixedUpdate, system(init_ship_visuals), system(init_shot_visuals),
                        system(assign_next_target));
        app.add_systems(PostUpdate, system(unrotate_hud_elements));
        app.add_plugins(league::LeagueGameVisuals{});
    }
    // Updates first and paints second, so each canvas shows the state left by this update's
    // systems.
    void frame() {
        app.update();
        canvas.draw(w);
    }
    // Column 400 + x and row 400 - y, with y flipped because canvas rows grow downwards. For
    // example, world (30, 20) is pixel (430, 380). The casts truncate toward zero.
    Rgba8 at(float x, float y) const {
        return canvas.pixel(half_canvas + static_cast<int>(x), half_canvas - static_cast<int>(y));
    }
};

TEST(Pixels, ShotIsACyanDiscAtSixtyPercentOverWhatLiesUnder) {
    Picture p;
    p.frame();  // the preload
    auto under = p.w.resource<Assets<engine::render::Mesh>>()->add(engine::render::Mesh::rectangle({100, 100}));
    auto red = p.w.resource<Assets<engine::render::ColorMaterial>>()->add(
        engine::render::ColorMaterial{engine::render::Color::srgb(1, 0, 0)});
    // A red 100 x 100 square at z -1 lies under the first shot, so the disc's blend over it can be
    // checked.
    p.w.spawn_with(engine::render::Mesh2d{under}, engine::render::MeshMaterial2d{red}, Transform::from_xyz(0, 0, -1));
    Entity shot = p.w.spawn_with(Shot{});
    p.w.insert(shot, Transform::from_xyz(30, 20, 0));
    Entity over_black = p.w.spawn_with(Shot{});
    // The second shot sits over the black background and outside the red square, which ends at 50.
    p.w.insert(over_black, Transform::from_xyz(200, 200, 0));
    p.frame();
    p.frame();

    // Cyan (0, 255, 255) at 0.6 over red (255, 0, 0) gives r = 0.4 x 255 = 102, g = b = 0.6 x 255
    // = 153.
    EXPECT_TRUE(near(p.at(30, 20), Rgba8{102, 153, 153, 255})) << p.at(30, 20);
    EXPECT_TRUE(near(p.at(30 - 14, 20), Rgba8{102, 153, 153, 255})) << "inside radius 16";
    // 19 units out is past the disc's radius of 16, yet still inside the red square, which reaches
    // 50 from the centre.
    EXPECT_TRUE(near(p.at(30 + 19, 20), Rgba8{255, 0, 0, 255})) << "outside radius 16";
    // Over black only the cyan part is left: 0.6 x 255 = 153 in g and b.
    EXPECT_TRUE(near(p.at(200, 200), Rgba8{0, 153, 153, 255})) << p.at(200, 200);
}

TEST(Pixels, ArenaElementsShowTheirColours) {
    Picture p;
    struct Case {
        Arena arena;
        glm::vec2 at;
        Rgba8 expected;
    };
    // The elements are 100 apart along x, so neither the 40-wide rectangles nor the circle of
    // radius 30 reaches a neighbour's test points.
    const Case cases[] = {
        {Arena{Arena::Goal{40, 60, Faction::Red}}, {-300, 0}, {199, 21, 133, 255}},
        {Arena{Arena::Goal{40, 60, Faction::Blue}}, {-200, 0}, {0, 0, 128, 255}},
        {Arena{Arena::Goal{40, 60, Faction::Brown}}, {-100, 0}, {165, 42, 42, 255}},
        {Arena{Arena::Rectangle{40, 60}}, {0, 0}, {0, 128, 128, 255}},
        {Arena{Arena::Circle{30}}, {100, 0}, {0, 128, 128, 255}},
    };
    for (const Case& c : cases) {
        Entity e = p.w.spawn_with(c.arena);
        p.w.insert(e, Transform::from_xyz(c.at.x, c.at.y, 0));
    }
    p.frame();
    p.frame();
    for (const Case& c : cases) {
        EXPECT_TRUE(near(p.at(c.at.x, c.at.y), c.expected)) << c.at.x << ": " << p.at(c.at.x, c.at.y);
        // The check at +34 lies just past half of 60 and past radius 30, so the background shows
        // there.
        EXPECT_TRUE(near(p.at(c.at.x, c.at.y + 28), c.expected)) << "60 high, or radius 30";
        EXPECT_TRUE(near(p.at(c.at.x, c.at.y + 34), black)) << "and no higher";
    }
}

TEST(Pixels, IndicatorHiddenUntilTargetedThenDrawnAxisAlignedOnATurnedShip) {
    Picture p;
    // The player is needed so that assign_next_target has a reference ship and an own faction to
    // exclude.
    Entity player = spawn_ship(p.w, {0, -3000, 0}, Faction::Red);  // far out of view, no visuals
    p.w.insert(player, Player{0});
    Entity enemy = spawn_ship(p.w, {0, 0, 0}, Faction::Blue);
    // A quarter-pi turn, so a square that turned with the ship would be a diamond.
    p.w.get_mut<Transform>(enemy)->rotation = about_z(std::numbers::pi_v<float> / 4);
    p.w.insert(enemy, ShipMounts{});
    p.frame();
    p.frame();
    // (350, 200) lies on the right edge of the axis-aligned square of half-side 350. The indicator
    // is still hidden, so only background shows there.
    EXPECT_TRUE(near(p.at(350, 200), black)) << "hidden at first: " << p.at(350, 200);
    EXPECT_FALSE(near(p.at(0, 0), black)) << "the ship's own sprite is drawn";

    p.w.resource<Events<NextTargetEvent>>()->send(NextTargetEvent{false});
    p.frame();
    p.frame();  // the counter-rotation may reach the drawn transform a frame later
    // On the axis-aligned square's right and top edges, not on the turned square's.
    EXPECT_TRUE(near(p.at(350, 200), orangered)) << p.at(350, 200);
    EXPECT_TRUE(near(p.at(-200, 350), orangered)) << p.at(-200, 350);
    // A square turned by 45 degrees would put a corner at 350 x sqrt(2), about 495, on the y axis.
    // The axis-aligned top edge is at 350 with a 5-wide stroke, so 360 stays black.
    EXPECT_TRUE(near(p.at(0, 360), black)) << "a turned square would reach up to 495 here";
    EXPECT_TRUE(near(p.at(300, 300), black)) << "inside: stroke only";
}

// The server may put every item at z 0. They still stack as a player reads the arena:
// floor, goals, ball, ships, their cannons, shots, and the target's indicator on top.
// The server's entities are spawned top-down, against that order.
TEST(Pixels, ItemsAtEqualZStackFromTheFloorUpToTheIndicator) {
    // Spawn order runs opposite to the expected stacking order: shot, ship, cannon, ball, goal,
    // floor. The picture can only be right if the visuals order these items themselves.
    Picture p;
    // The first frame runs PreStartup and builds the preload, whose images the texel lambda reads
    // later.
    p.frame();  // the preload
    Entity player = spawn_ship(p.w, {0, -3000, 0}, Faction::Red);  // far out of view
    p.w.insert(player, Player{0});
    const glm::vec2 ship_at{-40, 0};
    Entity shot = p.w.spawn_with(Shot{});
    p.w.insert(shot, Transform::from_xyz(ship_at.x + 40, 0, 0));
    Entity ship = spawn_ship(p.w, {ship_at.x, ship_at.y, 0}, Faction::Blue);
    Entity cannon = p.w.spawn_with(velkor_core::entities::weapons::Weapon{});
    p.w.add_child(ship, cannon);
    p.w.insert(ship, ShipMounts{});
    Entity ball = p.w.spawn_with(velkor_core::league::Ball{});
    p.w.insert(ball, Transform::from_xyz(-150, 0, 0));
    Entity goal = p.w.spawn_with(Arena{Arena::Goal{200, 300, Faction::Blue}});
    p.w.insert(goal, Transform::from_xyz(-250, 0, 0));
    Entity floor = p.w.spawn_with(Arena{Arena::Rectangle{700, 700}});
    p.w.insert(floor, Transform::from_xyz(0, 0, 0));
    p.frame();
    // Targets the only enemy, the blue ship, so its indicator is shown for the last check.
    p.w.resource<Events<NextTargetEvent>>()->send(NextTargetEvent{false});
    p.frame();
    p.frame();

    // What a sprite's image shows at a world point, for a sprite centred at `centre`.
    const auto* images = p.w.resource<Assets<engine::render::Image>>();
    const VisualPreload& preload = *p.w.resource<VisualPreload>();
    // Assumes an unscaled, unrotated sprite with one texel per world unit, centred on its image.
    // For example, hull (-90, 5) with centre (-40, 0) reads texel (width/2 - 50, height/2 - 5);
    // image y is flipped like canvas rows.
    auto texel = [&](const Handle<engine::render::Image>& handle, glm::vec2 centre, glm::vec2 at) {
        const engine::render::Image* image = images->get(handle);
        EXPECT_NE(image, nullptr);
        if (!image) return Rgba8{};
        const auto x = static_cast<std::uint32_t>(static_cast<int>(image->width / 2) + static_cast<int>(at.x - centre.x));
        const auto y = static_cast<std::uint32_t>(static_cast<int>(image->height / 2) - static_cast<int>(at.y - centre.y));
        // Each texel is four RGBA bytes stored row by row, so texel (x, y) starts at byte (y *
        // width + x) * 4.
        const std::uint8_t* t = &image->rgba[(y * image->width + x) * 4];
        EXPECT_EQ(t[3], 255) << "pick an opaque texel";
        return Rgba8{t[0], t[1], t[2], t[3]};
    };
    // Straight alpha blend rounded to the nearest byte; the result is opaque. For example, cyan at
    // 0.6 over a texel of 100 gives 0.6 x 255 + 0.4 x 100 = 193 in g.
    auto over = [](Rgba8 src, float alpha, Rgba8 dst) {
        auto mix = [&](int s, int d) { return static_cast<std::uint8_t>(std::lround(s * alpha + d * (1.0f - alpha))); };
        return Rgba8{mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b), 255};
    };
    const Rgba8 teal{0, 128, 128, 255}, navy{0, 0, 128, 255}, aquamarine{127, 255, 212, 255};
    const Rgba8 cyan{0, 255, 255, 255};

    EXPECT_TRUE(near(p.at(200, -200), teal)) << "the floor: " << p.at(200, -200);
    EXPECT_TRUE(near(p.at(-330, 100), navy)) << "the goal over the floor: " << p.at(-330, 100);
    EXPECT_TRUE(near(p.at(-200, 40), aquamarine)) << "the ball over the goal: " << p.at(-200, 40);
    const glm::vec2 hull{-90, 5};  // on the hull, over the ball
    EXPECT_TRUE(near(p.at(hull.x, hull.y), texel(preload.battleship_image, ship_at, hull))) << p.at(hull.x, hull.y);
    const glm::vec2 barrel{-45, 0};  // on the cannon, over the hull
    EXPECT_TRUE(near(p.at(barrel.x, barrel.y), texel(preload.cannon_image, ship_at, barrel)))
        << p.at(barrel.x, barrel.y);
    const glm::vec2 disc{5, 0};  // in the shot, over the hull
    EXPECT_TRUE(near(p.at(disc.x, disc.y), over(cyan, 0.6f, texel(preload.battleship_image, ship_at, disc))))
        << p.at(disc.x, disc.y);
    // The indicator is centred on the ship at x -40, so its right edge is at -40 + 350 = 310,
    // inside the floor that reaches 350.
    EXPECT_TRUE(near(p.at(ship_at.x + 350, 0), orangered)) << "the indicator over the floor: " << p.at(310, 0);

    // The same picture in the next frame: nothing flickers between equal items.
    std::vector<Rgba8> before;
    // Samples every 7th pixel in each direction, 0 to 798, which is 115 x 115 points, and keeps
    // them to compare with the next frame.
    for (int y = 0; y < 2 * half_canvas; y += 7)
        for (int x = 0; x < 2 * half_canvas; x += 7) before.push_back(p.canvas.pixel(x, y));
    p.frame();
    std::size_t i = 0;
    for (int y = 0; y < 2 * half_canvas; y += 7)
        for (int x = 0; x < 2 * half_canvas; x += 7) ASSERT_EQ(p.canvas.pixel(x, y), before[i++]) << x << ", " << y;
}

// The score line is white text at the window's top-left corner; what it says is
// compared through the pixels of its row before and after the board changes.
TEST(Pixels, ScoreLineIsRedrawnAfterAChange) {
    Picture p;
    p.frame();
    // Copies the top 40 rows across the full width and counts pixels whose r, g and b are all
    // above 128 as lit text.
    auto row = [&] {
        std::vector<Rgba8> out;
        int lit = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 2 * half_canvas; ++x) {
                out.push_back(p.canvas.pixel(x, y));
                if (out.back().r > 128 && out.back().g > 128 && out.back().b > 128) ++lit;
            }
        return std::make_pair(out, lit);
    };
    auto [placeholder, placeholder_lit] = row();
    EXPECT_GT(placeholder_lit, 50) << "the placeholder text is drawn in white";
    // Pixel (795, 10) at the right end of the top band must be black, so the text starts from the
    // left.
    EXPECT_TRUE(near(p.canvas.pixel(2 * half_canvas - 5, 10), black)) << "the line sits at the left";

    Entity board = p.w.spawn_with(velkor_core::league::ScoreBoard{});
    // Red 2 and Blue 1 should become the text "2  :  1" checked below.
    p.w.get_mut<velkor_core::league::ScoreBoard>(board)->scores = {{Faction::Red, 2}, {Faction::Blue, 1}};
    p.frame();
    auto [scored, scored_lit] = row();
    EXPECT_GT(scored_lit, 50);
    // The lit count alone could match by chance, so the full pixel rows must differ to show that
    // the text changed.
    EXPECT_NE(placeholder, scored);
    Entity text = null_entity;
    // Keeps the last entity carrying ScoreBoardVisuals, whose Text holds the drawn line.
    for (Entity e : p.w.entities())
        if (p.w.has<league::ScoreBoardVisuals>(e)) text = e;
    EXPECT_EQ(p.w.get<engine::render::Text>(text)->value, "Score\t\t2  :  1");

    p.frame();
    // A third frame without a change to ScoreBoard must leave the copied rows the same, pixel for
    // pixel.
    EXPECT_EQ(row().first, scored) << "an unchanged board draws the same line";
}

}  // namespace
