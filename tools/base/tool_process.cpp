// SPDX-License-Identifier: MIT
// What every tool's main() starts and ends with, and the signal handlers that remove the file
// layer's named temporaries before a signal ends the process.
#include <bitset>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <unistd.h>

#include "base/files.h"
#include "base/files_internal.h"

namespace base {

namespace {

// ---------------------------------------------------------------- the temporaries' list
// Read by the handlers, so plain arrays; a slot is written only while the signals are blocked.
struct Slot {
    int dirFd;
    char name[NAME_MAX + 1];
};
constexpr std::size_t kMaxNamedTemporaries = 16;
Slot slots[kMaxNamedTemporaries];
volatile std::sig_atomic_t slotUsed[kMaxNamedTemporaries] = {};
volatile std::sig_atomic_t catchingInterrupts = 0;
volatile std::sig_atomic_t interrupted = 0;

// Every signal whose default action ends the process, but SIGPIPE, which the tools ignore.
// The first four are raised by a fault in the code: never blocked.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kOtherSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTRAP,   SIGABRT, SIGUSR1,
                                 SIGUSR2,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ,
                                 SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSYS};

template <typename Each>
void forEachAsynchronousSignal(Each each) {
    for (int signal : kOtherSignals) each(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) each(signal);
}

extern "C" void removeTemporariesAndDie(int signal) {
    if (catchingInterrupts && (signal == SIGINT || signal == SIGTERM)) {
        interrupted = 1;  // the program's own quit path runs, and its destructors clean up
        return;
    }
    for (std::size_t i = 0; i < kMaxNamedTemporaries; ++i)
        if (slotUsed[i]) unlinkat(slots[i].dirFd, slots[i].name, 0);
    std::signal(signal, SIG_DFL);
    std::raise(signal);  // blocked until the handler returns, then ends the process as it would have
}

void installHandler(int signal) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) != 0) return;
    // Ignored (nohup) stays ignored; a handler someone installed first (a sanitizer) stays.
    if (previous.sa_handler != SIG_DFL || (previous.sa_flags & SA_SIGINFO)) return;
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndDie;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// The handlers never see a slot half written.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        forEachAsynchronousSignal([&](int signal) { sigaddset(&set, signal); });
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_{};
};

// ---------------------------------------------------------------- the process as it started
constexpr int kNotedDescriptors = 1024;
std::bitset<kNotedDescriptors> inherited;
bool started = false;

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

void openClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (isOpen(fd)) continue;
        // The lowest free descriptor is this one: the ones below are open.
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) std::_Exit(127);  // no /dev/null, or it came elsewhere: nothing is safe
    }
}

}  // namespace

namespace detail {

int registerTemporary(int dirFd, const std::string& name) {
    if (name.size() > NAME_MAX) return -1;
    SignalsBlocked blocked;
    for (std::size_t i = 0; i < kMaxNamedTemporaries; ++i) {
        if (slotUsed[i]) continue;
        slots[i].dirFd = dirFd;
        std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
        slotUsed[i] = 1;
        return static_cast<int>(i);
    }
    return -1;
}

void forgetTemporary(int slot) {
    if (slot < 0) return;
    SignalsBlocked blocked;
    slotUsed[slot] = 0;
}

bool namedTemporariesOnly() {
    const char* knob = std::getenv("EMU_FILES_NAMED_TEMPORARIES");
    return knob && std::strcmp(knob, "1") == 0;
}

bool inheritedDescriptor(int fd) {
    if (!started || fd >= kNotedDescriptors) return isOpen(fd);
    return inherited.test(static_cast<std::size_t>(fd));
}

}  // namespace detail

void startTool() {
    openClosedStandardDescriptors();
    for (int fd = 0; fd < kNotedDescriptors; ++fd) inherited.set(static_cast<std::size_t>(fd), isOpen(fd));
    started = true;
    std::signal(SIGPIPE, SIG_IGN);
    for (int signal : kFaultSignals) installHandler(signal);
    forEachAsynchronousSignal(installHandler);
}

int finishTool(const char* tool, int status) {
    std::cout.flush();
    errno = 0;
    bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (ok && ::close(STDOUT_FILENO) != 0 && errno != EBADF) ok = false;
    if (ok) return status;
    std::fprintf(stderr, "%s: standard output: %s\n", tool, errno ? std::strerror(errno) : "write error");
    return status == 0 ? 1 : status;
}

void catchInterrupts() { catchingInterrupts = 1; }
bool interruptRequested() { return interrupted != 0; }

}  // namespace base
