// The reader of marker_job_reader.h.
#include "marker_job_reader.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "qrv_interface.h"

namespace draft_run
{

// An unreadable path leaves the stream failed and the result empty. read_job then matches nothing
// and returns a job with no pieces, zero width and a gap of 100.
std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The numbers of an outline text in engine units.
static std::vector<double> path_points(std::string text)
{
    // Blanking the command letters leaves bare numbers for the stream: "M 1.5 2 L 3 4 Z" becomes
    // 15000, 20000, 30000, 40000. The text is taken by value, so the caller's string stays as it
    // was.
    for (char &c : text)
        if (c == 'M' || c == 'L' || c == 'Z' || c == '|')
            c = ' ';
    std::istringstream numbers(text);
    std::vector<double> out;
    double v;
    // Extraction stops at the first token that is not a number, and the values read so far are
    // returned.
    while (numbers >> v)
        out.push_back(v * kUnits);
    return out;
}

// The first shape of every stencil, as the conversion imports it. ROTATE: 45, 90 and 180 give
// codes 3, 2 and 1 as in the job reader; 360 asks these tests for free rotation (code 4).
Job read_job(const std::string &path)
{
    // The match results and regex iterators below point into this string, so it has to stay alive
    // and unchanged until the loop ends.
    const std::string text = file_text(path);
    Job job;
    std::smatch m;
    if (std::regex_search(text, m, std::regex("<WIDTH>([-0-9.]+)</WIDTH>")))
        job.width = std::stod(m[1]) * kUnits;
    double gap = 0;
    // Each axis is raised to at least 0.01 and the larger one counts: X 0.3 and Y 0.5 give 0.5, or
    // 5000 units. The local gap stays 0 only when no GAP element matched, and then 100 units
    // apply, the same as 0.01 gives.
    if (std::regex_search(text, m, std::regex("<GAP X=\"([-0-9.]+)\" Y=\"([-0-9.]+)\"")))
        gap = std::max(std::max(std::stod(m[1]), 0.01), std::max(std::stod(m[2]), 0.01));
    job.gap = gap > 0 ? gap * kUnits : 100.0;
    // The lazy body ends at the first closing tag, where a greedy one would run several stencils
    // together; [\s\S] lets it span line breaks. The regex is a named object because the iterator
    // keeps a pointer to it.
    const std::regex stencil("<STENCIL[^>]*>([\\s\\S]*?)</STENCIL>");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), stencil);
         it != std::sregex_iterator(); ++it) {
        const std::string body = (*it)[1];
        JobPiece piece;
        // A search yields the first CONTOUR alone, while the iterator below collects every HOLE in
        // file order.
        if (std::regex_search(body, m, std::regex("<CONTOUR[^>]*>([^<]*)</CONTOUR>")))
            piece.outline = path_points(m[1]);
        const std::regex hole("<HOLE[^>]*>([^<]*)</HOLE>");
        for (auto h = std::sregex_iterator(body.begin(), body.end(), hole);
             h != std::sregex_iterator(); ++h)
            piece.holes.push_back(path_points((*h)[1]));
        if (std::regex_search(body, m, std::regex("<ROTATE>([0-9]+)</ROTATE>"))) {
            const int r = std::stoi(m[1]);
            // Any other angle gives code 0, the same as a stencil with no ROTATE element.
            piece.rotation_code = r == 45 ? 3 : r == 90 ? 2 : r == 180 ? 1 : r == 360 ? 4 : 0;
        }
        if (std::regex_search(body, m, std::regex("<FLIPABLE X=\"([A-Z]+)\" Y=\"([A-Z]+)\""))) {
            piece.first_flip = m[1] == "TRUE";
            piece.second_flip = m[2] == "TRUE";
        }
        // Pushed even when elements were missing, so that a piece's index equals its stencil's
        // position in the file. import_job uses that index as the row.
        job.pieces.push_back(piece);
    }
    return job;
}

