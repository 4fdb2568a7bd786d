/*
 * Reads a marker job and its result from XML and reports in words where the laid pieces break the
 * job's rules. The two readers fill separate members of one ResultJob, so they may run in either
 * order, but check_result needs both. It pairs instances with shapes by position, puts each
 * outline on the fabric, first cut to its half when TUBULAR is not 0, and tests it against margins
 * and folds. The placed outlines then go to check_layout, scaled to micrometres, for overlaps and
 * gaps. Numbers that cannot be read become 0 instead of stopping the read.
 */
#include "result_check.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace pt = boost::property_tree;

namespace layout_check {

namespace {

// Micrometres per centimetre: the layout check works in the engine's unit, whose micrometre
// of slack absorbs rounded crossing points.
constexpr double kUnitsPerCentimetre = 10000.0;

std::string trimmed(const std::string &text)
{
    const char *space = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(space);
    // Blank text ends here. Past this point a last character that is not white space is sure to
    // exist, so the length below is at least 1.
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// A decimal number with a point, white space around it allowed; 0 when the text is none.
// from_chars does not follow the process locale, which a Qt program sets from the environment.
// It reads "inf" and "nan" too, which the job reader takes for no number.
double number(const std::string &text)
{
    const std::string t = trimmed(text);
    double value = 0;
    const auto result = std::from_chars(t.data(), t.data() + t.size(), value);
    // The end pointer must have reached the end of the text, so a number with anything behind it
    // counts as none: "3,5" gives 0, not 3.
    if (result.ec != std::errc() || result.ptr != t.data() + t.size() || !std::isfinite(value))
        return 0;
    return value;
}

// Whole numbers under the same rule as number(): "2.5", "+2" and a value too large for an int all
// give 0, which a caller cannot tell from a written 0.
int integer(const std::string &text)
{
    const std::string t = trimmed(text);
    int value = 0;
    const auto result = std::from_chars(t.data(), t.data() + t.size(), value);
    if (result.ec != std::errc() || result.ptr != t.data() + t.size())
        return 0;
    return value;
}

bool flag(const std::string &text)
{
    // An exact match without trimming, so "true" or "TRUE" with a space beside it reads as false.
    return text == "TRUE";
}

std::string attribute(const pt::ptree &element, const char *name)
{
    // The property tree keeps attributes under the <xmlattr> child. A missing one comes back as an
    // empty string, which number() and integer() turn into 0.
    return element.get<std::string>(std::string("<xmlattr>.") + name, std::string());
}

Point point(const pt::ptree &element)
{
    return Point{number(attribute(element, "X")), number(attribute(element, "Y"))};
}

// The outline of a CONTOUR: numbers separated by runs of M, L, Z, | and white space. An outline
// whose count of numbers is not twice VERTEXS, or with a part that is no number, is no outline.
std::vector<Point> contour(const pt::ptree &element)
{
    // With VERTEXS 3, "M0 0L10 0L10 5Z" splits into 0, 0, 10, 0, 10, 5: six parts, twice three, so
    // it is taken as three points. A comma is no separator, so "0,0" stays one part and the
    // outline is refused.
    const int n = integer(attribute(element, "VERTEXS"));
    std::vector<std::string> parts;
    std::string part;
    for (char ch : element.data()) {
        if (ch == 'M' || ch == 'L' || ch == 'Z' || ch == '|' ||
            std::isspace(static_cast<unsigned char>(ch))) {
            // Separators may follow one another, as in "Z |", and must not yield empty parts,
            // which would upset the count.
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += ch;
        }
    }
    // The text may end without a separator, and its last number is still pending then.
    if (!part.empty())
        parts.push_back(part);
    std::vector<Point> points;
    if (n <= 0 || parts.size() != 2 * static_cast<size_t>(n))
        return points;
    for (size_t k = 0; k < parts.size(); k += 2) {
        double x = 0, y = 0;
        const auto rx = std::from_chars(parts[k].data(), parts[k].data() + parts[k].size(), x);
        const auto ry =
            std::from_chars(parts[k + 1].data(), parts[k + 1].data() + parts[k + 1].size(), y);
        if (rx.ec != std::errc() || rx.ptr != parts[k].data() + parts[k].size() ||
            ry.ec != std::errc() || ry.ptr != parts[k + 1].data() + parts[k + 1].size() ||
            !std::isfinite(x) || !std::isfinite(y))
            return std::vector<Point>();
        points.push_back(Point{x, y});
    }
    return points;
}

// Sets just the members whose elements are present; the others keep the values they came with, and
// a repeated element replaces the earlier one.
void read_fabric(const pt::ptree &element, Fabric &fabric)
{
    for (const auto &child : element) {
        const std::string &name = child.first;
        const pt::ptree &value = child.second;
        if (name == "WIDTH") {
            fabric.width = number(value.data());
        } else if (name == "SPREAD") {
            // The fold codes that check_result tests: 3 for a tube with folds at both edges, 2 for
            // a book fold at the top, 1 for a book fold at the bottom, 0 for none. "BOOKFOLD_TOP"
            // gives 2; a different ending after the prefix gives 1.
            const std::string &text = value.data();
            const std::string book = "BOOKFOLD_";
            if (text == "TUBULAR")
                fabric.fold = 3;
            else if (text.compare(0, book.size(), book) == 0)
                fabric.fold = text.size() >= 3 && text.compare(text.size() - 3, 3, "TOP") == 0
                                  ? 2
                                  : 1;
            else
                fabric.fold = 0;
        } else if (name == "GAP") {
            // Each gap is raised to at least 0.01, so a GAP with X 0 and Y 0.5 becomes 0.01 and
            // 0.5. A missing or unreadable attribute ends at 0.01 too.
            const Point gap = point(value);
            fabric.gap_x = std::max(gap.x, 0.01);
            fabric.gap_y = std::max(gap.y, 0.01);
        } else if (name == "SPACE_TOP") {
            fabric.space_top = number(value.data());
        } else if (name == "SPACE_BOTTOM") {
            fabric.space_bottom = number(value.data());
        } else if (name == "SPACE_LEFT") {
            fabric.space_left = number(value.data());
        }
    }
}

// Appends one shape for each POLYGON, in document order. check_result matches instances to shapes
// by that order, so a POLYGON without a usable outline is still added to hold its place.
void read_stencil(const pt::ptree &element, ResultJob &job)
{
    bool first = true;
    for (const auto &child : element) {
        if (child.first != "POLYGON")
            continue;
        JobShape shape;
        shape.id = integer(attribute(child.second, "ID"));
        shape.first_of_stencil = first;
        first = false;
        for (const auto &item : child.second) {
            if (item.first == "CONTOUR")
                shape.contour = contour(item.second);
            else if (item.first == "POSITION")
                shape.position = point(item.second);
        }
        job.shapes.push_back(shape);
    }
}

// The children of the root, and of a CONSTRAINT, which stands for the root.
void read_document(const pt::ptree &element, ResultJob &job)
{
    for (const auto &child : element) {
        if (child.first == "FABRIC") {
            read_fabric(child.second, job.fabric);
        } else if (child.first == "STENCILS") {
            for (const auto &stencil : child.second)
                if (stencil.first == "STENCIL")
                    read_stencil(stencil.second, job);
        } else if (child.first == "CONSTRAINT") {
            // The recursion appends to the same job, so shapes inside a CONSTRAINT take their
            // place among the others in document order.
            read_document(child.second, job);
        }
    }
}

// An element that is absent leaves the member at its default, and the order of the elements does
// not matter.
ResultInstance instance(const pt::ptree &element)
{
    ResultInstance r;
    for (const auto &child : element) {
        const std::string &name = child.first;
        if (name == "INDEX")
            r.index = integer(child.second.data());
        else if (name == "PLACED")
            r.placed = flag(child.second.data());
        else if (name == "ANGLE")
            r.angle = number(child.second.data());
        else if (name == "FLIP")
            r.flip = integer(child.second.data());
        else if (name == "TUBULAR")
            r.tubular = integer(child.second.data());
        else if (name == "TRANSLATION")
            r.translation = Point{number(child.second.get<std::string>("X", std::string())),
                                  number(child.second.get<std::string>("Y", std::string()))};
    }
    return r;
}

// On success root points into document, so the caller must keep document alive and unchanged for
// as long as it uses root. On failure error names the path and the reason.
bool read_root(const std::string &path, pt::ptree &document, const pt::ptree *&root,
               std::string &error)
{
    // read_xml throws both for a file it cannot open and for XML it cannot parse; either becomes
    // an ordinary error text here.
    try {
        pt::read_xml(path, document);
    } catch (const std::exception &e) {
        error = path + ": " + e.what();
        return false;
    }
    root = document.get_child_optional("MARKER_DOCUMENT").get_ptr();
    if (root == nullptr) {
        error = path + ": no MARKER_DOCUMENT";
        return false;
    }
    return true;
}

// Starts inside out, so the first point added sets all four sides. With no point added the minimum
// stays above the maximum, and a caller must not read it as a real box.
struct Bounds {
    double min_x = 1e300, min_y = 1e300, max_x = -1e300, max_y = -1e300;
    void add(const Point &p)
    {
        min_x = std::min(min_x, p.x);
        min_y = std::min(min_y, p.y);
        max_x = std::max(max_x, p.x);
        max_y = std::max(max_y, p.y);
    }
};

std::string shape_name(const JobShape &shape)
{
    return "shape " + std::to_string(shape.id);
}

// Six significant digits, so 123.45678 is written as 123.457.
std::string centimetres(double v)
{
    std::ostringstream out;
    out.precision(6);
    out << v;
    return out.str();
}

} // namespace

// Shapes are added to those the job already holds. When the file cannot be read, the job is left
// as it was.
bool read_job_file(const std::string &path, ResultJob &job, std::string &error)
{
    pt::ptree document;
    const pt::ptree *root = nullptr;
    if (!read_root(path, document, root, error))
        return false;
    read_document(*root, job);
    return true;
}

bool read_result_file(const std::string &path, ResultJob &job, std::string &error)
{
    pt::ptree document;
    const pt::ptree *root = nullptr;
    if (!read_root(path, document, root, error))
        return false;
    // Cleared before the search, so that instances of an earlier read do not survive in a job
    // whose new result has no MARKER. A file that fails in read_root leaves the job untouched.
    job.instances.clear();
    job.has_marker = false;
    for (const auto &child : *root) {
        if (child.first != "MARKER")
            continue;
        // A CAD takes the last result marker the file holds.
        job.has_marker = true;
        job.instances.clear();
        for (const auto &item : child.second)
            if (item.first == "INSTANCE")
                job.instances.push_back(instance(item.second));
    }
    if (!job.has_marker) {
        error = path + ": no MARKER";
        return false;
    }
    return true;
}

std::string result_file_of(const std::string &job_path)
{
    // The folder is split off first, so that a dot in a folder name is not taken for the start of
    // the extension.
    const size_t slash = job_path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() :
                                                            job_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? job_path : job_path.substr(slash + 1);
    // The first dot counts, not the last: "out/job.v2.xml" becomes "out/job_Res.v2.xml". A name
    // without a dot still gets one at the end, so "job" becomes "job_Res.".
    const size_t point = name.find('.');
    if (point == std::string::npos)
        return folder + name + "_Res.";
    return folder + name.substr(0, point) + "_Res." + name.substr(point + 1);
}

std::vector<Point> half_above(const std::vector<Point> &outline, double c)
{
    // Clipping by the half-plane y >= c, edge by edge (Sutherland and Hodgman): each point on
    // the kept side stays, each edge that crosses the line adds its crossing.
    std::vector<Point> half;
    const size_t n = outline.size();
    // A corner lying exactly on the line is kept as a point and met again as the crossing of its
    // edge; this drops the second copy.
    auto keep = [&half](const Point &p) {
        if (half.empty() || half.back().x != p.x || half.back().y != p.y)
            half.push_back(p);
    };
    // For the corners (0,0), (10,0), (10,4), (0,4) and c = 2, the second edge adds (10,2), the
    // third keeps (10,4), and the last keeps (0,4) and adds (0,2). The modulo closes the ring,
    // which does not repeat its first point.
    for (size_t i = 0; i < n; i++) {
        const Point &a = outline[i];
        const Point &b = outline[(i + 1) % n];
        const bool a_in = a.y >= c, b_in = b.y >= c;
        if (a_in)
            keep(a);
        if (a_in != b_in) {
            // One end is at or above the line and the other below it, so the two heights differ
            // and the divisor is not zero. The crossing takes y = c itself, not a computed height,
            // and check_result relies on that to find the fold line again.
            const double t = (c - a.y) / (b.y - a.y);
            keep(Point{a.x + (b.x - a.x) * t, c});
        }
    }
    // The same doubling can occur where the ring closes, between its last point and its first.
    while (half.size() > 1 && half.front().x == half.back().x && half.front().y == half.back().y)
        half.pop_back();
    // An outline that merely touches the line from below leaves points with no area over it; that
    // counts as no half.
    bool above = false;
    for (const Point &p : half)
        above = above || p.y > c;
    if (!above)
        half.clear();
    return half;
}

namespace {

// The fold line runs level through the middle of the outline's height, in the shape's own frame:
// heights from 2 to 10 give 6.
double fold_line_of(const std::vector<Point> &contour)
{
    Bounds box;
    for (const Point &p : contour)
        box.add(p);
    return (box.min_y + box.max_y) / 2;
}

// Bit 2 of FLIP mirrors x and bit 1 mirrors y. TUBULAR 1 reverses the y mirror, which turns the
// kept upper half to the other side of its fold line: FLIP 0 then mirrors y, and FLIP 3 mirrors x
// alone. The shape's position and the translation are added together, and apply_pose moves by the
// sum after mirroring and turning.
Pose pose_of(const JobShape &shape, const ResultInstance &instance)
{
    Pose pose;
    pose.x = shape.position.x + instance.translation.x;
    pose.y = shape.position.y + instance.translation.y;
    pose.angle = instance.angle;
    pose.flip_a = (instance.flip & 2) != 0;
    pose.flip_b = ((instance.flip & 1) != 0) != (instance.tubular == 1);
    return pose;
}

} // namespace

std::vector<Point> placed_outline(const JobShape &shape, const ResultInstance &instance)
{
    std::vector<Point> outline = shape.contour;
    // The cut comes before the pose, because the fold line is level only in the shape's own frame.
    // The result is empty when the contour has no area above that line.
    if (instance.tubular != 0)
        outline = half_above(outline, fold_line_of(shape.contour));
    const Pose pose = pose_of(shape, instance);
    for (Point &p : outline)
        p = apply_pose(pose, p);
    return outline;
}

// Carries a point of the shape's own frame to the fabric with the same pose as placed_outline. It
// does not test whether the point lies in the half that was kept.
Point placed_point(const JobShape &shape, const ResultInstance &instance, Point p)
{
    return apply_pose(pose_of(shape, instance), p);
}

Pose placed_pose(const JobShape &shape, const ResultInstance &instance)
{
    return pose_of(shape, instance);
}

// Gathers every finding instead of stopping at the first; an empty list means that the result
// passed. Lengths are in centimetres up to the call of check_layout. A piece skipped by one of the
// early tests takes no part in the overlap test.
std::vector<std::string> check_result(const ResultJob &job, const ResultCheckOptions &options)
{
    std::vector<std::string> findings;
    const Fabric &fabric = job.fabric;
    const double t = options.tolerance;
    if (!job.has_marker) {
        findings.push_back("the result holds no MARKER");
        return findings;
    }
    if (job.instances.size() != job.shapes.size())
        findings.push_back("the MARKER holds " + std::to_string(job.instances.size()) +
                           " INSTANCEs for the job's " + std::to_string(job.shapes.size()) +
                           " shapes");
    // A side with a margin keeps half the gap (see the header); without any gap every side
    // keeps a margin of the gap's least value.
    const double gap = std::max(fabric.gap_x, fabric.gap_y);
    // read_fabric lets no GAP below 0.01 through, so for a job it has read a zero gap means that
    // no GAP was met.
    const bool no_gap = gap == 0;
    const double margin = (no_gap ? 0.01 : gap) / 2;
    // The SPACE values only switch a margin on; their size is not used. With gaps 0.4 and 0.6 the
    // margin is 0.3, so on a width of 150 a positive SPACE_TOP puts the top limit at 149.7, while
    // a SPACE_LEFT of 0 leaves the left limit at 0.
    const double left = no_gap || fabric.space_left > 0 ? margin : 0;
    const double bottom = no_gap || fabric.space_bottom > 0 ? margin : 0;
    const double top = fabric.width - (no_gap || fabric.space_top > 0 ? margin : 0);

    std::vector<Piece> pieces;
    // When the counts differ, the pairs that exist are still checked.
    const size_t count = std::min(job.instances.size(), job.shapes.size());
    for (size_t k = 0; k < count; k++) {
        const JobShape &shape = job.shapes[k];
        const ResultInstance &instance = job.instances[k];
        const std::string name = shape_name(shape);
        // Pairing goes by position, and INDEX only confirms it. One instance too many or too few
        // in the middle therefore shows up as a mismatch for the shapes that follow, unless their
        // ids happen to agree.
        if (instance.index != shape.id) {
            findings.push_back("INSTANCE " + std::to_string(k + 1) + " has INDEX " +
                               std::to_string(instance.index) + " for " + name);
            continue;
        }
        // Only the first shape of a stencil has to be placed; a later one left out is no finding.
        if (!instance.placed) {
            if (shape.first_of_stencil)
                findings.push_back(name + ": not placed");
            continue;
        }
        if (shape.contour.size() < 3) {
            findings.push_back(name + ": placed, but the job gives it no outline");
            continue;
        }
        if (instance.tubular != 0 && instance.tubular != 1 && instance.tubular != 3) {
            findings.push_back(name + ": TUBULAR " + std::to_string(instance.tubular) +
                               " is no fold");
            continue;
        }
        // pose_of looks at the two low bits alone, so a larger value would pass there as a
        // different mirror.
        if (instance.flip < 0 || instance.flip > 3) {
            findings.push_back(name + ": FLIP " + std::to_string(instance.flip) + " is no mirror");
            continue;
        }
        const bool half = instance.tubular != 0;
        const std::vector<Point> outline = placed_outline(shape, instance);
        if (outline.size() < 3) {
            findings.push_back(name + ": its half above the fold line is empty");
            continue;
        }
        Bounds box;
        for (const Point &p : outline)
            box.add(p);

        // A half's fold line lies on a fold of the spread, and there it needs no margin.
        double low = bottom, high = top;
        if (half) {
            const double c = fold_line_of(shape.contour);
            const Pose pose = pose_of(shape, instance);
            Bounds fold;
            // half_above gives its crossings exactly the height c, so the plain comparison finds
            // them, and a half that is not empty has at least one. Without a point the inverted
            // box would pass both tests below.
            for (const Point &p : half_above(shape.contour, c))
                if (p.y == c)
                    fold.add(apply_pose(pose, p));
            // Both ends of the fold line must lie within the tolerance of the edge, so a piece
            // turned aslant fails even if one end touches it.
            const bool at_bottom = fold.min_y >= -t && fold.max_y <= t;
            const bool at_top =
                fold.min_y >= fabric.width - t && fold.max_y <= fabric.width + t;
            const bool on_fold = (fabric.fold == 1 && at_bottom) ||
                                 (fabric.fold == 2 && at_top) ||
                                 (fabric.fold == 3 && (at_bottom || at_top));
            // A half on a spread without a fold is reported whatever the options say; fold_lines
            // governs only the test of where the fold line lies.
            if (fabric.fold == 0)
                findings.push_back(name + ": cut as its half on a fold, but the spread has no "
                                          "fold");
            else if (!on_fold && options.fold_lines)
                findings.push_back(name + ": its fold line runs from y " +
                                   centimetres(fold.min_y) + " to " + centimetres(fold.max_y) +
                                   ", not on the spread's fold");
            if (at_bottom)
                low = 0;
            if (at_top)
                high = fabric.width;
        }
        // A length of 0 means no limit to the right. A piece out of bounds is reported and still
        // goes on to the overlap test.
        if (box.min_y < low - t || box.max_y > high + t || box.min_x < left - t ||
            (options.length > 0 && box.max_x > options.length + t)) {
            std::ostringstream out;
            out << name << ": reaches beyond the fabric: x " << centimetres(box.min_x) << " to "
                << centimetres(box.max_x) << ", y " << centimetres(box.min_y) << " to "
                << centimetres(box.max_y) << " (pieces belong within x " << centimetres(left);
            if (options.length > 0)
                out << " to " << centimetres(options.length);
            out << ", y " << centimetres(low) << " to " << centimetres(high) << ")";
            findings.push_back(out.str());
        }

        // The outline is already in its place on the fabric, so the piece keeps the default pose,
        // which moves nothing; setting the pose here as well would apply it twice.
        Piece piece;
        piece.name = name;
        piece.placed = true;
        for (const Point &p : outline)
            piece.outline.boundary.push_back(
                Point{p.x * kUnitsPerCentimetre, p.y * kUnitsPerCentimetre});
        pieces.push_back(piece);
    }

    // The overlap test alone: the bounds were tested above, with the margins and folds.
    // Every two pieces keep the gap g (the larger of GAP X and GAP Y, each at least 0.01, as
    // the program hands it to the engine) as the engine's bevelled offset of one of them keeps it.
    const double kept = std::max(std::max(fabric.gap_x, 0.01), std::max(fabric.gap_y, 0.01));
    // A tolerance of 0.01 and a gap of 0.5 become 100 and 5000 micrometres. check_layout then
    // shrinks each outline by 51 and offsets it by 4950 for the gap. The huge marker is a
    // formality, as the report's list of pieces outside it is not read.
    const Marker open{1e15, 1e15, t * kUnitsPerCentimetre, kept * kUnitsPerCentimetre};
    const Report report = check_layout(pieces, open);
    // The report's numbers index pieces, not the job's shapes: shapes skipped above have no entry,
    // so names must come from pieces.
    for (const Overlap &o : report.overlaps) {
        // Areas scale with the square of the unit: 2,000,000 square micrometres are 0.02 square
        // centimetres.
        const double area = o.area / (kUnitsPerCentimetre * kUnitsPerCentimetre);
        findings.push_back(pieces[(size_t)o.first].name + " and " + pieces[(size_t)o.second].name +
                           ": overlap of " + centimetres(area) + " square centimetres");
    }
    for (const Overlap &o : report.too_close) {
        const double area = o.area / (kUnitsPerCentimetre * kUnitsPerCentimetre);
        findings.push_back(pieces[(size_t)o.first].name + " and " + pieces[(size_t)o.second].name +
                           ": closer than the gap of " + centimetres(kept) + " (" +
                           centimetres(area) + " square centimetres within it)");
    }
    return findings;
}

} // namespace layout_check
