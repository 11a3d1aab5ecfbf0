// SPDX-License-Identifier: MIT
// The runner as a separate program: build/tools/cartrun (or $CARTRUN) run through the shell
// with arguments, its exit status and what it printed.
#pragma once

#include <string>

struct RunResult {
    int status;  // exit status; 128 + N when signal N ended it
    std::string out, err;
};

RunResult cartrun(const std::string& args);
