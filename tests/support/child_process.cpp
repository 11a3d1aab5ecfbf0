// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Between fork and exec (or the body): only calls that are safe there.
void becomeChild(int out, int err) {
    // Handlers go too, not just ignored signals: a body runs without exec, so any handler the test
    // process had installed would still be in place.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &action, nullptr);  // KILL, STOP: EINVAL
    // The blocked set survives both fork and exec, so it has to be cleared here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
        _exit(126);
}

// Reached only between fork and exec, hence raw write() instead of stdio. execvp returns only on
// failure; the message then lands in the captured stderr and the status is 127.
[[noreturn]] void execute(char* const* argv) {
    execvp(argv[0], argv);
    static constexpr char kCannotRun[] = "child_process: cannot run ";
    (void)!write(STDERR_FILENO, kCannotRun, sizeof kCannotRun - 1);
    (void)!write(STDERR_FILENO, argv[0], std::strlen(argv[0]));
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(127);
}

// Exit code 3 gives 3; death by SIGKILL (9) gives 137.
int statusOf(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

// Rounds up, so 0.4 ms left makes poll wait 1 ms instead of returning at once before the deadline.
// Past the deadline it gives 0, never a negative value, which poll would take as no limit.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, std::chrono::milliseconds limit)
    : limit_(limit), start_(Clock::now()) {
    for (const std::string& arg : argv) command_ += (command_.empty() ? "" : " ") + arg;
    if (argv.empty()) {
        ADD_FAILURE() << "no program to start";
        return;
    }
    // Built before the fork, since allocating in the child may not be safe. The pointers refer to
    // argv's own strings.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    start([&args] { execute(args.data()); });
}

Child::Child(const std::function<int()>& body, std::chrono::milliseconds limit)
    : command_("a copy of this test"), limit_(limit), start_(Clock::now()) {
    start([&body] {
        const int status = body();
        // _exit skips the stdio flush, so buffered output of the body would be lost without this.
        std::fflush(nullptr);
        _exit(status);
    });
}

void Child::start(const std::function<void()>& inChild) {
    // A test process started with SIGCHLD ignored would have its children reaped for it.
    struct sigaction chld {};
    // Otherwise waitpid would fail with ECHILD and wait() would treat a finished child as timed
    // out.
    if (sigaction(SIGCHLD, nullptr, &chld) == 0 && chld.sa_handler == SIG_IGN) std::signal(SIGCHLD, SIG_DFL);
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot start '" << command_ << "': " << std::strerror(errno);
        return;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]), close(out[1]);
        ADD_FAILURE() << "cannot start '" << command_ << "': " << std::strerror(errno);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        becomeChild(out[1], err[1]);
        inChild();
        _exit(127);
    }
    // While the parent holds a write end, read would never report the end of the output.
    close(out[1]), close(err[1]);
    out_ = out[0], err_ = err[0];
    if (pid_ < 0) ADD_FAILURE() << "cannot start '" << command_ << "': " << std::strerror(errno);
}

Child::~Child() {
    // wait() sets pid_ to -1 once it has reaped, so a pid the system may have reused is not
    // signalled.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int ignored = 0;
        waitpid(pid_, &ignored, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

// Both pipes to their end, or false at the deadline.
bool Child::readUntil(Clock::time_point deadline, ChildResult& result) {
    // Both pipes are watched together: draining one first could hang on a child blocked writing to
    // the other.
    pollfd fds[] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* texts[] = {&result.out, &result.err};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const int ready = poll(fds, 2, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1;  // poll skips it from now on
            }
        }
    }
    return true;
}

// The child's end (it may close its output and go on), or false at the deadline.
bool Child::reapUntil(Clock::time_point deadline, int& raw) {
    // Pauses double from 100 µs up to 20 ms, so short-lived children are noticed quickly without
    // busy polling.
    for (auto pause = std::chrono::microseconds(100);; pause = std::min(pause * 2, decltype(pause)(20'000))) {
        const pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR)) return done == pid_;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
    }
}

ChildResult Child::wait() {
    ChildResult result;
    if (pid_ <= 0) return result;
    const Clock::time_point deadline = start_ + limit_;
    int raw = 0;
    // Output is drained before reaping, because a child blocked on a full pipe would never exit.
    // On a timeout, what was read so far stays in the result.
    if (!readUntil(deadline, result) || !reapUntil(deadline, raw)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &raw, 0);
        result.timedOut = true;
        ADD_FAILURE() << "'" << command_ << "' still ran after " << limit_.count() << " ms: killed";
    }
    pid_ = -1;
    result.status = statusOf(raw);
    return result;
}

ChildResult runChild(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    return Child(argv, limit).wait();
}

ChildResult runShell(const std::string& command, std::chrono::milliseconds limit) {
    // The command is passed as a single argument, leaving all splitting and quoting to the shell.
    return runChild({"/bin/sh", "-c", command}, limit);
}
