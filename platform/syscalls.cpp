// The C library's system-call hooks. Standard output and standard error go to the text
// console; there is no file system, no heap and no process to speak of.
#include <cerrno>
#include <sys/stat.h>

#include "console/console.h"

extern "C" {

int _write(int fd, const char* bytes, int count) {
    if (fd != 1 && fd != 2) {
        errno = EBADF;
        return -1;
    }
    consoleWrite(bytes, static_cast<std::size_t>(count));
    return count;
}

int _read(int, char*, int) { return 0; }
int _close(int) { return -1; }
int _lseek(int, int, int) { return 0; }
int _isatty(int fd) { return fd <= 2; }

int _fstat(int, struct stat* status) {
    status->st_mode = S_IFCHR;
    return 0;
}

// Nothing is allocated: the C library's unbuffered output never asks for memory.
void* _sbrk(int) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(-1);
}

int _getpid() { return 1; }

int _kill(int, int) {
    errno = EINVAL;
    return -1;
}

[[noreturn]] void _exit(int) {
    for (;;) {
    }
}

}  // extern "C"
