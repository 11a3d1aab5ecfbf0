// SPDX-License-Identifier: MIT
// A tool run through `sh -c SCRIPT` in a child with every signal at its default disposition and
// none blocked (whatever the test program inherited: nohup, a background job), bounded by
// `timeout`: a script still running after `seconds` is killed (status 137). Its exit status
// (128 + N when signal N ended it), stdout and stderr.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include "scratch_dir.h"

struct ToolRun {
    int status;
    std::string out, err;
};

inline pid_t startShell(const std::string& script, const std::string& out, const std::string& err,
                        int seconds = 60) {
    const std::string limit = std::to_string(seconds);
    const pid_t child = fork();
    if (child != 0) return child;
    for (int signal = 1; signal < NSIG; ++signal) std::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const std::string redirected = "exec </dev/null >'" + out + "' 2>'" + err + "'; " + script;
    execlp("timeout", "timeout", "-s", "KILL", limit.c_str(), "sh", "-c", redirected.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
}

inline int exitStatus(pid_t child) {
    int raw = 0;
    if (waitpid(child, &raw, 0) != child) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

inline std::string textOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline ToolRun runShell(const std::string& script, int seconds = 60) {
    const ScratchDir dir("tool-run");
    const std::string out = dir.file("out"), err = dir.file("err");
    const int status = exitStatus(startShell(script, out, err, seconds));
    return {status, textOf(out), textOf(err)};
}
