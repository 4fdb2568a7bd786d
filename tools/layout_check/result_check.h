// A check of a marker job's result file as the CAD reads it back: the job file gives the
// fabric and the pieces' outlines, the result file's MARKER says where each piece lies, and the
// outlines are put there and tested against the fabric and each other with the layout check.
// Nothing of the program that wrote the file is used, so a fault in its writing shows here.
//
// How the CAD reads the result (lengths in centimetres, as in the job file):
// - The MARKER holds one INSTANCE per shape (POLYGON) of the job, stencils in file order and
//   shapes in file order within a stencil; its INDEX repeats the shape's ID.
// - An INSTANCE with PLACED TRUE lies on the fabric. Its outline is the shape's CONTOUR as the
//   job gives it. When TUBULAR is not 0, the piece is folded and cut as its half on a fold: the
//   outline is then the part of the CONTOUR on and above the fold line y = c, where c is the
//   middle in y of the CONTOUR's bounding box.
// - The outline is mirrored about the axes through its own origin: FLIP's value 2 mirrors x
//   (x -> -x), its value 1 mirrors y (y -> -y). TUBULAR 1 mirrors the half in y as well (the
//   fold line then runs along the half's top); TUBULAR 3 leaves it as it is (the fold line runs
//   along its bottom). Two mirrors of the same axis cancel.
// - The mirrored outline is turned counter-clockwise by ANGLE degrees about its origin, then
//   moved so that its origin lands on POSITION + TRANSLATION (POSITION from the job's shape,
//   TRANSLATION from the INSTANCE). This is the pose of the engine's result rows (layout_check.h)
//   with flip a as FLIP's value 2 and flip b as its value 1.
// - The fabric runs from x = 0 along an open length (or a length the caller fixes) and from
//   y = 0 to y = WIDTH. A side whose SPACE_LEFT, SPACE_BOTTOM or SPACE_TOP is above 0 keeps a
//   margin, and so does every side of a fabric without GAP. The program hands the engine only
//   whether a side has a margin, not its size; the engine keeps there the fabric's gap g (the
//   larger of GAP X and GAP Y, each at least 0.01) from its bevelled offset of the outline, so
//   an acute corner comes closer. The check asks for g / 2 at such a side; a side without a
//   margin may be touched.
// - A half lies with its fold line on a fold of the spread: y = 0 for BOOKFOLD_BOTTOM (any
//   BOOKFOLD_ spread not ending in TOP), y = WIDTH for BOOKFOLD_TOP, either for TUBULAR; the
//   fold side of a half keeps no margin. A half on a spread without a fold is a finding.
//
// Every outline is checked within the tolerance t: a piece may reach beyond its bounds by t,
// and two pieces, each shrunk by t/2 (as the layout check shrinks them), must share no area.
#ifndef RESULT_CHECK_H
#define RESULT_CHECK_H

#include <string>
#include <vector>

#include "layout_check.h"

namespace layout_check {

// The fabric as the job file describes it.
struct Fabric {
    double width = 0;
    int fold = 0; // 0 none, 1 BOOKFOLD_ at the bottom, 2 BOOKFOLD_TOP, 3 TUBULAR
    double gap_x = 0, gap_y = 0;
    double space_top = 0, space_bottom = 0, space_left = 0;
};

// One shape (POLYGON) of the job.
struct JobShape {
    int id = 0;
    std::vector<Point> contour;
    Point position{0, 0};
    bool first_of_stencil = false; // the shape that stands for its stencil in the nesting
};

// One INSTANCE of the result's MARKER.
struct ResultInstance {
    int index = 0;
    bool placed = false;
    double angle = 0;
    int flip = 0;
    int tubular = 0;
    Point translation{0, 0};
};

struct ResultJob {
    Fabric fabric;
    std::vector<JobShape> shapes;
    std::vector<ResultInstance> instances;
    bool has_marker = false;
};

struct ResultCheckOptions {
    double tolerance = 0.004; // t in centimetres: the engine's overlap allowance of 40 micrometres
    double length = 0;        // a fixed marker length; 0 for an open one
    bool fold_lines = true;   // whether a half's fold line must lie on a fold of the spread
};

// Reads the fabric and the shapes of a job file; false with a reason when it cannot.
bool read_job_file(const std::string &path, ResultJob &job, std::string &error);
// Reads the MARKER of a result file into job; false with a reason when the file cannot be read
// or holds no MARKER.
bool read_result_file(const std::string &path, ResultJob &job, std::string &error);
// The result file the program writes for a job file: folder, base name up to the first point,
// "_Res.", the rest of the name.
std::string result_file_of(const std::string &job_path);

// The part of a closed outline (no repeated first point) on and above the line y = c, as one
// ring; points on the line and the crossings of the line belong to it. Empty when nothing of the
// outline lies above the line.
std::vector<Point> half_above(const std::vector<Point> &outline, double c);
// The outline of a placed instance where the CAD puts it, by the convention above.
std::vector<Point> placed_outline(const JobShape &shape, const ResultInstance &instance);
// A point given in the shape's own coordinates (a match point), where the CAD puts it.
Point placed_point(const JobShape &shape, const ResultInstance &instance, Point p);
// The pose in which the CAD lays the shape's CONTOUR for the instance.
Pose placed_pose(const JobShape &shape, const ResultInstance &instance);

// The findings of the check, one line each; empty when the layout passed.
std::vector<std::string> check_result(const ResultJob &job, const ResultCheckOptions &options);

} // namespace layout_check

#endif
