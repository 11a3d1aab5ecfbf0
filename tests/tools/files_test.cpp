// SPDX-License-Identifier: MIT
// What the tools do with the paths they are given to write, run as programs through the shell
// (tests/support/child_process.h): none overwrites its input, outputs on standard output's file or on an
// open descriptor, closed standard descriptors, a FIFO whose reader goes, the README's examples.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/child_process.h"
#include "../support/eventually.h"
#include "../support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string fromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return fs::absolute(value ? value : fallback).string();
}

std::string textOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A /proc file of a running process; empty once what it describes is gone (a descriptor closed
// between the listing and the read fails the read, which textOf's stream would throw on).
std::string procText(const std::string& path) {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "r")) {
        char buffer[256];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

std::string cartrunPath() { return fromEnvironment("CARTRUN", "build/tools/cartrun"); }

// A scratch directory holding copies of the image and its ELF file, and the tools' paths, for
// scripts: IMG, ELF, CARTRUN, BUSDIAGRAM and BENCH in a script stand for them.
class ToolFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(fromEnvironment("KORVANTIDE_IMAGE", "build/korvantide.gba"), dir / "IMG.gba");
        fs::copy_file(fromEnvironment("KORVANTIDE_ELF", "build/korvantide.elf"), dir / "IMG.elf");
        image = textOf(dir.file("IMG.gba"));
        elf = textOf(dir.file("IMG.elf"));
    }
    ChildResult run(std::string script) const {
        const std::pair<const char*, std::string> names[] = {
            {"CARTRUN", cartrunPath()},
            {"BUSDIAGRAM", fromEnvironment("BUSDIAGRAM", "build/tools/busdiagram")},
            {"BENCH", fromEnvironment("BENCH", "build/bench/bench")},
            {"IMG", "IMG.gba"},
            {"ELF", "IMG.elf"}};
        for (const auto& [name, value] : names)
            for (auto at = script.find(name); at != std::string::npos;
                 at = script.find(name, at + value.size()))
                script.replace(at, std::strlen(name), value);
        return runShell("cd '" + dir.path().string() + "' && " + script);
    }
    std::string file(const std::string& name) const { return textOf(dir.file(name)); }
    void expectInputsKept() const {
        EXPECT_EQ(file("IMG.gba"), image) << "the image is untouched";
        EXPECT_EQ(file("IMG.elf"), elf) << "the ELF file is untouched";
    }

    ScratchDir dir{"tool-files"};
    std::string image, elf;
};

TEST_F(ToolFiles, NoToolWritesOverItsInputAndEveryOutputIsCheckedBeforeTheWork) {
    ASSERT_TRUE(fs::create_directory(dir / "folder"));
    std::ofstream(dir / "ro.svg") << "kept";
    fs::permissions(dir / "ro.svg", fs::perms::owner_read);
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"BUSDIAGRAM IMG IMG", "busdiagram: IMG.gba: is the input 'IMG.gba' too; refusing to overwrite it"},
        {"BUSDIAGRAM IMG ./IMG",
         "busdiagram: ./IMG.gba: is the input 'IMG.gba' too; refusing to overwrite it"},
        {"BUSDIAGRAM IMG folder", "busdiagram: folder: is a directory"},
        {"BUSDIAGRAM IMG ro.svg", "busdiagram: ro.svg: read-only file (mode 0400)"},
        {"BENCH IMG ELF ELF", "bench: IMG.elf: is the input 'IMG.elf' too; refusing to overwrite it"},
        {"BENCH IMG ELF IMG", "bench: IMG.gba: is the input 'IMG.gba' too; refusing to overwrite it"},
        {"BENCH IMG ELF /nonexistent/x.json", "bench: /nonexistent/x.json: no such directory '/nonexistent'"},
        {"CARTRUN --png IMG IMG", "cartrun: IMG.gba: is the input 'IMG.gba' too; refusing to overwrite it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const ChildResult result = run(c.script);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, std::string(c.error) + "\n");
        EXPECT_EQ(result.out, "") << "refused before the work, so nothing printed";
        expectInputsKept();
        EXPECT_EQ(file("ro.svg"), "kept");
    }
}

