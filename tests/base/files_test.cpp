// SPDX-License-Identifier: MIT
// The host tools' file layer (tools/base/files.*): what an output does to each kind of target,
// what a read refuses, and that no temporary is ever left beside a target.
#include "base/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "../support/child_process.h"
#include "../support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const Bytes kOld(7, 0x0D);
const Bytes kNew{1, 2, 3, 4, 5};

void put(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::optional<Bytes> contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string textOfFile(const std::string& path) {
    const auto bytes = contents(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

mode_t umaskNow() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Each case prepares the directory, writes kNew to `target` and checks what became of it.
struct OutputCase {
    const char* what;
    std::function<std::string(const ScratchDir&)> prepare;  // returns the path to write
    const char* error;                                      // empty: written
    std::function<void(const ScratchDir&)> check;           // after the write
};

TEST(FileOutputs, EachKindOfTargetGetsWhatCoreutilsWouldDo) {
    const std::string longName(255, 'x');
    const OutputCase cases[] = {
        {"new file", [](const ScratchDir& d) { return d.file("new.sav"); }, "",
         [](const ScratchDir& d) {
             EXPECT_EQ(contents(d.file("new.sav")), kNew);
             EXPECT_EQ(statOf(d.file("new.sav")).st_mode & 07777, 0666 & ~umaskNow());
         }},
        {"regular 0600 keeps its mode",
         [](const ScratchDir& d) {
             put(d.file("a.sav"), kOld);
             chmod(d.file("a.sav").c_str(), 0600);
             return d.file("a.sav");
         },
         "",
         [](const ScratchDir& d) {
             EXPECT_EQ(contents(d.file("a.sav")), kNew);
             EXPECT_EQ(statOf(d.file("a.sav")).st_mode & 07777, 0600u);
         }},
        {"another user's file keeps its owner",
         [](const ScratchDir& d) {
             put(d.file("theirs.sav"), kOld);
             chmod(d.file("theirs.sav").c_str(), 0664);
             if (geteuid() == 0) {
                 EXPECT_EQ(chown(d.file("theirs.sav").c_str(), 4321, 4322), 0);
             }
             return d.file("theirs.sav");
         },
         "",
         [](const ScratchDir& d) {
             EXPECT_EQ(contents(d.file("theirs.sav")), kNew);
             const struct stat info = statOf(d.file("theirs.sav"));
             if (geteuid() == 0) {
                 EXPECT_EQ(info.st_uid, 4321u);
                 EXPECT_EQ(info.st_gid, 4322u);
             }
             EXPECT_EQ(info.st_mode & 07777, 0664u);
         }},
        {"symlink: the file it points to is written, the link stays",
         [](const ScratchDir& d) {
             put(d.file("real.sav"), kOld);
             fs::create_symlink("real.sav", d / "link.sav");
             return d.file("link.sav");
         },
         "",
         [](const ScratchDir& d) {
             EXPECT_TRUE(fs::is_symlink(d / "link.sav"));
             EXPECT_EQ(contents(d.file("real.sav")), kNew);
         }},
        {"dangling symlink: its target is created",
         [](const ScratchDir& d) {
             fs::create_directory(d / "sub");
             fs::create_symlink("sub/later.sav", d / "link.sav");
             return d.file("link.sav");
         },
         "",
         [](const ScratchDir& d) {
             EXPECT_TRUE(fs::is_symlink(d / "link.sav"));
             EXPECT_EQ(contents(d.file("sub/later.sav")), kNew);
         }},
        {"hard link: both names keep sharing the file",
         [](const ScratchDir& d) {
             put(d.file("one.sav"), kOld);
             fs::create_hard_link(d / "one.sav", d / "two.sav");
             return d.file("two.sav");
         },
         "",
         [](const ScratchDir& d) {
             EXPECT_EQ(contents(d.file("one.sav")), kNew);
             EXPECT_EQ(fs::hard_link_count(d / "one.sav"), 2u);
         }},
        {"a name of 255 characters (NAME_MAX)", [&](const ScratchDir& d) { return d.file(longName); }, "",
         [&](const ScratchDir& d) { EXPECT_EQ(contents(d.file(longName)), kNew); }},
        {"a name of 256 characters", [&](const ScratchDir& d) { return d.file(longName + "x"); },
         "File name too long", nullptr},
        {"read-only 0444 is refused",
         [](const ScratchDir& d) {
             put(d.file("ro.sav"), kOld);
             chmod(d.file("ro.sav").c_str(), 0444);
             return d.file("ro.sav");
         },
         "read-only file (mode 0444)",
         [](const ScratchDir& d) { EXPECT_EQ(contents(d.file("ro.sav")), kOld); }},
        {"missing directory", [](const ScratchDir& d) { return d.file("no/such.sav"); }, "no such directory",
         nullptr},
        {"a directory", [](const ScratchDir& d) { return d.path().string(); }, "is a directory", nullptr},
        {"/dev/null is written, not replaced", [](const ScratchDir&) { return std::string("/dev/null"); }, "",
         [](const ScratchDir&) { EXPECT_TRUE(S_ISCHR(statOf("/dev/null").st_mode)); }},
        {"/dev/full reports the error", [](const ScratchDir&) { return std::string("/dev/full"); },
         "No space left on device",
         [](const ScratchDir&) { EXPECT_TRUE(S_ISCHR(statOf("/dev/full").st_mode)); }},
    };
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDir dir("files_test");
        const std::string target = c.prepare(dir);
        const auto before = namesIn(dir.path());
        std::string error;
        const bool ok = base::writeFile(target, kNew, error);
        EXPECT_EQ(ok, std::string(c.error).empty()) << error;
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(error.rfind(target, 0), 0u) << "the message starts with the path: " << error;
        }
        if (c.check) c.check(dir);
        // Only the target itself may appear: no temporary beside it.
        const std::string name = fs::path(target).filename().string();
        auto after = namesIn(dir.path()), expected = before;
        std::erase(after, name);
        std::erase(expected, name);
        EXPECT_EQ(after, expected) << "nothing but the target itself may appear";
    }
}

TEST(FileOutputs, AFifoIsWrittenDirectlyAndStaysAFifo) {
    const ScratchDir dir("files_test");
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The read end, opened first without blocking, so the write finds a reader and the test
    // never hangs, even if the FIFO were wrongly replaced.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::string error;
    EXPECT_TRUE(base::writeFile(fifo, kNew, error)) << error;
    Bytes read(16);
    const ssize_t got = ::read(reader, read.data(), read.size());
    close(reader);
    read.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(read, kNew);
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
}

// A path naming one of the process's descriptors is written through that descriptor: at its
// offset, in its mode, whatever the file is (even one deleted since), never renamed over.
TEST(FileOutputs, AnOpenDescriptorIsWrittenAtItsOffsetInItsMode) {
    const std::string pid = std::to_string(getpid());
    const struct Case {
        const char* what;
        int flags;
        const char* spelling;  // "N" becomes the descriptor's number
        bool removed;          // the file is unlinked while the descriptor holds it
        Bytes expected;        // what the file holds afterwards
    } cases[] = {
        {"read-write at offset 0: not cut short",
         O_RDWR,
         "/proc/self/fd/N",
         false,
         {1, 2, 3, 4, 5, 0x0D, 0x0D}},
        {"appending: appended",
         O_WRONLY | O_APPEND,
         "/dev/fd/N",
         false,
         {0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 1, 2, 3, 4, 5}},
        {"this process by its number", O_RDWR, "/proc/PID/fd/N", false, {1, 2, 3, 4, 5, 0x0D, 0x0D}},
        {"a deleted file: written through, no '(deleted)' file made",
         O_RDWR,
         "/proc/self/fd/N",
         true,
         {1, 2, 3, 4, 5, 0x0D, 0x0D}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDir dir("files_test");
        const std::string held = dir.file("held.sav");
        put(held, kOld);
        const int fd = open(held.c_str(), c.flags);
        ASSERT_GE(fd, 0);
        if (c.removed) unlink(held.c_str());
        std::string path = c.spelling;
        path.replace(path.find('N'), 1, std::to_string(fd));
        if (const auto at = path.find("PID"); at != std::string::npos) path.replace(at, 3, pid);
        std::string error;
        EXPECT_TRUE(base::writeFile(path, kNew, error)) << error;
        std::optional<Bytes> now = contents("/proc/self/fd/" + std::to_string(fd));  // even when deleted
        EXPECT_EQ(now, c.expected);
        EXPECT_EQ(namesIn(dir.path()),
                  c.removed ? std::vector<std::string>{} : std::vector<std::string>{"held.sav"});
        close(fd);
    }
}

TEST(FileOutputs, ADescriptorNotOpenForWritingIsRefused) {
    const ScratchDir dir("files_test");
    put(dir.file("in.sav"), kOld);
    const int readOnly = open(dir.file("in.sav").c_str(), O_RDONLY);
    ASSERT_GE(readOnly, 0);
    const int closed = dup(readOnly);
    close(closed);
    const struct {
        int fd;
        const char* error;
    } cases[] = {{readOnly, "is open for reading only"}, {closed, "is not open"}};
    for (const auto& c : cases) {
        const std::string path = "/dev/fd/" + std::to_string(c.fd);
        std::string error;
        EXPECT_FALSE(base::writeFile(path, kNew, error));
        EXPECT_NE(error.find(path + ": descriptor " + std::to_string(c.fd) + " " + c.error),
                  std::string::npos)
            << error;
    }
    close(readOnly);
    EXPECT_EQ(contents(dir.file("in.sav")), kOld);
}

// With standard output a file, an output naming that file (by any path) would mix with what
// the tool prints there: refused when the tool says it prints, written through when not.
TEST(FileOutputs, AnOutputThatIsStandardOutputIsRefusedWhereTheToolPrints) {
    const ScratchDir dir("files_test");
    const std::string log = dir.file("log.txt");
    put(log, kOld);
    std::fflush(stdout);
    const int savedStdout = dup(STDOUT_FILENO);
    const int logFd = open(log.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(logFd, 0);
    ASSERT_EQ(dup2(logFd, STDOUT_FILENO), STDOUT_FILENO);
    close(logFd);
    std::vector<std::pair<std::string, bool>> results;  // path, refused
    for (const std::string& path : {std::string("/dev/stdout"), std::string("/proc/self/fd/1"), log}) {
        base::OutputFiles outputs;
        outputs.shareStandardOutput("the screen text");
        std::string error;
        const bool refused = !outputs.add(path, error);
        results.emplace_back(path + " " + error,
                             refused && error.find("is standard output too") != std::string::npos);
    }
    std::string error;
    const bool through = base::writeFile("/dev/stdout", kNew, error);  // a tool that prints nothing there
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    for (const auto& [what, refused] : results) EXPECT_TRUE(refused) << what;
    EXPECT_TRUE(through) << error;
    Bytes expected = kOld;
    expected.insert(expected.end(), kNew.begin(), kNew.end());
    EXPECT_EQ(contents(log), expected) << "appended where standard output appends";
}

TEST(FileOutputs, AFifoWithNoReaderIsRefusedAtTheCheckAndAClosedReaderIsAWriteError) {
    const ScratchDir dir("files_test");
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    base::OutputFiles none;
    EXPECT_FALSE(none.add(fifo, error));
    EXPECT_NE(error.find(fifo + ": a FIFO with no reader"), std::string::npos) << error;

    setenv("EMU_FILES_NAMED_TEMPORARIES", "1", 1);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    base::OutputFiles outputs;
    ASSERT_TRUE(outputs.add(dir.file("new.png"), error)) << error;
    ASSERT_TRUE(outputs.add(fifo, error)) << error;
    EXPECT_EQ(namesIn(dir.path()).size(), 2u) << "the named temporary is there during the run";
    close(reader);                                        // the reader goes before the end
    const auto previous = std::signal(SIGPIPE, SIG_IGN);  // as the tools have it
    const std::vector<Bytes> written = {kNew, kNew};
    EXPECT_FALSE(outputs.commit(written, error));
    std::signal(SIGPIPE, previous);
    unsetenv("EMU_FILES_NAMED_TEMPORARIES");
    EXPECT_NE(error.find(fifo + ": Broken pipe"), std::string::npos) << error;
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"pipe"}) << "no temporary, no new file";
}

// Two outputs that are one file are refused however they are spelled, also before the file
// exists: a dot, a detour through "..", a dangling link, a link to the directory.
TEST(FileOutputs, OneNewFileGivenTwiceIsRefusedHoweverSpelled) {
    const struct {
        const char* first;
        const char* second;
        bool refused;
    } cases[] = {
        {"b.out", "./b.out", true},    {"b.out", "sub/../b.out", true},
        {"b.out", "dangling", true},    // a link to b.out, which does not exist yet
        {"b.out", "here/b.out", true},  // a link to the directory itself
        {"b.out", "sub/b.out", false}, {"b.out", "c.out", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " and " + c.second);
        const ScratchDir dir("files_test");
        fs::create_directory(dir / "sub");
        fs::create_symlink("b.out", dir / "dangling");
        fs::create_symlink(".", dir / "here");
        base::OutputFiles outputs;
        std::string error;
        ASSERT_TRUE(outputs.add(dir.file(c.first), error)) << error;
        EXPECT_EQ(!outputs.add(dir.file(c.second), error), c.refused) << error;
        if (c.refused) {
            EXPECT_NE(error.find("given as two outputs"), std::string::npos) << error;
        }
    }
}

// A save read whole before the run may be replaced by the run's own; the image may not.
TEST(FileOutputs, AnInputReadWholeMayBeReplaced) {
    const ScratchDir dir("files_test");
    const std::string save = dir.file("flash.sav");
    put(save, kOld);
    Bytes bytes;
    base::FileId id;
    std::string error;
    ASSERT_TRUE(base::readFile(save, bytes, error, base::kNoSizeLimit, &id)) << error;
    base::OutputFiles outputs;
    outputs.addInput(save, id, true);
    ASSERT_TRUE(outputs.add(save, error)) << error;
    const std::vector<Bytes> written = {kNew};
    ASSERT_TRUE(outputs.commit(written, error)) << error;
    EXPECT_EQ(contents(save), kNew);

    base::OutputFiles byPath;  // an input the tool reads by path itself, existing or not yet
    byPath.addInput(save);
    byPath.addInput(dir.file("later.sav"));
    EXPECT_FALSE(byPath.add(dir.file("./flash.sav"), error));
    EXPECT_NE(error.find("is the input '" + save + "' too"), std::string::npos) << error;
    EXPECT_FALSE(byPath.add(dir.file("sub/../later.sav"), error));
}

// Paths up to PATH_MAX - 1 characters: the temporary beside the target fits wherever the target
// does, named or unnamed, so a long path never fails at the end of a run.
TEST(FileOutputs, APathOfAlmostPathMaxCharactersIsWrittenWholeRun) {
    const ScratchDir dir("files_test");
    std::string deep = dir.path().string();
    while (deep.size() < PATH_MAX - 300) {
        deep += "/" + std::string(200, 'd');
        ASSERT_TRUE(fs::create_directory(deep)) << deep.size();
    }
    for (const char* named : {"0", "1"}) {
        setenv("EMU_FILES_NAMED_TEMPORARIES", named, 1);
        for (std::size_t length = PATH_MAX - 8; length < PATH_MAX; ++length) {
            const std::string path = deep + "/" + std::string(length - deep.size() - 1, 'f');
            SCOPED_TRACE(std::to_string(path.size()) + (named[0] == '1' ? " named" : " unnamed"));
            base::OutputFiles outputs;
            std::string error;
            ASSERT_TRUE(outputs.add(path, error)) << error;
            const std::vector<Bytes> written = {kNew};
            EXPECT_TRUE(outputs.commit(written, error)) << error;
            EXPECT_EQ(contents(path), kNew);
            unlink(path.c_str());
        }
    }
    unsetenv("EMU_FILES_NAMED_TEMPORARIES");
    std::string error;
    EXPECT_FALSE(base::writeFile(deep + "/" + std::string(PATH_MAX - deep.size(), 'f'), kNew, error));
    EXPECT_NE(error.find("File name too long"), std::string::npos) << error;
}

TEST(FileOutputs, AnOutputThatIsAnInputIsRefusedByAnyName) {
    const ScratchDir dir("files_test");
    const std::string input = dir.file("image.gba");
    put(input, kOld);
    fs::create_symlink("image.gba", dir / "soft.gba");
    fs::create_hard_link(input, dir / "hard.gba");
    Bytes bytes;
    base::FileId id;
    std::string error;
    ASSERT_TRUE(base::readFile(input, bytes, error, base::kNoSizeLimit, &id)) << error;
    for (const char* name : {"image.gba", "soft.gba", "hard.gba"}) {
        SCOPED_TRACE(name);
        base::OutputFiles outputs;
        outputs.addInput(input, id);
        EXPECT_FALSE(outputs.add(dir.file(name), error));
        EXPECT_NE(error.find("is the input '" + input + "' too"), std::string::npos) << error;
    }
    base::OutputFiles twice;
    ASSERT_TRUE(twice.add(dir.file("out.sav"), error)) << error;
    EXPECT_FALSE(twice.add(dir.file("out.sav"), error));
    EXPECT_NE(error.find("given as two outputs"), std::string::npos) << error;
    EXPECT_EQ(contents(input), kOld);
}

// A set of outputs is all-or-nothing: a bad one found when it is added, or a write that fails
// at the end, leaves every target as it was.
TEST(FileOutputs, ASetIsWrittenAllOrNothing) {
    const ScratchDir dir("files_test");
    const std::string first = dir.file("first.sav"), second = dir.file("second.png");
    put(first, kOld);
    std::string error;
    {
        base::OutputFiles outputs;
        ASSERT_TRUE(outputs.add(second, error)) << error;
        ASSERT_FALSE(outputs.add(dir.file("missing/x.png"), error));
    }  // the tool gives up here
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"first.sav"});

    base::OutputFiles outputs;
    ASSERT_TRUE(outputs.add(first, error)) << error;
    ASSERT_TRUE(outputs.add(second, error)) << error;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 64;
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::vector<Bytes> written = {kNew, Bytes(1000, 0xEE)};  // the second is too large
    const bool ok = outputs.commit(written, error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(second + ": File too large"), std::string::npos) << error;
    EXPECT_EQ(contents(first), kOld) << "the first output must not be replaced alone";
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"first.sav"});
}

