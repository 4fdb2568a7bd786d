// Checks a marker job's result file as the CAD reads it back (result_check.h): every placed
// piece within the fabric, no two overlapping. Prints one line per finding and ends with
// status 1 when the layout fails, 2 when the files cannot be read.
//
// Usage: result_check [--tolerance cm] [--length cm] <job file> [<result file>]
//        The result file defaults to the one the program writes beside the job.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "result_check.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: result_check [--tolerance cm] [--length cm] <job file> "
                         "[<result file>]\n");
    return 2;
}

bool read_length(const char *text, double &value)
{
    char *end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    layout_check::ResultCheckOptions options;
    std::string job_path, result_path;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--tolerance") == 0 && i + 1 < argc) {
            if (!read_length(argv[++i], options.tolerance))
                return usage();
        } else if (std::strcmp(argv[i], "--length") == 0 && i + 1 < argc) {
            if (!read_length(argv[++i], options.length))
                return usage();
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return usage();
        } else if (job_path.empty()) {
            job_path = argv[i];
        } else if (result_path.empty()) {
            result_path = argv[i];
        } else {
            return usage();
        }
    }
    if (job_path.empty())
        return usage();
    if (result_path.empty())
        result_path = layout_check::result_file_of(job_path);

    layout_check::ResultJob job;
    std::string error;
    if (!layout_check::read_job_file(job_path, job, error) ||
        !layout_check::read_result_file(result_path, job, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const std::vector<std::string> findings = layout_check::check_result(job, options);
    for (const std::string &line : findings)
        std::printf("%s\n", line.c_str());
    if (!findings.empty())
        return 1;
    int placed = 0;
    for (const layout_check::ResultInstance &instance : job.instances)
        placed += instance.placed ? 1 : 0;
    std::printf("passed: %d placed pieces within the fabric, none overlapping\n", placed);
    return 0;
}
