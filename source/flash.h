// SPDX-License-Identifier: MIT
// Save flash commands: program the first byte with 0x19, erase the sector that holds it.
// Each shows its message on row 9 and the bytes it re-reads while the chip works.
#pragma once

void flashWriteByte();
void flashEraseSector();
