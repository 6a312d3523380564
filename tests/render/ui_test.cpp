/*
 * Runs a small UI scene through whole app frames, then checks both the computed layout and the
 * pixels drawn on a test canvas; the last two tests call the flex placement and node size helpers
 * directly, with no world. UiScene builds a fresh world for each test: a black clear colour, a 2D
 * camera, a full-size row root justified space-between, and one 25-point text child. frame() must
 * run before placed() or lit_pixels() read anything, because update produces the ComputedNode and
 * draw fills the canvas.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "canvas.hpp"
#include "engine/render/components.hpp"
#include "engine/render/ui_layout.hpp"

using namespace engine;
using namespace engine::render;
using render_test::Canvas;
using render_test::make_app;

namespace {

struct UiScene {
    ecs::App app;
    // The 400 by 120 canvas matches the size the first test expects the full-percent root to
    // compute.
    Canvas canvas{400, 120};
    ecs::Entity root, text;

    explicit UiScene(std::string value) : app(make_app(true)) {
        auto& w = app.world();
        w.insert_resource(ClearColor{Color::srgb(0, 0, 0)});
        w.spawn_with(Camera2d{});
        Node node;
        node.width = Val::percent(100);
        node.height = Val::percent(100);
        node.flex_direction = FlexDirection::Row;
        node.justify_content = JustifyContent::SpaceBetween;
        root = w.spawn_with(node, PickingBehavior::ignore());
        auto font = w.resource<ecs::AssetServer>()->load<Font>("font.ttf");
        text = w.spawn_with(Text{std::move(value)}, TextFont{font, 25.0f}, Label{});
        // add_child makes the text the root's only child, which the space-between placement checks
        // rely on.
        w.add_child(root, text);
    }
    void frame() {
        app.update();
        canvas.draw(app.world());
    }
    const ComputedNode& placed(ecs::Entity e) { return *app.world().get<ComputedNode>(e); }
    // Counts pixels in the half-open box x0..x1 by y0..y1 whose red channel exceeds 128, so white
    // glyphs count and the black clear colour does not; a box with x1 <= x0 counts zero.
    int lit_pixels(int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (canvas.pixel(x, y).r > 128) ++n;
        return n;
    }
};

}  // namespace

TEST(UiText, ScoreLineSitsAtTheTopLeftInWhite) {
    UiScene s("Score\t\t0 : 0  ");
    s.frame();
    EXPECT_EQ(s.placed(s.root).size, glm::vec2(400, 120));
    const ComputedNode& text = s.placed(s.text);
    EXPECT_EQ(text.position, glm::vec2(0, 0)) << "one child of a space-between row sits at its start";
    EXPECT_GT(text.size.x, 100.0f);
    EXPECT_GT(text.size.y, 20.0f);
    EXPECT_LT(text.size.y, 45.0f);
    // More than 50 bright pixels inside the text's own box show the glyphs are drawn where the
    // layout placed them.
    EXPECT_GT(s.lit_pixels(0, 0, static_cast<int>(text.size.x), static_cast<int>(text.size.y)), 50);
    EXPECT_EQ(s.lit_pixels(0, 50, 400, 120), 0) << "nothing below the line";
    EXPECT_EQ(s.lit_pixels(static_cast<int>(text.size.x) + 1, 0, 400, 50), 0) << "nothing right of the line";
}

TEST(UiText, TabsAdvanceToTheNextStop) {
    // Builds a fresh scene for each string, so each width comes from its own first layout.
    auto width = [](std::string value) {
        UiScene s(std::move(value));
        s.frame();
        return s.placed(s.text).size.x;
    };
    const float tab_b = width("\tB");
    // If a stop is S wide, "\tB" puts B at S; "AA" is narrower than S, so "AA\tB" also puts B at S
    // and the widths match.
    EXPECT_FLOAT_EQ(width("AA\tB"), tab_b) << "text shorter than a stop ends at the same stop";
    EXPECT_GT(tab_b, width("A B") + 20.0f);
    // Two tabs put B at 2S, one tab at S and none at 0, so both differences equal S.
    EXPECT_FLOAT_EQ(width("\t\tB") - tab_b, tab_b - width("B")) << "each tab is one stop";
}

TEST(UiText, ChangedTextIsRedrawnAndHiddenTextIsNot) {
    UiScene s("i");
    s.frame();
    const float narrow = s.placed(s.text).size.x;
    // The next frame must pick up the new value through the mutable access; the check is on the
    // recomputed width.
    s.app.world().get_mut<Text>(s.text)->value = "WWWWWW";
    s.frame();
    EXPECT_GT(s.placed(s.text).size.x, narrow * 4);
    // Hiding the root must hide its text child as well, so the whole canvas stays dark.
    s.app.world().insert(s.root, Visibility::Hidden);
    s.frame();
    EXPECT_EQ(s.lit_pixels(0, 0, 400, 120), 0);
}

TEST(UiLayout, FlexPlacement) {
    struct Case {
        FlexDirection direction;
        JustifyContent justify;
        std::vector<glm::vec2> expected;
    };
    const std::vector<glm::vec2> sizes{{10, 5}, {20, 5}, {30, 5}};  // 60 of 100 used
    // 100 wide with 60 used leaves 40 free. Center puts 20 on each side, giving 20, 30, 50;
    // SpaceBetween gives 20 per gap, so 0, 30, 70; SpaceEvenly gives four gaps of 10, so 10, 30,
    // 60; RowReverse puts the first item's end at 100, so 90, then 70, then 40; Column stacks by
    // the heights of 5.
    const Case cases[] = {
        {FlexDirection::Row, JustifyContent::FlexStart, {{0, 0}, {10, 0}, {30, 0}}},
        {FlexDirection::Row, JustifyContent::FlexEnd, {{40, 0}, {50, 0}, {70, 0}}},
        {FlexDirection::Row, JustifyContent::Center, {{20, 0}, {30, 0}, {50, 0}}},
        {FlexDirection::Row, JustifyContent::SpaceBetween, {{0, 0}, {30, 0}, {70, 0}}},
        {FlexDirection::Row, JustifyContent::SpaceEvenly, {{10, 0}, {30, 0}, {60, 0}}},
        {FlexDirection::RowReverse, JustifyContent::FlexStart, {{90, 0}, {70, 0}, {40, 0}}},
        {FlexDirection::Column, JustifyContent::FlexStart, {{0, 0}, {0, 5}, {0, 10}}},
    };
    for (const Case& c : cases) {
        Node node;
        node.flex_direction = c.direction;
        node.justify_content = c.justify;
        std::vector<glm::vec2> out;
        // Writes one position per entry of sizes into out, in the same order; the cross axis stays
        // 0 in every case.
        flex_positions(node, {100, 100}, sizes, out);
        EXPECT_EQ(out, c.expected) << "direction " << int(c.direction) << " justify " << int(c.justify);
    }

    // A single item under SpaceBetween has no gap to share, so it sits at the start rather than in
    // the middle.
    Node one;
    one.justify_content = JustifyContent::SpaceBetween;
    std::vector<glm::vec2> out;
    const std::vector<glm::vec2> single{{10, 5}};
    flex_positions(one, {100, 100}, single, out);
    EXPECT_EQ(out[0], glm::vec2(0, 0));
}

TEST(UiLayout, NodeSizes) {
    Node node;
    node.width = Val::percent(50);
    node.height = Val::px(30);
    // 50 percent of the 400 parent width gives 200; the px height of 30 ignores the parent's 200,
    // and the content size is not used.
    EXPECT_EQ(resolve_node_size(node, {400, 200}, {7, 9}), glm::vec2(200, 30));
    EXPECT_EQ(resolve_node_size(Node{}, {400, 200}, {7, 9}), glm::vec2(7, 9)) << "automatic: the content";
}
