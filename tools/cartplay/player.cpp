// SPDX-License-Identifier: MIT
#include "cartplay/player.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <SDL2/SDL_error.h>
#include <SDL2/SDL_hints.h>

#include "cartplay/display.h"
#include "cartplay/pacer.h"
#include "cartplay/screenshot.h"

namespace cartplay {

namespace {

// Plays one cartridge in an SDL window. open() loads image and save before it makes the window,
// and must succeed before frame() runs, since drawing needs the texture. Events only change state
// between passes: held keys, light, pause, fast-forward. frame() then reads that state, emulates,
// hands the save data to its file after each emulated frame, counts down the timed displays and
// draws. Keyboard, controller and script keys stay separate until heldKeys() ORs them, so
// releasing a key in one source never clears it in another.
constexpr std::pair<SDL_GameControllerButton, std::uint16_t> kButtons[] = {
    {SDL_CONTROLLER_BUTTON_A, base::KEY_A},
    {SDL_CONTROLLER_BUTTON_B, base::KEY_B},
    {SDL_CONTROLLER_BUTTON_BACK, base::KEY_SELECT},
    {SDL_CONTROLLER_BUTTON_START, base::KEY_START},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, base::KEY_RIGHT},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, base::KEY_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, base::KEY_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, base::KEY_DOWN},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, base::KEY_R},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, base::KEY_L},
};

constexpr Sint16 kStickThreshold = 16000;  // of 32767: a deliberate push, not drift
// Three quarters of the full 0xFFFF, sent to both of a controller's motors.
constexpr Uint16 kRumbleStrength = 0xC000;

// Turns the analogue left stick and triggers into keypad bits. A diagonal push sets two, but one
// axis can never give opposite directions. SDL's y axis grows downwards, so positive y is DOWN.
std::uint16_t stickKeys(SDL_GameController* pad) {
    std::uint16_t keys = 0;
    const Sint16 x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    const Sint16 y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
    if (x > kStickThreshold) keys |= base::KEY_RIGHT;
    if (x < -kStickThreshold) keys |= base::KEY_LEFT;
    if (y > kStickThreshold) keys |= base::KEY_DOWN;
    if (y < -kStickThreshold) keys |= base::KEY_UP;
    if (SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > kStickThreshold)
        keys |= base::KEY_L;
    if (SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > kStickThreshold)
        keys |= base::KEY_R;
    return keys;
}

constexpr auto kSpeedInterval = std::chrono::milliseconds(500);  // the speed shown, averaged over

// The player's own keys, after the buttons' lines; at most kLineChars characters each.
constexpr const char* kCommandHelp[] = {
    "+/- PgUp/PgDn wheel: light",
    "N sensor  F5 reset  Esc quit",
    "^P pause ^N frame Tab fast",
    "F1 help  F12 shot  F11 full",
};

// The scale the window starts at: the one asked for, or the largest that fits the display.
int startScale(int requested) {
    SDL_Rect usable{};
    // Display 0 stands for wherever the window will open. If SDL cannot tell its size, the
    // requested scale is used unchecked.
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return requested;
    const int scale = fittingScale(requested, kViewWidth, kViewHeight, usable.w, usable.h);
    if (scale < requested)
        std::fprintf(stderr, "cartplay: --scale %d does not fit the screen (%dx%d usable): %d instead\n",
                     requested, usable.w, usable.h, scale);
    return scale;
}

std::string windowTitle(const Options& options) {
    std::string title = "cartplay - " + options.image;
    if (options.flashFault != emu::FlashFault::none)
        title += std::string(" (flash fault: ") + flashFaultName(options.flashFault) + ")";
    return title;
}

}  // namespace

// Each handle is tested because open() may have stopped halfway. The order is the reverse of
// creation: destroying the renderer frees its textures, so the texture has to go first.
Player::~Player() {
    for (auto& [id, pad] : controllers_) SDL_GameControllerClose(pad);
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
}

