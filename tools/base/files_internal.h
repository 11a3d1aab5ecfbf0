// SPDX-License-Identifier: MIT
// Inside the file layer: where an output path leads (output_paths.cpp), the named temporaries a
// signal must remove and what the process was started with (tool_process.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <sys/stat.h>

#include "base/files.h"

namespace base::detail {

// Shared by the reads and the outputs (tools/base/files.cpp).
std::string systemError(const std::string& path);  // "PATH: " and errno's text
FileId idOf(const struct stat& info);
bool writeAll(int fd, std::span<const std::uint8_t> bytes);
// Refuses, as "PATH: read-only file (mode 0444)", a file the tool may not or nobody may write.
bool writable(const std::string& path, int dirFd, const std::string& name, const struct stat& info,
              std::string& error);

// Where an output path leads once its symlinks are followed: one of the process's open
// descriptors (`descriptor` >= 0), or `name` in the directory `dir` (which need not exist yet).
struct OutputTarget {
    int descriptor = -1;
    std::string dir, name;
};
// False, with `error` starting with the path, for a missing directory on the way, a loop of
// links, a name too long, or a path that ends in a directory.
bool resolveOutput(const std::string& path, OutputTarget& target, std::string& error);

// Lists the temporary `name` in the directory `dirFd` for the signal handlers while it exists;
// the slot to forget it by, -1 if the list is full (the temporary is then not made).
int registerTemporary(int dirFd, const std::string& name);
void forgetTemporary(int slot);

// EMU_FILES_NAMED_TEMPORARIES=1 in the environment: act as if no file system took O_TMPFILE,
// so the tests can reach the named temporaries' paths on any file system.
bool namedTemporariesOnly();

// Whether `fd` was open when startTool() ran (any open one if it never ran): a path naming
// one of the process's descriptors names one the user gave, never one the tool opened itself.
bool inheritedDescriptor(int fd);

}  // namespace base::detail
