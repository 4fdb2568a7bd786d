// The problem model: registering imported shapes as contour records, the tolerant equality of
// two contours, the border strips, growth of the record and relation arrays, and the build run
// by end_import.
#include <gtest/gtest.h>

#include <climits>

#include "engine_import_fixture.h"
#include "model_test_support.h"

namespace
{

const Outline house = {{0, 0}, {0, 40000}, {30000, 50000}, {60000, 40000}, {60000, 0}};

void expect_row(const model_t *model, int32_t shape, std::vector<int32_t> contour,
                std::vector<int32_t> dx, std::vector<int32_t> dy)
{
    ASSERT_LT(shape, model->row_count);
    const shape_row_t &row = model->rows[shape];
    for (int k = 0; k < MODEL_ROLE_COUNT; k++) {
        EXPECT_EQ(row.contour[k], contour[k]) << "shape " << shape << " role " << k;
        EXPECT_EQ(row.dx[k], dx[k]) << "shape " << shape << " role " << k;
        EXPECT_EQ(row.dy[k], dy[k]) << "shape " << shape << " role " << k;
    }
}

TEST(ModelBuild, RegistersShapesByRole)
{
    ModelImport in;
    const int32_t unused = in.shape(house);
    const int32_t first = in.shape(house);
    const int32_t moved = in.shape(translated(house, 1000, 0));
    const int32_t fabric = in.shape(house);
    in.use_in_stencil(first);
    in.use_in_stencil(moved);
    in.use_in_fabric(fabric);
    ASSERT_EQ(in.build(), QRV_OK);

    const model_t *m = in.model;
    EXPECT_EQ(m->row_count, 4);
    EXPECT_EQ(m->contour_count, 2); // one per role
    expect_row(m, unused, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1});
    expect_row(m, first, {0, -1, -1}, {0, -1, -1}, {0, -1, -1});
    expect_row(m, moved, {0, -1, -1}, {1000, -1, -1}, {0, -1, -1});
    expect_row(m, fabric, {-1, 1, -1}, {-1, 0, -1}, {-1, 0, -1});
    EXPECT_EQ(m->contours[0].role, 0);
    EXPECT_EQ(m->contours[1].role, 1);
    EXPECT_EQ(m->contours[0].measures.width, 60000);
}

// One shape in both roles: in the stencil role it merges with an earlier record at an offset,
// in the fabric role it is new. Each role must keep its own offset, or the stencil's copy would
// be placed 700 off.
TEST(ModelBuild, ShapeInBothRolesKeepsEachRolesOffset)
{
    ModelImport in;
    const int32_t a = in.shape(house);
    const int32_t both = in.shape(translated(house, 700, -300));
    in.use_in_stencil(a);
    in.use_in_stencil(both);
    in.use_in_fabric(both);
    ASSERT_EQ(in.build(), QRV_OK);
    EXPECT_EQ(in.model->contour_count, 2);
    expect_row(in.model, both, {0, 1, -1}, {700, 0, -1}, {-300, 0, -1});
}

TEST(ModelBuild, CleansClosedOutlinesAndKeepsOpenOnes)
{
    ModelImport in;
    // Counter-clockwise with a duplicate and a collinear vertex.
    const int32_t closed =
        in.shape({{0, 0}, {500, 0}, {1000, 0}, {1000, 0}, {1000, 800}, {0, 800}});
    const int32_t open = in.shape({{0, 0}, {500, 0}, {1000, 0}}, SHAPE_KIND_OPEN);
    in.use_in_stencil(closed);
    in.use_in_stencil(open);
    ASSERT_EQ(in.build(), QRV_OK);
    const polygon_t &c = in.model->contours[in.model->rows[closed].contour[0]].outline;
    EXPECT_EQ(c.count, 4);
    EXPECT_EQ(polygon_is_clockwise(&c), 1);
    EXPECT_EQ(in.model->contours[in.model->rows[open].contour[0]].outline.count, 3);
}

