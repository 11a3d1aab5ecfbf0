// SPDX-License-Identifier: MIT
#include "emu/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace emu {

namespace {

std::string systemError(const std::string& path) { return path + ": " + std::strerror(errno); }

std::string octalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

FileId idOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// ---------------------------------------------------------------- temporaries and signals
// Named temporaries live only between their creation and the rename; a signal handler removes
// whichever exist, then lets the signal end the process as it would have.
constexpr std::size_t kMaxNamedTemporaries = 16;
std::array<std::array<char, PATH_MAX>, kMaxNamedTemporaries> namedTemporaries{};
volatile std::sig_atomic_t namedTemporaryUsed[kMaxNamedTemporaries] = {};

extern "C" void removeTemporariesAndDie(int signal) {
    for (std::size_t i = 0; i < kMaxNamedTemporaries; ++i)
        if (namedTemporaryUsed[i]) unlink(namedTemporaries[i].data());
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void installCleanupHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        sigaction(signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;  // nohup and friends: keep ignoring
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndDie;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

// Signals stay blocked while the list changes, so the handler never sees half a path.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
        sigprocmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_{};
};

int registerTemporary(const std::string& path) {
    installCleanupHandlers();
    SignalsBlocked blocked;
    if (path.size() >= PATH_MAX) return -1;
    for (std::size_t i = 0; i < kMaxNamedTemporaries; ++i) {
        if (namedTemporaryUsed[i]) continue;
        std::memcpy(namedTemporaries[i].data(), path.c_str(), path.size() + 1);
        namedTemporaryUsed[i] = 1;
        return static_cast<int>(i);
    }
    return -1;
}

void forgetTemporary(int slot) {
    if (slot < 0) return;
    SignalsBlocked blocked;
    namedTemporaryUsed[slot] = 0;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME.XXXXXX" beside `path`, NAME cut so that the whole fits in NAME_MAX.
std::string temporaryName(const std::string& path) {
    static std::mt19937 random{std::random_device{}()};
    constexpr std::size_t kSuffix = 8;  // ".XXXXXX" and the leading "."
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = "." + baseNameOf(path).substr(0, NAME_MAX - kSuffix) + ".";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    const std::string dir = directoryOf(path);
    return (dir == "/" ? "/" : dir + "/") + name;
}

// An already open descriptor (/dev/stdout, /dev/fd/N, /proc/self/fd/N): its link names a
// file another process holds open, which must be written, not replaced.
bool namesDescriptor(const std::string& path) {
    return path.starts_with("/dev/fd/") || path.starts_with("/dev/std") || path.starts_with("/proc/");
}

// Follows symlinks to the file that would be written (which need not exist yet).
bool resolveSymlinks(std::string& path, bool& descriptor, std::string& error) {
    const std::string given = path;
    descriptor = namesDescriptor(path);
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        std::array<char, PATH_MAX> target{};
        const ssize_t length = readlink(path.c_str(), target.data(), target.size() - 1);
        if (length < 0) {
            error = systemError(given);
            return false;
        }
        std::string next(target.data(), static_cast<std::size_t>(length));
        if (!next.starts_with('/')) next.insert(0, directoryOf(path) + "/");
        path = next;
        descriptor = descriptor || namesDescriptor(path);
    }
    error = given + ": too many levels of symbolic links";
    return false;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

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

bool writable(const std::string& path, const struct stat& info, std::string& error) {
    // root passes access(); a file nobody may write is still not ours to rewrite.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 || (info.st_mode & 0222) == 0) {
        error = path + ": read-only file (mode " + octalMode(info.st_mode) + ")";
        return false;
    }
    return true;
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

}  // namespace

// ---------------------------------------------------------------- reading
bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
              std::size_t maxSize, FileId* id) {
    struct stat before {};
    if (!statRegularFile(path, before, error)) return false;
    if (static_cast<std::uintmax_t>(before.st_size) > maxSize) {
        error = path + ": " + std::to_string(before.st_size) + " bytes, more than the " +
                std::to_string(maxSize) + " allowed";
        return false;
    }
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

// ---------------------------------------------------------------- outputs
struct OutputFiles::Output {
    enum class Kind { replace, inPlace, direct };
    std::string given;     // as the user wrote it, for messages
    std::string resolved;  // after symlinks
    Kind kind = Kind::replace;
    bool exists = false;
    bool truncate = false;  // in place: cut what the new bytes do not cover
    FileId id;
    int temporary = -1;         // replace: the new file's descriptor, unnamed if possible
    bool unnamed = false;       // O_TMPFILE: nothing to remove if the process dies
    std::string temporaryPath;  // replace with a named temporary
    int slot = -1;              // its entry in the signal handler's list

    ~Output() { discard(); }
    void discard() {
        if (temporary >= 0) ::close(temporary);
        temporary = -1;
        if (!temporaryPath.empty()) unlink(temporaryPath.c_str());
        temporaryPath.clear();
        forgetTemporary(slot);
        slot = -1;
    }
};

OutputFiles::OutputFiles() = default;
OutputFiles::~OutputFiles() = default;

std::size_t OutputFiles::size() const { return outputs_.size(); }

void OutputFiles::addInput(const std::string& path, const FileId& id) { inputs_.emplace_back(path, id); }

namespace {

// Makes a file under a fresh temporary name beside `target` with `create`, listed for the signal
// handler while it exists; another name is tried while the name is taken. On failure `named` is
// empty, nothing is listed and errno says why.
template <typename Create>
bool withFreshName(const std::string& target, std::string& named, int& slot, Create create) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        named = temporaryName(target);
        slot = registerTemporary(named);
        if (create(named)) return true;
        const int saved = errno;
        forgetTemporary(slot);
        slot = -1;
        named.clear();
        errno = saved;
        if (errno != EEXIST) return false;
    }
    return false;
}

// A new file in `dir` for `target`: unnamed (O_TMPFILE) where the file system allows, so a
// killed process leaves nothing; otherwise named, and listed for the signal handler.
bool createTemporary(const std::string& target, mode_t mode, int& fd, bool& unnamed, std::string& named,
                     int& slot) {
    const std::string dir = directoryOf(target);
    fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    unnamed = fd >= 0;
    if (!unnamed && !withFreshName(target, named, slot, [&](const std::string& name) {
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return fd >= 0;
        }))
        return false;
    fchmod(fd, mode);
    return true;
}

mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool OutputFiles::add(const std::string& path, std::string& error) {
    auto out = std::make_unique<Output>();
    out->given = path;
    out->resolved = path;
    if (path.empty()) {
        error = "an output file name is empty";
        return false;
    }
    bool descriptor = false;
    if (!resolveSymlinks(out->resolved, descriptor, error)) return false;

    struct stat info {};
    if (stat(out->resolved.c_str(), &info) == 0) {
        out->exists = true;
        out->id = idOf(info);
        for (const auto& [input, id] : inputs_)
            if (id == out->id) {
                error = path;
                error += ": is the input '" + input + "' too; refusing to overwrite it";
                return false;
            }
        for (const auto& other : outputs_)
            if (other->exists && other->id == out->id) {
                error = path + ": given as two outputs (also as '" + other->given + "')";
                return false;
            }
        if (S_ISDIR(info.st_mode)) {
            error = path + ": is a directory";
            return false;
        }
        if (S_ISSOCK(info.st_mode)) {
            error = path + ": is a socket";
            return false;
        }
        if (!S_ISREG(info.st_mode) || descriptor) {  // device, FIFO, open descriptor: written as it is
            if (faccessat(AT_FDCWD, out->resolved.c_str(), W_OK, AT_EACCESS) != 0) {
                error = systemError(path);
                return false;
            }
            out->kind = Output::Kind::direct;
            out->resolved = path;  // opened by its own name: the kernel follows a descriptor link
            out->truncate = S_ISREG(info.st_mode);
            outputs_.push_back(std::move(out));
            return true;
        }
        if (!writable(path, info, error)) return false;
    } else if (errno != ENOENT) {
        error = systemError(path);
        return false;
    } else {
        const std::string dir = directoryOf(out->resolved);
        struct stat dirInfo {};
        if (stat(dir.c_str(), &dirInfo) != 0 || !S_ISDIR(dirInfo.st_mode)) {
            error = path + ": no such directory '" + dir + "'";
            return false;
        }
        for (const auto& other : outputs_)
            if (!other->exists && other->resolved == out->resolved) {
                error = path + ": given as two outputs (also as '" + other->given + "')";
                return false;
            }
    }

    // A file with other links is written in place: a rename would split it off.
    if (out->exists && info.st_nlink > 1) {
        out->kind = Output::Kind::inPlace;
        outputs_.push_back(std::move(out));
        return true;
    }
    const mode_t mode = out->exists ? (info.st_mode & 07777) : newFileMode();
    if (!createTemporary(out->resolved, mode, out->temporary, out->unnamed, out->temporaryPath, out->slot)) {
        if (out->exists) {  // may write the file, not its directory: in place
            out->kind = Output::Kind::inPlace;
            outputs_.push_back(std::move(out));
            return true;
        }
        error =
            path + ": cannot create a file in '" + directoryOf(out->resolved) + "': " + std::strerror(errno);
        return false;
    }
    // Keep the owner; if the tool may not give it (not root), keep the file by writing in place.
    if (out->exists && (info.st_uid != geteuid() || info.st_gid != getegid())) {
        if (fchown(out->temporary, info.st_uid, info.st_gid) != 0) {
            out->discard();
            out->kind = Output::Kind::inPlace;
        } else {
            fchmod(out->temporary, mode);  // chown clears set-id bits
        }
    }
    outputs_.push_back(std::move(out));
    return true;
}

namespace {

// Gives an unnamed temporary a name beside its target so that rename() can put it in place.
bool nameTemporary(int fd, const std::string& target, std::string& named, int& slot) {
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    return withFreshName(target, named, slot, [&](const std::string& name) {
        return linkat(AT_FDCWD, procPath.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
               linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
    });
}

bool writeDirect(const std::string& path, std::span<const std::uint8_t> bytes, bool truncate,
                 std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error = systemError(path);
        return false;
    }
    bool ok = writeAll(fd, bytes);
    if (ok && truncate) ok = ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && fsync(fd) == 0;
    if (!ok) error = systemError(path);
    if (::close(fd) != 0 && ok) {
        error = systemError(path);
        ok = false;
    }
    return ok;
}

}  // namespace

bool OutputFiles::commit(std::span<const std::vector<std::uint8_t>> contents, std::string& error) {
    if (contents.size() != outputs_.size()) {
        error = "internal error: " + std::to_string(contents.size()) + " contents for " +
                std::to_string(outputs_.size()) + " outputs";
        return false;
    }
    auto failAll = [&](const Output& at) {
        error = systemError(at.given);
        for (auto& out : outputs_) out->discard();
        return false;
    };
    // 1. Every replacement complete on disk, nothing of the user's touched yet.
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        Output& out = *outputs_[i];
        if (out.kind != Output::Kind::replace) continue;
        if (!writeAll(out.temporary, contents[i]) || fsync(out.temporary) != 0) return failAll(out);
        if (out.unnamed && !nameTemporary(out.temporary, out.resolved, out.temporaryPath, out.slot))
            return failAll(out);
    }
    // 2. Files kept as they are (links, devices, FIFOs) get their bytes.
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        Output& out = *outputs_[i];
        if (out.kind == Output::Kind::replace) continue;
        if (!writeDirect(out.resolved, contents[i], out.kind == Output::Kind::inPlace || out.truncate,
                         error)) {
            error = out.given + error.substr(out.resolved.size());
            for (auto& other : outputs_) other->discard();
            return false;
        }
    }
    // 3. The renames.
    bool ok = true;
    for (auto& out : outputs_) {
        if (out->kind != Output::Kind::replace) continue;
        ::close(out->temporary);
        out->temporary = -1;
        if (std::rename(out->temporaryPath.c_str(), out->resolved.c_str()) != 0) {
            if (ok) error = systemError(out->given);
            ok = false;
            continue;  // discard() below removes it
        }
        out->temporaryPath.clear();
        out->discard();
    }
    for (auto& out : outputs_) out->discard();
    outputs_.clear();
    return ok;
}

bool writeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) {
    OutputFiles outputs;
    if (!outputs.add(path, error)) return false;
    const std::vector<std::uint8_t> contents[] = {{bytes.begin(), bytes.end()}};
    return outputs.commit(contents, error);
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
    if (!writable(path, info, error)) return false;
    if (static_cast<std::uintmax_t>(info.st_size) > maxSize) {
        error = path + ": " + std::to_string(info.st_size) + " bytes, more than the " +
                std::to_string(maxSize) + " allowed";
        return false;
    }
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

}  // namespace emu
