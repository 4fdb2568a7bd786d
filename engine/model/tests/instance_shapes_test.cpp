// Instance-shape set-up: modifiers on real contours registered in a model, and the wedge test.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "instance_shapes.h"
#include "model_test_support.h"
#include "orientation_key.h"

namespace
{

// One construction of a shape of the model, set up in the stencil role.
class SetupRun
{
  public:
    explicit SetupRun(model_t *model)
    {
        instance_setup_init(&setup, model, 0);
    }
    // Frees what the setup owns. The deleted copy operations below keep two objects from freeing
    // the same setup.
    ~SetupRun()
    {
        instance_setup_free(&setup);
    }
    SetupRun(const SetupRun &) = delete;
    SetupRun &operator=(const SetupRun &) = delete;

    // Sizes the setup to a single entry and hands that entry out for editing. The tests write just
    // the modifier fields they vary and leave the others as the resize set them, so those starting
    // values have to be neutral. Aborts on failure because an ASSERT macro needs a function
    // returning void.
    instance_entry_t &construction(int32_t shape_id)
    {
        if (!instance_setup_resize(&setup, 1))
            abort();
        setup.entries[0].shape = shape_id;
        return setup.entries[0];
    }
    int32_t run()
    {
        return shape_variant_setup(&setup);
    }
    // Needs construction() first, since it reads entry 0; the values mean something once run() has
    // returned QRV_OK.
    const instance_output_t &out() const
    {
        return setup.entries[0].output;
    }