bool Player::open(const Options& options, std::string& error, KeyMap keys) {
    keys_ = std::move(keys);
    saveFile_ = SaveFile(savePath(options));
    screenshotStem_ = screenshotStem(options.image, saveFile_.path());
    // Checked before anything is loaded, because keepSave() later writes to this path and would
    // replace the image with flash contents.
    if (sameFile(saveFile_.path(), options.image)) {
        error = saveFile_.path() + ": the save file is the image itself; name another with --save";
        return false;
    }
    std::vector<std::uint8_t> save;
    if (!saveFile_.read(save, error)) return false;
    if (!gba_.load(options.image, save)) {
        error = gba_.error();
        return false;
    }
    saveFile_.assume(gba_.saveData());  // nothing to write until the program changes the chip
    gba_.setFlashFault(options.flashFault);
    sensorFitted_ = options.light.has_value();
    // Without a sensor the default level is still stored, so fitting one later with N starts from
    // a usable value.
    light_ = options.light.value_or(base::kDefaultLight);
    gba_.setLightSensor(light());
    if (options.gdbPort) {
        gdb_ = std::make_unique<emu::GdbServer>(gba_);
        // The port is opened before the window, so a port that cannot be had ends open() with no
        // window flashing up.
        if (!gdb_->listen(*options.gdbPort, error)) return false;
        std::fprintf(stderr, "cartplay: waiting for a debugger on 127.0.0.1:%d\n", *options.gdbPort);
    }
    return openWindow(options, error);
}

bool Player::openWindow(const Options& options, std::string& error) {
    // SDL reads this hint when a texture is created, so it must be set before SDL_CreateTexture.
    // "nearest" keeps the enlarged pixels sharp.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    const int scale = startScale(options.scale);
    window_ = SDL_CreateWindow(windowTitle(options).c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               kViewWidth * scale, kViewHeight * scale, SDL_WINDOW_RESIZABLE);
    // Never smaller than the picture at 1x with the strip.
    if (window_) SDL_SetWindowMinimumSize(window_, kViewWidth, kViewHeight);
    if (window_) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_)
        texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING,
                                     kViewWidth, kViewHeight);
    // Each step above runs only if the one before it worked, so this one test catches a failure of
    // window, renderer or texture. The destructor frees whatever was made.
    if (!texture_) {
        error = std::string("cannot open the window: ") + SDL_GetError();
        return false;
    }
    draw();
    return true;
}

void Player::handlePendingEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) handleEvent(event);
}

void Player::handleEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT: quit_ = true; break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: onKey(event.key); break;
    case SDL_MOUSEWHEEL: {
        // A flipped wheel reports the opposite sign; undoing that makes a y of -2 count as 2
        // notches up.
        const int notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        const bool coarse = (SDL_GetModState() & KMOD_SHIFT) != 0;
        // With Shift, 2 notches give 32 steps. A purely sideways scroll has y = 0, which
        // changeLight() ignores.
        changeLight(notches * (coarse ? kLightCoarseStep : kLightFineStep));
        break;
    }
    // `which` differs between these two events: a device index when added, an instance id when
    // removed.
    case SDL_CONTROLLERDEVICEADDED: addController(event.cdevice.which); break;
    case SDL_CONTROLLERDEVICEREMOVED: removeController(event.cdevice.which); break;
    default: break;
    }
}

void Player::onKey(const SDL_KeyboardEvent& key) {
    const bool down = key.type == SDL_KEYDOWN;
    // Only presses are offered as commands. A release always goes on to the button code, so
    // letting go of a button's key while Ctrl is down still clears its bit.
    if (down && onCommandKey(key)) return;
    if (key.keysym.sym == SDLK_TAB) {  // held: fast while held; with Shift: on or off
        // The release ignores modifiers, so pressing Shift after Tab cannot leave fast-forward
        // stuck on.
        if (!down)
            fastForwardHeld_ = false;
        else if (key.keysym.mod & KMOD_SHIFT)
            fastForwardOn_ = key.repeat ? fastForwardOn_ : !fastForwardOn_;
        else
            fastForwardHeld_ = true;
        return;
    }
    // Buttons come before the player's own keys: a key the map gives to a button no longer does
    // its job in onPlayerKey(). Zero means no button and falls through.
    if (const std::uint16_t bit = keys_.button(key.keysym.sym)) {
        keyboardKeys_ = down ? keyboardKeys_ | bit : keyboardKeys_ & ~bit;
        return;
    }
    if (down) onPlayerKey(key);
}

