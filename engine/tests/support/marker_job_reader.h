// A small reader of the marker job files in testdata/ (the elements those files use), giving
// each stencil's first shape as the auto-marker's conversion imports it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct qrv_interface_t;

namespace draft_run
{

// Converted jobs: lengths in centimetres times 10000, the overlap value of 40 micrometres.
constexpr double kUnits = 10000.0;
constexpr double kConvertedOverlap = 40.0;

struct JobPiece {
    std::vector<double> outline; // engine units, x0, y0, x1, y1, ...
    std::vector<std::vector<double>> holes; // the same, one list per hole
    int rotation_code = 0;
    bool first_flip = false, second_flip = false;
    double tilt = 0;       // the instance's tilts, degrees each way
    double step_group = 0; // above 0: a rotation-step group of this step and range (degrees)
};

// A piece of a cluster: its row and where its first outline's box corner lies in the cluster.
struct JobClusterMember {
    int32_t row = 0, x = 0, y = 0;
};

// A step-and-repeat item: its outline laid at (x, y) and again every dx along the layout and
// every dy across it (0: no step), as a fabric of the given type.
struct JobGridItem {
    std::vector<double> outline;
    int32_t type = 0, x = 0, y = 0, dx = 0, dy = 0;
};

struct Job {
    double width = 0;   // engine units
    int32_t length = 0; // a fixed marker length in engine units; 0 leaves it open
    int32_t tilt_attribute = 0;
    double gap = 0;
    // The import's second and third options (set_import_options(1, b, c)); none in the files.
    int32_t option_b = 0, option_c = -1;
    std::vector<JobPiece> pieces;
    std::vector<std::vector<JobClusterMember>> clusters; // none in the files
    std::vector<JobGridItem> grid_items;                  // none in the files
};

// The text of a file; empty when it cannot be read.
std::string file_text(const std::string &path);

// The first shape of every stencil, as the conversion imports it. ROTATE: 45, 90 and 180 give
// codes 3, 2 and 1 as in the job reader; 360 asks these tests for free rotation (code 4). A HOLE
// element beside the CONTOUR (which the job reader does not know) gives the piece a true hole,
// imported as a further construction of its instance shape.
// Compiled once into a library of its own: its regular expressions took longer to compile than
// most test files.
Job read_job(const std::string &path);

// The job's import through the engine's operation table with the conversion's calls, every row
// left to the engine's choice; free_level >= 0 sets the import's free-rotation level first. The
// first code that is not QRV_OK, or QRV_OK.
int32_t import_job(const qrv_interface_t *qrv, const Job &job, int32_t free_level = -1);

} // namespace draft_run