// Records beyond the first capacity: the array grows by its step and the flag bytes follow.
TEST(ModelBuild, RecordArrayAndFlagBytesGrowTogether)
{
    ModelImport in;
    for (int32_t i = 0; i < 70; i++) {
        const int32_t id = in.shape(rectangle(0, 0, 10000 + 1000 * i, 5000));
        in.use_in_stencil(id);
        in.use_in_fabric(id);
    }
    ASSERT_EQ(in.build(), QRV_OK);
    EXPECT_EQ(in.model->contour_count, 140);
    EXPECT_EQ(in.model->contour_capacity, 192); // 70, then 128, then 192
    EXPECT_EQ(in.model->flag_capacity, 192);
    for (int32_t i = 0; i < 70; i++)
        expect_row(in.model, i, {2 * i, 2 * i + 1, -1}, {0, 0, -1}, {0, 0, -1});

    model_reset(in.model);
    EXPECT_EQ(in.model->contour_count, 0);
    EXPECT_EQ(in.model->row_count, 0);
}

TEST(ModelRelations, ListGrowsByItsStep)
{
    model_t *model = model_create();
    ASSERT_NE(model, nullptr);
    const struct {
        int32_t count, capacity;
    } steps[] = {{1, 128}, {128, 128}, {129, 256}, {1024, 1024}, {1025, 1280}};
    int32_t appended = 0;
    for (const auto &step : steps) {
        while (appended < step.count)
            ASSERT_EQ(model_relation_append(model, appended++, 1, 2, 3), QRV_OK);
        EXPECT_EQ(model->relation_capacity, step.capacity) << step.count;
    }
    EXPECT_EQ(model->relations[1024].a, 1024);
    EXPECT_EQ(model->relations[1024].key, 3u);
    model_free(model);
}

struct EqualityCase {
    const char *name;
    Outline a, b;
    int32_t kind;
    int expected;
};

Outline moved_vertex(Outline points, size_t i, int32_t dx, int32_t dy)
{
    points[i].x += dx;
    points[i].y += dy;
    return points;
}

Outline rotated_start(Outline points, size_t k)
{
    std::rotate(points.begin(), points.begin() + (long)k, points.end());
    return points;
}

Outline with_vertex(Outline points, size_t before, point_t p)
{
    points.insert(points.begin() + (long)before, p);
    return points;
}

std::vector<EqualityCase> equality_cases()
{
    std::mt19937 rng(7);
    return {
        {"translate", house, translated(house, 12345, -6789), SHAPE_KIND_CLOSED, 1},
        {"other_start", house, rotated_start(house, 2), SHAPE_KIND_CLOSED, 1},
        {"extra_vertex_10_off_an_edge", house, with_vertex(house, 5, {30000, -10}),
         SHAPE_KIND_CLOSED, 1},
        {"vertices_moved_up_to_7", house, jittered(rng, house, 7), SHAPE_KIND_CLOSED, 1},
        {"vertex_moved_30_across_an_edge", house, moved_vertex(house, 4, -30, 0), SHAPE_KIND_CLOSED,
         1},
        // Box unchanged: only the vertex and edge tests can tell.
        {"vertex_moved_90", house, moved_vertex(house, 3, -90, 0), SHAPE_KIND_CLOSED, 0},
        {"open_end_moved_30_across_last_edge", house, moved_vertex(house, 4, -30, 0),
         SHAPE_KIND_OPEN, 0},
        {"open_translate_reversed", house, translated(Outline(house.rbegin(), house.rend()), 5, 5),
         SHAPE_KIND_OPEN, 1},
    };
}

