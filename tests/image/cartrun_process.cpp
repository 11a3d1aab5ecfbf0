// SPDX-License-Identifier: MIT
#include "cartrun_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../scratch_dir.h"

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// The arguments are pasted into a shell command as they are, so the caller quotes what the shell
// would split or expand. The default path is relative, so tests must run from the project's root.
RunResult cartrun(const std::string& args) {
    const char* program = std::getenv("CARTRUN");
    const std::string binary = program ? program : "build/tools/cartrun";
    EXPECT_TRUE(std::filesystem::exists(binary)) << binary << " missing: make build/tools/cartrun";
    const ScratchDir dir("cartrun-output");
    // exec: the shell's status is the runner's own, also when a signal ends it.
    const int raw = std::system(
        ("exec " + binary + " " + args + " >" + dir.file("out") + " 2>" + dir.file("err")).c_str());
    // Exit code 3 stays 3, death by signal 11 gives 139, and -1 means neither could be told.
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    return {status, slurp(dir / "out"), slurp(dir / "err")};
}
