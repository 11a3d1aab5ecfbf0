// SPDX-License-Identifier: MIT
// The host tools' file layer (tools/emu/files.*): what an output does to each kind of target,
// what a read refuses, and that no temporary is ever left beside a target.
#include "emu/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "../scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Two bytes longer than kNew, so a target that is overwritten but not cut to its new length fails
// the comparison.
const Bytes kOld(7, 0x0D);
const Bytes kNew{1, 2, 3, 4, 5};

void put(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives nullopt, while an empty one gives an empty vector, so a
// missing output is not mistaken for an empty one.
std::optional<Bytes> contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted because a directory is listed in no particular order and the results are compared as
// vectors. Subdirectories are named but not entered.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Follows symbolic links, so it describes the file behind a link. On failure the test is marked as
// failed and the caller gets a zeroed structure.
struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
}

// The mask can only be read by setting another one, so it is put back at once. It belongs to the
// whole process: a file created by another thread in between would get the wrong mode.
mode_t umaskNow() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// Each case prepares the directory, writes kNew to `target` and checks what became of it.
struct OutputCase {
    const char* what;
    std::function<std::string(const ScratchDir&)> prepare;  // returns the path to write
    // Otherwise a fragment that the error message must contain.
    const char* error;                                      // empty: written
    // Null where there is nothing to look at afterwards; the loop then skips it.
    std::function<void(const ScratchDir&)> check;           // after the write
};

TEST(FileOutputs, EachKindOfTargetGetsWhatCoreutilsWouldDo) {
    // Declared outside the table because three lambdas hold it by reference. At 255 characters, a
    // temporary named by adding anything to the target's name would itself be too long.
    const std::string longName(255, 'x');
    const OutputCase cases[] = {
        {"new file", [](const ScratchDir& d) { return d.file("new.sav"); }, "",
         [](const ScratchDir& d) {
             EXPECT_EQ(contents(d.file("new.sav")), kNew);
             // A new file gets the mode an ordinary create would give: with a umask of 022, 0666
             // becomes 0644. A temporary created as 0600 and renamed without a chmod would fail
             // here.
             EXPECT_EQ(statOf(d.file("new.sav")).st_mode & 07777, 0666 & ~umaskNow());
         }},
        {"regular 0600 keeps its mode",
         [](const ScratchDir& d) {
             put(d.file("a.sav"), kOld);
             // Set with chmod after the file exists, because the umask does not touch chmod.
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
             // Only root can give a file to another owner. For other users the case still checks
             // the contents and the mode.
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
             // The link's text is relative, so it is resolved from the directory the link is in,
             // not from the working directory.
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
             // The directory has to exist, so that only the last part of the link's target is
             // missing.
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
             // Renaming a new file over two.sav would part the names: one.sav would keep the old
             // bytes and its link count would fall to 1.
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
             // The refusal has to come from the mode bits themselves, because the kernel would let
             // root write to this file.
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
        // A new directory for each case, so files of one case cannot show up in the listing of
        // another.
        const ScratchDir dir("files_test");
        const std::string target = c.prepare(dir);
        // Taken after prepare, so whatever the case itself set up is in both listings.
        const auto before = namesIn(dir.path());
        std::string error;
        const bool ok = emu::writeFile(target, kNew, error);
        EXPECT_EQ(ok, std::string(c.error).empty()) << error;
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // rfind with position 0 can match only at the start, which makes it a test for a
            // prefix.
            EXPECT_EQ(error.rfind(target, 0), 0u) << "the message starts with the path: " << error;
        }
        if (c.check) c.check(dir);
        // Only the target itself may appear: no temporary beside it.
        const std::string name = fs::path(target).filename().string();
        auto after = namesIn(dir.path()), expected = before;
        // The target may be new or may have been there before, so its name is dropped from both
        // lists. For targets outside the directory, such as /dev/null, there is nothing to drop
        // and the lists must match as they are.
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
    // Five bytes fit in the pipe's buffer, so the write can finish before anything is read.
    EXPECT_TRUE(emu::writeFile(fifo, kNew, error)) << error;
    // Larger than kNew, so extra bytes in the pipe would show up in the comparison.
    Bytes read(16);
    const ssize_t got = ::read(reader, read.data(), read.size());
    close(reader);
    // A read that fails returns -1, which must not be turned into a huge size; the empty result
    // then fails the comparison.
    read.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    EXPECT_EQ(read, kNew);
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
}

// /dev/stdout redirected to a file is that open file: written through, never renamed over.
TEST(FileOutputs, AnOpenDescriptorsFileIsWrittenNotReplaced) {
    const ScratchDir dir("files_test");
    const std::string held = dir.file("held.txt");
    // Longer than kNew, so the contents check below also shows that the file was cut to 5 bytes.
    put(held, Bytes(20, 0x0D));
    const int fd = open(held.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Noted before the write: a file renamed into place would have another inode, and the
    // descriptor would be left holding the old one.
    const ino_t inode = statOf(held).st_ino;
    std::string error;
    // The link under /proc leads to the open file itself, the same way /dev/stdout does.
    EXPECT_TRUE(emu::writeFile("/proc/self/fd/" + std::to_string(fd), kNew, error)) << error;
    EXPECT_EQ(statOf(held).st_ino, inode) << "the file the descriptor holds is the one written";
    EXPECT_EQ(contents(held), kNew);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"held.txt"});
    close(fd);
}

TEST(FileOutputs, AnOutputThatIsAnInputIsRefusedByAnyName) {
    const ScratchDir dir("files_test");
    const std::string input = dir.file("image.gba");
    put(input, kOld);
    fs::create_symlink("image.gba", dir / "soft.gba");
    fs::create_hard_link(input, dir / "hard.gba");
    Bytes bytes;
    emu::FileId id;
    std::string error;
    // The identity comes from the read itself and is handed to addInput below together with the
    // path.
    ASSERT_TRUE(emu::readFile(input, bytes, error, emu::kNoSizeLimit, &id)) << error;
    // The hard link is neither the same path nor a symbolic link to it, so comparing names or
    // resolving links would not find it. Only the identity of the file gives it away.
    for (const char* name : {"image.gba", "soft.gba", "hard.gba"}) {
        SCOPED_TRACE(name);
        emu::OutputFiles outputs;
        outputs.addInput(input, id);
        EXPECT_FALSE(outputs.add(dir.file(name), error));
        EXPECT_NE(error.find("is the input '" + input + "' too"), std::string::npos) << error;
    }
    // Here the clash is between two outputs, on a name that did not exist before the first add.
    emu::OutputFiles twice;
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
        emu::OutputFiles outputs;
        ASSERT_TRUE(outputs.add(second, error)) << error;
        ASSERT_FALSE(outputs.add(dir.file("missing/x.png"), error));
    }  // the tool gives up here
    // second.png was accepted but never committed, so neither it nor a temporary for it may
    // remain.
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"first.sav"});

    emu::OutputFiles outputs;
    ASSERT_TRUE(outputs.add(first, error)) << error;
    ASSERT_TRUE(outputs.add(second, error)) << error;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered; the hard limit stays, so a process without privileges can
    // raise it again.
    rlimit small = saved;
    small.rlim_cur = 64;
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with "File too large" instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The contents go in the order the outputs were added: 5 bytes for first.sav fit under the
    // limit of 64, 1000 bytes for second.png do not.
    const std::vector<Bytes> written = {kNew, Bytes(1000, 0xEE)};  // the second is too large
    const bool ok = outputs.commit(written, error);
    // The limit covers every file the process writes, including a redirected test log, so it is
    // restored before the expectations can print anything.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(second + ": File too large"), std::string::npos) << error;
    EXPECT_EQ(contents(first), kOld) << "the first output must not be replaced alone";
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"first.sav"});
}

