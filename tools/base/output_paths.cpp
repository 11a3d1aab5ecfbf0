// SPDX-License-Identifier: MIT
// Where an output path leads. The path is walked a component at a time, symlinks followed, so
// that a name that does not exist yet is still known by its directory, and so that a path
// naming one of the process's descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N) is caught
// before its magic link is read: what that link reads ("pipe:[123]", "/x.sav (deleted)") is
// no path to write.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "base/files_internal.h"

namespace base::detail {

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's ELOOP limit

std::optional<int> number(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(text);
}

// "self", "thread-self", this process's id or "ID/task/TID" at the start of `rest` (after
// "/proc/"), taken off it.
bool takeOwnProcess(std::string& rest) {
    for (const char* self : {"self/", "thread-self/"})
        if (rest.starts_with(self)) {
            rest.erase(0, std::strlen(self));
            return true;
        }
    const auto slash = rest.find('/');
    if (slash == std::string::npos || number(rest.substr(0, slash)) != getpid()) return false;
    rest.erase(0, slash + 1);
    if (rest.starts_with("task/")) {
        const auto end = rest.find('/', 5);
        if (end == std::string::npos || !number(rest.substr(5, end - 5))) return false;
        rest.erase(0, end + 1);
    }
    return true;
}

std::optional<int> descriptorNamed(const std::string& path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    if (path.starts_with("/dev/fd/")) return number(path.substr(8));
    std::string rest = path.starts_with("/proc/") ? path.substr(6) : "";
    if (!takeOwnProcess(rest) || !rest.starts_with("fd/")) return std::nullopt;
    return number(rest.substr(3));
}

// Pushes the components of `path` so that the first is popped first.
void pushComponents(const std::string& path, std::vector<std::string>& pending) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= path.size();) {
        const auto slash = std::min(path.find('/', at), path.size());
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

// The directory above `dir`, whose components are all real directories already.
std::string parentOf(const std::string& dir) {
    if (dir.empty()) return dir;  // the root's parent is the root
    if (dir == "." || dir == ".." || dir.ends_with("/..")) return dir + "/..";
    const auto slash = dir.rfind('/');
    return slash == std::string::npos ? "." : dir.substr(0, slash);
}

bool followLink(const std::string& link, std::string& done, std::vector<std::string>& pending) {
    std::vector<char> target(PATH_MAX);
    const ssize_t length = readlink(link.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
        if (length >= 0) errno = ENAMETOOLONG;
        return false;
    }
    const std::string next(target.data(), static_cast<std::size_t>(length));
    if (next.starts_with('/')) done.clear();
    pushComponents(next, pending);
    return true;
}

}  // namespace

bool resolveOutput(const std::string& path, OutputTarget& target, std::string& error) {
    std::vector<std::string> pending;
    pushComponents(path, pending);
    std::string done = path.starts_with('/') ? "" : ".";  // "" is the root
    for (int links = 0; !pending.empty();) {
        const std::string part = pending.back();
        pending.pop_back();
        if (part == ".") continue;
        if (part == "..") {
            done = parentOf(done);
            continue;
        }
        std::string candidate = done;
        candidate += '/';
        candidate += part;
        const bool last = pending.empty();
        if (const auto fd = descriptorNamed(candidate); fd && last) {
            target.descriptor = *fd;
            return true;
        }
        struct stat info {};
        const bool exists = lstat(candidate.c_str(), &info) == 0;
        if (!exists && (errno != ENOENT || !last)) {  // a new file is fine, a missing directory not
            error = path + ": " +
                    (errno == ENOENT ? "no such directory '" + candidate + "'" : std::strerror(errno));
            return false;
        }
        if (exists && S_ISLNK(info.st_mode)) {
            if (++links > kMaxLinks) errno = ELOOP;
            if (links > kMaxLinks || !followLink(candidate, done, pending)) {
                error = path + ": " + std::strerror(errno);
                return false;
            }
            continue;
        }
        if (last) {
            target.dir = done.empty() ? "/" : done;
            target.name = part;
            return true;
        }
        if (!S_ISDIR(info.st_mode)) {
            error = path;
            error += ": '" + candidate + "' is not a directory";
            return false;
        }
        done = candidate;
    }
    error = path + ": is a directory";
    return false;
}

}  // namespace base::detail