// `body` in a child process (tests/support/child_process.h: default signal dispositions, a time
// bound): its exit status, or 128 + N when signal N ended it. `ready` (optional) runs in the
// parent once the child has written a byte to the pipe whose write end is `readyFd`.
int inChild(const std::function<int(int readyFd)>& body, const std::function<void(pid_t)>& ready = {}) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    std::fflush(nullptr);
    Child child(
        [&] {
            close(pipeFds[0]);
            return body(pipeFds[1]);
        },
        std::chrono::seconds(20));
    close(pipeFds[1]);
    char byte = 0;
    if (ready && read(pipeFds[0], &byte, 1) == 1) ready(child.pid());
    close(pipeFds[0]);
    return child.wait().status;
}

// Named temporaries (as where O_TMPFILE is refused) are gone after any signal whose default
// action ends the process; SIGPIPE, ignored by the tools, ends nothing.
TEST(ToolProcess, EverySignalThatEndsTheProcessRemovesTheNamedTemporaries) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGUSR1, SIGALRM, SIGRTMIN + 1}) {
        SCOPED_TRACE(strsignal(signal));
        const ScratchDir dir("files_test");
        put(dir.file("out.sav"), kOld);
        std::size_t during = 0;
        const int status = inChild(
            [&](int readyFd) {
                base::startTool();
                setenv("EMU_FILES_NAMED_TEMPORARIES", "1", 1);
                base::OutputFiles outputs;
                std::string error;
                if (!outputs.add(dir.file("out.sav"), error) || !outputs.add(dir.file("new.png"), error))
                    return 3;
                if (write(readyFd, "r", 1) != 1) return 4;
                for (;;) pause();
            },
            [&](pid_t child) {
                during = namesIn(dir.path()).size();
                kill(child, SIGPIPE);
                kill(child, signal);
            });
        EXPECT_EQ(during, 3u) << "two named temporaries beside out.sav during the run";
        EXPECT_EQ(status, 128 + signal);
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.sav"});
        EXPECT_EQ(contents(dir.file("out.sav")), kOld);
    }
}

