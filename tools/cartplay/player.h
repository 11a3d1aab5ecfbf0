// SPDX-License-Identifier: MIT
// The player: the emulated cartridge in an SDL window. Keys and game controllers drive the
// keypad, the light sensor is set live, the rumble motor shows in the strip (and shakes the
// picture, and rumbles the controllers that can), and the save flash is kept in its file.
//
// SDL's video and game-controller parts must be initialised (openDisplay) before open(); one
// pass of the caller's loop is one call of frame(), which the caller paces (FramePacer). A
// pass runs one emulated frame, none while paused, or while fast-forwarding as many as fit.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_gamecontroller.h>
#include <SDL2/SDL_render.h>
#include <SDL2/SDL_video.h>

#include "cartplay/hud.h"
#include "cartplay/keymap.h"
#include "cartplay/options.h"
#include "cartplay/storage.h"
#include "emu/emulator.h"
#include "emu/gdb_server.h"

namespace cartplay {

inline constexpr int kHelpFrames = 300;     // the key help at start: about five seconds
inline constexpr int kSaveLampFrames = 30;  // the save lamp after a write: half a second
inline constexpr int kLightFineStep = 1;
inline constexpr int kLightCoarseStep = 16;
inline constexpr std::uint32_t kControllerRumbleMs = 50;  // renewed every frame the motor runs
inline constexpr int kMessageFrames = 180;                // a message above the strip: three seconds

class Player {
public:
    Player() : saveFile_("") {}
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    using Clock = std::chrono::steady_clock;

    // Loads the image with the save file's contents and opens the window; false with the
    // reason on failure. With --gdb the debugger's port is open once this returns.
    bool open(const Options& options, std::string& error, KeyMap keys = {});

    void handleEvent(const SDL_Event& event);
    void handlePendingEvents();  // every event in SDL's queue
    // Keys held by a script (--hold), ORed with the keyboard's and the controllers'.
    void setScriptKeys(std::uint16_t keys) { scriptKeys_ = keys; }
    // One pass: emulated frames (one; none while paused, unless a frame advance was asked
    // for; while fast-forwarding, frames until `until`), the save file kept, the window drawn.
    // Returns the frames emulated.
    int frame(Clock::time_point until = {});
    bool quitRequested() const { return quit_; }

    // The window's pixels as the last frame drew them (0xAABBGGRR), read back from the renderer.
    std::vector<std::uint32_t> windowPixels(int& width, int& height);

    // ---- state, for the strip and the tests
    emu::Emulator& emulator() { return gba_; }
    std::optional<std::uint8_t> light() const { return sensorFitted_ ? std::optional(light_) : std::nullopt; }
    bool motorShown() const { return motorThisFrame_; }
    bool helpShown() const { return helpFramesLeft_ > 0; }
    std::uint16_t heldKeys() const;
    bool saveFailed() const { return saveFailed_; }
    const std::string& saveError() const { return saveError_; }
    SDL_Window* window() { return window_; }
    bool paused() const { return paused_; }
    bool fastForward() const { return fastForwardHeld_ || fastForwardOn_; }
    double speed() const { return speed_; }  // emulated time over wall time, while fast-forwarding
    bool fullscreen() const;
    const std::string& message() const { return message_; }
    const std::string& lastScreenshot() const { return lastScreenshot_; }
    std::vector<std::string> helpLines() const;
    std::string status() const;  // the strip's word in place of the light bar, if any
    emu::GdbServer* debugger() { return gdb_.get(); }

private:
    bool openWindow(const Options& options, std::string& error);
    void onKey(const SDL_KeyboardEvent& key);
    bool onCommandKey(const SDL_KeyboardEvent& key);
    void onPlayerKey(const SDL_KeyboardEvent& key);
    void toggleFullscreen();
    void screenshot();
    void say(std::string text);
    void emulateFrame();
    void measureSpeed(int frames);
    void changeLight(int step);
    void toggleSensor();
    void powerCycle();
    void addController(int deviceIndex);
    void removeController(SDL_JoystickID id);
    std::uint16_t controllerKeys() const;
    void driveControllerRumble(bool on);
    void keepSave();
    void draw();
    void render();

    emu::Emulator gba_;
    std::unique_ptr<emu::GdbServer> gdb_;  // after gba_: detaches before the core goes
    KeyMap keys_;
    SaveFile saveFile_;
    std::string screenshotStem_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    Canvas canvas_{kViewWidth, kViewHeight};
    std::map<SDL_JoystickID, SDL_GameController*> controllers_;

    std::uint16_t keyboardKeys_ = 0;
    std::uint16_t scriptKeys_ = 0;
    std::uint8_t light_ = base::kDefaultLight;
    bool sensorFitted_ = true;
    bool motorThisFrame_ = false;
    bool controllerRumbling_ = false;
    int helpFramesLeft_ = kHelpFrames;
    int saveLampFramesLeft_ = 0;
    bool saveFailed_ = false;
    std::string saveError_;
    std::uint64_t frames_ = 0;
    bool quit_ = false;
    bool paused_ = false;
    bool advance_ = false;  // one frame while paused
    bool fastForwardHeld_ = false;
    bool fastForwardOn_ = false;
    double speed_ = 1.0;
    int speedFrames_ = 0;
    Clock::time_point speedSince_{};
    SDL_Point windowedSize_{0, 0};
    std::string message_;
    int messageFramesLeft_ = 0;
    std::string lastScreenshot_;
};

}  // namespace cartplay
