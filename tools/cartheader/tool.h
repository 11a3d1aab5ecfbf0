// SPDX-License-Identifier: MIT
// cartheader, the command-line tool over the header check.
#pragma once

#include <ostream>

namespace cartheader {

// The whole tool (see usage() in tool.cpp). Returns the exit status: 0 done, 1 bad image or
// I/O failure (image left as it was), 2 usage error.
int runCartheader(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace cartheader
