#include "instance_lock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

TInstanceLock::~TInstanceLock()
{
    Release();
}

bool TInstanceLock::TryLock(const std::string &path, bool &alreadyHeld, std::string &errorText)
{
    Release();
    alreadyHeld = false;
    // Whoever finds a lock file abandoned may unlink it while holding its lock: a lock taken on
    // a file no longer at the path would shut nobody out, so it is taken on the file now there.
    for (int attempt = 0; attempt < 8; attempt++) {
        if (!LockOnce(path, alreadyHeld, errorText))
            return false;
        struct stat atPath;
        struct stat held;
        if (::lstat(path.c_str(), &atPath) == 0 && ::fstat(fd, &held) == 0 &&
            atPath.st_dev == held.st_dev && atPath.st_ino == held.st_ino)
            return true;
        Release();
    }
    errorText = path + ": the lock file keeps being replaced";
    return false;
}

bool TInstanceLock::LockOnce(const std::string &path, bool &alreadyHeld, std::string &errorText)
{
    // Close-on-exec: a program this copy starts must not keep it "running" after it ends.
    int handle;
    do {
        handle = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        errorText = path + ": " + std::strerror(errno);
        return false;
    }
    int result;
    do {
        result = ::flock(handle, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(handle);
        alreadyHeld = error == EWOULDBLOCK;
        errorText = alreadyHeld ? std::string("already held") : path + ": " + std::strerror(error);
        return false;
    }
    fd = handle;
    return true;
}

void TInstanceLock::Release()
{
    if (fd >= 0) {
        // Closing drops the lock; an explicit unlock would also take it from a forked child.
        ::close(fd);
        fd = -1;
    }
}

} // namespace platform
