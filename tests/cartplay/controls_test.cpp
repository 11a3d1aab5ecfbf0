// SPDX-License-Identifier: MIT
// The controls an emulator's front end has: pause and frame advance, fast-forward,
// screenshots, fullscreen, the window's size limits, and keys remapped by a settings file.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <png.h>

#include "cartplay/display.h"
#include "cartplay/keymap.h"
#include "cartplay/loop.h"
#include "player_fixture.h"

namespace {

using cartplay::kViewHeight;
using cartplay::kViewWidth;

// Pixels of the bar's colour inside the light bar's box: the bar itself, or the strip's word.
template <typename Window>
int barColoured(const Window& w) {
    // One sample is taken per view pixel: the + 1 lands just inside that pixel's scaled block. The
    // result therefore only means something while the window is at the default scale, and that
    // scale must be at least 2.
    const cartplay::Box bar = cartplay::kLightBar;
    int count = 0;
    for (int y = bar.y; y < bar.y + bar.height; ++y)
        for (int x = bar.x; x < bar.x + bar.width; ++x)
            count += w.at(x * cartplay::kDefaultScale + 1, y * cartplay::kDefaultScale + 1) ==
                     cartplay::kBarColour;
    return count;
}

// ---------------------------------------------------------------- pause, frame advance

TEST_F(PlayerTest, PauseHoldsTheFrameAndTheSaveAndFrameAdvanceRunsExactlyOne) {
    options.light = 0x00;  // an empty bar: what is drawn there in the bar's colour is the word
    open(30);
    EXPECT_EQ(barColoured(window()), 0);
    press(SDLK_p, KMOD_LCTRL);
    run();
    ASSERT_TRUE(player->paused());
    // Both counts are read after the pause has taken hold, so frames run before it don't matter.
    // The cycle count would also catch a part of a frame, which the frame count alone would miss.
    const std::uint32_t frames = player->emulator().frames();
    const std::uint64_t cycles = player->emulator().cycles();
    key(SDLK_UP, true);  // held through the pause: the program would write the save
    run(20);
    EXPECT_EQ(player->emulator().frames(), frames);
    EXPECT_EQ(player->emulator().cycles(), cycles);
    EXPECT_FALSE(std::filesystem::exists(options.save)) << "the save was written while paused";
    EXPECT_EQ(player->status(), "PAUSED");
    EXPECT_GT(barColoured(window()), 0) << "no PAUSED in the strip";

    // The window still redraws: the help comes and goes.
    const Window before = window();
    press(SDLK_F1);
    run();
    EXPECT_NE(window().pixels, before.pixels);

    // Ctrl+N: one frame, and the sensor stays in (N alone takes it out).
    press(SDLK_n, KMOD_LCTRL);
    // Five passes for a single Ctrl+N: the advance must end after one frame and leave the player
    // paused, not set it running.
    run(5);
    EXPECT_EQ(player->emulator().frames(), frames + 1);
    EXPECT_TRUE(player->paused());
    // A reading of 0 and no sensor at all are different values here: an empty optional would fail
    // this too.
    EXPECT_EQ(player->light(), std::optional<std::uint8_t>(0));
    for (int i = 0; i < 3; ++i) {
        press(SDLK_n, KMOD_LCTRL);
        run();
    }
    // One frame from the first Ctrl+N and one from each of the three in the loop.
    EXPECT_EQ(player->emulator().frames(), frames + 4);

    press(SDLK_p, KMOD_LCTRL);
    run(10);
    EXPECT_FALSE(player->paused());
    // The 4 advanced frames plus 10: the first pass after Ctrl+P already runs a frame.
    EXPECT_EQ(player->emulator().frames(), frames + 14);
    // Up was pressed during the pause and is never released in this test, so it is still down when
    // the program runs again.
    EXPECT_TRUE(std::filesystem::exists(options.save)) << "Up did nothing once running again";
    EXPECT_EQ(barColoured(window()), 0);
}

// ---------------------------------------------------------------- fast-forward

TEST_F(PlayerTest, FastForwardRunsAtLeastFourFramesAPacedFrameHeldOrToggled) {
    open(5);
    constexpr int kPasses = 10;
    // options.frames limits the passes of the loop, not the emulated frames, so the difference in
    // the emulator's count shows how many frames each pass ran. With 10 passes, paced running
    // gives 10 and fast-forward must give 40 or more.
    auto framesOver = [&](int passes) {
        const std::uint32_t start = player->emulator().frames();
        options.frames = passes;
        cartplay::play(*player, options);  // the real loop: events, frames, pacing
        return int(player->emulator().frames() - start);
    };
    EXPECT_EQ(framesOver(kPasses), kPasses) << "paced: one frame a pass";

    key(SDLK_TAB, true);
    EXPECT_GE(framesOver(kPasses), 4 * kPasses) << "Tab held";
    // Only the first letter is compared here; the number after it is checked against speed()
    // further down.
    EXPECT_EQ(player->status().substr(0, 1), "x");
    key(SDLK_TAB, false);
    EXPECT_EQ(framesOver(kPasses), kPasses) << "Tab let go";

    // press leaves no key down, so any speed kept through the next 30 passes comes from the toggle
    // and not from a held Tab.
    press(SDLK_TAB, KMOD_LSHIFT);
    EXPECT_GE(framesOver(30), 4 * 30) << "Shift+Tab on";
    EXPECT_GE(player->speed(), 4.0);
    char shown[16];
    // The status is expected to be the speed rounded to one decimal: a speed of 4.0 reads x4.0. No
    // pass runs between the two reads, so they describe the same moment.
    std::snprintf(shown, sizeof shown, "x%.1f", player->speed());
    EXPECT_EQ(player->status(), shown);
    press(SDLK_TAB, KMOD_LSHIFT);
    EXPECT_EQ(framesOver(kPasses), kPasses) << "Shift+Tab off";
    EXPECT_EQ(player->status(), "");
}

// ---------------------------------------------------------------- screenshots

std::vector<std::uint32_t> readPng(const std::filesystem::path& path, int& width, int& height) {
    // libpng's simplified reader wants the struct zeroed and its version set before the first
    // call. On failure the result is empty and width and height keep what the caller put in them.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // Asking for RGBA makes libpng convert whatever the file holds to four bytes a pixel, which is
    // what lets one uint32_t stand for one pixel. The row stride of 0 passed below means rows
    // packed without gaps.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint32_t> pixels(std::size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    width = int(image.width);
    height = int(image.height);
    // On a little-endian machine the top byte is alpha. It is dropped here and in the frame the
    // test compares with, so only the colours count.
    for (std::uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

// The emulator stays paused from here to the end, so every shot must equal the one frame copied at
// the start. The shots should take numbers 1, 2 and 4, since 3 is occupied by another file.
TEST_F(PlayerTest, F12WritesTheFrameAt1xAndNeverOverwritesAnEarlierShot) {
    open(30);
    press(SDLK_F1);             // the help, which covers the message's place too, away
    press(SDLK_p, KMOD_LCTRL);  // the frame held still, to compare with
    run();
    std::vector<std::uint32_t> frame(player->emulator().pixels().begin(), player->emulator().pixels().end());
    for (std::uint32_t& p : frame) p &= 0xFFFFFF;

    press(SDLK_F12);
    run();
    const auto first = dir / "korvantide-0001.png";  // beside the save, named after the image
    ASSERT_TRUE(std::filesystem::exists(first));
    int width = 0, height = 0;
    // The vectors must match in length as well as content, so a failed read, which gives an empty
    // one, fails here.
    EXPECT_EQ(readPng(first, width, height), frame);
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 160);
    EXPECT_EQ(player->message(), first.string()) << "the window says where it went";
    // True only if every pixel in the box differs from the frame; a single pixel showing through
    // makes it false. The frame can be indexed with view coordinates because the picture starts at
    // the view's top left corner.
    auto messageShown = [&] {  // the line above the strip: darkened, with its text
        const Window w = window();
        const cartplay::Box box = cartplay::kMessageBox;
        int same = 0;
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x)
                same += viewPixel(w, x, y) == frame[std::size_t(y) * cartplay::kScreenWidth + x];
        return same == 0;
    };
    EXPECT_TRUE(messageShown());

    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the next F12.
    std::ofstream(dir / "korvantide-0003.png") << "someone else's";
    const auto firstBytes = fileBytes(first);
    press(SDLK_F12);
    run();
    press(SDLK_F12);
    run();
    EXPECT_TRUE(std::filesystem::exists(dir / "korvantide-0002.png"));
    EXPECT_EQ(fileBytes(dir / "korvantide-0003.png").size(), std::strlen("someone else's"));
    // Still the bare frame, although the message from an earlier shot may be on the window: a shot
    // holds the emulator's picture, not what the window shows.
    EXPECT_EQ(readPng(dir / "korvantide-0004.png", width, height), frame);
    EXPECT_EQ(fileBytes(first), firstBytes);
    EXPECT_EQ(player->lastScreenshot(), (dir / "korvantide-0004.png").string());
    // The emulator is still paused, so the message has to run out by passes of the loop and not by
    // emulated frames.
    run(cartplay::kMessageFrames);
    EXPECT_FALSE(messageShown()) << "the message stays";
}

// ---------------------------------------------------------------- fullscreen, window size

struct FullscreenCase {
    // Becomes the last part of the test's name, where GoogleTest allows only letters, digits and
    // underscores: hence AltEnter without a plus sign.
    const char* name;
    SDL_Keycode code;
    Uint16 mod;
};

class PlayerFullscreen : public PlayerTest, public ::testing::WithParamInterface<FullscreenCase> {};

TEST_P(PlayerFullscreen, FillsTheDisplayAtAWholeScaleAndComesBack) {
    open(5);
    SDL_Rect display{};
    ASSERT_EQ(SDL_GetDisplayBounds(0, &display), 0) << SDL_GetError();
    key(GetParam().code, true, GetParam().mod);
    run(2);
    // Read while the key is still down; after the release it would be 0 whether or not the key had
    // reached a button.
    EXPECT_EQ(player->heldKeys(), 0) << "the key pressed a button too";
    key(GetParam().code, false, GetParam().mod);
    EXPECT_TRUE(SDL_GetWindowFlags(player->window()) & SDL_WINDOW_FULLSCREEN);
    int width = 0, height = 0;
    SDL_GetWindowSize(player->window(), &width, &height);
    EXPECT_EQ(width, display.w);
    EXPECT_EQ(height, display.h);
    const Window w = window();
    ASSERT_EQ(w.width, display.w);
    // The view at the largest whole scale: its first strip row where that scale puts it.
    const int scale = std::min(display.w / kViewWidth, display.h / kViewHeight);
    // On a 1024x768 display the 240x172 view fits 4 times, leaving 80 rows over, so top is 40. The
    // strip's first row is then at 40 + 160 * 4 = 680.
    const int top = (display.h - kViewHeight * scale) / 2;
    EXPECT_EQ(w.at(display.w / 2, top + cartplay::kScreenHeight * scale), cartplay::kStripColour);

    press(GetParam().code, GetParam().mod);
    run(2);
    EXPECT_FALSE(SDL_GetWindowFlags(player->window()) & SDL_WINDOW_FULLSCREEN);
    SDL_GetWindowSize(player->window(), &width, &height);
    EXPECT_EQ(width, kViewWidth * cartplay::kDefaultScale);
    EXPECT_EQ(height, kViewHeight * cartplay::kDefaultScale);
}

INSTANTIATE_TEST_SUITE_P(Keys, PlayerFullscreen,
                         ::testing::Values(FullscreenCase{"F11", SDLK_F11, KMOD_NONE},
                                           FullscreenCase{"AltEnter", SDLK_RETURN, KMOD_LALT},
                                           FullscreenCase{"CtrlF", SDLK_f, KMOD_LCTRL}),
                         [](const auto& info) { return std::string(info.param.name); });

// The requested scale is an upper limit and 1 is the lowest result. The view is 240x172 and 32
// rows are kept for the title bar: 4x needs 688 + 32 = 720 rows, so a height of 719 drops to 3x.
TEST(FittingScale, LargestWholeScaleThatFitsWithATitleBar) {
    const struct {
        int requested, width, height, expect;
    } cases[] = {
        {8, 1280, 770, 4},   // a 1280x800 laptop with a panel: 5x is too tall
        {3, 1280, 770, 3},   // fits as asked
        {8, 3840, 2120, 8},  // 1920x1376 fits on a 4K screen
        {4, 960, 720, 4},    // exactly: 688 + the title bar
        {4, 960, 719, 3},    // one row short
        {4, 959, 900, 3},    // one column short
        {2, 100, 100, 1},    // nothing fits: still 1x
        {8, 1024, 768, 4},   // SDL's dummy display
    };
    for (const auto& c : cases)
        EXPECT_EQ(cartplay::fittingScale(c.requested, kViewWidth, kViewHeight, c.width, c.height), c.expect)
            << c.requested << "x on " << c.width << "x" << c.height;
}

TEST_F(PlayerTest, StartScaleIsCappedToTheDisplayAndTheWindowHasAMinimumSize) {
    SDL_Rect usable{};
    ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0) << SDL_GetError();
    // Must be set before open, which creates the window at the capped size.
    options.scale = cartplay::kMaxScale;
    open(1);
    const int expect =
        cartplay::fittingScale(cartplay::kMaxScale, kViewWidth, kViewHeight, usable.w, usable.h);
    // If the largest scale fitted the display, nothing would be capped and the size checks below
    // would prove nothing.
    ASSERT_LT(expect, cartplay::kMaxScale) << "the dummy display is larger than expected";
    int width = 0, height = 0;
    SDL_GetWindowSize(player->window(), &width, &height);
    EXPECT_EQ(width, kViewWidth * expect);
    EXPECT_EQ(height, kViewHeight * expect);

