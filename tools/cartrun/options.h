// SPDX-License-Identifier: MIT
// cartrun's command line (getopt_long: --opt=value, --, -h and --help, --version).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "emu/emulator.h"

namespace cartrun {

struct Options {
    std::string image;
    int frames = 120;
    std::vector<base::KeyHold> holds;
    std::vector<std::string> holdTexts;                       // as given, for messages
    std::optional<std::uint8_t> light = base::kDefaultLight;  // nullopt: no sensor on the cartridge
    std::string saveIn, saveOut, png;
    bool trace = false;
    bool json = false;
    bool help = false;
    bool version = false;
};

// Parses argv[1..]; on failure returns nullopt with a one-line reason in `error` (no prefix).
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);
// Lines worth a warning about options that parse but cannot do what they say.
std::vector<std::string> warnings(const Options& options);
const char* usage();

}  // namespace cartrun
