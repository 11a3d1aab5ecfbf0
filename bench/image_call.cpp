// SPDX-License-Identifier: MIT
#include "image_call.h"

#include <array>

namespace bench {

namespace {

// Times a function by borrowing the CPU between two instructions: timeCall saves the registers,
// points lr at a self-branch, jumps in, and runs until pc lands there. Memory the function changed
// and cycles it used stay.
constexpr std::uint16_t kThumbBranchToSelf = 0xE7FE;
constexpr int kLinkRegister = 14;

}  // namespace

void poke(emu::Emulator& gba, std::uint32_t address, const void* bytes, std::size_t count) {
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < count; ++i) gba.poke8(address + static_cast<std::uint32_t>(i), from[i]);
}

std::optional<std::uint64_t> timeCall(emu::Emulator& gba, base::Symbol function,
                                      std::initializer_list<std::uint32_t> arguments,
                                      std::uint64_t maxCycles) {
    std::array<std::uint32_t, 16> registers;
    for (int i = 0; i < 16; ++i) registers[i] = gba.reg(i);
    const std::uint32_t status = gba.cpsr();
    const std::uint32_t resumeAt = gba.pc();
    const bool resumeThumb = gba.thumb();

    gba.poke16(kReturnTrap, kThumbBranchToSelf);
    int next = 0;
    // At most four arguments: they fill r0 upwards and none goes on the stack.
    for (std::uint32_t argument : arguments) gba.setReg(next++, argument);
    // Bit 0 makes a bx return stay in Thumb state; pc itself then reads as the plain kReturnTrap.
    gba.setReg(kLinkRegister, kReturnTrap | 1);
    gba.jump(function.address, function.thumb);

    const std::uint64_t start = gba.cycles();
    bool interrupted = false;
    const bool returned = gba.runUntil(
        [&] {
            // Latched, because the handler has left IRQ mode again by the time the call returns.
            interrupted = interrupted || gba.cpuMode() == emu::kModeIrq;
            return gba.pc() == kReturnTrap;
        },
        maxCycles);
    const std::uint64_t elapsed = gba.cycles() - start;

    // Restored before the result is judged, so a timed-out call is undone too.
    for (int i = 0; i < 16; ++i) gba.setReg(i, registers[i]);
    gba.setCpsr(status);
    gba.jump(resumeAt, resumeThumb);
    if (!returned || interrupted) return std::nullopt;
    return elapsed;
}

}  // namespace bench