// Ctrl and Alt with a key, as in mGBA: before the buttons, so Alt+Enter is not Start.
bool Player::onCommandKey(const SDL_KeyboardEvent& key) {
    const SDL_Keycode sym = key.keysym.sym;
    if ((key.keysym.mod & KMOD_ALT) && (sym == SDLK_RETURN || sym == SDLK_KP_ENTER)) {
        if (!key.repeat) toggleFullscreen();
        return true;
    }
    // A Ctrl combination not listed below also returns false, so the key can still act as a button
    // while Ctrl is held.
    if (!(key.keysym.mod & KMOD_CTRL)) return false;
    switch (sym) {
    case SDLK_p:
        if (!key.repeat) paused_ = !paused_;
        return true;
    case SDLK_n:  // held, it steps on at the key's repeat rate
        // Pausing as well makes the first press stop a running game after one more frame, because
        // frame() leaves its loop when paused_ is set.
        paused_ = true;
        advance_ = true;
        return true;
    case SDLK_r:
        if (!key.repeat) powerCycle();
        return true;
    case SDLK_f:
        if (!key.repeat) toggleFullscreen();
        return true;
    default: return false;
    }
}

void Player::onPlayerKey(const SDL_KeyboardEvent& key) {
    switch (key.keysym.sym) {
    case SDLK_PLUS:
    // SDL's key symbol ignores Shift, so + on a US keyboard arrives as =.
    case SDLK_EQUALS:
    case SDLK_KP_PLUS: changeLight(kLightFineStep); break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS: changeLight(-kLightFineStep); break;
    case SDLK_PAGEUP: changeLight(kLightCoarseStep); break;
    case SDLK_PAGEDOWN: changeLight(-kLightCoarseStep); break;
    default: break;
    }
    if (key.repeat) return;  // the rest act once per press
    switch (key.keysym.sym) {
    case SDLK_n: toggleSensor(); break;
    case SDLK_F5: powerCycle(); break;
    case SDLK_F1: helpFramesLeft_ = helpShown() ? 0 : kHelpFrames; break;
    case SDLK_F11: toggleFullscreen(); break;
    case SDLK_F12: screenshot(); break;
    case SDLK_ESCAPE: quit_ = true; break;
    default: break;
    }
}

// SDL_WINDOW_FULLSCREEN is one of the bits of SDL_WINDOW_FULLSCREEN_DESKTOP, so this test holds
// for the desktop mode used here.
bool Player::fullscreen() const { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0; }

// The desktop's own mode, so nothing switches modes; the picture keeps a whole scale (render).
// Leaving it, the window gets its size back, which not every video driver restores itself.
void Player::toggleFullscreen() {
    if (fullscreen()) {
        SDL_SetWindowFullscreen(window_, 0);
        SDL_SetWindowSize(window_, windowedSize_.x, windowedSize_.y);
        return;
    }
    // Read before the switch; afterwards the window would report the desktop's size and the
    // windowed one would be lost.
    SDL_GetWindowSize(window_, &windowedSize_.x, &windowedSize_.y);
    if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        say(std::string("No fullscreen: ") + SDL_GetError());
}

void Player::screenshot() {
    std::string error;
    // Takes the emulator's own pixels, not the canvas, so strip, help, messages and shake stay out
    // of the image.
    const std::string path = writeScreenshot(screenshotStem_, gba_.pixels(), error);
    if (path.empty()) {
        std::fprintf(stderr, "cartplay: %s\n", error.c_str());
        say("Screenshot failed: " + error);
        return;
    }
    std::printf("cartplay: screenshot %s\n", path.c_str());
    // Into a pipe, stdout is block-buffered; the flush lets a reader see the path at once.
    std::fflush(stdout);
    lastScreenshot_ = path;
    say(path);
}

void Player::say(std::string text) {
    message_ = std::move(text);
    messageFramesLeft_ = kMessageFrames;
}

// A change of the value also puts a sensor that was taken out back in.
void Player::changeLight(int step) {
    // Returning early matters for the sensor too: a sideways scroll must not put a removed one
    // back in.
    if (step == 0) return;
    // Computed as int so that the ends hold instead of wrapping: 250 + 16 = 266 becomes 255, and 5
    // - 16 = -11 becomes 0.
    light_ = static_cast<std::uint8_t>(std::clamp(int(light_) + step, 0, 255));
    sensorFitted_ = true;
    gba_.setLightSensor(light());
}

