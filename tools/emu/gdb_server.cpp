// SPDX-License-Identifier: MIT
#include "emu/gdb_server.h"

// flags.h first: it changes the layout of the structures the other headers declare.
#include <mgba/flags.h>
#include <mgba/core/core.h>
#include <mgba/internal/arm/debugger/debugger.h>
#include <mgba/internal/arm/debugger/memory-debugger.h>
#include <mgba/internal/debugger/gdb-stub.h>
#include <mgba/internal/debugger/symbols.h>

#include "emu/emulator.h"

namespace emu {

namespace {

constexpr std::uint32_t kLoopback = 0x7F000001;  // 127.0.0.1, host order as mGBA takes it

}  // namespace

GdbServer::GdbServer(Emulator& emulator) : emulator_(emulator), stub_(std::make_unique<GDBStub>()) {
    *stub_ = GDBStub{};  // GDBStubCreate sets only some fields
    GDBStubCreate(stub_.get());
}

GdbServer::~GdbServer() {
    detach();
    GDBStubShutdown(stub_.get());
}

bool GdbServer::listen(int port, std::string& error) {
    mCore* core = emulator_.core_;
    if (!core) {
        error = "no image loaded for the debugger";
        return false;
    }
    Address loopback{};
    loopback.version = IPV4;
    loopback.ipv4 = kLoopback;
    if (!GDBStubListen(stub_.get(), port, &loopback, GDB_WATCHPOINT_STANDARD_LOGIC)) {
        error = "cannot listen for a debugger on 127.0.0.1:" + std::to_string(port) +
                " (is another one listening there?)";
        return false;
    }
    // Without a table mGBA looks for symbols beside the image through directories a core
    // loaded from memory does not have, and crashes; gdb reads the ELF's symbols itself.
    if (!core->symbolTable) {
        core->symbolTable = mDebuggerSymbolTableCreate();
        ownsSymbols_ = true;
    }
    // The debugger's platform takes the CPU's memory functions as they are now, the wrapper's
    // hooks, and chains to them: all of them stay in while it is attached.
    emulator_.pinMemoryHooks(true);
    mDebuggerAttach(&stub_->d, core);
    attached_ = true;
    mDebuggerEnter(&stub_->d, DEBUGGER_ENTER_ATTACHED, nullptr);
    return true;
}

bool GdbServer::runFrame() {
    mCore* core = emulator_.core_;
    if (!attached_ || !core) return false;
    const std::uint32_t frame = core->frameCounter(core);
    while (core->frameCounter(core) == frame) {
        if (stub_->d.state == DEBUGGER_SHUTDOWN) return false;
        const bool held = stub_->d.state == DEBUGGER_PAUSED;
        mDebuggerRun(&stub_->d);
        if (held) return false;
    }
    return true;
}

// The debugger watches memory through a shim in the CPU's memory functions that chains to the
// wrapper's hooks. The wrapper's reset puts its hooks back over whatever it finds there, and
// over the shim they would chain to it and it back to them, without end: the shim comes off
// for the reset and goes back after.
void GdbServer::reset() {
    auto* platform = attached_ ? reinterpret_cast<ARMDebugger*>(stub_->d.platform) : nullptr;
    const bool shimmed = platform && platform->cpu->memory.store32 != platform->originalMemory.store32;
    if (shimmed) ARMDebuggerRemoveMemoryShim(platform);
    emulator_.reset();
    if (shimmed) ARMDebuggerInstallMemoryShim(platform);
}

bool GdbServer::holding() const { return attached_ && stub_->d.state == DEBUGGER_PAUSED; }

bool GdbServer::connected() const { return !SOCKET_FAILED(stub_->connection); }

void GdbServer::detach() {
    if (!attached_) return;
    attached_ = false;
    mCore* core = emulator_.core_;
    if (!core) return;
    core->detachDebugger(core);
    emulator_.pinMemoryHooks(false);
    if (ownsSymbols_) {
        mDebuggerSymbolTableDestroy(core->symbolTable);
        core->symbolTable = nullptr;
        ownsSymbols_ = false;
    }
}

}  // namespace emu
