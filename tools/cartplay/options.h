// SPDX-License-Identifier: MIT
// cartplay's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "emu/cartridge_models.h"
#include "emu/emulator.h"

namespace cartplay {

inline constexpr int kDefaultScale = 3;
inline constexpr int kMaxScale = 8;
inline constexpr long kMaxPort = 65535;

struct Options {
    std::string image;
    std::string save;  // empty: the image's name with .sav, beside it
    int scale = kDefaultScale;
    std::optional<std::uint8_t> light = base::kDefaultLight;  // nullopt: no sensor on the cartridge
    emu::FlashFault flashFault = emu::FlashFault::none;
    // Scripted runs: quit after `frames` frames (0 = when the window closes), keys held over
    // chosen frames, the window written as PNG at the end.
    int frames = 0;
    std::vector<base::KeyHold> holds;
    std::string png;
    std::string keys;            // the keys' settings file; empty: defaultKeysPath(), if it exists
    std::optional<int> gdbPort;  // --gdb: the debugger's port on 127.0.0.1
    bool checkDisplay = false;
    bool help = false;
    bool version = false;
};

// Parses argv; on failure returns nullopt with a one-line reason in `error`.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);
const char* usage();

// The save file a run uses: --save, or IMAGE with its extension replaced by .sav.
std::string savePath(const Options& options);

const char* flashFaultName(emu::FlashFault fault);

}  // namespace cartplay
