// SPDX-License-Identifier: MIT
// The outputs of one run (base::OutputFiles): each checked, and its temporary made or its file
// opened, when it is added; all written at the end, every new byte safely on disk or its space
// reserved before the first byte of any existing file changes.
// base::writeFile is one such set of one.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

#include "base/files.h"
#include "base/files_internal.h"

namespace base {

namespace detail {

// Which file an output or input is: an existing one by device and inode, one that does not
// exist yet by its directory and name, however either was spelled.
struct Identity {
    bool exists = false;
    FileId id, dir;
    std::string name;
    bool operator==(const Identity& other) const {
        if (exists != other.exists) return false;
        return exists ? id == other.id : dir == other.dir && name == other.name;
    }
};

struct InputFile {
    std::string path;
    Identity identity;
    bool mayBeReplaced = false;
};

struct OutputFile {
    enum class Kind { replace, inPlace, direct };
    std::string given;  // as the user wrote it, for messages
    Identity identity;
    Kind kind = Kind::replace;
    int dirFd = -1;             // the directory of the target and its temporary
    std::string name;           // the target's name in it
    int fd = -1;                // replace: the temporary; otherwise the target, open for writing
    bool unnamed = false;       // O_TMPFILE: nothing to remove if the process dies
    std::string temporaryName;  // a named temporary in dirFd
    int slot = -1;              // its entry in the signal handlers' list
    bool regular = false;       // in place, or a descriptor's regular file: its space is reserved

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        discard();
        if (dirFd >= 0) ::close(dirFd);
    }
    void discard() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!temporaryName.empty()) unlinkat(dirFd, temporaryName.c_str(), 0);
        temporaryName.clear();
        forgetTemporary(slot);
        slot = -1;
    }
};

}  // namespace detail

namespace {

using detail::idOf;
using detail::OutputFile;
using detail::systemError;
using Kind = OutputFile::Kind;

mode_t newFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// ".NAME.XXXXXX", NAME cut so that the whole fits in NAME_MAX: in the target's directory,
// opened by descriptor, the temporary's name fits wherever the target's does.
std::string temporaryName(const std::string& name) {
    static std::mt19937 random{std::random_device{}()};
    constexpr std::size_t kSuffix = 8;  // ".XXXXXX" and the leading "."
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string temporary = "." + name.substr(0, NAME_MAX - kSuffix) + ".";
    for (int i = 0; i < 6; ++i) temporary += kLetters[random() % (sizeof kLetters - 1)];
    return temporary;
}

// Makes a file under a fresh temporary name beside the target with `create`, listed for the
// signal handlers while it exists; another name is tried while the name is taken. On failure
// nothing is named or listed and errno says why.
template <typename Create>
bool withFreshName(OutputFile& out, Create create) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName(out.name);
        out.slot = detail::registerTemporary(out.dirFd, name);
        if (out.slot < 0) {
            errno = EMFILE;
            return false;
        }
        if (create(name)) {
            out.temporaryName = name;
            return true;
        }
        const int saved = errno;
        detail::forgetTemporary(out.slot);
        out.slot = -1;
        errno = saved;
        if (errno != EEXIST) return false;
    }
    return false;
}

