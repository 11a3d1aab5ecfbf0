// SPDX-License-Identifier: MIT
// The one way the tests start programs (tests/support/child_process.h): a child starts with default
// signals whatever the test process inherited, and one that never ends is killed at its bound.
#include "child_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// SIGINT and SIGHUP ignored and SIGTERM blocked, as under nohup or in a background job, for one
// test; the old state comes back after it.
class AsUnderNohup {
public:
    AsUnderNohup() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGINT, &ignore, &oldInt_);
        sigaction(SIGHUP, &ignore, &oldHup_);
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, &oldMask_);
    }
    ~AsUnderNohup() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGHUP, &oldHup_, nullptr);
        sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
    }
    AsUnderNohup(const AsUnderNohup&) = delete;
    AsUnderNohup& operator=(const AsUnderNohup&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldHup_ {};
    sigset_t oldMask_{};
};

// A line of /proc/PID/status ("SigIgn:\t0000000000000003") by its name; the value alone.
std::string statusField(const std::string& status, const std::string& name) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(name + ":")) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return "(no " + name + ")";
}

// The signals of a SigIgn or SigBlk mask a program can set: not the two below SIGRTMIN that
// the C library keeps for itself (make starts its jobs with those ignored).
std::uint64_t settable(const std::string& mask) {
    std::uint64_t bits = std::stoull(mask, nullptr, 16);
    for (int signal = 32; signal < SIGRTMIN; ++signal) bits &= ~(std::uint64_t{1} << (signal - 1));
    return bits;
}

std::string ownStatus() { return runChild({"cat", "/proc/" + std::to_string(getpid()) + "/status"}).out; }

TEST(ChildProcess, StartsWithDefaultSignalsAndNoneBlockedWhateverTheTestInherited) {
    const AsUnderNohup nohup;
    const std::string parent = ownStatus();
    ASSERT_EQ(settable(statusField(parent, "SigIgn")) & 3, 3u) << "SIGHUP and SIGINT are ignored here";
    ASSERT_NE(settable(statusField(parent, "SigBlk")) & (1u << (SIGTERM - 1)), 0u)
        << "SIGTERM is blocked here";
    const struct {
        const char* how;
        ChildResult run;
    } children[] = {
        {"a program", runChild({"cat", "/proc/self/status"})},
        {"a shell and what it runs", runShell("cat /proc/self/status")},
        {"a copy of this test", Child([] {
                                    std::ifstream status("/proc/self/status");
                                    std::cout << status.rdbuf();
                                    return 0;
                                }).wait()},
    };
    for (const auto& child : children) {
        SCOPED_TRACE(child.how);
        ASSERT_EQ(child.run.status, 0) << child.run.err;
        EXPECT_EQ(settable(statusField(child.run.out, "SigIgn")), 0u) << child.run.out;
        EXPECT_EQ(settable(statusField(child.run.out, "SigBlk")), 0u) << child.run.out;
    }
    EXPECT_EQ(runShell("readlink /proc/self/fd/0").out, "/dev/null\n") << "nothing waits on the terminal";
}

TEST(ChildProcess, ReportsItsStatusItsOutputAndTheSignalThatEndedIt) {
    const AsUnderNohup nohup;
    const ChildResult exited = runShell("echo out; echo err >&2; exit 3");
    EXPECT_EQ(exited.status, 3);
    EXPECT_EQ(exited.out, "out\n");
    EXPECT_EQ(exited.err, "err\n");
    EXPECT_FALSE(exited.timedOut);
    for (const char* signal : {"INT", "HUP", "TERM"}) {
        SCOPED_TRACE(signal);
        const ChildResult killed = runShell(std::string("kill -") + signal + " $$; sleep 5");
        EXPECT_EQ(killed.status, 128 + (signal[0] == 'I' ? SIGINT : signal[0] == 'H' ? SIGHUP : SIGTERM));
        EXPECT_FALSE(killed.timedOut);
    }
    const ChildResult missing = runChild({"no-such-program-here"});
    EXPECT_EQ(missing.status, 127);
    EXPECT_NE(missing.err.find("cannot run no-such-program-here"), std::string::npos) << missing.err;
}

ChildResult endless;  // EXPECT_NONFATAL_FAILURE's statement sees only static storage

TEST(ChildProcess, OneThatNeverEndsIsKilledAtItsBoundAndFailsTheTest) {
    const AsUnderNohup nohup;
    const struct {
        const char* how;
        const char* command;
    } cases[] = {
        {"with its output open", "sleep 600"},
        {"after closing its output", "exec >/dev/null 2>&1 </dev/null; sleep 600"},
        {"ignoring the signals it can", "trap '' INT HUP TERM; sleep 600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        static const char* command;
        command = c.command;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NONFATAL_FAILURE(endless = runShell(command, std::chrono::milliseconds(300)),
                                "still ran after 300 ms: killed");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(endless.timedOut);
        EXPECT_EQ(endless.status, 128 + SIGKILL);
    }
}

}  // namespace
