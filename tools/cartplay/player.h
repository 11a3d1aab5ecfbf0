// SPDX-License-Identifier: MIT
// The player: the emulated cartridge in an SDL window. Keys and game controllers drive the
// keypad, the light sensor is set live, the rumble motor shows in the strip (and shakes the
// picture, and rumbles the controllers that can), and the save flash is kept in its file.
//
// SDL's video and game-controller parts must be initialised (openDisplay) before open(); one emulated frame
// is one call of frame(), and the caller paces them (FramePacer).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_gamecontroller.h>
#include <SDL2/SDL_render.h>
#include <SDL2/SDL_video.h>

#include "cartplay/hud.h"
#include "cartplay/options.h"
#include "cartplay/storage.h"
#include "emu/emulator.h"

namespace cartplay {

inline constexpr int kHelpFrames = 300;     // the key help at start: about five seconds
inline constexpr int kSaveLampFrames = 30;  // the save lamp after a write: half a second
inline constexpr int kLightFineStep = 1;
inline constexpr int kLightCoarseStep = 16;
inline constexpr std::uint32_t kControllerRumbleMs = 50;  // renewed every frame the motor runs

class Player {
public:
    Player() : saveFile_("") {}
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Loads the image with the save file's contents and opens the window; false with the
    // reason on failure.
    bool open(const Options& options, std::string& error);

    void handleEvent(const SDL_Event& event);
    void handlePendingEvents();  // every event in SDL's queue
    // Keys held by a script (--hold), ORed with the keyboard's and the controllers'.
    void setScriptKeys(std::uint16_t keys) { scriptKeys_ = keys; }
    // Runs one emulated frame, keeps the save file, draws and shows the window.
    void frame();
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

private:
    bool openWindow(const Options& options, std::string& error);
    void onKey(const SDL_KeyboardEvent& key);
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
    SaveFile saveFile_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    Canvas canvas_{kViewWidth, kViewHeight};
    std::map<SDL_JoystickID, SDL_GameController*> controllers_;

    std::uint16_t keyboardKeys_ = 0;
    std::uint16_t scriptKeys_ = 0;
    std::uint8_t light_ = kDefaultLight;
    bool sensorFitted_ = true;
    bool motorThisFrame_ = false;
    bool controllerRumbling_ = false;
    int helpFramesLeft_ = kHelpFrames;
    int saveLampFramesLeft_ = 0;
    bool saveFailed_ = false;
    std::string saveError_;
    std::uint64_t frames_ = 0;
    bool quit_ = false;
};

}  // namespace cartplay
