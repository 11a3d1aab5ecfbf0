// SPDX-License-Identifier: MIT
// The project's version, the one line of VERSION, which the build passes to every tool; a
// compile by hand outside the build gets "unknown".
#pragma once

#ifndef KORVANTIDE_VERSION
#define KORVANTIDE_VERSION "unknown"
#endif
