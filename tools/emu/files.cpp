#include "emu/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace emu {

static std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool readFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = systemError(path);
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = path + ": read error";
        return false;
    }
    return true;
}

bool writeFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& fill,
                         std::string& error) {
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = systemError(path);
        return false;
    }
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
