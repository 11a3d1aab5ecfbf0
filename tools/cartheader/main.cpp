// SPDX-License-Identifier: MIT
#include "cartheader/cartridge_header.h"

#include <iostream>

#include "emu/files.h"

int main(int argc, char** argv) {
    emu::startTool();
    return emu::finishTool("cartheader", cartheader::runCartheader(argc, argv, std::cout, std::cerr));
}
