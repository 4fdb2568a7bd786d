// File checks the services tests share.
#ifndef SERVICES_TESTS_FILE_CHECKS_H
#define SERVICES_TESTS_FILE_CHECKS_H

#include <string>
#include <sys/stat.h>

// True when the path names anything, a dangling link included (lstat, not stat).
inline bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

#endif
