// A console nester for the driver's tests: started as the driver starts the real one, with the
// request file and the control file ('#' for each space), it records both arguments in
// "args.txt" and its process id in "pid.txt" beside the request file and follows the script the request file holds, one
// command a line:
//   estimate A B C   the three estimate fields
//   state N          writes state N
//   pause MS         sleeps
//   exit             ends at once (status 0)
//   obey_stop        waits (up to 20 s) for the stop request, then writes "stopped" beside the
//                    request file and state 4, and ends
//   ignore_stop      sleeps 20 s whatever the record says
//   leave_files      writes job.dat, job.ses, job.C1 and job.txt beside the request file
//   burst N          N records in a row, every 32-bit field equal to the record's number
// At the end of the script it ends with status 0.

#include "nester/nst_ctrl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

std::string folderOf(const std::string &path)
{
    const size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

void touch(const std::string &path)
{
    std::ofstream(path) << "work\n";
}

void sleepMs(long ms)
{
    usleep(static_cast<useconds_t>(ms) * 1000);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s request control\n", argv[0]);
        return 2;
    }
    const std::string request = argv[1];
    std::string control = argv[2];
    for (char &c : control)
        if (c == '#')
            c = ' ';
    const std::string folder = folderOf(request);
    std::ofstream(folder + "/args.txt") << argv[1] << '\n' << argv[2] << '\n';
    std::ofstream(folder + "/pid.txt") << getpid() << '\n';

    nst_ctrl_record_t record;
    if (nst_ctrl_read_adopt(control.c_str(), &record) != 0)
        return 3;
    std::ifstream script(request);
    std::string line;
    while (std::getline(script, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "estimate") {
            long a = 0, b = 0, c = 0;
            words >> a >> b >> c;
            nst_ctrl_read_adopt(control.c_str(), &record);
            nst_ctrl_set_u32(&record, NST_CTRL_ESTIMATE1, static_cast<uint32_t>(a));
            nst_ctrl_set_u32(&record, NST_CTRL_ESTIMATE2, static_cast<uint32_t>(b));
            nst_ctrl_set_u32(&record, NST_CTRL_ESTIMATE3, static_cast<uint32_t>(c));
            nst_ctrl_write(control.c_str(), &record);
        } else if (command == "state") {
            unsigned long state = 0;
            words >> state;
            nst_ctrl_read_adopt(control.c_str(), &record);
            nst_ctrl_set_u32(&record, NST_CTRL_STATE, static_cast<uint32_t>(state));
            nst_ctrl_write(control.c_str(), &record);
        } else if (command == "pause") {
            long ms = 0;
            words >> ms;
            sleepMs(ms);
        } else if (command == "exit") {
            _exit(0);
        } else if (command == "obey_stop") {
            for (int i = 0; i < 2000; ++i) {
                nst_ctrl_read_adopt(control.c_str(), &record);
                if (nst_ctrl_get_u32(&record, NST_CTRL_STOP) == 1) {
                    touch(folder + "/stopped");
                    nst_ctrl_set_u32(&record, NST_CTRL_STATE, 4);
                    nst_ctrl_write(control.c_str(), &record);
                    return 0;
                }
                sleepMs(10);
            }
        } else if (command == "ignore_stop") {
            sleepMs(20000);
        } else if (command == "leave_files") {
            for (const char *name : {"job.dat", "job.ses", "job.C1", "job.txt"})
                touch(folder + "/" + name);
        } else if (command == "burst") {
            long count = 0;
            words >> count;
            for (long i = 0; i < count; ++i) {
                nst_ctrl_read_adopt(control.c_str(), &record);
                const uint32_t next = nst_ctrl_last_sequence() + 1;
                for (size_t offset = 0; offset + 4 <= NST_CTRL_RECORD_SIZE; offset += 4)
                    nst_ctrl_set_u32(&record, offset, next);
                if (nst_ctrl_write(control.c_str(), &record) != 0)
                    return 4;
            }
        }
    }
    return 0;
}
