#include "emu/files.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace emu {

static std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = systemError(path);
        return false;
    }
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        std::fclose(file);
        return false;
    }
    bytes.clear();
    std::uint8_t chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) error = path + ": read error";
    return !failed;
}

bool writeFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& fill,
                         std::string& error) {
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = systemError(path);
        return false;
    }
    const mode_t mask = umask(0);  // mkstemp makes the file 0600; give it the usual mode
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        error = systemError(path);
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    bool written = fill(file) && std::fflush(file) == 0 && !std::ferror(file);
    if (!written) error = path + ": write failed";
    if (std::fclose(file) != 0 && written) {
        error = systemError(path);
        written = false;
    }
    if (written && std::rename(temp.c_str(), path.c_str()) != 0) {
        error = systemError(path);
        written = false;
    }
    if (!written) unlink(temp.c_str());
    return written;
}

bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                         std::string& error) {
    return writeFileAtomically(
        path,
        [&](std::FILE* file) {
            return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        },
        error);
}

}  // namespace emu
