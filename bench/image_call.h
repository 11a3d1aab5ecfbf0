// SPDX-License-Identifier: MIT
// Calls a function of the running image from outside, the way a caller inside it would: the
// arguments in r0-r3, lr at a return trap, then every register put back as it was.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "base/elf_file.h"
#include "emu/emulator.h"
#include "gba.h"

namespace bench {

// A Thumb `b .` the bench writes near the top of EWRAM, which the image leaves unused after its
// start-up clear; a call has returned once the CPU reaches it.
inline constexpr std::uint32_t kReturnTrap = MEM_EWRAM + EWRAM_SIZE - 0x10;

// Cycles from the first instruction of `function` to its return, or nullopt if it did not
// return within maxCycles or an interrupt was taken meanwhile (the figure would include the
// handler). Call between two instructions of the image, in a mode with its own stack.
std::optional<std::uint64_t> timeCall(emu::Emulator& gba, base::Symbol function,
                                      std::initializer_list<std::uint32_t> arguments,
                                      std::uint64_t maxCycles);

// Copies bytes into the image's memory, e.g. a string for a call to read.
void poke(emu::Emulator& gba, std::uint32_t address, const void* bytes, std::size_t count);

}  // namespace bench
