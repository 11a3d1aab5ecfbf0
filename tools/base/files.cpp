// SPDX-License-Identifier: MIT
// Whole-file reads (base::readFile) and in-place edits (base::FileUpdate), and the helpers the
// outputs (output_files.cpp) share with them.
#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files_internal.h"

namespace base {

namespace {

std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

namespace detail {

std::string systemError(const std::string& path) { return path + ": " + std::strerror(errno); }

FileId idOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {  // a descriptor the tool was given non-blocking
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, -1);
            continue;
        }
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writable(const std::string& path, int dirFd, const std::string& name, const struct stat& info,
              std::string& error) {
    // root passes access(); a file nobody may write is still not ours to rewrite.
    if (faccessat(dirFd, name.c_str(), W_OK, AT_EACCESS) != 0 || (info.st_mode & 0222) == 0) {
        error = path + ": read-only file (mode " + octalMode(info.st_mode) + ")";
        return false;
    }
    return true;
}

}  // namespace detail

namespace {

using detail::idOf;
using detail::systemError;

bool readAll(int fd, std::size_t expected, std::size_t maxSize, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    bytes.reserve(expected);
    std::uint8_t chunk[65536];
    while (true) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (bytes.size() + static_cast<std::size_t>(n) > maxSize) {
            errno = EFBIG;
            return false;
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
}

// `path` as it stands before it is opened: it must exist and be a regular file.
bool statRegularFile(const std::string& path, struct stat& info, std::string& error) {
    if (stat(path.c_str(), &info) != 0) {
        error = systemError(path);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + (S_ISDIR(info.st_mode) ? ": is a directory" : ": not a regular file");
        return false;
    }
    return true;
}

// A file over `maxSize` is refused before a byte of it is read.
bool withinSize(const std::string& path, const struct stat& info, std::size_t maxSize, std::string& error) {
    if (static_cast<std::uintmax_t>(info.st_size) <= maxSize) return true;
    error = path + ": " + std::to_string(info.st_size) + " bytes, more than the " + std::to_string(maxSize) +
            " allowed";
    return false;
}

}  // namespace

// ---------------------------------------------------------------- reading
bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
              std::size_t maxSize, FileId* id) {
    struct stat before {};
    if (!statRegularFile(path, before, error) || !withinSize(path, before, maxSize, error)) return false;
    // O_NONBLOCK: should the path become a FIFO after the check, open() still returns.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = systemError(path);
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && idOf(info) == idOf(before);
    if (!ok) error = path + ": changed while it was opened";
    if (ok && !readAll(fd, static_cast<std::size_t>(info.st_size), maxSize, bytes)) {
        error = systemError(path);
        ok = false;
    }
    ::close(fd);
    if (ok && id) *id = idOf(info);
    return ok;
}

// ---------------------------------------------------------------- in-place update
namespace {

// An exclusive lock on the whole file until the descriptor closes: two edits at once would
// each write back what they read, and one would lose the other's change.
bool lockWhole(int fd) {
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return false;
    return true;
}

}  // namespace

FileUpdate::~FileUpdate() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileUpdate::open(const std::string& path, std::size_t maxSize, std::string& error) {
    path_ = path;
    struct stat info {};
    if (!statRegularFile(path, info, error)) return false;
    if (!detail::writable(path, AT_FDCWD, path, info, error) || !withinSize(path, info, maxSize, error))
        return false;
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    struct stat opened {};
    if (fd_ < 0 || !lockWhole(fd_) || fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        !readAll(fd_, static_cast<std::size_t>(opened.st_size), maxSize, bytes_)) {
        error = systemError(path);
        return false;
    }
    id_ = idOf(opened);
    return true;
}

bool FileUpdate::write(std::size_t offset, std::span<const std::uint8_t> data, std::string& error) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = systemError(path_);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd_) != 0) {
        error = systemError(path_);
        return false;
    }
    if (bytes_.size() < offset + data.size()) bytes_.resize(offset + data.size());
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

void FileUpdate::truncate(std::size_t size) {
    if (fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(size)) == 0)
        bytes_.resize(std::min(bytes_.size(), size));
}

}  // namespace base
