// SPDX-License-Identifier: MIT
// The player's window, the live light sensor, the rumble lamp, the save file and the flash
// faults, driven as a person drives them: with keys, the wheel, and the window closed at will.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "player_fixture.h"

namespace {

using cartplay::kScreenHeight;
using cartplay::kScreenWidth;
using cartplay::kViewHeight;
using cartplay::kViewWidth;

// ---------------------------------------------------------------- the picture

struct WindowCase {
    // Goes into options.scale before the player opens. When resizeWidth is 0, it also fixes the
    // window size the test expects.
    int scale;
    int resizeWidth, resizeHeight;  // 0: the size the player chose
    // The scale the picture must be drawn at once any resize is done. It can differ from `scale`:
    // the 600 by 400 case opens at 3 and must drop to 2, so the window's size decides, not the
    // option.
    int expectScale;
};

// Joins the fixture that opens the player with gtest's parameter source, so each WindowCase runs
// as a test with its own temporary directory and player.
class PlayerWindow : public PlayerTest, public ::testing::WithParamInterface<WindowCase> {};

// Reads back the window's own pixels and compares them one by one with the emulator's frame, after
// working out where the view sits from the picture itself.
TEST_P(PlayerWindow, ShowsTheEmulatorsFrameAtAnIntegerScale) {
    const WindowCase c = GetParam();
    options.scale = c.scale;
    open(40);
    press(SDLK_F1);  // the help would cover the lower rows
    // The resize comes before the two frames below, so the pixels read back were drawn at the new
    // size.
    if (c.resizeWidth) SDL_SetWindowSize(player->window(), c.resizeWidth, c.resizeHeight);
    run(2);
    // F1 toggles the help, so the press above hides it only if it is still up after 40 frames. Had
    // it already timed out, the press would have brought it back, and this stops the test with a
    // clear cause.
    ASSERT_FALSE(player->helpShown());
    const Window w = window();
    ASSERT_EQ(w.width, c.resizeWidth ? c.resizeWidth : kViewWidth * c.scale);
    ASSERT_EQ(w.height, c.resizeHeight ? c.resizeHeight : kViewHeight * c.scale);

    // The view's top-left corner: the first pixel that is not the black around it. Centred, to
    // within one scaled pixel.
    SDL_Point origin{-1, -1};
    // Scans row by row, so i % width is the column and i / width the row. The picture's top-left
    // pixel must not be black, or the origin is found too far along. An entirely black window
    // leaves it at -1.
    for (int i = 0; i < w.width * w.height && origin.x < 0; ++i)
        if (w.pixels[i] & 0xFFFFFF) origin = {i % w.width, i / w.width};
    const int s = c.expectScale;
    // The slack grows with the scale: 2 window pixels at 3x, 1 at 2x and none at 1x, where the
    // view has to be centred exactly.
    EXPECT_LE(std::abs(origin.x - (w.width - kViewWidth * s) / 2), s - 1) << origin.x;
    EXPECT_LE(std::abs(origin.y - (w.height - kViewHeight * s) / 2), s - 1) << origin.y;

    // Taken after the window was read with no frame run in between, so both show the same moment.
    const auto frame = player->emulator().pixels();
    int mismatches = 0;
    for (int y = 0; y < kScreenHeight * s; ++y)
        for (int x = 0; x < kScreenWidth * s; ++x) {
            // Integer division maps each s by s block of window pixels to one emulator pixel: at
            // 3x, window columns 0 to 2 all read column 0, and 3 to 5 read column 1. The mask
            // drops the alpha byte, as Window::at does.
            const std::uint32_t want = frame[std::size_t(y / s) * kScreenWidth + x / s] & 0xFFFFFF;
            // Mismatches are counted instead of checked one at a time, so a wrong picture gives a
            // single failure with a total, not thousands of messages.
            mismatches += w.at(origin.x + x, origin.y + y) != want;
        }
    EXPECT_EQ(mismatches, 0) << "window pixels that are not the emulator's frame scaled " << s << "x";
    // The strip sits right below the picture, and it ends the view.
    EXPECT_EQ(viewPixel(w, 0, kScreenHeight, s, origin), cartplay::kStripColour);
    // When the view reaches the window's bottom edge there is no row beneath it, and reading one
    // would run past the end of the pixel vector.
    if (origin.y + kViewHeight * s < w.height) {
        EXPECT_EQ(w.at(w.width / 2, origin.y + kViewHeight * s), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, PlayerWindow,
                         ::testing::Values(WindowCase{3, 0, 0, 3}, WindowCase{1, 0, 0, 1},
                                           WindowCase{2, 0, 0, 2},
                                           // wider than 4x and taller than 3x: 3x, centred
                                           WindowCase{3, 1000, 600, 3},
                                           // made smaller by hand: 2x
                                           WindowCase{3, 600, 400, 2}));

TEST_F(PlayerTest, KeyHelpShowsAtStartGoesByItselfAndF1BringsItBack) {
    // One frame is enough to draw the help, and it counts as the first of the help's frames in the
    // sums below.
    open(1);
    // Compares the help's box in the window with the same area of the bare emulator frame. It
    // reads at the default scale from the top-left corner, so the window must keep its default
    // size.
    auto helpCovers = [&] {
        const Window w = window();
        const auto frame = player->emulator().pixels();
        const cartplay::Box box = cartplay::kHelpBox;
        int differing = 0;
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x)
                differing += viewPixel(w, x, y) != (frame[std::size_t(y) * kScreenWidth + x] & 0xFFFFFF);
        // Every pixel has to differ, so a single one left as it was makes this false. Darkening
        // cannot change a black pixel, so the check relies on the picture having none showing
        // through the box.
        return differing == box.width * box.height;  // darkened everywhere, text or not
    };
    EXPECT_TRUE(helpCovers());
    // With the frame from open(1) this makes kHelpFrames - 1 frames, the last count at which the
    // help must still be up. The two after it make kHelpFrames + 1, when it must be gone.
    run(cartplay::kHelpFrames - 2);
    EXPECT_TRUE(helpCovers()) << "gone before its time";
    run(2);
    EXPECT_FALSE(helpCovers()) << "still there after " << cartplay::kHelpFrames << " frames";
    press(SDLK_F1);
    run();
    EXPECT_TRUE(helpCovers());
    press(SDLK_F1);
    run();
    EXPECT_FALSE(helpCovers());
}

// ---------------------------------------------------------------- light sensor

struct LightCase {
    // Becomes the end of the gtest name, so it must be unique in the list and hold only letters,
    // digits and underscores.
    const char* name;
    // The level handed to the player's options. nullopt opens it with the sensor already out.
    std::optional<std::uint8_t> start;
    // Queued in this order and all handled in the pass before the first of the two frames, so a
    // later event acts on the result of an earlier one.
    std::vector<SDL_Event> events;
    std::optional<std::uint8_t> expect;  // nullopt: the sensor is out
};

// Builds a key-down without queueing it, so it can sit in the case table, which is filled before
// SDL is opened. The scancode stays 0 and no key-up follows, unlike the fixture's press().
SDL_Event keyEvent(SDL_Keycode code, Uint16 mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = code;
    event.key.keysym.mod = mod;
    return event;
}

// Positive notches turn the wheel away from the user. A flipped wheel reports its values reversed,
// so wheel(1, true) is expected to lower the light by one, from 0x80 to 0x7F.
SDL_Event wheel(int notches, bool flipped = false) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.y = notches;
    event.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    return event;
}

class PlayerLight : public PlayerTest, public ::testing::WithParamInterface<LightCase> {};

// Checks one level in three places: the player's own value, the text the emulated program prints,
// and the bar drawn in the strip.
TEST_P(PlayerLight, ChangeShowsOnRow7AndInTheStripWithinTwoFrames) {
    const LightCase& c = GetParam();
    options.light = c.start;
    open(20);
    for (const SDL_Event& event : c.events) push(event);
    run(2);
    EXPECT_EQ(player->light(), c.expect);
    char text[40];
    // The program prints the level in hex without leading zeros, so 0x81 gives "Solar sensor = 81"
    // and 0x00 gives "Solar sensor = 0".
    std::snprintf(text, sizeof text, "Solar sensor = %X",
                  c.expect.value_or(0x2E));  // 2E: the image's first byte
    // Compares no further than the expected text, so whatever fills the rest of the row does not
    // matter.
    EXPECT_EQ(row(7).substr(0, std::strlen(text)), text);

    // The bar: its filled width in the window's pixels, along its middle row.
    const Window w = window();
    const cartplay::Box bar = cartplay::kLightBar;
    // Counts view pixels, not window pixels, by sampling the centre of each one. The result is
    // therefore in the same unit as lightBarFill at whatever scale the window has.
    int filled = 0;
    for (int x = bar.x; x < bar.x + bar.width; ++x)
        filled += viewPixel(w, x, bar.y + bar.height / 2) == cartplay::kBarColour;
    EXPECT_EQ(filled, c.expect ? cartplay::lightBarFill(*c.expect) : 0);
}

// The plus and minus keys and each wheel notch move the level by 1, Page Up and Page Down by 0x10.
// Sums stop at the ends: 0xFA + 0x10 would be 0x10A and becomes 0xFF, and 0x05 - 0x10 becomes 0. N
// takes the sensor out but keeps the level, so a second N returns to 0x80, and a plus instead puts
// it back in at 0x81.
INSTANTIATE_TEST_SUITE_P(
    Controls, PlayerLight,
    ::testing::Values(LightCase{"Plus", 0x80, {keyEvent(SDLK_PLUS)}, 0x81},
                      LightCase{"EqualsKeyUnshifted", 0x80, {keyEvent(SDLK_EQUALS)}, 0x81},
                      LightCase{"KeypadPlus", 0x80, {keyEvent(SDLK_KP_PLUS)}, 0x81},
                      LightCase{"Minus", 0x80, {keyEvent(SDLK_MINUS), keyEvent(SDLK_KP_MINUS)}, 0x7E},
                      LightCase{"PageUp", 0x80, {keyEvent(SDLK_PAGEUP)}, 0x90},
                      LightCase{"PageDown", 0x80, {keyEvent(SDLK_PAGEDOWN)}, 0x70},
                      LightCase{"ClampsAtTheTop", 0xFA, {keyEvent(SDLK_PAGEUP)}, 0xFF},
                      LightCase{"ClampsAtTheBottom", 0x05, {keyEvent(SDLK_PAGEDOWN)}, 0x00},
                      LightCase{"WheelUp", 0x80, {wheel(2)}, 0x82},
                      LightCase{"WheelDown", 0x80, {wheel(-3)}, 0x7D},
                      LightCase{"WheelFlipped", 0x80, {wheel(1, true)}, 0x7F},
                      LightCase{"SensorOut", 0x80, {keyEvent(SDLK_n)}, std::nullopt},
                      LightCase{"SensorBackIn", 0x80, {keyEvent(SDLK_n), keyEvent(SDLK_n)}, 0x80},
                      LightCase{"StepPutsItBackIn", 0x80, {keyEvent(SDLK_n), keyEvent(SDLK_PLUS)}, 0x81},
                      LightCase{"NoSensorFromTheStart", std::nullopt, {}, std::nullopt},
                      LightCase{"DarkestAndBrightest", 0x00, {}, 0x00},
                      LightCase{"Brightest", 0xFF, {}, 0xFF}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- rumble

// Whether the motor ran at any moment within cycles [from, to).
bool motorRan(const std::vector<emu::RumbleEvent>& log, bool onAtStart, std::uint64_t from,
              std::uint64_t to) {
    // The log holds switches on and off, so a motor started in an earlier frame may have no event
    // in this range. Its state at the start has to be passed in.
    bool on = onAtStart;
    for (const emu::RumbleEvent& e : log)
        if (e.cycle >= from && e.cycle < to && e.on) on = true;
    return on;
}

// Records for each frame whether the motor ran and whether the lamp was lit, then compares the two
// lists whole, so a lamp that is one frame late or early fails.
TEST_F(PlayerTest, RumbleLampIsLitForEveryFrameTheMotorRunsAndOffAfter) {
    open(20);
    key(SDLK_x, true);  // A
    std::vector<bool> ran, lit;
    for (int frame = 0; frame < 16; ++frame) {
        if (frame == 1) key(SDLK_x, false);
        // The cycle count and motor state must be read before the frame runs, since they mark
        // where its stretch of the rumble log begins.
        const std::uint64_t from = player->emulator().cycles();
        const bool onAtStart = player->emulator().rumbleOn();
        run();
        ran.push_back(motorRan(player->emulator().rumbleLog(), onAtStart, from, player->emulator().cycles()));
        const Window w = window();
        lit.push_back(viewPixel(w, cartplay::kRumbleLamp.x + 1, cartplay::kRumbleLamp.y + 1) ==
                      cartplay::kRumbleOnColour);
    }
    EXPECT_EQ(lit, ran);
    // One pulse of about 110 ms: lit over 7 or 8 frames in a row, then off.
    const auto first = std::find(lit.begin(), lit.end(), true);
    // If the lamp never lit, both iterators are at the end, their distance is 0 and the check for
    // at least 7 frames fails.
    const auto afterLast = std::find(first, lit.end(), false);
    // 110 ms is about 6.6 frames of 16.74 ms. A pulse starting early in a frame touches 7 frames,
    // and one starting late in a frame touches 8.
    EXPECT_GE(afterLast - first, 7);
    EXPECT_LE(afterLast - first, 8);
    EXPECT_EQ(std::count(afterLast, lit.end(), true), 0) << "lit again after the pulse";
    EXPECT_FALSE(player->motorShown());
    // One event for the motor going on and one for it going off.
    ASSERT_EQ(player->emulator().rumbleLog().size(), 2u) << "exactly one pulse";
}

TEST_F(PlayerTest, PictureShakesWhileTheMotorRuns) {
    open(20);
    // The reference picture, taken before the motor has run. The last check needs the whole window
    // to return to it, strip included.
    const auto still = window();
    tap(SDLK_x);
    // Three frames after the press the motor is still running, as its pulse lasts at least 7.
    run(2);
    ASSERT_TRUE(player->motorShown());
    const auto frame = player->emulator().pixels();
    const Window w = window();
    // Each shown pixel is compared with the emulator's pixel in the same column and with both
    // neighbours, as the picture may move either way. The outermost columns are left out because
    // they lack a neighbour on one side.
    int shifted = 0, same = 0;
    for (int x = 1; x < kScreenWidth - 1; ++x) {
        const std::uint32_t shown = viewPixel(w, x, 4);
        same += shown == (frame[4 * kScreenWidth + x] & 0xFFFFFF);
        shifted += shown == (frame[4 * kScreenWidth + x - 1] & 0xFFFFFF) ||
                   shown == (frame[4 * kScreenWidth + x + 1] & 0xFFFFFF);
    }
    EXPECT_EQ(shifted, kScreenWidth - 2);
    // Needs a row with some detail in it: in a row of one colour, a shifted picture would look the
    // same as an unshifted one.
    EXPECT_LT(same, kScreenWidth - 2) << "the title row is drawn where it always is";
    // Fifteen frames after the press, well past the 8 that the pulse can cover.
    run(12);
    EXPECT_EQ(window().pixels, still.pixels) << "back in place when the motor stops";
}

// ---------------------------------------------------------------- save flash

TEST_F(PlayerTest, UpWritesTheSaveFileWhileThePlayerRunsAndPowerCyclesKeepIt) {
    // Kept as a path of its own for the file checks, while options.save goes on naming the same
    // file for the second player.
    const std::filesystem::path save = options.save;
    open(30);
    EXPECT_FALSE(std::filesystem::exists(save)) << "written before the program changed the chip";

    tap(SDLK_UP);
    // The program needs some frames to see the key and program the chip, so this polls and stops
    // as soon as the file appears.
    for (int i = 0; i < 10 && !std::filesystem::exists(save); ++i) run();
    ASSERT_TRUE(std::filesystem::exists(save)) << "no save file 10 frames after Up";
    const auto written = fileBytes(save);
    ASSERT_EQ(written.size(), cartplay::kFlashSize);
    // Up programs one byte at the start of the chip. The rest must still read 0xFF, the value of
    // erased flash.
    EXPECT_EQ(written[0], 0x19);
    EXPECT_TRUE(std::all_of(written.begin() + 1, written.end(), [](std::uint8_t b) { return b == 0xFF; }));
    const Window w = window();
    EXPECT_EQ(viewPixel(w, cartplay::kSaveLamp.x + 1, cartplay::kSaveLamp.y + 1), cartplay::kSaveOnColour);
    // Compared after both power cycles, to show that restarting the program does not by itself
    // rewrite the file.
    const auto modified = std::filesystem::last_write_time(save);

    // Power cycles: F5 and Ctrl+R. The title comes back, the chip and its file keep the byte.
    for (auto [code, mod] : {std::pair{SDLK_F5, KMOD_NONE}, std::pair{SDLK_r, KMOD_LCTRL}}) {
        // These frames matter on the second round. The counter restarts with a power cycle and
        // stands at about 30 after the first one, so five more bring it to about 35, and the 30
        // after the next cycle come out lower. Without them the two counts would be about equal.
        run(5);
        const std::uint32_t framesBefore = player->emulator().frames();
        press(code, mod);
        run(30);
        EXPECT_LT(player->emulator().frames(), framesBefore) << "no power cycle";
        EXPECT_EQ(row(10).substr(0, 3), "19 ");
    }
    press(SDLK_r);  // R alone is no power cycle
    const std::uint32_t framesBefore = player->emulator().frames();
    run();
    EXPECT_GT(player->emulator().frames(), framesBefore);
    EXPECT_EQ(std::filesystem::last_write_time(save), modified) << "rewritten with nothing changed";
    EXPECT_EQ(fileBytes(save), written);

    // A new player starts from the file; Select erases the byte there too.
    player.reset();
    // options.save still names the file written above, so the byte shown on row 10 can only have
    // come from it.
    open(30);
    EXPECT_EQ(row(10).substr(0, 3), "19 ");
    tap(SDLK_BACKSPACE);
    // Reads the file afresh after every frame until the first byte is back to 0xFF, for at most 60
    // frames.
    for (int i = 0; i < 60 && fileBytes(save)[0] != 0xFF; ++i) run();
    EXPECT_EQ(fileBytes(save)[0], 0xFF);
}

TEST_F(PlayerTest, SaveFileThatCannotBeWrittenLightsTheLampRedAndPlayGoesOn) {
    options.save = (dir / "gone" / "game.sav").string();  // its directory is missing
    open(20);
    tap(SDLK_UP);
    // The emulated chip takes the byte even though the file cannot be written, which is why row 10
    // shows it below.
    run(10);
    EXPECT_TRUE(player->saveFailed());
    EXPECT_NE(player->saveError().find("game.sav"), std::string::npos) << player->saveError();
    EXPECT_EQ(viewPixel(window(), cartplay::kSaveLamp.x + 1, cartplay::kSaveLamp.y + 1),
              cartplay::kSaveFailedColour);
    EXPECT_EQ(row(10).substr(0, 3), "19 ") << "the program goes on";
    std::filesystem::create_directories(dir / "gone");
    // No key is pressed again here: the player still holds the unsaved change and writes it as
    // soon as the directory exists.
    run();
    EXPECT_FALSE(player->saveFailed()) << "the next frame tries again";
    EXPECT_EQ(fileBytes(options.save).at(0), 0x19);
}

// The save file swapped for a FIFO while the player runs (nothing reading it): opening it to
// write would block the window for good. The write is refused like a failed one, the lamp goes
// red, play goes on, and once it is a file again the next frame writes it. A SIGALRM ends a
// player that blocks.
TEST_F(PlayerTest, SaveFileReplacedByAFifoIsNotOpenedAndPlayGoesOn) {
    open(20);
    // Nothing has changed the chip yet, so there may be no file. remove() then just returns false,
    // and the path is free for mkfifo either way.
    std::filesystem::remove(options.save);
    ASSERT_EQ(mkfifo(options.save.c_str(), 0600), 0);
    // The default action of SIGALRM ends the process. Setting it explicitly makes the 20-second
    // limit work even if a handler was installed or the signal ignored.
    const auto previous = std::signal(SIGALRM, SIG_DFL);
    alarm(20);
    tap(SDLK_UP);
    run(10);
    // Cancelled before the previous handler goes back, so a late alarm cannot reach that handler
    // or end a later test.
    alarm(0);
    std::signal(SIGALRM, previous);
    EXPECT_TRUE(player->saveFailed());
    EXPECT_NE(player->saveError().find(options.save + ": not a regular file"), std::string::npos)
        << player->saveError();
    EXPECT_EQ(viewPixel(window(), cartplay::kSaveLamp.x + 1, cartplay::kSaveLamp.y + 1),
              cartplay::kSaveFailedColour);
    EXPECT_EQ(row(10).substr(0, 3), "19 ") << "the program goes on";
    EXPECT_TRUE(std::filesystem::is_fifo(options.save)) << "the FIFO is not replaced either";
    std::filesystem::remove(options.save);
    run();
    EXPECT_FALSE(player->saveFailed());
    EXPECT_EQ(fileBytes(options.save).at(0), 0x19);
}

struct FaultCase {
    // Used three ways: as the value of --flash-fault, as text to look for in the window title and,
    // with its dashes replaced, in the test's name.
    const char* name;
    // The start of the text the emulated program must show on row 9 once it gives up on the chip.
    const char* expectRow9;
};

class PlayerFlashFault : public PlayerTest, public ::testing::WithParamInterface<FaultCase> {};

// Picked on the command line; the program's timeout path shows, and the file is never written.
TEST_P(PlayerFlashFault, ReachesTheProgramAndLeavesTheFileAlone) {
    std::string error;
    // argv points into these strings, so they must stay alive and unchanged until parsing is done.
    std::string image = imagePath(), save = options.save;
    const char* argv[] = {"cartplay", "--flash-fault", GetParam().name,
                          "--save",   save.c_str(),    image.c_str()};
    // The count must match the array: the program's name, two options with a value each, and the
    // image make 6.
    const auto parsed = cartplay::parseOptions(6, const_cast<char**>(argv), error);
    ASSERT_TRUE(parsed) << error;
    // Replaces everything SetUp put into options. The image and save paths were passed through
    // argv, so the test still uses its own temporary directory.
    options = *parsed;
    open(30);
    tap(SDLK_UP);
    for (int i = 0; i < 60 && row(9).find(GetParam().expectRow9) == std::string::npos; ++i) run();
    EXPECT_EQ(row(9).substr(0, std::strlen(GetParam().expectRow9)), GetParam().expectRow9);
    // A few frames more after the message, so that a write following the timeout would also be
    // caught.
    run(5);
    EXPECT_FALSE(std::filesystem::exists(save));
    EXPECT_NE(std::string(SDL_GetWindowTitle(player->window())).find(GetParam().name), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Faults, PlayerFlashFault,
                         ::testing::Values(FaultCase{"no-chip", "Flash write timed out"},
                                           FaultCase{"never-finishes", "Flash write timed out"},
                                           FaultCase{"ignores-program", "Flash write timed out"}),
                         [](const auto& info) {
                             // gtest does not allow dashes in test names, so "no-chip" becomes
                             // "no_chip".
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// ---------------------------------------------------------------- game controllers

struct VirtualPad {
    // Static because the callback is a plain function that receives no pad. The values outlive
    // each VirtualPad, so a test must clear what it counts.
    static inline int rumbleCalls = 0;
    static inline Uint16 lastLow = 0, lastHigh = 0;
    static int rumble(void*, Uint16 low, Uint16 high) {
        ++rumbleCalls;
        lastLow = low;
        lastHigh = high;
        // 0 tells SDL that the rumble worked.
        return 0;
    }

    VirtualPad() {
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "test pad";
        desc.Rumble = &rumble;
        // Gives a device index, or a negative value on failure. A constructor cannot use gtest's
        // ASSERT macros, so the test checks index and joystick afterwards.
        index = SDL_JoystickAttachVirtualEx(&desc);
        // The pad opens its own handle because SDL sets virtual buttons and axes through an
        // SDL_Joystick, not through a device index.
        if (index >= 0) joystick = SDL_JoystickOpen(index);
    }
    ~VirtualPad() {
        // The handle is closed before its device is detached, and each step is skipped if the
        // constructor did not get that far.
        if (joystick) SDL_JoystickClose(joystick);
        if (index >= 0) SDL_JoystickDetachVirtual(index);
    }
    void button(SDL_GameControllerButton b, bool down) const {
        // Sets the state of the virtual device without queueing an event. SDL picks it up at its
        // next joystick update, so a frame must run before the player can react.
        SDL_JoystickSetVirtualButton(joystick, b, down);
    }
    void axis(SDL_GameControllerAxis a, Sint16 value) const {
        SDL_JoystickSetVirtualAxis(joystick, a, value);
    }

    int index = -1;
    SDL_Joystick* joystick = nullptr;
};

TEST_F(PlayerTest, ControllerPluggedInWhilePlayingDrivesKeysAndRumblesWithTheMotor) {
    open(20);
    // Attached after the player has opened, so it has to be found through SDL's device-added event
    // and not by a scan at start.
    auto pad = std::make_unique<VirtualPad>();
    ASSERT_GE(pad->index, 0) << SDL_GetError();
    ASSERT_NE(pad->joystick, nullptr) << SDL_GetError();
    run(2);  // the hot-plug event

    // Drops calls made while the pad was being connected, so the count below comes from the motor.
    VirtualPad::rumbleCalls = 0;
    pad->button(SDL_CONTROLLER_BUTTON_A, true);
    run();
    pad->button(SDL_CONTROLLER_BUTTON_A, false);
    run(2);
    EXPECT_TRUE(player->emulator().rumbleOn());
    EXPECT_GT(VirtualPad::rumbleCalls, 0) << "no rumble while the motor runs";
    EXPECT_GT(VirtualPad::lastLow, 0);
    EXPECT_GT(VirtualPad::lastHigh, 0);
    // With the three frames since the press this makes 13, more than the 8 a pulse can cover.
    run(10);
    ASSERT_FALSE(player->emulator().rumbleOn());
    EXPECT_EQ(VirtualPad::lastLow, 0) << "still rumbling after the motor stopped";
    EXPECT_EQ(VirtualPad::lastHigh, 0);

    // The stick pushed up is Up: the byte reaches the chip.
    pad->axis(SDL_CONTROLLER_AXIS_LEFTY, -32000);
    run();
    // An exact match, so it also shows that the A button released earlier is no longer held.
    EXPECT_EQ(player->heldKeys(), base::KEY_UP);
    pad->axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    run(10);
    EXPECT_EQ(row(10).substr(0, 3), "19 ");

    // Unplugged with Start held: its keys go with it.
    pad->button(SDL_CONTROLLER_BUTTON_START, true);
    run();
    EXPECT_EQ(player->heldKeys(), base::KEY_START);
    // Destroys the pad with the button still down. No release is ever sent, so the player must
    // drop the key because the device is gone.
    pad.reset();
    run(2);
    EXPECT_EQ(player->heldKeys(), 0);
}

TEST_F(PlayerTest, KeyboardKeysAreMgbasDefaults) {
    open(5);
    const std::pair<SDL_Keycode, std::uint16_t> keys[] = {
        {SDLK_x, base::KEY_A},          {SDLK_z, base::KEY_B},         {SDLK_BACKSPACE, base::KEY_SELECT},
        {SDLK_RETURN, base::KEY_START}, {SDLK_RIGHT, base::KEY_RIGHT}, {SDLK_LEFT, base::KEY_LEFT},
        {SDLK_UP, base::KEY_UP},        {SDLK_DOWN, base::KEY_DOWN},   {SDLK_s, base::KEY_R},
        {SDLK_a, base::KEY_L},
    };
    // The keys go down one after another and none is released, so the expected mask grows by one
    // bit a round. An exact match catches a wrong or extra bit, a key lost when another goes down,
    // and Left and Right cancelling each other.
    std::uint16_t all = 0;
    for (auto [code, bit] : keys) {
        key(code, true);
        run();
        all |= bit;
        EXPECT_EQ(player->heldKeys(), all) << SDL_GetKeyName(code);
        // Checked apart from heldKeys(), as this is the mask that actually reached the emulator.
        EXPECT_EQ(player->emulator().keys(), all) << "the emulator's keys, " << SDL_GetKeyName(code);
    }
    // All the releases are queued together and handled in one pass.
    for (auto [code, bit] : keys) key(code, false);
    run();
    EXPECT_EQ(player->heldKeys(), 0);
}

TEST_F(PlayerTest, EscapeAndClosingTheWindowQuit) {
    open(2);
    EXPECT_FALSE(player->quitRequested());
    press(SDLK_ESCAPE);
    run();
    EXPECT_TRUE(player->quitRequested());
    // Replaces the player with a new one whose quit flag is clear, so the second check cannot pass
    // because of Escape.
    open(2);
    SDL_Event quit{};
    // SDL queues this event when the last window is closed, so pushing it stands for the click on
    // the close button.
    quit.type = SDL_QUIT;
    push(quit);
    run();
    EXPECT_TRUE(player->quitRequested());
}

}  // namespace