TEST(ModelContoursEqual, TableWithBaseDistance30)
{
    int32_t d, tc, to;
    model_equality_tolerances(nullptr, &d, &tc, &to);
    ASSERT_EQ(d, 30);
    for (const EqualityCase &c : equality_cases()) {
        LooseContour a(c.a, c.kind), b(c.b, c.kind);
        EXPECT_EQ(model_contours_equal(&a.record, &b.record, d, tc, to), c.expected) << c.name;
        LooseContour a2(c.a, c.kind), b2(c.b, c.kind);
        EXPECT_EQ(model_contours_equal(&b2.record, &a2.record, d, tc, to), c.expected)
            << c.name << " (swapped)";
    }
}

// The vertex and edge tests of the equality, as a plain scan over every edge of the other
// outline for every point: the reference of the search that starts from the last edge found.
bool reference_point_near(int64_t x, int64_t y, const model_contour_t &b, int64_t t)
{
    for (int32_t i = 0; i < b.outline.count; i++) {
        const model_edge_t &e = b.edges[i];
        if (!(e.min_x - t < x && x < e.max_x + t && e.min_y - t < y && y < e.max_y + t))
            continue;
        if (e.dx == 0 || e.dy == 0)
            return true;
        geom_wide_t cross = (geom_wide_t)(y - e.start->y) * e.dx + (geom_wide_t)(e.start->x - x) * e.dy;
        if (cross < 0)
            cross = -cross;
        if ((double)cross <= e.reach)
            return true;
    }
    return false;
}

bool reference_within(const model_contour_t &a, const model_contour_t &b, int64_t t)
{
    const int64_t sx = (((int64_t)b.outline.max_x + b.outline.min_x) -
                        ((int64_t)a.outline.max_x + a.outline.min_x)) >> 1;
    const int64_t sy = (((int64_t)b.outline.max_y + b.outline.min_y) -
                        ((int64_t)a.outline.max_y + a.outline.min_y)) >> 1;
    for (int32_t i = 0; i < a.outline.count; i++)
        if (!reference_point_near(a.outline.points[i].x + sx, a.outline.points[i].y + sy, b, t))
            return false;
    for (int32_t i = 0; i < a.outline.count; i++) {
        const model_edge_t &e = a.edges[i];
        if (!reference_point_near(e.start->x + (e.dx >> 1) + sx, e.start->y + (e.dy >> 1) + sy, b, t))
            return false;
    }
    return true;
}

// Seeded outlines against copies with their vertices moved about the tolerance, an extra vertex
// (so that the point-by-point match is passed over), and another start: the answer must be the
// scan's, both ways round, whichever edge the search of each point starts from.
TEST(ModelContoursEqual, EdgeSearchAnswersAsTheScanOfEveryEdge)
{
    int32_t d, tc, to;
    model_equality_tolerances(nullptr, &d, &tc, &to);
    std::mt19937 rng(12);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int equal = 0, unequal = 0;
    for (int round = 0; round < 300; round++) {
        const int n = 8 + (int)(unit(rng) * 200);
        Outline base;
        for (int i = 0; i < n; i++) {
            const double a = -2 * M_PI * i / n, r = 50000 * (0.6 + 0.4 * unit(rng));
            base.push_back({(int32_t)std::lround(r * std::cos(a)), (int32_t)std::lround(r * std::sin(a))});
        }
        Outline other = jittered(rng, base, round % 3 == 0 ? 8 : 40);
        if (round % 4 == 1)
            other[(size_t)(unit(rng) * n)].x += 200;
        other = rotated_start(other, (size_t)(unit(rng) * n));
        const size_t at = 1 + (size_t)(unit(rng) * (n - 2));
        other = with_vertex(other, at, {(other[at - 1].x + other[at].x) / 2, (other[at - 1].y + other[at].y) / 2});
        LooseContour a(base), b(other);
        ASSERT_TRUE(model_contour_edges_prepare(&a.record, d) && model_contour_edges_prepare(&b.record, d));
        const int64_t t = (int64_t)d + 1;
        const int expected =
            reference_within(a.record, b.record, t) && reference_within(b.record, a.record, t);
        ASSERT_EQ(model_contours_equal(&a.record, &b.record, d, tc, to), expected) << "round " << round;
        ASSERT_EQ(model_contours_equal(&b.record, &a.record, d, tc, to), expected) << "round " << round;
        (expected ? equal : unequal)++;
    }
    EXPECT_GT(equal, 50);
    EXPECT_GT(unequal, 50);
}

