// SPDX-License-Identifier: MIT
// The runner as a separate program: build/tools/cartrun (or $CARTRUN) run through the shell
// with arguments, its exit status and what it printed.
#pragma once

#include <string>

#include "../support/child_process.h"

using RunResult = ChildResult;

RunResult cartrun(const std::string& args);
