// SPDX-License-Identifier: MIT
// mGBA's GDB stub on an emulator's core, listening on the loopback interface only: the
// program is held before its first instruction until a debugger connects and continues it.
// The core then runs under the debugger's run loop, so breakpoints and Ctrl+C stop it; the
// wrapper's memory hooks stay in place underneath (the debugger chains to them), so the
// cartridge's light sensor, rumble and save keep working.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct GDBStub;

namespace emu {

class Emulator;

inline constexpr int kDefaultGdbPort = 2345;

class GdbServer {
public:
    explicit GdbServer(Emulator& emulator);
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    // Listens on 127.0.0.1:`port` and attaches to the emulator's loaded core, held.
    bool listen(int port, std::string& error);
    // Runs the core under the debugger to the end of the frame. While the debugger holds the
    // CPU it waits for it at most ~50 ms and returns false, the frame unfinished, so the
    // caller's window keeps redrawing.
    bool runFrame();
    // The emulator's power cycle, its watchpoints kept.
    void reset();
    // The debugger holds the CPU (or none has connected yet).
    bool holding() const;
    bool connected() const;

private:
    void detach();

    Emulator& emulator_;
    std::unique_ptr<GDBStub> stub_;
    bool attached_ = false;
    bool ownsSymbols_ = false;
};

}  // namespace emu