// An output path naming one of the process's descriptors is written through it; one that is
// standard output, where cartrun prints its screen, is refused before the run.
TEST_F(ToolFiles, OutputsOnStandardOutputOrAnOpenDescriptor) {
    std::ofstream(dir / "log.txt") << "log\n";
    const std::string refused = "is standard output too, where the screen text goes";
    const struct {
        const char* script;
        const char* expectOut;  // a piece of stdout, or of stderr when it starts with '!'
        const char* logAfter;   // "": log.txt as it was; otherwise a piece of it
    } cases[] = {
        {"(CARTRUN --frames 5 --png /dev/stdout IMG; echo status $? >&2) | cat", "!status 1", ""},
        {"(CARTRUN --frames 5 --png /dev/fd/1 IMG; echo status $? >&2) | cat", "!status 1", ""},
        {"(CARTRUN --frames 5 --png /proc/self/fd/1 IMG; echo status $? >&2) | cat", "!status 1", ""},
        {"CARTRUN --frames 5 --save-out /dev/stdout IMG >> log.txt; echo status $? >&2", "!status 1", ""},
        {"CARTRUN --frames 5 --png log.txt IMG > log.txt; echo status $? >&2", "!status 1", "="},
        {"CARTRUN --frames 5 --save-out /dev/fd/5 IMG 5>>log.txt >/dev/null; echo status $?", "status 0",
         "log\n\xFF\xFF"},
        {"CARTRUN --frames 5 --save-out /dev/fd/5 IMG 5>&1 >/dev/null | wc -c", "65536", ""},
        {"exec 5<>victim.sav; rm victim.sav; CARTRUN --frames 5 --save-out /proc/self/fd/5 IMG >/dev/null;"
         " echo status $?; wc -c </proc/$$/fd/5; ls",
         "status 0\n65536\nIMG.elf\nIMG.gba\nlog.txt\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::ofstream(dir / "log.txt") << "log\n";
        const ChildResult result = run(c.script);
        const std::string& where = c.expectOut[0] == '!' ? result.err : result.out;
        EXPECT_NE(where.find(c.expectOut + (c.expectOut[0] == '!')), std::string::npos)
            << result.out << result.err;
        if (c.expectOut[0] == '!') {
            EXPECT_NE(result.err.find(refused), std::string::npos) << result.err;
        }
        const std::string log = file("log.txt");
        if (std::string(c.logAfter).empty()) {
            EXPECT_EQ(log, "log\n");
        } else if (std::string(c.logAfter) != "=") {
            EXPECT_EQ(log.size(), 4u + 65536u);
            EXPECT_TRUE(log.starts_with(c.logAfter)) << "appended where the descriptor appends";
        }
        expectInputsKept();
    }
}

// With descriptor 1 closed, the temporary must not become standard output and take the trace.
TEST_F(ToolFiles, AClosedStandardOutputDoesNotLetTheTraceIntoTheSave) {
    const ChildResult result = run(
        "printf PRECIOUS > x.sav; CARTRUN --trace --frames 5 --save-out x.sav IMG >&-; echo status $? >&2");
    EXPECT_NE(result.err.find("status 0"), std::string::npos) << result.err;
    EXPECT_EQ(file("x.sav"), std::string(65536, '\xFF')) << "the erased chip, and nothing else";
}

// The README's save examples, as written, from a directory laid out like the project's.
TEST_F(ToolFiles, TheReadmesSaveExamplesRunAsWritten) {
    std::ifstream readme(fromEnvironment("README", "README.md"));
    std::vector<std::string> commands;
    for (std::string line; std::getline(readme, line);)
        if (line.starts_with("    build/tools/cartrun ") && line.find("flash.sav") != std::string::npos)
            commands.push_back(line.substr(4));
    ASSERT_EQ(commands.size(), 3u) << "keep, start from, erase";
    fs::create_directories(dir / "build/tools");
    fs::create_symlink(cartrunPath(), dir / "build/tools/cartrun");
    fs::rename(dir / "IMG.gba", dir / "build/korvantide.gba");
    const char expectedFirstByte[] = {'\x19', '\x19', '\xFF'};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i]);
        const ChildResult result = run(commands[i]);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const std::string save = file("build/flash.sav");
        ASSERT_EQ(save.size(), 65536u);
        EXPECT_EQ(save[0], expectedFirstByte[i]);
    }
}

// A FIFO whose reader goes before the end is a write error (EPIPE), not a death by SIGPIPE,
// and leaves no temporary, even a named one.
TEST_F(ToolFiles, AFifoWhoseReaderGoesIsAWriteErrorThatLeavesNothing) {
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader =
        open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // the runner must not hold it too
    ASSERT_GE(reader, 0);
    // The runner itself (the shell execs it), so that its descriptors can be watched.
    Child child({"/bin/sh", "-c",
                 "cd '" + dir.path().string() + "' && EMU_FILES_NAMED_TEMPORARIES=1 exec '" + cartrunPath() +
                     "' --frames 20000 --save-out new.sav --png pipe IMG.gba >/dev/null"},
                std::chrono::seconds(60));
    // The reader closes once the runner holds the FIFO open for writing, from its check on.
    const std::string fds = "/proc/" + std::to_string(child.pid()) + "/fd";
    const bool held = eventually(
        [&] {
            std::error_code ignored;
            for (const auto& entry : fs::directory_iterator(fds, ignored)) {
                const std::string info = procText(fds + "info/" + entry.path().filename().string());
                const auto flags = info.find("flags:");
                if (fs::read_symlink(entry.path(), ignored) == fifo && flags != std::string::npos &&
                    (std::stoi(info.substr(flags + 6), nullptr, 8) & O_ACCMODE) == O_WRONLY)
                    return true;
            }
            return false;
        },
        std::chrono::seconds(5));
    close(reader);
    EXPECT_TRUE(held) << "the runner opened the FIFO at its check";
    const ChildResult ended = child.wait();
    EXPECT_EQ(ended.status, 1) << "not 141, a death by SIGPIPE";
    EXPECT_NE(ended.err.find("cartrun: pipe: Broken pipe"), std::string::npos) << ended.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"IMG.elf", "IMG.gba", "pipe"}));
}

TEST_F(ToolFiles, AWriteErrorOnStandardOutputIsExitOne) {
    for (const char* script :
         {"CARTRUN --help", "BUSDIAGRAM --help", "BUSDIAGRAM IMG out.svg",
          "$(dirname CARTRUN)/cartheader --help", "$(dirname CARTRUN)/cartheader --info IMG"}) {
        SCOPED_TRACE(script);
        const ChildResult result = run(std::string(script) + " >/dev/full");
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(": standard output: "), std::string::npos) << result.err;
    }
}

}  // namespace
