// Free-rotation ranges: the documented rectangles and squares, every angle inside a returned
// range fitting the marker on seeded random hulls and jittered near-rectangles, and the
// preparation touching only the first instances of master stencils.
#include "job_setup.h"

#include "group_states.h"
#include "manager.h"
#include "model.h"
#include "shape_variants.h"
#include "stencil_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Ranges = std::vector<std::pair<int32_t, int32_t>>;

// Owns one job handle for the length of a test. It must not be copied, because both destructors
// would free the same handle.
struct Job {
    job_setup_t *job = job_setup_create();
    ~Job()
    {
        job_setup_free(job);
    }
    // Wraps the hull in a borrowed polygon, so the const_cast lets the vector's own storage be
    // passed without a copy. The flat output array holds first and last angle side by side, is
    // owned by this method, and is freed once copied into pairs. A count still at -1 skips the
    // loop and yields an empty list, the same as a hull that fits nowhere.
    Ranges ranges(const std::vector<point_t> &hull, int32_t width, int32_t length)
    {
        polygon_t p{};
        p.points = const_cast<point_t *>(hull.data());
        p.count = p.capacity = (int32_t)hull.size();
        int32_t *out = nullptr, count = -1;
        job_hull_ranges(job, &p, width, length, &out, &count);
        Ranges r;
        for (int32_t i = 0; i < count; i++)
            r.push_back({out[2 * i], out[2 * i + 1]});
        std::free(out);
        return r;
    }
};

// Clockwise with y up.
std::vector<point_t> origin_rectangle(int32_t w, int32_t h)
{
    return {{0, 0}, {0, h}, {w, h}, {w, 0}};
}

TEST(JobSetup, DocumentedRectanglesAndSquares)
{
    Job j;
    ASSERT_NE(j.job, nullptr);
    // Angles are tenths of a degree. For 100000x10000 on width 50000 the extent across is 100000
    // sin a + 10000 cos a: about 49961 at 24.1 degrees and 50113 at 24.2, so the first range ends
    // at 241 and the others mirror it around 1800 and 3600. Length 60000 needs a turn of nearly 60
    // degrees, which the width forbids, hence no range. Length 101000 exceeds the diagonal of
    // about 100499 and so restricts nothing.
    const struct {
        int32_t w, h, width, length;
        Ranges expected;
    } rows[] = {
        {10000, 10000, 20000, 0, {{0, 3600}}},
        {100000, 10000, 50000, 0, {{0, 241}, {1559, 2041}, {3359, 3600}}},
        {100000, 10000, 10000, 0, {{0, 0}, {1800, 1800}, {3600, 3600}}},
        {100000, 10000, 50000, 60000, {}},
        {100000, 10000, 50000, 101000, {{0, 241}, {1559, 2041}, {3359, 3600}}},
        {10000, 10000, 12000, 0, {{0, 130}, {900, 900}, {1670, 1930}, {2700, 2700}, {3470, 3600}}},
    };
    for (const auto &r : rows)
        EXPECT_EQ(j.ranges(origin_rectangle(r.w, r.h), r.width, r.length), r.expected)
            << r.w << "x" << r.h << " on " << r.width << "/" << r.length;
    // An upright rectangle shorter than the repeat along x but far too long once turned by more
    // than a few degrees.
    const Ranges upright = j.ranges(origin_rectangle(10000, 100000), 200000, 60000);
    for (const auto &p : upright)
        for (int32_t a : {p.first, p.second}) {
            // Distance to the nearest upright position. The bound of 600 is loose: the extent
            // along x, 10000 cos a + 100000 sin a, already passes 60000 at about 31 degrees.
            const int32_t off = std::min(std::abs(a - 0), std::min(std::abs(a - 1800), std::abs(a - 3600)));
            EXPECT_LE(off, 600) << a;
        }
}

// The extents of the hull turned counter-clockwise by a tenths of a degree.
void extents(const std::vector<point_t> &hull, int32_t a, double *across, double *along)
{
    // 1800 tenths make half a turn. The y extent becomes the measure across the marker, compared
    // with its width, and the x extent the one along it, compared with its length.
    const double t = a * M_PI / 1800.0, c = std::cos(t), s = std::sin(t);
    double lo_x = 1e300, hi_x = -1e300, lo_y = 1e300, hi_y = -1e300;
    for (point_t p : hull) {
        const double x = p.x * c - p.y * s, y = p.x * s + p.y * c;
        lo_x = std::min(lo_x, x);
        hi_x = std::max(hi_x, x);
        lo_y = std::min(lo_y, y);
        hi_y = std::max(hi_y, y);
    }
    *across = hi_y - lo_y;
    *along = hi_x - lo_x;
}

