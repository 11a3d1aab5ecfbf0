// SPDX-License-Identifier: MIT
#include "cartheader/tool.h"

#include <iostream>

#include "base/files.h"

// Runs the tool between startTool and finishTool, whose result becomes the exit status.
int main(int argc, char** argv) {
    base::startTool();
    return base::finishTool("cartheader", cartheader::runCartheader(argc, argv, std::cout, std::cerr));
}