// Closed 0-2 are opened on /dev/null first, so a file the tool opens never becomes its
// standard output (and never takes what the tool prints).
TEST(ToolProcess, ClosedStandardDescriptorsAreOpenedOnDevNull) {
    const ScratchDir dir("files_test");
    const std::string save = dir.file("x.sav");
    put(save, kOld);
    const int status = inChild([&](int) {
        close(STDIN_FILENO);
        close(STDOUT_FILENO);
        close(STDERR_FILENO);
        base::startTool();
        setenv("EMU_FILES_NAMED_TEMPORARIES", "1", 1);  // an open() for the temporary, not O_TMPFILE
        base::OutputFiles outputs;
        std::string error;
        if (!outputs.add(save, error)) return 3;
        std::printf("trace text\n");
        std::fflush(stdout);
        const std::vector<Bytes> written = {kNew};
        if (!outputs.commit(written, error)) return 4;
        struct stat out {
        }, null{};
        return fstat(STDOUT_FILENO, &out) == 0 && stat("/dev/null", &null) == 0 && out.st_rdev == null.st_rdev
                   ? 0
                   : 5;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(contents(save), kNew) << "no text in the save";
}

TEST(ToolProcess, AWriteErrorOnStandardOutputMakesTheStatusOne) {
    const ScratchDir dir("files_test");
    const std::string err = dir.file("err");
    for (int given : {0, 2}) {
        const int status = inChild([&](int) {
            const int full = open("/dev/full", O_WRONLY),
                      log = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(full, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            std::printf("usage: ...\n");
            return base::finishTool("tool", given);
        });
        EXPECT_EQ(status, given == 0 ? 1 : given);
        EXPECT_NE(textOfFile(err).find("tool: standard output: "), std::string::npos) << textOfFile(err);
    }
    EXPECT_EQ(inChild([](int) {
                  freopen("/dev/null", "w", stdout);
                  std::printf("fine\n");
                  return base::finishTool("tool", 0);
              }),
              0);
}

// On a full disk (a 64 KiB tmpfs of its own, in a mount namespace of its own) in-place outputs
// get their room reserved first: one that cannot have it leaves every file as it was.
int fullDiskCases(const std::string& mount) {
    if (unshare(CLONE_NEWNS) != 0) return 77;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k") != 0)
        return 78;
    const Bytes old{'O', 'L', 'D'}, large(65536, 0xFF), small{'N', 'E', 'W'};
    for (const char* name : {"save", "png"}) {
        put(mount + "/" + name, old);
        if (link((mount + "/" + name).c_str(), (mount + "/" + name + ".link").c_str()) != 0) return 79;
    }
    std::string error;
    if (base::writeFile(mount + "/save", large, error)) return 10;  // one in-place output
    if (contents(mount + "/save") != old || error.find("No space left") == std::string::npos) return 11;
    base::OutputFiles two;  // the small one first: it would fit, and still must not be written
    if (!two.add(mount + "/png", error) || !two.add(mount + "/save.link", error)) return 20;
    const std::vector<Bytes> written = {small, large};
    if (two.commit(written, error)) return 21;
    if (contents(mount + "/png") != old || contents(mount + "/save") != old) return 22;
    if (!base::writeFile(mount + "/png.link", small, error) || contents(mount + "/png") != small) return 30;
    return namesIn(mount).size() == 4 ? 0 : 40;  // no temporary left
}

TEST(FileOutputs, OnAFullDiskInPlaceOutputsAreAllOrNothing) {
    const ScratchDir dir("files_test");
    fs::create_directory(dir / "mnt");
    const int status = inChild([&](int) { return fullDiskCases(dir.file("mnt")); });
    if (status == 77) GTEST_SKIP() << "unshare(CLONE_NEWNS) is not permitted here: no tmpfs of our own";
    // 10/11: one output; 20-22: two, the second without room; 30: one that fits; 40: a temporary left
    EXPECT_EQ(status, 0);
}

TEST(FileReads, RefuseWhatIsNotARegularFileBeforeOpeningIt) {
    const ScratchDir dir("files_test");
    put(dir.file("ok.bin"), kOld);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct Case {
        std::string path;
        std::size_t limit;
        const char* error;  // empty: read
    } cases[] = {
        {dir.file("ok.bin"), base::kNoSizeLimit, ""},
        {dir.file("ok.bin"), 7, ""},
        {dir.file("ok.bin"), 6, "7 bytes, more than the 6 allowed"},
        {dir.file("missing"), base::kNoSizeLimit, "No such file"},
        {dir.path().string(), base::kNoSizeLimit, "is a directory"},
        {dir.file("fifo"), base::kNoSizeLimit, "not a regular file"},  // opening it would block
        {"/dev/null", base::kNoSizeLimit, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Bytes bytes;
        std::string error;
        const bool ok = base::readFile(c.path, bytes, error, c.limit);
        EXPECT_EQ(ok, std::string(c.error).empty()) << error;
        if (ok) {
            EXPECT_EQ(bytes, kOld);
        } else {
            EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << error;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(FileUpdates, WriteIntoTheSameInodeAndRefuseReadOnlyFiles) {
    const ScratchDir dir("files_test");
    const std::string path = dir.file("image.gba");
    put(path, kOld);
    fs::create_hard_link(path, dir / "other.gba");
    const ino_t inode = statOf(path).st_ino;
    std::string error;
    {
        base::FileUpdate file;
        ASSERT_TRUE(file.open(path, 1024, error)) << error;
        EXPECT_EQ(file.bytes(), kOld);
        ASSERT_TRUE(file.write(5, kNew, error)) << error;  // grows the file past its end
        EXPECT_EQ(file.bytes().size(), 10u);
    }
    const Bytes expected{0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 1, 2, 3, 4, 5};
    EXPECT_EQ(contents(dir.file("other.gba")), expected);
    EXPECT_EQ(statOf(path).st_ino, inode);

    chmod(path.c_str(), 0444);
    base::FileUpdate readOnly;
    EXPECT_FALSE(readOnly.open(path, 1024, error));
    EXPECT_NE(error.find("read-only file (mode 0444)"), std::string::npos) << error;
    chmod(path.c_str(), 0644);
    base::FileUpdate tooLarge;
    EXPECT_FALSE(tooLarge.open(path, 9, error));
    EXPECT_NE(error.find("more than the 9 allowed"), std::string::npos) << error;
}

}  // namespace
