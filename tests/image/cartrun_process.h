// The runner as a separate program: build/tools/cartrun (or $CARTRUN) run with arguments,
// its exit status and what it printed.
#pragma once

#include <string>

struct RunResult {
    int status;
    std::string out, err;
};

RunResult cartrun(const std::string& args);
