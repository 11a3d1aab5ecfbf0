// SPDX-License-Identifier: MIT
#include "cartheader/cartridge_header.h"

#include <iostream>

int main(int argc, char** argv) { return cartheader::runCartheader(argc, argv, std::cout, std::cerr); }
