// Safe creation of fixed-name files: unlink first, then O_CREAT | O_EXCL |
// O_NOFOLLOW, so a link planted at the name is never followed.
#include "safefile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int createFileSafely(const char* path)
{
    if (!path || !*path)
        return -1;
    struct stat st;
    if (lstat(path, &st) == 0) {
        // A directory is not ours to remove; anything else goes. In a sticky
        // directory such as /tmp, another user's entry cannot be unlinked by
        // an unprivileged service, and the exclusive create below then fails.
        if (S_ISDIR(st.st_mode) || unlink(path) != 0)
            return -1;
    } else if (errno != ENOENT) {
        return -1;
    }
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeFileSafely(const char* path, const void* data, std::size_t size)
{
    const int fd = createFileSafely(path);
    if (fd < 0)
        return false;
    const char* bytes = static_cast<const char*>(data);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    const bool ok = (close(fd) == 0) && written == size;
    if (!ok)
        unlink(path);
    return ok;
}
