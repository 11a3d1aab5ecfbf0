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
};

}  // namespace bench
