// SPDX-License-Identifier: MIT
// The headers that nearly every file of the image and player tests parses, compiled once for
// all of them (the build passes it with -include): gtest and the standard library are most of
// each file's compile time. No include guard: it is compiled on its own, and every header in it
// has its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "emu/emulator.h"
#include "emu/screen.h"
