// SPDX-License-Identifier: MIT
// The custom cartridge as the program reaches it: its address map (cartridge_map.h), the one
// primitive through which every write into the cartridge ROM range goes, and the busy-wait
// used for every delay.
#pragma once

#include "cartridge_map.h"
#include "gba.h"

// One 16-bit store of the low half of data at a cartridge address; nothing is read back.
inline void sendData(u32 address, u32 data) { mmio<u16>(address) = static_cast<u16>(data); }

// A delay fixed as a count: a volatile counter from 0 while below count, so exactly count
// passes, each reading, incrementing and storing the counter and reading it again.
inline void busyWait(u32 count) {
    volatile u32 counter = 0;
    while (counter < count) {
        counter = counter + 1;
    }
}