    // Public so that a test can set fields of the whole setup, such as group_key, and not just
    // those of the entry.
    instance_setup_t setup;
};

// Shifts each vertex by (dx, dy) and orders by x, then y. Two outlines with the same vertices then
// compare equal whatever their starting vertex or winding direction.
std::vector<point_t> sorted_points(const polygon_t &p, int32_t dx = 0, int32_t dy = 0)
{
    std::vector<point_t> v;
    for (int32_t i = 0; i < p.count; i++)
        v.push_back({p.points[i].x + dx, p.points[i].y + dy});
    std::sort(v.begin(), v.end(),
              [](point_t a, point_t b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
    return v;
}

// The four-iterator form of std::equal makes lists of different length unequal instead of reading
// past the shorter one.
bool same_points(const std::vector<point_t> &a, const std::vector<point_t> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](point_t p, point_t q) { return p.x == q.x && p.y == q.y; });
}

// Scales are in thousandths, so 1000 is neutral and 999 already is not. Stretch is neutral as the
// pair 0, 0 and as the pair 1000, 1000, but not as 1000, 0. Movement does not count: dx = 12345
// still gives 1, because a move needs no new outline.
TEST(InstanceShapeSetup, NeutralTest)
{
    struct Case {
        orientation_key_t key;
        int32_t grow_x, offset, scale_x, stretch_x, stretch_y, dx;
        int expected;
    } cases[] = {
        {0, 0, 0, 1000, 0, 0, 0, 1},    {4, 0, 0, 1000, 0, 0, 0, 1},
        {3, 0, 0, 1000, 0, 0, 0, 0},    {8, 0, 0, 1000, 0, 0, 0, 0},
        {0, 2, 0, 1000, 0, 0, 0, 0},    {0, 0, -5, 1000, 0, 0, 0, 0},
        {0, 0, 0, 999, 0, 0, 0, 0},     {0, 0, 0, 1000, 1000, 1000, 0, 1},
        {0, 0, 0, 1000, 1000, 0, 0, 0}, {0, 0, 0, 1000, 0, 0, 12345, 1},
    };
    for (const Case &c : cases) {
        // Initialised by position, so the values must follow the field order of
        // instance_modifier_t. The literals 0, 1000 and 0 fill the fields that the table does not
        // vary.
        instance_modifier_t m = {c.key, c.grow_x,    0,           c.offset, c.scale_x,
                                 1000,  c.stretch_x, c.stretch_y, c.dx,     0};
        EXPECT_EQ(transform_is_identity(&m), c.expected) << "key " << c.key;
    }
}

// Each side of a 10,000 x 4,000 rectangle moves out by the expected amount.
TEST(InstanceShapeSetup, GrowAndStretchAmounts)
{
    // A positive stretch is the old size in thousandths of the new one: 800 turns 10,000 into
    // 12,500, which is 1,250 more on each side, and 4,000 into 5,000, 500 on each side. A negative
    // one is an absolute total: -400 adds 200 on each side. 2000 would shrink the shape and is
    // expected to change nothing. An odd grow of 1001 halves to 500.
    struct Case {
        int32_t grow_x, grow_y, stretch_x, stretch_y;
        int32_t side_x, side_y;
    } cases[] = {
        {0, 0, 800, 800, 1250, 500}, {0, 0, -400, -400, 200, 200}, {0, 0, 800, 0, 1250, 0},
        {0, 0, -400, 800, 200, 500}, {0, 0, 800, -400, 1250, 200}, {0, 0, 2000, 2000, 0, 0},
        {1001, 0, 0, 0, 500, 0},     {0, 64, 0, 0, 0, 32},
    };
    for (const Case &c : cases) {
        // A fresh model for each case, so that records registered by an earlier case cannot be
        // found again and upset the contour counts.
        ModelImport m;
        const int32_t id = m.shape(rectangle(0, 0, 10000, 4000));
        m.use_in_stencil(id);
        ASSERT_EQ(m.build(), QRV_OK);
        const int32_t before = m.model->contour_count;
        SetupRun run(m.model);
        instance_entry_t &e = run.construction(id);
        e.modifier.grow_x = c.grow_x;
        e.modifier.grow_y = c.grow_y;
        e.modifier.stretch_x = c.stretch_x;
        e.modifier.stretch_y = c.stretch_y;
        ASSERT_EQ(run.run(), QRV_OK);
        // Looked up after run(), because the run may add contours to the model and out().contour
        // is set by it.
        const polygon_t &got = m.model->contours[run.out().contour].outline;
        SCOPED_TRACE(testing::Message() << "stretch " << c.stretch_x << ", " << c.stretch_y
                                        << " grow " << c.grow_x << ", " << c.grow_y);
        // Both sides move, hence twice the amount: stretch 800 gives 10,000 + 2 * 1,250 = 12,500.
        EXPECT_EQ(got.max_x - got.min_x, 10000 + 2 * c.side_x);
        EXPECT_EQ(got.max_y - got.min_y, 4000 + 2 * c.side_y);
        EXPECT_EQ(run.out().shift_x, c.side_x);
        EXPECT_EQ(run.out().shift_y, c.side_y);
        // Grown in place: the centre stays.
        EXPECT_EQ(got.min_x + got.max_x, 10000);
        EXPECT_EQ(got.min_y + got.max_y, 4000);
        // The grow stage is what the grow offsets see; a stretch grows the copy along.
        EXPECT_EQ(run.out().grow_left, c.grow_x >> 1);
        EXPECT_EQ(run.out().grow_below, c.grow_y >> 1);
        EXPECT_EQ(run.out().half_grow_x[0], c.grow_x >> 1);
        // A new record is expected just where the outline changes. Stretch 2000, 2000 leaves both
        // amounts 0 and must keep using the existing record.
        const int changed = c.side_x != 0 || c.side_y != 0;
        EXPECT_EQ(m.model->contour_count, before + changed);
        // Growing or stretching without a turn adds no relation, even when it adds a contour.
        EXPECT_EQ(m.model->relation_count, 0);
    }
}

TEST(InstanceShapeSetup, OffsetAndScaleOffsets)
{
    ModelImport m;
    const int32_t id = m.shape(rectangle(0, 0, 10000, 4000));
    m.use_in_stencil(id);
    ASSERT_EQ(m.build(), QRV_OK);
    SetupRun run(m.model);
    instance_entry_t &e = run.construction(id);
    e.modifier.grow_x = 200;
    e.modifier.offset = 50;
    e.modifier.scale_x = 500; // twice as wide
    ASSERT_EQ(run.run(), QRV_OK);
    const polygon_t &got = m.model->contours[run.out().contour].outline;
    // Grow and offset are added before the scale applies: 10,000 + 200 + 2 * 50 = 10,300, and
    // dividing by 500/1000 gives 20,600. The height takes the offset alone, since grow_y and the
    // vertical scale stay neutral.
    EXPECT_EQ(got.max_x - got.min_x, 2 * (10000 + 200 + 100));
    EXPECT_EQ(got.max_y - got.min_y, 4000 + 100);
    EXPECT_EQ(run.out().data_below, 50);
    EXPECT_EQ(run.out().data_above, 50);
    // Horizontal offsets are reported after scaling: the offset of 50 becomes 100 here, and half
    // the grow plus the offset, 100 + 50, becomes 300 in grow_left. The vertical ones stay at 50.
    EXPECT_EQ(run.out().data_left, 100);
    EXPECT_EQ(run.out().grow_left, 300);
    EXPECT_EQ(run.out().grow_below, 50);
    // The offset and the scale themselves are passed on as given, not multiplied out.
    EXPECT_EQ(run.out().offset, 50);
    EXPECT_EQ(run.out().scale_x, 500);
}

TEST(InstanceShapeSetup, NeutralConstructionKeepsTheRowRecord)
{
    ModelImport m;
    const int32_t a = m.shape(rectangle(0, 0, 3000, 1000));
    const int32_t b = m.shape(rectangle(5000, 200, 3000, 1000)); // merges with a's record
    m.use_in_stencil(a);
    m.use_in_stencil(b);
    ASSERT_EQ(m.build(), QRV_OK);
    // The rest of the test relies on this merge: equal outlines at different places share one
    // record, and b's own place has to come back through the output offset.
    ASSERT_EQ(m.model->rows[b].contour[0], m.model->rows[a].contour[0]);
    const int32_t before = m.model->contour_count;
    SetupRun run(m.model);
    instance_entry_t &e = run.construction(b);
    e.modifier.dx = 7;
    e.modifier.dy = -3;
    ASSERT_EQ(run.run(), QRV_OK);
    EXPECT_EQ(run.out().contour, m.model->rows[a].contour[0]);
    // The place of b relative to the shared record, (5000, 200), plus the modifier's move.
    EXPECT_EQ(run.out().dx, 5000 + 7);
    EXPECT_EQ(run.out().dy, 200 - 3);
    EXPECT_EQ(run.out().scale_x, 1000);
    // A stretch that was never set is reported as the neutral 1000.
    EXPECT_EQ(run.out().stretch_y, 1000);
    EXPECT_EQ(m.model->contour_count, before);
    EXPECT_EQ(m.model->relation_count, 0);
}

TEST(InstanceShapeSetup, TurnedCopyOfAnotherRecordIsRelated)
{
    ModelImport m;
    const int32_t tall = m.shape(rectangle(0, 0, 1000, 3000));
    const int32_t wide = m.shape(rectangle(0, 0, 3000, 1000));
    m.use_in_stencil(tall);
    m.use_in_stencil(wide);
    ASSERT_EQ(m.build(), QRV_OK);
    const int32_t before = m.model->contour_count;
    // Angles are in tenths of a degree, so 900 is a quarter turn. It makes the 1000 x 3000
    // rectangle 3000 x 1000, which is the outline already registered for wide.
    const orientation_key_t quarter = make_orientation_key(0, 0, 900);
    {
        SetupRun run(m.model);
        run.construction(tall).modifier.key = quarter;
        ASSERT_EQ(run.run(), QRV_OK);
        EXPECT_EQ(run.out().contour, m.model->rows[wide].contour[0]);
        EXPECT_EQ(m.model->contour_count, before);
        // The existing record is reused, and the turn is kept as a relation from the source record
        // to the one found, with distance 0 for an exact match.
        ASSERT_EQ(m.model->relation_count, 1);
        const model_relation_t &r = m.model->relations[0];
        EXPECT_EQ(r.a, m.model->rows[tall].contour[0]);
        EXPECT_EQ(r.b, m.model->rows[wide].contour[0]);
        EXPECT_EQ(r.distance, 0);
        EXPECT_EQ(r.key, quarter);
    }
    {
        SetupRun run(m.model);
        instance_entry_t &e = run.construction(tall);
        e.modifier.key = quarter;
        // Growing to 1000 x 3100 before the turn gives an outline that neither record has, so a
        // contour is added. The relation count stays at the 1 left by the block above: a grown
        // copy is not related to its source.
        e.modifier.grow_y = 100;
        ASSERT_EQ(run.run(), QRV_OK);
        EXPECT_EQ(m.model->contour_count, before + 1);
        EXPECT_EQ(m.model->relation_count, 1);
    }
}

TEST(InstanceShapeSetup, UnknownShapeIsRefused)
{
    ModelImport m;
    const int32_t id = m.shape(rectangle(0, 0, 10, 10));
    m.use_in_fabric(id); // no record in the stencil role
    ASSERT_EQ(m.build(), QRV_OK);
    SetupRun run(m.model);
    // A key that is not neutral, so the refusal is checked on a construction that would need a
    // transformed copy.
    run.construction(id).modifier.key = 8;
    EXPECT_EQ(run.run(), QRV_INVALID_ARGUMENT);
    SetupRun other(m.model);
    // An id the model never received, this time with a neutral modifier.
    other.construction(99);
    EXPECT_EQ(other.run(), QRV_INVALID_ARGUMENT);
}

// Flips and quarter turns register the exactly transformed point set, built independently
// here; the same construction built again (moved by an even amount) finds that record.
TEST(InstanceShapeSetup, QuarterTurnsRegisterTheTransformedPoints)
{
    // The fixed seed repeats the same trials on every run of a build, so the trial number in the
    // trace is enough to find a failure again.
    std::mt19937 rng(2515);
    for (int trial = 0; trial < 40; trial++) {
        ModelImport m;
        const int32_t id = m.shape(random_star_around(
            rng, (int32_t)(rng() % 20000) - 10000, (int32_t)(rng() % 20000) - 10000,
            1000 + (int32_t)(rng() % 5000), 5 + (int)(rng() % 12)));
        m.use_in_stencil(id);
        ASSERT_EQ(m.build(), QRV_OK);
        const int fa = (int)(rng() & 1), fb = (int)((rng() >> 1) & 1);
        const int quarter = (int)(rng() % 4);
        const orientation_key_t key = make_orientation_key(fa, fb, 900 * quarter);
        // The neutral key registers no copy, so the counts checked below would not hold for it.
        if (key == 0)
            continue;
        const int32_t mdx = (int32_t)(rng() % 2001) - 1000, mdy = (int32_t)(rng() % 2001) - 1000;

        const polygon_t &src = m.model->contours[m.model->rows[id].contour[0]].outline;
        // Summed in 64 bits, then halved rounding down, also for negative sums: a box from -3 to 0
        // has its middle at -2.
        const int64_t cx = ((int64_t)src.min_x + src.max_x) >> 1;
        const int64_t cy = ((int64_t)src.min_y + src.max_y) >> 1;
        // Flips about the box middle first, then the turns about it.
        std::vector<point_t> expected;
        for (int32_t i = 0; i < src.count; i++) {
            int64_t x = src.points[i].x, y = src.points[i].y;
            // Mirrors about the middle: with cx = 5, x = 2 becomes 8.
            if (fa)
                x = 2 * cx - x;
            if (fb)
                y = 2 * cy - y;
            for (int q = 0; q < quarter; q++) {
                // Turns the offset (u, v) from the middle into (-v, u), for example (3, 1) into
                // (-1, 3). Both results are computed before x and y are overwritten, as each needs
                // the old pair.
                const int64_t tx = cx - (y - cy), ty = cy + (x - cx);
                x = tx;
                y = ty;
            }
            expected.push_back({(int32_t)(x + mdx), (int32_t)(y + mdy)});
        }
        // The same order as in sorted_points, which same_points needs to compare element by
        // element.
        std::sort(expected.begin(), expected.end(),
                  [](point_t a, point_t b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });

        const int32_t before = m.model->contour_count;
        SetupRun first(m.model);
        instance_entry_t &e = first.construction(id);
        e.modifier.key = key;
        e.modifier.dx = mdx;
        e.modifier.dy = mdy;
        ASSERT_EQ(first.run(), QRV_OK);
        SCOPED_TRACE(testing::Message() << "trial " << trial << " key " << key);
        const int32_t made = first.out().contour;
        ASSERT_GE(made, 0);
        const polygon_t &got = m.model->contours[made].outline;
        // A record plus the output offset gives the placed outline, so the offset is added before
        // comparing.
        EXPECT_TRUE(same_points(sorted_points(got, first.out().dx, first.out().dy), expected));
        ASSERT_EQ(m.model->contour_count, before + 1);
        ASSERT_EQ(m.model->relation_count, 1);
        EXPECT_EQ(m.model->relations[0].key, key);

        SetupRun again(m.model);
        instance_entry_t &e2 = again.construction(id);
        // Reads the modifier through a reference into first, which must therefore still be alive
        // here.
        e2.modifier = e.modifier;
        e2.modifier.dx += 20;
        e2.modifier.dy -= 40;
        ASSERT_EQ(again.run(), QRV_OK);
        EXPECT_EQ(again.out().contour, made);
        // The record was registered at the first construction's place, so the output holds just
        // the further move and not the whole of mdx and mdy.
        EXPECT_EQ(again.out().dx, 20);
        EXPECT_EQ(again.out().dy, -40);
        EXPECT_EQ(m.model->contour_count, before + 1);
    }
}

// A star around (cx, cy) of 2n vertices, symmetric under the half turn about its middle: a
// turned copy and the copy turned a half turn further are equal records.
Outline symmetric_star(std::mt19937 &rng, int32_t cx, int32_t cy, int32_t r, int n)
{
    std::uniform_real_distribution<double> radius(0.6, 1.0), jitter(-0.3, 0.3);
    Outline half;
    for (int i = 0; i < n; i++) {
        // Each vertex stays in its own sector of the lower half circle: for n = 3 the first lies
        // between -12 and -48 degrees. The angles therefore keep falling and the outline cannot
        // cross itself.
        const double a = -M_PI * (i + 0.5 + jitter(rng)) / n, k = radius(rng) * r;
        half.push_back({(int32_t)lround(k * cos(a)), (int32_t)lround(k * sin(a))});
    }
    Outline points;
    // The second pass negates the first half in the same order, which continues around the circle
    // where the first pass stopped.
    for (int side : {1, -1})
        for (point_t p : half)
            points.push_back({cx + side * p.x, cy + side * p.y});
    return points;
}

// The outline's box flipped about the origin's axes and turned about the origin by the key, as
// the engine turns an orientation's construction, in long double and rounded half away from
// zero; false when a vertex would leave [-INT32_MAX, INT32_MAX].
bool turned_box(const polygon_t &outline, orientation_key_t key, int64_t box[4])
{
    // Anything below this bound rounds to INT32_MAX at most.
    const long double limit = (long double)INT32_MAX + 0.5L;
    const long double radians =
        orientation_key_angle(key) / 10.0L * 3.14159265358979323846264338327950288L / 180;
    const long double c = cosl(radians), s = sinl(radians);
    bool kept = true;
    for (int32_t i = 0; i < outline.count; i++) {
        // Bits 1 and 2 of the key negate x and y, and this comes before the turn; the other order
        // would give a different outline for most angles.
        const long double x = (key & 1) ? -(long double)outline.points[i].x : outline.points[i].x;
        const long double y = (key & 2) ? -(long double)outline.points[i].y : outline.points[i].y;
        const long double tx = x * c - y * s, ty = y * c + x * s;
        kept = kept && fabsl(tx) < limit && fabsl(ty) < limit;
        // The cast truncates toward zero, so half is added away from zero first: -2.5 becomes -3.
        const int64_t rx = (int64_t)(tx < 0 ? tx - 0.5L : tx + 0.5L);
        const int64_t ry = (int64_t)(ty < 0 ? ty - 0.5L : ty + 0.5L);
        // The first vertex seeds the box. An outline without points would leave box unwritten and
        // return true.
        box[0] = i == 0 ? rx : std::min(box[0], rx);
        box[1] = i == 0 ? ry : std::min(box[1], ry);
        box[2] = i == 0 ? rx : std::max(box[2], rx);
        box[3] = i == 0 ? ry : std::max(box[3], ry);
    }
    return kept;
}

// Orientations turn a construction about the origin. Seeded stars anywhere in the range, turned
// by quarter turns or any angle, with flips, and then a half turn further (the same record on
// the far side of the origin): a turn that keeps the outline within the range registers it where
// the turn puts it (the record's box moved by the output's offset, against a long-double
// reference), even when the equal record lies farther away than an offset reaches; a turn that
// would carry a vertex beyond the range marks the output instead. Quarter turns keep the range.
TEST(InstanceShapeSetup, TurnsAboutTheOriginLandWhereTheyTurnOrAreMarkedBeyondTheRange)
{
    std::mt19937 rng(7741);
    // Leaves room for the star's radius, at most 200,999: 2,140,200,999 is still below INT32_MAX,
    // so the untransformed outline always fits.
    std::uniform_int_distribution<int32_t> place(-2140000000, 2140000000);
    int marked = 0;
    for (int trial = 0; trial < 160; trial++) {
        ModelImport m;
        const int32_t id = m.shape(symmetric_star(rng, place(rng), place(rng),
                                                  1000 + (int32_t)(rng() % 200000),
                                                  3 + (int)(rng() % 6)));
        m.use_in_stencil(id);
        ASSERT_EQ(m.build(), QRV_OK);
        // About half the trials take a quarter turn, the others any tenth of a degree.
        const int64_t angle = rng() % 2 ? 900 * (int64_t)(rng() % 4) : (int64_t)(rng() % 3600);
        const orientation_key_t first =
            make_orientation_key((int)(rng() & 1), (int)((rng() >> 1) & 1), angle);
        // Flipping both axes maps (x, y) to (-x, -y), which is a half turn about the origin. A
        // copy near x = 2,000,000,000 then has its equal near -2,000,000,000, a distance that no
        // 32-bit offset holds.
        const orientation_key_t half_turn = make_orientation_key(1, 1, 0);
        for (orientation_key_t key : {first, orientation_key_compose(first, half_turn)}) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " key " << key);
            const polygon_t &source = m.model->contours[m.model->rows[id].contour[0]].outline;
            int64_t want[4];
            const bool kept = turned_box(source, key, want);
            SetupRun run(m.model);
            run.construction(id);
            // The key goes into the group and not into the entry's modifier, because the
            // modifier's key turns about the middle of the shape's box, as the previous test
            // shows.
            run.setup.group_key = key;
            ASSERT_EQ(run.run(), QRV_OK);
            const instance_output_t &out = run.out();
            // Quarter turns just swap and negate coordinates, and the range is symmetric about
            // zero, so the mark is never expected for them.
            const bool quarter = orientation_key_angle(key) % 900 == 0;
            EXPECT_EQ(out.beyond_range, quarter || kept ? 0 : 1);
            // A marked output has no placed outline to compare.
            if (out.beyond_range) {
                marked++;
                continue;
            }
            const polygon_t &got = m.model->contours[out.contour].outline;
            // Widened before adding, so the sum of record and offset cannot overflow in the test
            // itself.
            const int64_t have[4] = {(int64_t)got.min_x + out.dx, (int64_t)got.min_y + out.dy,
                                     (int64_t)got.max_x + out.dx, (int64_t)got.max_y + out.dy};
            for (int k = 0; k < 4; k++)
                EXPECT_LE(std::abs(have[k] - want[k]), 1) << "box side " << k;
        }
    }
    // Guards against seeds that never leave the range, with which the marking would go untested.
    EXPECT_GT(marked, 0);
}