TEST(FileReads, RefuseWhatIsNotARegularFileBeforeOpeningIt) {
    const ScratchDir dir("files_test");
    put(dir.file("ok.bin"), kOld);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    // The limit is inclusive: the 7 bytes of ok.bin pass with a limit of 7 and are refused with 6.
    const struct Case {
        std::string path;
        std::size_t limit;
        const char* error;  // empty: read
    } cases[] = {
        {dir.file("ok.bin"), emu::kNoSizeLimit, ""},
        {dir.file("ok.bin"), 7, ""},
        {dir.file("ok.bin"), 6, "7 bytes, more than the 6 allowed"},
        {dir.file("missing"), emu::kNoSizeLimit, "No such file"},
        {dir.path().string(), emu::kNoSizeLimit, "is a directory"},
        {dir.file("fifo"), emu::kNoSizeLimit, "not a regular file"},  // opening it would block
        {"/dev/null", emu::kNoSizeLimit, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Bytes bytes;
        std::string error;
        const bool ok = emu::readFile(c.path, bytes, error, c.limit);
        EXPECT_EQ(ok, std::string(c.error).empty()) << error;
        if (ok) {
            EXPECT_EQ(bytes, kOld);
        } else {
            // The message opens with the path, so a tool can print it as it is.
            EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << error;
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(FileUpdates, WriteIntoTheSameInodeAndRefuseReadOnlyFiles) {
    const ScratchDir dir("files_test");
    const std::string path = dir.file("image.gba");
    put(path, kOld);
    // The second name shows whether the update went into the same file: after a replacement it
    // would still lead to the old bytes.
    fs::create_hard_link(path, dir / "other.gba");
    const ino_t inode = statOf(path).st_ino;
    std::string error;
    {
        emu::FileUpdate file;
        ASSERT_TRUE(file.open(path, 1024, error)) << error;
        EXPECT_EQ(file.bytes(), kOld);
        // Writes at offset 5 of 7 bytes: the last two old bytes are overwritten and three are
        // added, which makes 10.
        ASSERT_TRUE(file.write(5, kNew, error)) << error;  // grows the file past its end
        EXPECT_EQ(file.bytes().size(), 10u);
    }
    const Bytes expected{0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 1, 2, 3, 4, 5};
    EXPECT_EQ(contents(dir.file("other.gba")), expected);
    EXPECT_EQ(statOf(path).st_ino, inode);

    chmod(path.c_str(), 0444);
    emu::FileUpdate readOnly;
    EXPECT_FALSE(readOnly.open(path, 1024, error));
    EXPECT_NE(error.find("read-only file (mode 0444)"), std::string::npos) << error;
    // Made writable again, so that the next refusal can only be about the size: the file now has
    // 10 bytes and the limit is 9.
    chmod(path.c_str(), 0644);
    emu::FileUpdate tooLarge;
    EXPECT_FALSE(tooLarge.open(path, 9, error));
    EXPECT_NE(error.find("more than the 9 allowed"), std::string::npos) << error;
}

}  // namespace
