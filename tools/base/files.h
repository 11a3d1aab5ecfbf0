// SPDX-License-Identifier: MIT
// The host tools' one file layer: whole-file reads, sets of output files written all-or-nothing,
// in-place edits of an existing file, and the process set-up every tool's main() starts with.
//
// Reads refuse anything but a regular file before opening it (a FIFO would block the tool).
// Outputs behave as coreutils' do:
//   - a regular file is replaced atomically (a temporary beside it, then rename) and keeps its
//     owner and mode; where that cannot keep the file's identity (hard links, an owner the tool
//     cannot give, a directory it cannot create in) it is rewritten in place instead;
//   - a symlink is followed: the file it points to is written, the link stays;
//   - a device or FIFO is opened at the check and written directly, never replaced; a FIFO
//     with no reader is refused there ("no reader") rather than blocking;
//   - a path naming an open descriptor of the process (/dev/stdout, /dev/fd/N, /proc/self/fd/N)
//     is written through that descriptor, at its offset and in its mode;
//   - an output that is one of the inputs (same device and inode) or given twice (however
//     spelled, existing or not) is refused, and so is a read-only file;
//   - every output is checked (and its temporary created) before the tool does its work, and
//     the space of every in-place output is reserved before any existing file changes;
//   - no temporary survives an error or a signal whose default action ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

namespace base {

namespace detail {
struct InputFile;
struct OutputFile;
}  // namespace detail

// The first call in every tool's main(): descriptors 0-2 that are closed are opened on
// /dev/null (so no file the tool opens becomes its standard output), the descriptors the
// process inherited are noted, SIGPIPE is ignored (a closed reader is a write error, EPIPE),
// and every signal whose default action ends the process removes the temporaries first.
void startTool();
// The last: flushes and closes standard output. A write error there turns a 0 `status` into 1,
// with "TOOL: standard output: REASON" on stderr.
int finishTool(const char* tool, int status);
// For a program with a quit path of its own (the player): from now on SIGINT and SIGTERM set a
// flag it polls instead of ending the process.
void catchInterrupts();
bool interruptRequested();

// Which file a path named when it was read: outputs are compared against it.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

inline constexpr std::size_t kNoSizeLimit = ~std::size_t{0};

// Reads all of a regular file. A file larger than `maxSize` is refused without reading it.
// On failure `error` is one line starting with the path.
bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
              std::size_t maxSize = kNoSizeLimit, FileId* id = nullptr);

// The outputs of one run. add() checks each at once; commit() writes them all at the end.
class OutputFiles {
public:
    OutputFiles();
    ~OutputFiles();  // removes every temporary that was not committed
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // An input of the run: no output may be this same file, unless `mayBeReplaced` (an input
    // read whole before the run, which the run's result replaces: a save file).
    void addInput(const std::string& path, const FileId& id, bool mayBeReplaced = false);
    // The same for an input the tool reads by path itself; a file that does not exist yet is
    // remembered by its directory and name.
    void addInput(const std::string& path);
    // The tool prints `what` on standard output: an output that is that same file is refused.
    void shareStandardOutput(std::string what);
    // Checks `path` as the next output; false with `error` if it cannot be written.
    bool add(const std::string& path, std::string& error);
    std::size_t size() const;
    // contents[i] goes to the i-th output added. Every replaced file is written in full to its
    // temporary before any output is touched; on failure nothing is renamed.
    bool commit(std::span<const std::vector<std::uint8_t>> contents, std::string& error);

private:
    bool conflicts(const detail::OutputFile& out, std::string& error) const;
    bool writeAllOf(std::span<const std::vector<std::uint8_t>> contents, std::string& error);
    void discardAll();
    std::vector<std::unique_ptr<detail::OutputFile>> outputs_;
    std::vector<std::unique_ptr<detail::InputFile>> inputs_;
    std::string standardOutputUse_;  // empty: the tool prints nothing there
};

// One output on its own: check, then write.
bool writeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error);

// An existing regular file opened for reading and writing in place: the file stays the same
// inode, so its links, owner and mode are kept. Refuses a read-only file. It is locked (flock,
// exclusive) from before it is read until it is closed, so edits at once come one after another.
class FileUpdate {
public:
    FileUpdate() = default;
    ~FileUpdate();
    FileUpdate(const FileUpdate&) = delete;
    FileUpdate& operator=(const FileUpdate&) = delete;

    bool open(const std::string& path, std::size_t maxSize, std::string& error);
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    FileId id() const { return id_; }
    // Writes `data` at `offset` (growing the file if it ends past the end) and syncs.
    bool write(std::size_t offset, std::span<const std::uint8_t> data, std::string& error);
    // Cuts the file back to `size` bytes (after a failed write that grew it).
    void truncate(std::size_t size);

private:
    int fd_ = -1;
    std::string path_;
    std::vector<std::uint8_t> bytes_;
    FileId id_;
};

}  // namespace base