TEST(PointWedgeSide, Table)
{
    // The bands 0 <= y <= 10 and 0 <= x <= 10; each zero case has one cross product 0.
    struct Case {
        point_t p;
        int expected;
    };
    const point_t p0 = {0, 10}, p1 = {10, 10}, p2 = {10, 0}, p3 = {0, 0};
    // Expected values: 1 strictly inside both bands, 0 on an edge or corner, 2 outside. Outside
    // wins over a zero product: (-1, 10) lies on the line y = 10 but left of the other band, so it
    // gives 2.
    const Case cases[] = {
        {{5, 5}, 1},  {{5, 10}, 0},  {{5, 0}, 0},  {{10, 5}, 0}, {{0, 5}, 0},
        {{0, 0}, 0},  {{10, 10}, 0}, {{5, 11}, 2}, {{5, -1}, 2}, {{11, 5}, 2},
        {{-1, 5}, 2}, {{-1, 10}, 2}, {{0, 11}, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(point_wedge_side(p0, p1, p2, p3, c.p), c.expected)
            << "(" << c.p.x << ", " << c.p.y << ")";
    // Products beyond 32 bits.
    const int32_t big = 2000000000;
    // Even the edge vectors, 4,000,000,000 long, exceed 32 bits, while their products with the
    // point, around 8e18, still fit in a signed 64-bit integer.
    EXPECT_EQ(point_wedge_side({-big, big}, {big, big}, {big, -big}, {-big, -big}, {0, 0}), 1);
    EXPECT_EQ(point_wedge_side({-big, big}, {big, big}, {big, -big}, {-big, -big}, {-big, 0}), 0);
    // Moving the last corner to (0, -big) slants the left edge, which passes y = 0 at x =
    // -1,000,000,000, so the point that was on the edge is now outside.
    EXPECT_EQ(point_wedge_side({-big, big}, {big, big}, {big, -big}, {0, -big}, {-big, 0}), 2);
}

} // namespace
