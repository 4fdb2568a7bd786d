// An independent check of a finished layout, apart from the engine's own geometry: every placed
// piece's imported outline is put where the engine's result says, and the pieces are tested
// against each other and against the marker with Boost.Geometry.
//
// Placement convention (the engine's result rows): the imported outline is mirrored about the
// origin's vertical axis (x -> -x) when flip a is set and about its horizontal axis (y -> -y)
// when flip b is set, then turned counter-clockwise by the reported angle in degrees about the
// origin, then moved by the reported x, y.
#ifndef LAYOUT_CHECK_H
#define LAYOUT_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

namespace layout_check {

struct Point {
    double x, y;
};

// One imported outline: its boundary and its holes, each a closed ring without the repeated
// first point, in either orientation.
struct Outline {
    std::vector<Point> boundary;
    std::vector<std::vector<Point>> holes;
};

struct Pose {
    double x = 0, y = 0;
    double angle = 0; // degrees, counter-clockwise
    bool flip_a = false, flip_b = false;
};

struct Piece {
    std::string name;
    Outline outline;
    bool placed = false;
    Pose pose;
};

struct Marker {
    double length = 0; // the used length the engine reports
    double width = 0;
    double overlap = 0; // t: the import's overlap value
    // g: the gap every two pieces keep, as the bevelled offset of one of them by g; 0 for none.
    double gap = 0;
};

struct Overlap {
    int first, second;
    double area;
};

struct Report {
    std::vector<int> missing;        // pieces not placed
    std::vector<Overlap> overlaps;   // pairs whose shrunk outlines share area
    std::vector<Overlap> too_close;  // pairs closer than the gap allows (area within the gap)
    std::vector<int> outside;        // pieces reaching beyond the marker by more than t
    double placed_area = 0;          // imported area of the placed pieces
    bool ok() const
    {
        return missing.empty() && overlaps.empty() && too_close.empty() && outside.empty();
    }
};

// Where the outline's point lies once the pose is applied.
Point apply_pose(const Pose &pose, Point p);

// A fabric's lines across one of its axes (at `line` plus whole repeats of x, or of y with
// y_axis) as a piece laid in `pose` carries them, read in the piece's own frame (the outline the
// pose starts from) at its point p: `axis` is the own axis along which the lines follow one
// another (0 x, 1 y; -1 when the piece lies aslant to them) and `phase` how far p lies past the
// nearest line before it along that axis, in [0, repeat). Two pieces sewn at such points
// continue each other's lines when they share the axis and the phase.
struct OwnPhase {
    int axis = -1;
    double phase = 0;
};
OwnPhase own_frame_phase(const Pose &pose, Point p, bool y_axis, double line, double repeat);
// The area of an outline (boundary less holes).
double outline_area(const Outline &outline);
// Checks the layout: each pair of outlines shrunk by t/2 + 1 must have overlap area 0 (the
// micrometre absorbs rounded crossing points), and each outline must lie within t of
// [0, length] x [0, width]. With a gap g, one of every two pieces, shrunk so, must also keep out
// of the other's offset by g - t/2 as the engine bevels it: each edge moved out by that distance,
// and each convex corner cut by the two chords through the point at that distance on the
// corner's bisector. Either piece may be the one offset (the engine gives the gap to one of the
// two), so a sharp corner may come closer than g by what the chords cut off.
Report check_layout(const std::vector<Piece> &pieces, const Marker &marker);
// One line per finding, empty when the layout passed.
std::string describe(const Report &report, const std::vector<Piece> &pieces);

} // namespace layout_check

#endif