// The area gate decides before any vertex is looked at: with a tolerance wide enough for the
// outlines to match, a 5.1 % smaller area still refuses and a 2.5 % smaller one does not.
TEST(ModelContoursEqual, AreasMoreThanFivePercentApartNeverMerge)
{
    auto dented = [](int32_t depth) {
        return Outline{{0, 0}, {0, 40000}, {60000, 40000}, {60000, 0}, {30000, depth}};
    };
    const int32_t wide = 10000;
    {
        LooseContour a(dented(1000)), b(dented(5000));
        EXPECT_EQ(model_contours_equal(&a.record, &b.record, wide, wide, wide), 0);
    }
    {
        LooseContour a(dented(1000)), b(dented(4000));
        EXPECT_EQ(model_contours_equal(&a.record, &b.record, wide, wide, wide), 1);
    }
    {
        LooseContour a(house, SHAPE_KIND_CLOSED, 0), b(house, SHAPE_KIND_CLOSED, 1);
        EXPECT_EQ(model_contours_equal(&a.record, &b.record, 30, 21, 11), 0) << "roles differ";
    }
}

TEST(ModelBuild, AreasMoreThanFivePercentApartGetTwoRecords)
{
    ModelImport in;
    in.use_in_stencil(in.shape({{0, 0}, {0, 40000}, {60000, 40000}, {60000, 0}, {30000, 1000}}));
    in.use_in_stencil(in.shape({{0, 0}, {0, 40000}, {60000, 40000}, {60000, 0}, {30000, 5000}}));
    ASSERT_EQ(in.build(), QRV_OK);
    EXPECT_EQ(in.model->contour_count, 2);
}

// Coordinates at the ends of the 32-bit range: the sums, deltas and cross products of the
// equality test need more than 32 or 64 bits, and an offset that no coordinate holds must not
// merge two records (the sanitizers watch the arithmetic).
TEST(ModelBuild, ExtremeCoordinates)
{
    ModelImport in;
    const Outline huge = {{INT_MIN, INT_MIN}, {INT_MIN, INT_MAX}, {INT_MAX, INT_MAX - 7}};
    // huge with an extra vertex near the middle of its long slanted edge
    const Outline slanted = {
        {INT_MIN, INT_MIN}, {INT_MIN, INT_MAX}, {INT_MAX, INT_MAX - 7}, {0, -4}};
    const Outline tiny = rectangle(INT_MAX - 1000, INT_MAX - 1000, 1000, 1000);
    const Outline far = rectangle(INT_MIN, INT_MIN, 1000, 1000);
    for (const Outline &o : {huge, huge, slanted, tiny, far})
        in.use_in_stencil(in.shape(o));
    ASSERT_EQ(in.build(), QRV_OK);
    const model_t *m = in.model;
    EXPECT_EQ(m->rows[1].contour[0], 0);
    EXPECT_EQ(m->rows[1].dx[0], 0);
    EXPECT_EQ(m->rows[2].contour[0], 0);
    EXPECT_NE(m->rows[4].contour[0], m->rows[3].contour[0]) << "offset beyond 32 bits";
    for (int32_t j = 0; j < m->contour_count; j++) {
        int32_t found = shape_index_find_equal(&in.model->index, &in.model->contours[j]);
        EXPECT_GE(found, 0) << j;
    }
}