// light_ is left alone while the sensor is out, so the next toggle brings back the same level.
void Player::toggleSensor() {
    sensorFitted_ = !sensorFitted_;
    gba_.setLightSensor(light());
}

void Player::powerCycle() {
    keepSave();  // nothing the program wrote is lost, whatever the reset does
    if (gdb_)
        gdb_->reset();
    else
        gba_.reset();
    driveControllerRumble(false);
    // frame() clears this only when it emulates, so after a reset while paused the picture would
    // otherwise go on shaking.
    motorThisFrame_ = false;
}

void Player::addController(int deviceIndex) {
    SDL_GameController* pad = SDL_GameControllerOpen(deviceIndex);
    if (!pad) return;
    // Pads are keyed by instance id, which stays fixed while a pad is connected; device indices
    // shift as others come and go.
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
    if (controllers_.contains(id)) {
        SDL_GameControllerClose(pad);  // already open (SDL reports pads found at start twice)
        return;
    }
    controllers_[id] = pad;
}

void Player::removeController(SDL_JoystickID id) {
    const auto found = controllers_.find(id);
    if (found == controllers_.end()) return;
    SDL_GameControllerClose(found->second);
    controllers_.erase(found);
}

std::uint16_t Player::controllerKeys() const {
    std::uint16_t keys = 0;
    for (const auto& [id, pad] : controllers_) {
        for (auto [button, key] : kButtons)
            if (SDL_GameControllerGetButton(pad, button)) keys |= key;
        keys |= stickKeys(pad);
    }
    return keys;
}

std::uint16_t Player::heldKeys() const { return keyboardKeys_ | controllerKeys() | scriptKeys_; }

// While the motor runs, each frame renews a short rumble; it stops as soon as the motor does.
void Player::driveControllerRumble(bool on) {
    // Off is sent once, on the change, while on is sent at every call. The 50 ms must outlast a
    // frame of about 17 ms, or the rumble would stutter.
    if (!on && !controllerRumbling_) return;
    for (const auto& [id, pad] : controllers_)
        if (on)
            SDL_GameControllerRumble(pad, kRumbleStrength, kRumbleStrength, kControllerRumbleMs);
        else
            SDL_GameControllerRumble(pad, 0, 0, 0);
    controllerRumbling_ = on;
}

int Player::frame(Clock::time_point until) {
    int emulated = 0;
    if (!paused_ || advance_) {
        motorThisFrame_ = false;  // from here on: whether the motor ran in any frame of this pass
        while (true) {
            emulateFrame();
            ++emulated;
            // Tested after the frame, so at least one is emulated even if `until` has passed, as
            // with its default value. The paused_ test keeps a frame advance to a single frame
            // when fast-forward is on.
            if (!fastForward() || paused_ || Clock::now() >= until) break;
        }
        advance_ = false;
    }
    measureSpeed(emulated);
    ++frames_;
    // These count passes, not emulated frames, so help, lamp and messages also run out while
    // paused and last no shorter in fast-forward.
    if (helpFramesLeft_ > 0) --helpFramesLeft_;
    if (saveLampFramesLeft_ > 0) --saveLampFramesLeft_;
    if (messageFramesLeft_ > 0) --messageFramesLeft_;
    draw();
    return emulated;
}

// One emulated frame, or under a debugger that holds the CPU, what it lets run of one.
void Player::emulateFrame() {
    gba_.setKeys(heldKeys());
    // Entries from this index on belong to the coming frame. This relies on the log not shrinking
    // while the frame runs.
    const std::size_t logStart = gba_.rumbleLog().size();
    // A motor already running leaves no new "on" event, so the log alone would miss it.
    const bool onAtStart = gba_.rumbleOn();
    if (gdb_)
        gdb_->runFrame();
    else
        gba_.runFrame();
    const auto& log = gba_.rumbleLog();
    // Shown for every frame in which the motor ran at all, however short the pulse.
    const bool ran = onAtStart || std::any_of(log.begin() + std::ptrdiff_t(logStart), log.end(),
                                              [](const emu::RumbleEvent& e) { return e.on; });
    motorThisFrame_ = motorThisFrame_ || ran;
    // A pulse that starts and ends within the frame still rumbles the controllers once. A motor
    // that was on at the start and is off at the end stops them now, although the strip shows it
    // for this frame.
    driveControllerRumble(gba_.rumbleOn() || (ran && !onAtStart));
    keepSave();
}

