// cartrun's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emu/emulator.h"

namespace cartrun {

struct Options {
    std::string image;
    int frames = 120;
    std::vector<emu::KeyHold> holds;
    std::optional<std::uint8_t> light;
    std::string saveIn, saveOut, png;
    bool trace = false;
    bool json = false;
    bool help = false;
};

// Parses argv[1..]; on failure returns nullopt with a one-line reason in `error`.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);
const char* usage();

}  // namespace cartrun
