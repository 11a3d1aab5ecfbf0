#include "image_call.h"

#include <array>

// flags.h first: it changes the layout of the structures the other headers declare.
#include <mgba/flags.h>
#include <mgba/core/core.h>
#include <mgba/internal/arm/arm.h>

namespace bench {

namespace {

constexpr std::uint16_t kThumbBranchToSelf = 0xE7FE;

// Points the CPU at `address` in the given state and refills the pipeline as a branch does
// (mGBA's own branch code is in a header that does not compile as C++). Between instructions
// mGBA holds the next instruction in prefetch[0] and its successor's address in the PC.
void jump(emu::Emulator& gba, ARMCore* cpu, std::uint32_t address, bool thumb) {
    cpu->executionMode = thumb ? MODE_THUMB : MODE_ARM;
    cpu->cpsr.t = thumb;
    const std::uint32_t size = thumb ? WORD_SIZE_THUMB : WORD_SIZE_ARM;
    cpu->memory.setActiveRegion(cpu, address);
    if (thumb) {
        cpu->memory.activeMask |= 2;
        cpu->prefetch[0] = gba.peek16(address);
        cpu->prefetch[1] = gba.peek16(address + size);
    } else {
        cpu->memory.activeMask &= ~2u;
        cpu->prefetch[0] = gba.peek32(address);
        cpu->prefetch[1] = gba.peek32(address + size);
    }
    cpu->gprs[ARM_PC] = static_cast<std::int32_t>(address + size);
    cpu->nextEvent = cpu->cycles;  // let mGBA look at its event queue with the new state
}

}  // namespace

void poke(emu::Emulator& gba, std::uint32_t address, const void* bytes, std::size_t count) {
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < count; ++i)
        gba.core()->rawWrite8(gba.core(), address + static_cast<std::uint32_t>(i), -1, from[i]);
}

std::optional<std::uint64_t> timeCall(emu::Emulator& gba, emu::Symbol function,
                                      std::initializer_list<std::uint32_t> arguments,
                                      std::uint64_t maxCycles) {
    auto* cpu = static_cast<ARMCore*>(gba.core()->cpu);
    std::array<std::int32_t, 16> registers;
    for (int i = 0; i < 16; ++i) registers[i] = cpu->gprs[i];
    const PSR status = cpu->cpsr;
    const std::uint32_t resumeAt = gba.pc();
    const bool resumeThumb = cpu->executionMode == MODE_THUMB;

    gba.core()->rawWrite16(gba.core(), kReturnTrap, -1, kThumbBranchToSelf);
    int next = 0;
    for (std::uint32_t argument : arguments) cpu->gprs[next++] = static_cast<std::int32_t>(argument);
    cpu->gprs[ARM_LR] = static_cast<std::int32_t>(kReturnTrap | 1);
    jump(gba, cpu, function.address, function.thumb);

    const std::uint64_t start = gba.cycles();
    bool interrupted = false;
    const bool returned = gba.runUntil(
        [&] {
            interrupted = interrupted || cpu->cpsr.priv == MODE_IRQ;
            return gba.pc() == kReturnTrap;
        },
        maxCycles);
    const std::uint64_t elapsed = gba.cycles() - start;

    for (int i = 0; i < 16; ++i) cpu->gprs[i] = registers[i];
    cpu->cpsr = status;
    jump(gba, cpu, resumeAt, resumeThumb);
    if (!returned || interrupted) return std::nullopt;
    return elapsed;
}

}  // namespace bench
