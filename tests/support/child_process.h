// SPDX-License-Identifier: MIT
// Every child a test starts, a program or a copy of the test, goes through here. make test
// may itself run under nohup, in a background job or with SIGINT ignored, and a child would
// inherit that: a cartrun that keeps an inherited SIG_IGN never ends when a test signals it.
// So each child starts with every signal at its default and none blocked, reads /dev/null,
// has its stdout and stderr captured, and has a bound on its time: past it, it is killed and
// the test fails.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct ChildResult {
    int status = -1;  // exit status; 128 + N when signal N ended it; -1 when it could not start
    std::string out, err;
    bool timedOut = false;
};

class Child {
public:
    // Generous: the slowest child of the suites takes a few seconds on a loaded machine.
    static constexpr std::chrono::milliseconds kDefaultLimit = std::chrono::minutes(2);

    // Starts argv[0] (a path, or a name looked up in PATH) with argv.
    explicit Child(const std::vector<std::string>& argv, std::chrono::milliseconds limit = kDefaultLimit);
    // Runs `body` in a copy of this process (no exec); its return value is the exit status.
    explicit Child(const std::function<int()>& body, std::chrono::milliseconds limit = kDefaultLimit);
    // One never waited for is killed and reaped.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Reads its output to the end and reaps it; past the time bound, kills it (SIGKILL) and
    // adds a test failure that says so.
    ChildResult wait();

private:
    void start(const std::function<void()>& inChild);
    bool readUntil(std::chrono::steady_clock::time_point deadline, ChildResult& result);
    bool reapUntil(std::chrono::steady_clock::time_point deadline, int& raw);

    std::string command_;  // for messages
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point start_;
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

// Runs argv to its end (or its time bound).
ChildResult runChild(const std::vector<std::string>& argv,
                     std::chrono::milliseconds limit = Child::kDefaultLimit);
// Runs `command` through /bin/sh -c: for command lines written as a person types them.
ChildResult runShell(const std::string& command, std::chrono::milliseconds limit = Child::kDefaultLimit);
