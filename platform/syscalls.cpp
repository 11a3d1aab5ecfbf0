// The C library's system-call hooks. Standard output and standard error go to the text
// console; there is no file system, no heap and no process to speak of.
#include <cerrno>
#include <cstdlib>
#include <reent.h>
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

// No heap. The C library's stdio refers to its allocator but, with stdout and stderr
// unbuffered, never calls it; these stand in for it as it would behave without memory (every
// request fails), so its free lists (a kilobyte of IWRAM) and code stay out of the image.
void* _malloc_r(struct _reent* reent, std::size_t) {
    reent->_errno = ENOMEM;
    return nullptr;
}
void* _realloc_r(struct _reent* reent, void*, std::size_t) {
    reent->_errno = ENOMEM;
    return nullptr;
}
void _free_r(struct _reent*, void*) {}  // nothing was allocated, so nothing is freed
void* malloc(std::size_t size) { return _malloc_r(_REENT, size); }
void free(void* memory) { _free_r(_REENT, memory); }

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
