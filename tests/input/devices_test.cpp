/*
 * Tests the window layer's raw device state and the SDL translation helpers. ButtonInput tracks
 * held buttons plus just-pressed and just-released edges that stay until clear_just().
 * key_from_scancode and mouse_button_from_sdl turn SDL values into engine KeyCode and MouseButton
 * values, giving nullopt for anything they do not map.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include "engine/window/input_devices.hpp"
#include "engine/window/sdl_keys.hpp"

namespace {

using engine::window::ButtonInput;
using engine::window::KeyCode;
using engine::window::MouseButton;

// A press while already held counts as key repeat and adds no edge, and releasing a button that
// was never held adds no just_released edge.
TEST(ButtonInput, EdgesLastUntilClearedAndRepeatsAreNotEdges) {
    ButtonInput<KeyCode> keys;
    keys.press(KeyCode::KeyW);
    EXPECT_TRUE(keys.pressed(KeyCode::KeyW));
    EXPECT_TRUE(keys.just_pressed(KeyCode::KeyW));

    keys.clear_just();
    keys.press(KeyCode::KeyW);  // key repeat while held
    EXPECT_TRUE(keys.pressed(KeyCode::KeyW));
    EXPECT_FALSE(keys.just_pressed(KeyCode::KeyW));

    keys.release(KeyCode::KeyW);
    EXPECT_FALSE(keys.pressed(KeyCode::KeyW));
    EXPECT_TRUE(keys.just_released(KeyCode::KeyW));
    keys.clear_just();
    EXPECT_FALSE(keys.just_released(KeyCode::KeyW));

    keys.release(KeyCode::KeyA);  // never held
    EXPECT_FALSE(keys.just_released(KeyCode::KeyA));
}

// When press and release both land before a clear_just(), both edges survive, so a tap shorter
// than a frame is still seen even though pressed() is already false.
TEST(ButtonInput, PressAndReleaseInOneFrameLeaveBothEdges) {
    ButtonInput<MouseButton> mouse;
    mouse.press(MouseButton::Left);
    mouse.release(MouseButton::Left);
    EXPECT_FALSE(mouse.pressed(MouseButton::Left));
    EXPECT_TRUE(mouse.just_pressed(MouseButton::Left));
    EXPECT_TRUE(mouse.just_released(MouseButton::Left));
}

// release_all() gives each held button a just_released edge, even though the press edges were
// cleared first.
TEST(ButtonInput, ReleaseAllReleasesEveryHeldButton) {
    ButtonInput<KeyCode> keys;
    keys.press(KeyCode::KeyA);
    keys.press(KeyCode::Space);
    keys.clear_just();
    keys.release_all();
    EXPECT_FALSE(keys.pressed(KeyCode::KeyA));
    EXPECT_TRUE(keys.just_released(KeyCode::KeyA));
    EXPECT_TRUE(keys.just_released(KeyCode::Space));
}

// SDL scancodes name physical key positions. F1 is outside the mapped set and -1 is no scancode,
// so both give nullopt.
TEST(SdlKeys, ScancodesMapByPhysicalPosition) {
    using engine::window::key_from_scancode;
    const std::pair<int, KeyCode> cases[] = {
        {SDL_SCANCODE_A, KeyCode::KeyA},       {SDL_SCANCODE_W, KeyCode::KeyW},
        {SDL_SCANCODE_Z, KeyCode::KeyZ},       {SDL_SCANCODE_1, KeyCode::Digit1},
        {SDL_SCANCODE_9, KeyCode::Digit9},     {SDL_SCANCODE_0, KeyCode::Digit0},
        {SDL_SCANCODE_SPACE, KeyCode::Space},  {SDL_SCANCODE_TAB, KeyCode::Tab},
        {SDL_SCANCODE_ESCAPE, KeyCode::Escape}, {SDL_SCANCODE_RETURN, KeyCode::Enter},
        {SDL_SCANCODE_LSHIFT, KeyCode::ShiftLeft}, {SDL_SCANCODE_LCTRL, KeyCode::ControlLeft},
        {SDL_SCANCODE_UP, KeyCode::ArrowUp},   {SDL_SCANCODE_LEFT, KeyCode::ArrowLeft},
    };
    // The streamed scancode names the case that failed.
    for (auto [scancode, key] : cases) EXPECT_EQ(key_from_scancode(scancode), key) << "scancode " << scancode;
    EXPECT_EQ(key_from_scancode(SDL_SCANCODE_F1), std::nullopt);
    EXPECT_EQ(key_from_scancode(-1), std::nullopt);
}

// SDL's X1 and X2 buttons map to Back and Forward, and 0, which is no SDL button number, gives
// nullopt.
TEST(SdlKeys, MouseButtons) {
    using engine::window::mouse_button_from_sdl;
    EXPECT_EQ(mouse_button_from_sdl(SDL_BUTTON_LEFT), MouseButton::Left);
    EXPECT_EQ(mouse_button_from_sdl(SDL_BUTTON_RIGHT), MouseButton::Right);
    EXPECT_EQ(mouse_button_from_sdl(SDL_BUTTON_MIDDLE), MouseButton::Middle);
    EXPECT_EQ(mouse_button_from_sdl(SDL_BUTTON_X1), MouseButton::Back);
    EXPECT_EQ(mouse_button_from_sdl(SDL_BUTTON_X2), MouseButton::Forward);
    EXPECT_EQ(mouse_button_from_sdl(0), std::nullopt);
}

}  // namespace