// Every call up to end_import is guarded by rc, so after the first failure the remaining ones are
// skipped and that code survives to the return. The order matters: shapes are registered before
// the constructions that name their ids.
int32_t import_job(const qrv_interface_t *e, const Job &job, int32_t free_level)
{
    int32_t rc = e->begin_import();
    if (rc == QRV_OK && free_level >= 0)
        rc = e->set_free_rotation_angle(free_level);
    if (rc == QRV_OK && job.tilt_attribute != 0)
        rc = e->set_tilt_attribute(job.tilt_attribute);
    for (const JobGridItem &item : job.grid_items) {
        int32_t shape = -1, fabric = -1;
        // Outlines are flat x, y lists, so the point count is half the size.
        if (rc == QRV_OK)
            rc = e->add_geometric_shape_double_points(item.outline.data(),
                                                      (int32_t)item.outline.size() / 2, 0, &shape);
        if (rc == QRV_OK)
            rc = e->begin_fabric_import(item.type, 1, &fabric);
        if (rc == QRV_OK)
            rc = e->add_fabric_geometric_construction_simple(shape, item.x, item.y, item.dx,
                                                             item.dy);
    }
    if (rc == QRV_OK)
        rc = e->reserve_stencils((int32_t)job.pieces.size());
    const int32_t margins[3] = {0, 0, 0};
    for (const JobPiece &piece : job.pieces) {
        int32_t rotation = -1, first = -1, second = -1;
        // Slot 0 holds the outline's shape id and the following slots the holes': two holes make
        // three entries, and slot k takes holes[k - 1].
        std::vector<int32_t> shapes(1 + piece.holes.size(), -1);
        if (rc == QRV_OK)
            rc = e->begin_stencil_import(1);
        if (rc == QRV_OK)
            rc = e->begin_instance_import(1, (float)piece.tilt, (float)piece.tilt);
        for (size_t k = 0; k < shapes.size() && rc == QRV_OK; k++) {
            const std::vector<double> &ring = k == 0 ? piece.outline : piece.holes[k - 1];
            rc = e->add_geometric_shape_double_points(ring.data(), (int32_t)ring.size() / 2, 0,
                                                      &shapes[k]);
        }
        if (rc == QRV_OK)
            rc = e->begin_instance_shape_import((int32_t)shapes.size(), margins, margins, 0.0, 0,
                                                0);
        if (rc == QRV_OK)
            rc = e->set_instance_shape_offset(0, 0);
        // All rings become constructions of the one instance shape begun above, whose count was
        // announced as shapes.size(). The cast drops any fraction of the gap.
        for (size_t k = 0; k < shapes.size() && rc == QRV_OK; k++)
            rc = e->add_instance_shape_geometric_construction(
                shapes[k], 0, 0, 0.0, 0, 0, 0, 0, (int32_t)job.gap, 1.0, 1.0, 0.0, 0.0, -1);
        if (rc == QRV_OK)
            rc = e->add_rotation_group(0, piece.rotation_code, &rotation);
        if (rc == QRV_OK)
            rc = e->add_first_flip_group(0, piece.first_flip ? 1 : 0, &first);
        if (rc == QRV_OK)
            rc = e->add_second_flip_group(0, piece.second_flip ? 1 : 0, &second);
        // Stays -1 for a piece without a step group. The step id is last in the array below, so
        // passing a count of 3 instead of 4 leaves it out.
        int32_t step = -1;
        if (rc == QRV_OK && piece.step_group > 0)
            rc = e->add_rotation_step_group(0, piece.step_group, piece.step_group, &step);
        const int32_t groups[4] = {rotation, first, second, step};
        if (rc == QRV_OK)
            rc = e->set_instance_groups(groups, step >= 0 ? 4 : 3);
    }
    for (const std::vector<JobClusterMember> &cluster : job.clusters) {
        if (rc == QRV_OK)
            rc = e->begin_cluster_import((int32_t)cluster.size());
        for (const JobClusterMember &m : cluster)
            if (rc == QRV_OK)
                rc = e->add_cluster_member(m.row, 0, 0, m.x, m.y, 0.0, 0.0, 0, 0);
    }
    if (rc == QRV_OK)
        rc = e->set_main_fabric((int32_t)job.width);
    if (rc == QRV_OK && job.length > 0)
        rc = e->set_main_fabric_length(job.length);
    if (rc == QRV_OK)
        rc = e->set_import_options(1, job.option_b, job.option_c);
    if (rc == QRV_OK)
        e->set_overlap(0);
    // Called even after a failure, so the import is ended on every path. Its code is kept apart
    // from rc to let the earlier error win.
    const int32_t end = e->end_import();
    if (rc != QRV_OK)
        return rc;
    if (end != QRV_OK)
        return end;
    // Reached only after a successful import; the first row refused ends the loop with its code.
    for (int32_t row = 0; row < (int32_t)job.pieces.size(); row++)
        if ((rc = e->set_result_stencil_free(row)) != QRV_OK)
            return rc;
    return QRV_OK;
}

} // namespace draft_run