    // SDL holds a requested size to the window's minimum, so asking for 100x100 should give
    // 240x172.
    SDL_SetWindowSize(player->window(), 100, 100);
    SDL_GetWindowSize(player->window(), &width, &height);
    EXPECT_EQ(width, kViewWidth) << "smaller than the picture at 1x and the strip";
    EXPECT_EQ(height, kViewHeight);
}

// ---------------------------------------------------------------- remapped keys

TEST(KeyMap, SettingsReplaceAButtonsKeysAndTakeKeysFromOthers) {
    cartplay::KeyMap keys;
    std::string error;
    // The text mixes what the parser must accept: a comment, a blank line, indentation, a carriage
    // return, a key name with a space in it, a lower-case button and an equals sign without
    // spaces.
    ASSERT_TRUE(
        keys.apply("# mine\n\n  A = Space \r\nSTART = Return, Keypad Enter, S\nb=x\n", "k.ini", error))
        << error;
    EXPECT_EQ(keys.button(SDLK_SPACE), base::KEY_A);
    EXPECT_EQ(keys.button(SDLK_x), base::KEY_B) << "X leaves A for B";
    // Naming a button replaces its whole list of keys instead of adding to it.
    EXPECT_EQ(keys.button(SDLK_z), 0) << "B's default is gone";
    EXPECT_EQ(keys.button(SDLK_s), base::KEY_START) << "S leaves R";
    EXPECT_TRUE(keys.keysOf(base::KEY_R).empty());
    // The keys come back in the order the file gives them.
    EXPECT_EQ(keys.keysOf(base::KEY_START), (std::vector<SDL_Keycode>{SDLK_RETURN, SDLK_KP_ENTER, SDLK_s}));
    EXPECT_EQ(keys.button(SDLK_UP), base::KEY_UP) << "buttons not named keep their defaults";
    // The keyboard's A and the button A are separate names: setting the button leaves the key
    // pressing L.
    EXPECT_EQ(keys.button(SDLK_a), base::KEY_L);
}

