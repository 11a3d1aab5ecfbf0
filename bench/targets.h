// SPDX-License-Identifier: MIT
// The figures the image is held to: `make bench` (and so `make test`) fails when one of them
// passes its target. The one place the targets are set; bench/README.md says why each.
#pragma once

namespace bench {

struct Target {
    const char* key;  // the figure's JSON key
    double limit;     // the figure may reach this, not pass it
};

inline constexpr Target kTargets[] = {
    {"idle_pass_cycles", 10000},  // idle frame-loop pass
    {"boot_cycles", 440000},      // power-on to the first key sample
    {"image_bytes", 10240},       // the .gba file, 10 KiB
    // data accesses of an idle frame that reach the wrapper's own code, the light sensor
    // fitted (of some 2,400 a frame: without the hooks' fast path, all of them)
    {"watched_accesses_per_idle_frame", 300},
};

}  // namespace bench
