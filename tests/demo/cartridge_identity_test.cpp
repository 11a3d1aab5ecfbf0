// SPDX-License-Identifier: MIT
// How emulators tell what this cartridge carries: the save-type ID string in the image, and
// the override section `make play` gives mGBA's own player (tools/mgba/config.ini).
// The second is checked through libmgba as the player uses it, without our wrapper's overrides.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

// flags.h first: it changes the layout of the structures the other headers declare.
#include <mgba/flags.h>
#include <mgba/core/config.h>
#include <mgba/core/core.h>
#include <mgba/core/interface.h>
#include <mgba/core/log.h>
#include <mgba/gba/core.h>
#include <mgba/internal/gba/gba.h>
#include <mgba-util/vfs.h>

#include "../support/scratch_dir.h"
#include "image_fixture.h"

namespace {

std::string imageText() {
    const auto bytes = imageBytes();
    return {bytes.begin(), bytes.end()};
}

int occurrences(const std::string& text, const std::string& word) {
    int count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
    return count;
}

TEST(SaveTypeId, OneFlash512IdWordAlignedInTheImageAndNoOtherSaveType) {
    const std::string image = imageText();
    ASSERT_GT(image.size(), 0xC0u);
    const std::size_t at = image.find("FLASH512_V");
    ASSERT_NE(at, std::string::npos) << "no save-type ID: emulators would assume SRAM";
    EXPECT_EQ(at % 4, 0u) << "ID at offset 0x" << std::hex << at;
    EXPECT_GE(at, 0xC0u) << "inside the cartridge header";
    ASSERT_GE(image.size(), at + 13);
    EXPECT_TRUE(std::all_of(image.begin() + at + 10, image.begin() + at + 13,
                            [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        << "the ID ends in three digits: " << image.substr(at, 13);
    EXPECT_EQ(image.substr(at, 13), "FLASH512_V131");
    // Emulators take the first ID they find: a second one, of any type, would compete.
    struct Id {
        const char* prefix;
        int count;
    };
    for (const Id id : {Id{"FLASH512_V", 1}, Id{"FLASH1M_V", 0}, Id{"FLASH_V", 0}, Id{"SRAM_V", 0},
                        Id{"SRAM_F_V", 0}, Id{"EEPROM_V", 0}})
        EXPECT_EQ(occurrences(image, id.prefix), id.count) << id.prefix;
}

// ---------------------------------------------------------------- mGBA's player
void discardLog(mLogger*, int, mLogLevel, const char*, va_list) {}
mLogger quietLogger{discardLog, nullptr};

int motorChanges = 0;
bool motorOn = false;
void countMotor(mRumble*, int enable) {
    if ((enable != 0) != motorOn) ++motorChanges;
    motorOn = enable != 0;
}

struct Outcome {
    SavedataType saveType;  // at the end: mGBA settles an autodetected type on use
    bool rumbleWired;
    bool vbaBugCompat;
    std::vector<std::uint8_t> save;    // after Up was pressed once
    std::vector<std::uint8_t> erased;  // after Select, then
    int motorChanges;                  // after A was pressed once
};

std::vector<std::uint8_t> saveMemory(mCore* core) {
    void* copy = nullptr;
    const std::size_t size = core->savedataClone(core, &copy);
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(copy),
                                    static_cast<std::uint8_t*>(copy) + size);
    std::free(copy);
    return bytes;
}

void play(mCore* core, std::initializer_list<std::pair<std::uint16_t, int>> script) {
    for (auto [keys, frames] : script) {
        core->setKeys(core, keys);
        for (int i = 0; i < frames; ++i) core->runFrame(core);
    }
}

// Boots the image the way mgba-sdl does, with its config directory at `configHome`/mgba,
// presses A, then Up, then Select.
Outcome playWithConfigHome(const std::filesystem::path& configHome) {
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = previous ? previous : "";
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    mLogSetDefaultLogger(&quietLogger);
    mCore* core = GBACoreCreate();
    core->init(core);
    mCoreInitConfig(core, "sdl");
    mCoreConfigLoad(&core->config);
    mCoreLoadConfig(core);
    if (previous)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");

    core->loadROM(core, VFileOpen(imagePath().c_str(), O_RDONLY));
    core->loadSave(core, VFileMemChunk(nullptr, 0));
    mRumble rumble{};
    rumble.setRumble = countMotor;
    core->setPeripheral(core, mPERIPH_RUMBLE, &rumble);
    core->reset(core);
    motorChanges = 0;
    motorOn = false;

    auto* gba = static_cast<GBA*>(core->board);
    Outcome outcome{
        SAVEDATA_AUTODETECT, (gba->memory.hw.devices & HW_RUMBLE) != 0, gba->vbaBugCompat, {}, {}, 0};
    play(core, {{0, 10}, {base::KEY_A, 1}, {0, 10}, {base::KEY_UP, 2}, {0, 10}});
    outcome.save = saveMemory(core);
    play(core, {{base::KEY_SELECT, 2}, {0, 10}});
    outcome.erased = saveMemory(core);
    outcome.motorChanges = motorChanges;
    outcome.saveType = gba->memory.savedata.type;
    core->deinit(core);
    return outcome;
}

std::string playConfigPath() {
    const char* path = std::getenv("PLAY_CONFIG");
    return path ? path : "tools/mgba/config.ini";
}

TEST(PlayConfig, MgbaReadsFlashAndRumbleFromItsOwnConfigDirectory) {
    ASSERT_TRUE(std::filesystem::is_regular_file(playConfigPath())) << playConfigPath();
    const ScratchDir scratch("korvantide-play");
    ASSERT_TRUE(scratch.made());
    const std::filesystem::path& home = scratch.path();
    struct Case {
        const char* what;
        bool withConfig;
        SavedataType saveType;
        bool rumble;
    };
    // Without the section mGBA guesses by itself (it reads no save-type ID): the control case
    // shows the section is what makes the difference.
    const Case cases[] = {
        {"the play config", true, SAVEDATA_FLASH512, true},
        {"an empty config directory", false, SAVEDATA_SRAM, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(home / "mgba");
        std::filesystem::create_directories(home / "mgba");
        if (c.withConfig) std::filesystem::copy_file(playConfigPath(), home / "mgba" / "config.ini");
        const Outcome outcome = playWithConfigHome(home);
        EXPECT_EQ(outcome.rumbleWired, c.rumble);
        EXPECT_FALSE(outcome.vbaBugCompat) << "mGBA would ignore the port's direction register";
        EXPECT_EQ(outcome.motorChanges, c.rumble ? 2 : 0) << "one pulse: on, off";
        EXPECT_EQ(outcome.saveType, c.saveType);
        ASSERT_EQ(outcome.save.size(), c.saveType == SAVEDATA_FLASH512 ? 0x10000u : 0x8000u);
        EXPECT_EQ(outcome.save[0], 0x19);
        // Flash takes the command bytes as commands; SRAM stores them (0xAA, then 0xA0).
        EXPECT_EQ(outcome.save[0x5555], c.saveType == SAVEDATA_FLASH512 ? 0xFF : 0xA0);
        // A sector erase brings flash back to 0xFF; SRAM stores the erase command's bytes (its
        // last, 0x30, at the sector's address, byte 0).
        ASSERT_EQ(outcome.erased.size(), outcome.save.size());
        EXPECT_EQ(outcome.erased[0], c.saveType == SAVEDATA_FLASH512 ? 0xFF : 0x30);
        EXPECT_EQ(outcome.erased[0x5555], c.saveType == SAVEDATA_FLASH512 ? 0xFF : 0xAA);
    }
}

// mGBA's SDL player reads its sync settings from the config's "ports.sdl" section. Without
// them, under SDL's silent audio driver and a display without vertical sync (Xvfb), it runs
// the emulation flat out: over a thousand frames a second on three cores.
TEST(PlayConfig, MgbaSdlWaitsForEachFrameAtTheHandheldsRate) {
    ASSERT_TRUE(std::filesystem::is_regular_file(playConfigPath())) << playConfigPath();
    const ScratchDir scratch("korvantide-sync");
    ASSERT_TRUE(scratch.made());
    const std::filesystem::path empty = scratch.path() / "empty.ini";
    std::ofstream(empty) << "";
    struct Case {
        const char* what;
        std::string path;
        bool videoSync;
        float fpsTarget;
    };
    // mgba-sdl's own defaults: audio sync on, video sync off, no frame-rate target.
    const Case cases[] = {
        {"the play config", playConfigPath(), true, 16777216.0F / 280896.0F},
        {"an empty config", empty.string(), false, 0.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mCoreConfig config{};
        mCoreConfigInit(&config, "sdl");
        ASSERT_TRUE(mCoreConfigLoadPath(&config, c.path.c_str()));
        mCoreOptions options{};
        options.audioSync = true;
        mCoreConfigMap(&config, &options);
        EXPECT_EQ(options.videoSync, c.videoSync);
        EXPECT_TRUE(options.audioSync);
        EXPECT_NEAR(options.fpsTarget, c.fpsTarget, 0.001F);
        mCoreConfigFreeOpts(&options);
        mCoreConfigDeinit(&config);
    }
}

}  // namespace