// Blank and comment lines count towards the number reported. A key may be taken from another
// button's defaults, but not from a button the same file has already set.
TEST(KeyMap, ABadLineIsRefusedWithItsNumberAndNothingChanges) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"A Space", "k.ini:1: want BUTTON = KEY[, KEY...]"},
        {"# a comment\nQ = Space",
         "k.ini:2: 'Q' is no button (want A B SELECT START RIGHT LEFT UP DOWN R L)"},
        {"A = Nosuchkey", "k.ini:1: 'Nosuchkey' is no key name SDL knows"},
        {"A = ", "k.ini:1: a key name is missing"},
        {"A = X,, Z", "k.ini:1: a key name is missing"},
        {"A = X, X", "k.ini:1: 'X' given twice"},
        {"A = F1", "k.ini:1: 'F1' is one of the player's own keys"},
        {"\n\nSELECT = Tab", "k.ini:3: 'Tab' is one of the player's own keys"},
        {"A = N", "k.ini:1: 'N' is one of the player's own keys"},
        {"A = Space\nB = Space", "k.ini:2: 'Space' already presses another button"},
        {"A = Space\n# again\na = X", "k.ini:3: a given on an earlier line too"},
    };
    for (const auto& c : cases) {
        // A new map for each case, so each starts from the defaults. Where the first line is good
        // and a later one bad, Space must still press nothing: no line takes effect unless the
        // whole text is accepted.
        cartplay::KeyMap keys;
        std::string error;
        EXPECT_FALSE(keys.apply(c.text, "k.ini", error)) << c.text;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(keys.button(SDLK_x), base::KEY_A) << "changed by a refused file: " << c.text;
        EXPECT_EQ(keys.button(SDLK_SPACE), 0) << c.text;
    }
}

