// SPDX-License-Identifier: MIT
#include "cartrun_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

RunResult cartrun(const std::string& args) {
    const char* program = std::getenv("CARTRUN");
    const std::string binary = program ? program : "build/tools/cartrun";
    EXPECT_TRUE(std::filesystem::exists(binary)) << binary << " missing: make build/tools/cartrun";
    // exec: the shell's status is the runner's own, also when a signal ends it.
    return runShell("exec " + binary + " " + args);
}
