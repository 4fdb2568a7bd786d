// The single-instance lock of the suite's programs: an exclusive, non-blocking flock on one file
// in a private folder of the user, held while the object lives. A process that dies drops it
// with its descriptors, so a killed copy never blocks the next start.
#ifndef COMMON_PLATFORM_INSTANCE_LOCK_H
#define COMMON_PLATFORM_INSTANCE_LOCK_H

#include <string>

namespace platform {

class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock &) = delete;
    TInstanceLock &operator=(const TInstanceLock &) = delete;

    // Takes the lock on path (created 0600 when missing, never through a link). False when it is
    // not taken: alreadyHeld tells another holder (in any process, or this one through another
    // object) from a failure, whose text goes to errorText.
    bool TryLock(const std::string &path, bool &alreadyHeld, std::string &errorText);
    bool IsHeld() const { return fd >= 0; }
    void Release();

private:
    bool LockOnce(const std::string &path, bool &alreadyHeld, std::string &errorText);

    int fd = -1;
};

} // namespace platform

#endif