TEST(ModelBorder, StripsFenceTheMarker)
{
    model_t *model = model_create();
    ASSERT_NE(model, nullptr);
    marker_params_t marker = {};
    model->marker = &marker;
    const struct {
        int32_t width;
        int32_t top; // y of the upper strip's upper edge and of the start strip's top
    } cases[] = {{1800000, 11800000}, {-10000000, 0}, {INT_MAX - 5, INT_MAX}};
    for (const auto &c : cases) {
        marker.marker_width = c.width;
        ASSERT_EQ(build_marker_border_polygons(model), QRV_OK);
        const int32_t m = 10000000, length = 1600000000;
        const Outline expected[3] = {
            {{-m, -m}, {-m, 0}, {length, 0}, {length, -m}},
            {{-m, -m}, {-m, c.top}, {0, c.top}, {0, -m}},
            {{-m, c.top - m}, {-m, c.top}, {length, c.top}, {length, c.top - m}},
        };
        for (int k = 0; k < 3; k++) {
            const polygon_t &p = model->border[k];
            ASSERT_EQ(p.count, 4);
            for (int i = 0; i < 4; i++) {
                EXPECT_EQ(p.points[i].x, expected[k][i].x) << c.width << " strip " << k;
                EXPECT_EQ(p.points[i].y, expected[k][i].y) << c.width << " strip " << k;
            }
            EXPECT_EQ(p.min_x, p.points[0].x);
            EXPECT_EQ(p.min_y, p.points[0].y);
            EXPECT_EQ(p.max_x, p.points[2].x);
            EXPECT_EQ(p.max_y, p.points[2].y);
            const edge_ring_t &ring = model->border_rings[k];
            ASSERT_EQ(ring.count, 4);
            EXPECT_EQ(ring.edges[2].head.start.x, p.points[2].x);
            EXPECT_EQ(ring.max_y, p.max_y);
        }
    }
    model_free(model);
}

// Without the manager's marker block the width is the one the import's main fabric set.
TEST(ModelBorder, WidthFromTheImportWithoutMarkerBlock)
{
    ModelImport in;
    in.state->marker_width = 1800000;
    ASSERT_EQ(build_marker_border_polygons(in.model), QRV_OK);
    EXPECT_EQ(in.model->border[MODEL_BORDER_ABOVE].min_y, 1800000);
    EXPECT_EQ(in.model->border[MODEL_BORDER_ABOVE].max_y, 11800000);
}

// end_import builds the model: shapes arrive through the work contour (cleaned, clockwise) and
// equal ones share a record.
class ModelImportRun : public EngineImportTest
{
};

TEST_F(ModelImportRun, EndImportBuildsTheModel)
{
    const int32_t xs[] = {0, 10000, 10000, 10000, 0};
    const int32_t ys[] = {0, 0, 5000, 8000, 8000};
    const double moved[] = {1000, 0, 11000, 0, 11000, 8000, 1000, 8000};
    const int32_t flags[3] = {0, 0, 0};
    int32_t a = -1, b = -1;
    ASSERT_EQ(add_geometric_shape_int_arrays(xs, ys, 5, 0, &a), QRV_OK);
    ASSERT_EQ(add_geometric_shape_double_points(moved, 4, 0, &b), QRV_OK);
    EXPECT_EQ(state()->shapes[a].count, 4) << "collinear vertex dropped";
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    ASSERT_EQ(begin_stencil_import(1), QRV_OK);
    ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
    ASSERT_EQ(begin_instance_shape_import(2, flags, flags, 0, 0, 0), QRV_OK);
    for (int32_t id : {a, b})
        ASSERT_EQ(
            add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, -1),
            QRV_OK);
    ASSERT_EQ(end_import(), QRV_OK);

    const model_t *m = engine_context.model;
    ASSERT_EQ(m->row_count, 2);
    // Both imported shapes are one contour, the first; the stencil set's orientation entries
    // add theirs after it.
    EXPECT_GE(m->contour_count, 1);
    EXPECT_EQ(m->rows[a].contour[0], 0);
    expect_row(m, b, {0, -1, -1}, {1000, -1, -1}, {0, -1, -1});
    EXPECT_EQ(polygon_is_clockwise(&m->contours[0].outline), 1);
    EXPECT_EQ(engine_context.params->model_tuning, m->tuning);
}

} // namespace