// Convex hull, clockwise with y up, no collinear points.
std::vector<point_t> hull_of(std::vector<point_t> pts)
{
    // Sorting by x, then y, is what the two chain passes below rely on, and it puts equal points
    // side by side so that unique can drop them.
    std::sort(pts.begin(), pts.end(), [](point_t a, point_t b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    pts.erase(std::unique(pts.begin(), pts.end(), [](point_t a, point_t b) { return a.x == b.x && a.y == b.y; }), pts.end());
    if (pts.size() < 3)
        return pts;
    // Positive for a left turn from o over a to b. The cast comes before the multiplication
    // because products of differences near 100000 overflow 32 bits.
    auto cross = [](point_t o, point_t a, point_t b) {
        return (double)(a.x - o.x) * (b.y - o.y) - (double)(a.y - o.y) * (b.x - o.x);
    };
    std::vector<point_t> h(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); i++) {
        // Popping on zero as well as on right turns removes collinear points.
        while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0)
            k--;
        h[k++] = pts[i];
    }
    // The way back starts at the second-last point, since the last already ends the lower chain.
    // The limit t keeps that chain from being popped.
    for (size_t i = pts.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i]) <= 0)
            k--;
        h[k++] = pts[i];
    }
    // The second pass ends on the starting point again, so the duplicate is cut. Input lying on
    // one line shrinks to two points here, which the caller skips.
    h.resize(k - 1);
    std::reverse(h.begin(), h.end()); // counter-clockwise to clockwise
    return h;
}

TEST(JobSetup, EveryAngleInsideARangeFits)
{
    Job j;
    // The fixed seed makes a failing round repeatable. Adding or reordering draws changes the
    // hulls of all later rounds.
    std::mt19937 rng(1213);
    int checked = 0;
    for (int round = 0; round < 300; round++) {
        std::vector<point_t> pts;
        if (round % 2 == 0) {
            std::uniform_int_distribution<int32_t> c(0, 100000);
            const int n = 3 + (int)(rng() % 30);
            for (int i = 0; i < n; i++)
                pts.push_back({c(rng), c(rng)});
        } else {
            // A near-rectangle: corners jittered by a few micrometres.
            std::uniform_int_distribution<int32_t> side(5000, 120000), jitter(-20, 20);
            const int32_t w = side(rng), h = side(rng);
            for (point_t p : origin_rectangle(w, h))
                pts.push_back({p.x + jitter(rng), p.y + jitter(rng)});
        }
        const std::vector<point_t> hull = hull_of(pts);
        if (hull.size() < 3)
            continue;
        std::uniform_int_distribution<int32_t> measure(3000, 140000);
        const int32_t width = measure(rng);
        // Zero means no length limit, so two rounds in three test the width alone.
        const int32_t length = round % 3 == 0 ? measure(rng) : 0;
        const Ranges ranges = j.ranges(hull, width, length);
        for (const auto &r : ranges) {
            ASSERT_LE(r.first, r.second);
            // The ends of a range are rounded to whole tenths, so the check stays one step inside
            // them, or two when a length also applies. {0, 241} is checked from 1 to 240, and {0,
            // 0} not at all.
            const int32_t margin = length != 0 ? 2 : 1;
            for (int32_t a = r.first + margin; a <= r.second - margin; a++) {
                double across, along;
                extents(hull, a, &across, &along);
                ASSERT_LE(across, width + 1e-6) << "round " << round << " angle " << a;
                if (length != 0) {
                    ASSERT_LE(along, length + 1e-6) << "round " << round << " angle " << a;
                }
                checked++;
            }
        }
    }
    // Guards against an empty pass: if no ranges came back, the loops above would assert nothing.
    EXPECT_GT(checked, 10000);
}

// ---- Preparation --------------------------------------------------------------------------------

