// A driver that holds a lock folder of the nesting server until it is killed, for the tests of
// locks whose holder died:
//
//   lock_holder_standin PATH
//
// takes the lock folder PATH as every driver takes it, writes "held" and a line end on its
// standard output, and waits for a signal. Exit status 3 when the lock cannot be taken.

#include "nester/ZevideViroduImplemention.h"

#include <cstdio>

#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 2;
    }
    LumSystem::CSynchronizationFile lock(QString::fromLocal8Bit(argv[1]));
    if (!lock.acquire(LumSystem::CSeveralTest(1, 0)))
        return 3;
    std::printf("held\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