// A new file beside the target: unnamed (O_TMPFILE) where the file system allows, so a killed
// process leaves nothing; otherwise named, and listed for the signal handlers.
bool createTemporary(OutputFile& out, mode_t mode) {
    if (!detail::namedTemporariesOnly())
        out.fd = openat(out.dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    out.unnamed = out.fd >= 0;
    if (!out.unnamed && !withFreshName(out, [&](const std::string& name) {
            out.fd = openat(out.dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return out.fd >= 0;
        }))
        return false;
    fchmod(out.fd, mode);
    return true;
}

// Gives an unnamed temporary a name beside its target so that it can be renamed into place.
bool nameTemporary(OutputFile& out) {
    const std::string procPath = "/proc/self/fd/" + std::to_string(out.fd);
    return withFreshName(out, [&](const std::string& name) {
        return linkat(AT_FDCWD, procPath.c_str(), out.dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
               linkat(out.fd, "", out.dirFd, name.c_str(), AT_EMPTY_PATH) == 0;
    });
}

bool openInPlace(OutputFile& out, std::string& error) {
    out.discard();
    out.kind = Kind::inPlace;
    out.regular = true;
    out.fd = openat(out.dirFd, out.name.c_str(), O_WRONLY | O_CLOEXEC);
    if (out.fd < 0) error = systemError(out.given);
    return out.fd >= 0;
}

// An existing regular file: replaced through a temporary where that keeps what it is.
bool prepareExisting(OutputFile& out, const struct stat& info, std::string& error) {
    if (!detail::writable(out.given, out.dirFd, out.name, info, error)) return false;
    // A file with other links is written in place: a rename would split it off.
    if (info.st_nlink > 1) return openInPlace(out, error);
    const mode_t mode = info.st_mode & 07777;
    // Not allowed to create in its directory, but to write the file: in place.
    if (!createTemporary(out, mode)) return openInPlace(out, error);
    // Keep the owner; if the tool may not give it (not root), keep the file by writing in place.
    if (info.st_uid != geteuid() || info.st_gid != getegid()) {
        if (fchown(out.fd, info.st_uid, info.st_gid) != 0) return openInPlace(out, error);
        fchmod(out.fd, mode);  // chown clears set-id bits
    }
    return true;
}

bool prepareNew(OutputFile& out, const std::string& dir, std::string& error) {
    struct stat info {};
    if (fstat(out.dirFd, &info) != 0) {
        error = systemError(out.given);
        return false;
    }
    out.identity = {false, {}, idOf(info), out.name};
    if (createTemporary(out, newFileMode())) return true;
    error = out.given + ": cannot create a file in '" + dir + "': " + std::strerror(errno);
    return false;
}

// A device or FIFO, opened now: a FIFO with no reader would block the open at the end.
bool openDevice(OutputFile& out, std::string& error) {
    out.kind = Kind::direct;
    out.fd = openat(out.dirFd, out.name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (out.fd < 0) {
        error = errno == ENXIO ? out.given + ": a FIFO with no reader (start its reader first)"
                               : systemError(out.given);
        return false;
    }
    const int flags = fcntl(out.fd, F_GETFL);
    fcntl(out.fd, F_SETFL, flags & ~O_NONBLOCK);  // from now on a full pipe waits for its reader
    return true;
}

bool prepareNamed(OutputFile& out, const detail::OutputTarget& target, std::string& error) {
    out.dirFd = ::open(target.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.dirFd < 0) {
        error =
            errno == ENOENT ? out.given + ": no such directory '" + target.dir + "'" : systemError(out.given);
        return false;
    }
    out.name = target.name;
    struct stat info {};
    if (fstatat(out.dirFd, out.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return prepareNew(out, target.dir, error);
        error = systemError(out.given);
        return false;
    }
    out.identity = {true, idOf(info), {}, {}};
    if (S_ISDIR(info.st_mode) || S_ISSOCK(info.st_mode)) {
        error = out.given + (S_ISDIR(info.st_mode) ? ": is a directory" : ": is a socket");
        return false;
    }
    return S_ISREG(info.st_mode) ? prepareExisting(out, info, error) : openDevice(out, error);
}

// One of the process's own descriptors: written through a duplicate, at its offset and in its
// mode (appending where it appends), whatever file it holds.
bool prepareDescriptor(OutputFile& out, int descriptor, std::string& error) {
    const std::string which = ": descriptor " + std::to_string(descriptor);
    const int flags = detail::inheritedDescriptor(descriptor) ? fcntl(descriptor, F_GETFL) : -1;
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
        error = out.given + which + (flags < 0 ? " is not open" : " is open for reading only");
        return false;
    }
    out.kind = Kind::direct;
    out.fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
    struct stat info {};
    if (out.fd < 0 || fstat(out.fd, &info) != 0) {
        error = systemError(out.given);
        return false;
    }
    out.identity = {true, idOf(info), {}, {}};
    out.regular = S_ISREG(info.st_mode);
    return true;
}

bool isDevNull(const struct stat& info) { return S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3); }

// Where the next write to `out` lands.
off_t writeOffset(const OutputFile& out) {
    if (out.kind == Kind::inPlace) return 0;
    struct stat info {};
    if ((fcntl(out.fd, F_GETFL) & O_APPEND) && fstat(out.fd, &info) == 0) return info.st_size;
    const off_t at = lseek(out.fd, 0, SEEK_CUR);
    return at < 0 ? 0 : at;
}

// The room for `size` bytes where they go, so that the write cannot run out of it half way.
// A file system that cannot reserve (EOPNOTSUPP) is written without.
bool reserve(const OutputFile& out, std::size_t size, std::string& error) {
    if (!out.regular || size == 0) return true;
    const int result = fallocate(out.fd, FALLOC_FL_KEEP_SIZE, writeOffset(out), static_cast<off_t>(size));
    if (result == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return true;
    error = out.given + ": no room for " + std::to_string(size) + " bytes: " + std::strerror(errno);
    return false;
}

bool writeKept(const OutputFile& out, std::span<const std::uint8_t> bytes) {
    if (out.kind == Kind::inPlace) {
        if (lseek(out.fd, 0, SEEK_SET) != 0 || !detail::writeAll(out.fd, bytes)) return false;
        if (ftruncate(out.fd, static_cast<off_t>(bytes.size())) != 0) return false;
    } else if (!detail::writeAll(out.fd, bytes)) {
        return false;
    }
    return !out.regular || fsync(out.fd) == 0;
}

}  // namespace

OutputFiles::OutputFiles() = default;
OutputFiles::~OutputFiles() = default;

std::size_t OutputFiles::size() const { return outputs_.size(); }

void OutputFiles::addInput(const std::string& path, const FileId& id, bool mayBeReplaced) {
    auto input = std::make_unique<detail::InputFile>();
    input->path = path;
    input->identity = {true, id, {}, {}};
    input->mayBeReplaced = mayBeReplaced;
    inputs_.push_back(std::move(input));
}

void OutputFiles::addInput(const std::string& path) {
    auto input = std::make_unique<detail::InputFile>();
    input->path = path;
    struct stat info {};
    detail::OutputTarget target;
    std::string ignored;
    if (stat(path.c_str(), &info) == 0) {
        input->identity = {true, idOf(info), {}, {}};
    } else if (errno == ENOENT && detail::resolveOutput(path, target, ignored) && target.descriptor < 0 &&
               stat(target.dir.c_str(), &info) == 0) {
        input->identity = {false, {}, idOf(info), target.name};
    } else {
        return;  // reading it will say what is wrong
    }
    inputs_.push_back(std::move(input));
}

void OutputFiles::shareStandardOutput(std::string what) { standardOutputUse_ = std::move(what); }

bool OutputFiles::add(const std::string& path, std::string& error) {
    if (path.empty()) {
        error = "an output file name is empty";
        return false;
    }
    auto out = std::make_unique<OutputFile>();
    out->given = path;
    detail::OutputTarget target;
    if (!detail::resolveOutput(path, target, error)) return false;
    const bool ready = target.descriptor >= 0 ? prepareDescriptor(*out, target.descriptor, error)
                                              : prepareNamed(*out, target, error);
    if (!ready || conflicts(*out, error)) return false;  // out's temporary goes with it
    outputs_.push_back(std::move(out));
    return true;
}

bool OutputFiles::conflicts(const OutputFile& out, std::string& error) const {
    for (const auto& input : inputs_)
        if (input->identity == out.identity && !input->mayBeReplaced) {
            error = out.given + ": is the input '" + input->path + "' too; refusing to overwrite it";
            return true;
        }
    for (const auto& other : outputs_)
        if (other->identity == out.identity) {
            error = out.given + ": given as two outputs (also as '" + other->given + "')";
            return true;
        }
    struct stat standardOutput {};
    if (standardOutputUse_.empty() || !out.identity.exists || fstat(STDOUT_FILENO, &standardOutput) != 0 ||
        idOf(standardOutput) != out.identity.id || isDevNull(standardOutput))
        return false;
    error = out.given + ": is standard output too, where " + standardOutputUse_ + " goes; name another file";
    return true;
}

void OutputFiles::discardAll() {
    for (auto& out : outputs_) out->discard();
}

// Every new byte on disk in a temporary, and the room for every in-place write reserved, before
// the first byte of an existing file changes; then the kept files (devices, FIFOs, descriptors
// and files written in place) get theirs.
bool OutputFiles::writeAllOf(std::span<const std::vector<std::uint8_t>> contents, std::string& error) {
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        OutputFile& out = *outputs_[i];
        if (out.kind != Kind::replace) continue;
        if (!detail::writeAll(out.fd, contents[i]) || fsync(out.fd) != 0 ||
            (out.unnamed && !nameTemporary(out))) {
            error = systemError(out.given);
            return false;
        }
    }
    for (std::size_t i = 0; i < outputs_.size(); ++i)
        if (!reserve(*outputs_[i], contents[i].size(), error)) return false;
    for (bool regularFiles : {false, true})  // devices and pipes first: the likelier to refuse
        for (std::size_t i = 0; i < outputs_.size(); ++i) {
            const OutputFile& out = *outputs_[i];
            if (out.kind == Kind::replace || out.regular != regularFiles) continue;
            if (!writeKept(out, contents[i])) {
                error = systemError(out.given);
                return false;
            }
        }
    return true;
}

bool OutputFiles::commit(std::span<const std::vector<std::uint8_t>> contents, std::string& error) {
    if (contents.size() != outputs_.size()) {
        error = "internal error: " + std::to_string(contents.size()) + " contents for " +
                std::to_string(outputs_.size()) + " outputs";
        return false;
    }
    bool ok = writeAllOf(contents, error);
    for (auto& out : outputs_) {
        if (!ok || out->kind != Kind::replace) continue;
        ::close(out->fd);
        out->fd = -1;
        if (renameat(out->dirFd, out->temporaryName.c_str(), out->dirFd, out->name.c_str()) != 0) {
            error = systemError(out->given);
            ok = false;  // discardAll() below removes it
            continue;
        }
        out->temporaryName.clear();
    }
    discardAll();
    outputs_.clear();
    return ok;
}

bool writeFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) {
    OutputFiles outputs;
    if (!outputs.add(path, error)) return false;
    const std::vector<std::uint8_t> contents[] = {{bytes.begin(), bytes.end()}};
    return outputs.commit(contents, error);
}

}  // namespace base