struct Prepared {
    // The members point at one another, so an object has to stay where it was built. A copy would
    // refer to the old one's members and free its ranges twice.
    model_t model{};
    shape_variant_t variant{};
    model_contour_t contour{};
    construction_record_t construction{};
    std::vector<instance_shape_t> shapes; // [record][instance]
    std::vector<record_instance_t> instances;
    std::vector<stencil_record_t> records;
    stencil_set_t set{};
    manager_t manager{};
    int32_t *marker = nullptr;
    int16_t hull_items[4] = {0, 1, 2, 3};
    Prepared(int32_t type5)
    {
        static point_t points[4] = {{0, 0}, {0, 10000}, {100000, 10000}, {100000, 0}};
        variant.outline.points = points;
        variant.outline.count = variant.outline.capacity = 4;
        variant.outline.max_x = 100000;
        variant.outline.max_y = 10000;
        variant.hull.indices.items = hull_items;
        variant.hull.indices.count = 4;
        model.variants = &variant;
        model.variant_count = 1;
        contour.variant = 0;
        model.contours = &contour;
        model.contour_count = 1;
        construction.contour = 0;
        construction.flag = 1;
        // Two records (the second a copy of the first), two instances each, one shape each.
        shapes.resize(4);
        for (instance_shape_t &s : shapes) {
            std::memset(&s, 0, sizeof(s));
            s.rotation_kind = 4;
            s.constructions = &construction;
            s.construction_count = 1;
            s.ranges = (int32_t *)std::malloc(2 * sizeof(int32_t));
            // A marker value that no expected result contains, so a shape still reading {7, 9} was
            // left alone.
            s.ranges[0] = 7;
            s.ranges[1] = 9;
            s.range_count = 1;
        }
        instances.resize(4);
        for (int i = 0; i < 4; i++)
            instances[i] = {&shapes[i], 1};
        records.resize(2);
        for (int r = 0; r < 2; r++) {
            std::memset(&records[r], 0, sizeof(stencil_record_t));
            records[r].id = r;
            records[r].master_id = 0;
            records[r].is_copy = r == 1;
            // Record 0 takes shapes 0 and 1, record 1 takes shapes 2 and 3. The test's indices
            // depend on this layout.
            records[r].instances = &instances[2 * r];
            records[r].instance_count = 2;
        }
        set.stencils = records.data();
        set.stencil_count = 2;
        set.type5_repeat = type5;
        manager.params.marker_width = 50000;
    }
    ~Prepared()
    {
        for (instance_shape_t &s : shapes)
            std::free(s.ranges);
    }
    Ranges of(int i) const
    {
        Ranges r;
        for (int32_t k = 0; k < shapes[i].range_count; k++)
            r.push_back({shapes[i].ranges[2 * k], shapes[i].ranges[2 * k + 1]});
        return r;
    }
};

TEST(JobSetup, PrepareComputesOnlyFirstInstancesOfMasters)
{
    const Ranges untouched = {{7, 9}};
    // The same rectangle and width as in the documented rows, so the same three ranges.
    const Ranges width_only = {{0, 241}, {1559, 2041}, {3359, 3600}};
    const struct {
        int32_t type5;
        Ranges first;
    } rows[] = {{-1, width_only}, {0, width_only}, {101000, width_only}, {60000, {}}};
    for (const auto &row : rows) {
        Prepared p(row.type5);
        // Declared after the fixture so that the job, which is linked to the fixture's members, is
        // destroyed first.
        Job j;
        job_setup_link(j.job, &p.manager, &p.model, &p.set, nullptr, nullptr);
        ASSERT_EQ(job_setup_prepare(j.job), 1);
        // A negative repeat counts as no length limit, just like zero.
        EXPECT_EQ(j.job->length_value, row.type5 > 0 ? row.type5 : 0);
        EXPECT_EQ(p.of(0), row.first) << row.type5;
        EXPECT_EQ(p.of(1), untouched); // second instance
        EXPECT_EQ(p.of(2), untouched); // the copy
        EXPECT_EQ(p.of(3), untouched);
        if (row.type5 <= 0) {
            EXPECT_EQ(j.job->length_ranges.count, 0); // no length sweep ran
        }
    }
    // A shape whose rotation is not free loses any ranges it had.
    Prepared p(-1);
    // Changed before preparing, while the shape still holds its marker range, so the checks below
    // show that old ranges are dropped and the pointer cleared.
    p.shapes[0].rotation_kind = 1;
    Job j;
    job_setup_link(j.job, &p.manager, &p.model, &p.set, nullptr, nullptr);
    ASSERT_EQ(job_setup_prepare(j.job), 1);
    EXPECT_EQ(p.shapes[0].range_count, 0);
    EXPECT_EQ(p.shapes[0].ranges, nullptr);
}

} // namespace