// Emulated frames over wall time, in the handheld's frames, averaged over half a second.
void Player::measureSpeed(int frames) {
    const Clock::time_point now = Clock::now();
    // At normal speed the window is restarted on every pass, so fast-forward is measured from the
    // last normal pass.
    if (!fastForward()) {
        speedFrames_ = 0;
        speedSince_ = now;
        speed_ = 1.0;
        return;
    }
    speedFrames_ += frames;
    const std::chrono::duration<double> elapsed = now - speedSince_;
    // Half a second holds about 29.9 handheld frames, so 120 emulated in that time give about 4.0.
    // The test avoids dividing by zero.
    if (elapsed.count() > 0) speed_ = speedFrames_ / (elapsed.count() * kGbaFramesPerSecond);
    if (elapsed < kSpeedInterval) return;
    speedFrames_ = 0;
    speedSince_ = now;
}

std::string Player::status() const {
    // The first match wins: a holding debugger hides the pause, and a pause hides the speed.
    if (gdb_ && gdb_->holding()) return gdb_->connected() ? "GDB STOP" : "GDB WAIT";
    if (paused_) return "PAUSED";
    if (!fastForward()) return {};
    char text[16];
    std::snprintf(text, sizeof text, "x%.1f", speed_);
    return text;
}

std::vector<std::string> Player::helpLines() const {
    std::vector<std::string> lines = buttonHelp(keys_, kLineChars);
    lines.insert(lines.end(), std::begin(kCommandHelp), std::end(kCommandHelp));
    return lines;
}

void Player::keepSave() {
    bool written = false;
    std::string error;
    if (saveFile_.update(gba_.saveData(), written, error)) {
        saveFailed_ = false;
        if (written) saveLampFramesLeft_ = kSaveLampFrames;
        return;
    }
    // This runs after every emulated frame, so a lasting failure is printed only when it begins or
    // its reason changes. saveError_ outlives a recovery; testing saveFailed_ first lets the same
    // error be reported again.
    if (!saveFailed_ || error != saveError_) std::fprintf(stderr, "cartplay: %s\n", error.c_str());
    saveFailed_ = true;
    saveError_ = error;
}

void Player::draw() {
    // The picture moves one pixel to alternate sides on successive passes.
    const int shake = motorThisFrame_ ? (frames_ % 2 ? 1 : -1) : 0;
    canvas_.picture(gba_.pixels(), shake);
    // Drawing order is stacking order: help covers picture and strip, a message covers both.
    drawStrip(canvas_, {light(), motorThisFrame_, saveLampFramesLeft_ > 0, saveFailed_, status()});
    if (helpShown()) drawHelp(canvas_, helpLines());
    if (messageFramesLeft_ > 0) drawMessage(canvas_, message_);
    SDL_UpdateTexture(texture_, nullptr, canvas_.pixels().data(), kViewWidth * 4);
    render();
    SDL_RenderPresent(renderer_);
}

// The view at the largest whole scale that fits the window, centred: square pixels, the
// aspect kept, black around.
void Player::render() {
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    // Integer division drops the fraction: a window 2.9 views wide and 3.5 high gives min(2, 3) =
    // 2. The floor of 1 covers a window smaller than the view; the offsets below then turn
    // negative and crop it evenly.
    const int scale = std::max(1, std::min(width / kViewWidth, height / kViewHeight));
    const SDL_Rect view{(width - kViewWidth * scale) / 2, (height - kViewHeight * scale) / 2,
                        kViewWidth * scale, kViewHeight * scale};
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &view);
}

std::vector<std::uint32_t> Player::windowPixels(int& width, int& height) {
    // Uses the texture as last uploaded, so emulation since that draw does not show.
    render();  // after a present the back buffer is undefined: draw the frame again
    SDL_GetRendererOutputSize(renderer_, &width, &height);
    std::vector<std::uint32_t> pixels(std::size_t(width) * height);
    SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(), width * 4);
    SDL_RenderPresent(renderer_);
    return pixels;
}

}  // namespace cartplay