TEST_F(PlayerTest, SettingsFileRemapsAKeyAndTheHelpShowsIt) {
    const auto file = dir / "keys.ini";
    std::ofstream(file) << "A = Space\nSELECT = Right Shift\n";
    cartplay::KeyMap keys;
    std::string error;
    ASSERT_EQ(cartplay::loadKeyMap(file.string(), keys, error), 0) << error;
    // The player is made here so that the loaded map can be passed to its open.
    player = std::make_unique<cartplay::Player>();
    ASSERT_TRUE(player->open(options, error, keys)) << error;
    run(30);

    key(SDLK_SPACE, true);  // A: the motor runs
    run();
    EXPECT_EQ(player->heldKeys(), base::KEY_A);
    key(SDLK_SPACE, false);
    run(2);
    // The rumble log shows the button got as far as the program, where heldKeys only shows what
    // the front end holds.
    EXPECT_FALSE(player->emulator().rumbleLog().empty());
    key(SDLK_x, true);
    run();
    EXPECT_EQ(player->heldKeys(), 0) << "X is no longer A";
    key(SDLK_x, false);

    const auto lines = player->helpLines();
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    EXPECT_NE(all.find("A Space"), std::string::npos) << all;
    EXPECT_NE(all.find("Select Right Shift"), std::string::npos) << all;
    // The old key must be gone from the help as well, not merely joined by the new one.
    EXPECT_EQ(all.find("A X"), std::string::npos) << all;
    // Remapping can lengthen a line, as Right Shift does, and the help must still keep within its
    // limits on width and number of lines.
    for (const std::string& line : lines) EXPECT_LE(line.size(), std::size_t(cartplay::kLineChars)) << line;
    EXPECT_LE(lines.size(), std::size_t(cartplay::kMaxHelpLines));
}

}  // namespace
