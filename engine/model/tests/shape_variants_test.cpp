// Shape variants: sibling lists, derivation from a base, the inner records of receiving holes,
// marking, the jobs a preparation queues, and the order of data jobs.
#include "variant_test_support.h"

#include "contour_operations.h"
#include "index_list.h"

namespace
{

// A model of one thread: every job runs on the calling thread.
class VariantTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(model_create_pool(seeded.import.model, 1));
    }
    model_t *model()
    {
        return seeded.import.model;
    }
    SeededImport seeded{0, 0};
};

Outline garment_like()
{
    // A bodice-like outline with a deep bay on one side, clockwise.
    return {{0, 0},          {0, 400000},     {150000, 420000}, {160000, 300000},
            {220000, 280000}, {240000, 420000}, {400000, 400000}, {400000, 0}};
}

TEST(SiblingList, StaysSortedWhateverTheInsertionOrder)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 20; round++) {
        shape_variant_t v;
        memset(&v, 0, sizeof(v));
        std::vector<int32_t> indices;
        std::uniform_int_distribution<int32_t> pick(0, 60);
        for (int i = 0; i < 25; i++) {
            const int32_t index = pick(rng);
            ASSERT_EQ(1, sibling_insert(&v, (orientation_key_t)(index * 8), index));
            if (std::find(indices.begin(), indices.end(), index) == indices.end())
                indices.push_back(index);
        }
        std::sort(indices.begin(), indices.end());
        ASSERT_EQ((int32_t)indices.size(), v.sibling_count);
        for (int32_t k = 0; k < v.sibling_count; k++)
            EXPECT_EQ(indices[k], v.siblings[k].variant);
        for (int32_t index = -1; index <= 61; index++) {
            const sibling_entry_t *e = sibling_find(&v, index);
            const bool listed = std::binary_search(indices.begin(), indices.end(), index);
            ASSERT_EQ(listed, e != nullptr) << index;
            if (e != nullptr) {
                EXPECT_EQ((orientation_key_t)(index * 8), e->key);
            }
        }
        shape_variant_free(&v);
    }
}

// One piece and one copy of it turned by a key: the copy is derived, never computed.
class DerivationTest : public VariantTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(DerivationTest, SiblingFollowsItsBaseByTheKey)
{
    const orientation_key_t keys[] = {make_orientation_key(0, 0, 1800),
                                      make_orientation_key(0, 0, 900),
                                      make_orientation_key(0, 0, 300),
                                      make_orientation_key(1, 0, 0)};
    const orientation_key_t key = keys[GetParam()];
    const Outline base = garment_like();
    const int32_t a = seeded.add(base, false, false);
    const int32_t b = seeded.add(translated(turned(base, key), 3000000, 123457), false, false);
    seeded.relations.push_back({a, b, key});
    seeded.build();
    JobRecorder recorder;
    ASSERT_EQ(1, model_prepare(model()));
    ASSERT_EQ(2, model()->variant_count);
    const shape_variant_t &first = model()->variants[0];
    const shape_variant_t &second = model()->variants[1];
    const int32_t angle = orientation_key_angle(key);
    EXPECT_EQ(-1, first.base);
    // Derived exactly from a root, it becomes a root itself.
    EXPECT_EQ(angle == 0 || angle == 900 ? -1 : 0, second.base);
    ASSERT_EQ(1, first.sibling_count);
    EXPECT_EQ(key, first.siblings[0].key);
    EXPECT_EQ(orientation_key_inverse(key), second.siblings[0].key);
    // One outline job (the base) and two decompositions.
    int outline_jobs = 0;
    for (const JobRecord &r : JobRecorder::records)
        if (r.mode == WORKER_MODE_OUTLINES) {
            outline_jobs++;
            EXPECT_EQ(0, r.job.variant);
        }
    EXPECT_EQ(1, outline_jobs);
    if (angle == 0 || angle == 900) {
        // Flips and quarter turns are exact: the base's outline turned and moved, point for
        // point, with the measures copied (width and height exchanged by a quarter turn).
        const Outline expect_points = turned(
            Outline(first.outline.points, first.outline.points + first.outline.count), key);
        // The decomposition starts each outline at its first reflex vertex: compare cyclically.
        const int32_t n = second.outline.count;
        ASSERT_EQ((int32_t)expect_points.size(), n);
        int32_t lo_x = INT32_MAX, lo_y = INT32_MAX;
        for (const point_t &p : expect_points) {
            lo_x = std::min(lo_x, p.x);
            lo_y = std::min(lo_y, p.y);
        }
        const int32_t dx = second.outline.min_x - lo_x, dy = second.outline.min_y - lo_y;
        int32_t shift = -1;
        for (int32_t j = 0; j < n && shift < 0; j++)
            if (second.outline.points[j].x == expect_points[0].x + dx &&
                second.outline.points[j].y == expect_points[0].y + dy)
                shift = j;
        ASSERT_GE(shift, 0);
        for (int32_t i = 0; i < n; i++) {
            EXPECT_EQ(expect_points[i].x + dx, second.outline.points[(i + shift) % n].x);
            EXPECT_EQ(expect_points[i].y + dy, second.outline.points[(i + shift) % n].y);
        }
        const model_contour_t &record = model()->contours[second.contour];
        polygon_t moved = second.outline;
        EXPECT_EQ(record.outline.min_x, moved.min_x);
        EXPECT_EQ(record.outline.min_y, moved.min_y);
        EXPECT_EQ(first.measures.area, second.measures.area);
        EXPECT_EQ(first.measures.perimeter, second.measures.perimeter);
        EXPECT_EQ(angle == 900 ? first.measures.height : first.measures.width,
                  second.measures.width);
        EXPECT_EQ(angle == 900 ? first.measures.width : first.measures.height,
                  second.measures.height);
    } else {
        // Any other turn rounds: measured anew, with lists made from the new outline.
        shape_metrics_t fresh;
        polygon_t copy;
        polygon_init(&copy);
        ASSERT_EQ(1, polygon_copy(&copy, &second.outline));
        polygon_update_box(&copy);
        polygon_measure(&fresh, &copy);
        EXPECT_EQ(fresh.area, second.measures.area);
        EXPECT_EQ(fresh.width, second.measures.width);
        EXPECT_NEAR((double)first.measures.area, (double)second.measures.area,
                    0.01 * first.measures.area);
        index_list_t reflex = {nullptr, 0};
        ASSERT_EQ(1, contour_reflex_list(&copy, &reflex));
        ASSERT_EQ(reflex.count, second.reflex.count);
        for (int32_t i = 0; i < reflex.count; i++)
            EXPECT_EQ(reflex.items[i], second.reflex.items[i]);
        index_list_free(&reflex);
        polygon_free(&copy);
    }
    EXPECT_LT(polygon_signed_area(&second.outline), 0);
    EXPECT_GT(second.parts.count, 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, DerivationTest, ::testing::Values(0, 1, 2, 3));

TEST_F(VariantTest, EarlierSiblingFromAnEarlierPassIsTheBase)
{
    // A chain a-b-c: b and c are derived from a, c through the composed key.
    const Outline base = garment_like();
    const orientation_key_t k1 = make_orientation_key(1, 0, 0);
    const orientation_key_t k2 = make_orientation_key(0, 0, 300);
    const int32_t a = seeded.add(base, false, false);
    const Outline bp = turned(base, k1);
    const int32_t b = seeded.add(translated(bp, 900000, 0), false, false);
    const int32_t c = seeded.add(translated(turned(bp, k2), 2000000, 0), false, false);
    seeded.relations.push_back({a, b, k1});
    seeded.relations.push_back({b, c, k2});
    seeded.build();
    ASSERT_EQ(1, model_prepare(model()));
    const shape_variant_t &vc = model()->variants[2];
    ASSERT_EQ(2, vc.sibling_count);
    // Turning c's outline back by its key to a must give a's outline up to rounding.
    const sibling_entry_t *to_a = sibling_find(&model()->variants[0], 2);
    ASSERT_NE(nullptr, to_a);
    EXPECT_EQ(orientation_key_compose(k2, k1), to_a->key);
    EXPECT_NEAR((double)model()->variants[0].measures.area, (double)vc.measures.area,
                0.01 * vc.measures.area);
    const model_contour_t &rc = model()->contours[vc.contour];
    EXPECT_NEAR(rc.outline.min_x, vc.outline.min_x, 100);
    EXPECT_NEAR(rc.outline.max_y, vc.outline.max_y, 100);
}

TEST_F(VariantTest, OpenContourGetsAnOutlineJobButNoDecomposition)
{
    std::mt19937 rng(3);
    seeded.add(random_polyline(rng, 0, 0, 9), true, false);
    seeded.add(garment_like(), false, false);
    seeded.build();
    JobRecorder recorder;
    ASSERT_EQ(1, model_prepare(model()));
    std::vector<std::pair<int32_t, int32_t>> jobs; // mode, variant, in run order
    for (const JobRecord &r : JobRecorder::records)
        jobs.push_back({r.mode, r.job.variant});
    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {WORKER_MODE_OUTLINES, 0}, {WORKER_MODE_OUTLINES, 1}, {WORKER_MODE_DECOMPOSITIONS, 1}};
    EXPECT_EQ(expected, jobs);
    const shape_variant_t &open = model()->variants[0];
    EXPECT_EQ(SHAPE_KIND_OPEN, open.kind);
    EXPECT_EQ(9, open.outline.count);
    EXPECT_EQ(0, open.measures.area);
    EXPECT_EQ(0, open.parts.count);
}

TEST_F(VariantTest, MarkingCountsAndTurnedNeutralKeysMarkNothing)
{
    seeded.add(garment_like(), false, false);
    seeded.add(rectangle(900000, 0, 300000, 200000), false, false);
    seeded.build();
    model_t *m = model();
    memset(m->contour_flags, 0, (size_t)m->flag_capacity);
    const model_construction_t items[] = {{0, 0}, {1, 1}, {0, 0}};
    const model_construction_list_t list = {items, 3, 0};
    model_mark_needed_shapes_turned(&list, make_orientation_key(0, 0, 0), m);
    model_mark_needed_shapes_turned(&list, 4, m); // negative-angle flag with angle 0
    EXPECT_EQ(0, m->used_marks);
    EXPECT_EQ(0, m->contour_flags[0]);
    model_mark_needed_shapes_turned(&list, make_orientation_key(1, 0, 0), m);
    EXPECT_EQ(2, m->used_marks);
    EXPECT_EQ(MODEL_CONTOUR_USED, m->contour_flags[0]);
    EXPECT_EQ(MODEL_CONTOUR_USED, m->contour_flags[1]);
    // Without receiving contours the preparation appends no records.
    const int32_t count = m->contour_count;
    ASSERT_EQ(1, model_prepare(m));
    EXPECT_EQ(count, m->contour_count);
    EXPECT_EQ(2, m->variant_count);
}

// Winding number of a point with half-unit coordinates (never on an integer edge's vertex).
int winding(const polygon_t &p, double x, double y)
{
    int w = 0;
    for (int32_t i = 0; i < p.count; i++) {
        const point_t a = p.points[i], b = p.points[(i + 1) % p.count];
        const double cross = ((double)b.x - a.x) * (y - a.y) - (x - a.x) * ((double)b.y - a.y);
        if (a.y <= y && b.y > y && cross > 0)
            w++;
        else if (a.y > y && b.y <= y && cross < 0)
            w--;
    }
    return w;
}

bool on_segment(point_t a, point_t b, point_t p)
{
    return point_turn(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
           std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

bool segments_meet(point_t a0, point_t a1, point_t b0, point_t b1)
{
    const int o1 = point_turn(a0, a1, b0), o2 = point_turn(a0, a1, b1);
    const int o3 = point_turn(b0, b1, a0), o4 = point_turn(b0, b1, a1);
    if (o1 != o2 && o3 != o4 && o1 != 0 && o2 != 0 && o3 != 0 && o4 != 0)
        return true;
    return on_segment(a0, a1, b0) || on_segment(a0, a1, b1) || on_segment(b0, b1, a0) ||
           on_segment(b0, b1, a1);
}

// No two edges that are not neighbours meet.
bool is_simple(const polygon_t &p)
{
    const int32_t n = p.count;
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = i + 2; j < n; j++) {
            if (i == 0 && j == n - 1)
                continue;
            if (segments_meet(p.points[i], p.points[(i + 1) % n], p.points[j],
                              p.points[(j + 1) % n]))
                return false;
        }
    return true;
}

TEST_F(VariantTest, InnerRecordsOfAReceivingHolePartitionItsSquare)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> size(4, 30), radius(20000, 400000);
    for (int round = 0; round < 12; round++) {
        SeededImport local(0, 0);
        ASSERT_TRUE(model_create_pool(local.import.model, 1));
        const Outline hole =
            random_star_around(rng, 5000 * round, -3000 * round, radius(rng), size(rng));
        local.add(hole, false, true);
        local.build();
        model_t *m = local.import.model;
        ASSERT_EQ(1, model_prepare(m));
        ASSERT_EQ(3, m->contour_count);
        ASSERT_EQ(3, m->variant_count);
        const model_contour_t &h = m->contours[0];
        EXPECT_EQ(m->contours[1].variant, m->variants[0].inner_first);
        EXPECT_EQ(m->contours[2].variant, m->variants[0].inner_second);
        const int64_t w = h.measures.width, ht = h.measures.height;
        const int64_t s = llround(sqrt((double)(w * w + ht * ht))) + 1;
        const int64_t side = llround(sqrt(2.0) * s) + 10;
        const int64_t lo_x = h.outline.min_x - ((side - w) >> 1);
        const int64_t hi_x = h.outline.max_x + ((side - w) >> 1);
        const int64_t lo_y = h.outline.min_y - ((side - ht) >> 1);
        const int64_t hi_y = h.outline.max_y + ((side - ht) >> 1);
        EXPECT_EQ(((side - w) & 1) ? side - 1 : side, hi_x - lo_x);
        int64_t inner_area = 0;
        for (int k = 1; k <= 2; k++) {
            const polygon_t &r = m->contours[k].outline;
            EXPECT_GE(r.min_x, lo_x);
            EXPECT_LE(r.max_x, hi_x);
            EXPECT_GE(r.min_y, lo_y);
            EXPECT_LE(r.max_y, hi_y);
            EXPECT_TRUE(is_simple(r)) << round << " record " << k;
            EXPECT_LT(polygon_signed_area(&r), 0);
            inner_area += -polygon_signed_area(&r);
        }
        const int64_t box = (hi_x - lo_x) * (hi_y - lo_y);
        EXPECT_NEAR((double)(box - h.measures.area), (double)inner_area, 2.0 * h.measures.perimeter)
            << round;
        // Every sample point of the square lies in exactly one of hole and inner records.
        std::uniform_int_distribution<int64_t> px(lo_x, hi_x - 1), py(lo_y, hi_y - 1);
        for (int sample = 0; sample < 400; sample++) {
            const double x = px(rng) + 0.5, y = py(rng) + 0.5;
            const int in_hole = winding(h.outline, x, y) != 0;
            const int in_first = winding(m->contours[1].outline, x, y) != 0;
            const int in_second = winding(m->contours[2].outline, x, y) != 0;
            EXPECT_EQ(1, in_hole + in_first + in_second) << round << " at " << x << ", " << y;
        }
    }
}

TEST_F(VariantTest, ReceivingSiblingTakesTurnedInnerRecords)
{
    const Outline base = garment_like();
    const orientation_key_t key = make_orientation_key(0, 0, 900);
    const int32_t a = seeded.add(base, false, true);
    const int32_t b = seeded.add(translated(turned(base, key), 5000000, 0), false, true);
    seeded.relations.push_back({a, b, key});
    seeded.build();
    ASSERT_EQ(1, model_prepare(model()));
    model_t *m = model();
    ASSERT_EQ(6, m->contour_count);
    const shape_variant_t &va = m->variants[0], &vb = m->variants[1];
    for (int k = 0; k < 2; k++) {
        const int32_t ia = k == 0 ? va.inner_first : va.inner_second;
        const int32_t ib = k == 0 ? vb.inner_first : vb.inner_second;
        const model_contour_t &ra = m->contours[m->variants[ia].contour];
        const model_contour_t &rb = m->contours[m->variants[ib].contour];
        // The sibling's inner region is the base's turned by the key, about b's position.
        EXPECT_EQ(ra.measures.width, rb.measures.height);
        EXPECT_EQ(ra.measures.height, rb.measures.width);
        EXPECT_NEAR((double)ra.measures.area, (double)rb.measures.area, 0.001 * ra.measures.area);
        const sibling_entry_t *e = sibling_find(&m->variants[ia], ib);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(key, e->key);
        EXPECT_EQ(-1, m->variants[ib].base); // a quarter turn of a root is a root
        // The inner regions of b surround b's hole.
        EXPECT_LE(rb.outline.min_x, m->contours[vb.contour].outline.min_x);
        EXPECT_GE(rb.outline.max_x, m->contours[vb.contour].outline.max_x);
    }
}

// Points moved by a 64-bit amount; the moved points lie in the range.
Outline moved_far(const Outline &points, int64_t dx, int64_t dy)
{
    Outline out;
    for (const point_t &p : points)
        out.push_back({(int32_t)(p.x + dx), (int32_t)(p.y + dy)});
    return out;
}

// A receiving piece 2 x 10^9 from the origin and a copy of it, its turned outline moved through
// the origin to the far side, farther than the range reaches: a move the relation allows, as an
// equal record on the far side of the origin gets. The copy's variant and the inner records of
// its hole, both made from the base turned about the origin, lie on the copy's own record and
// have the base's size.
class FarCopyTest : public VariantTest, public ::testing::WithParamInterface<orientation_key_t>
{
};

TEST_P(FarCopyTest, TurnedCopyLandsOnItsOwnRecord)
{
    const orientation_key_t key = GetParam();
    const Outline base = translated(garment_like(), 1400000000, 1400000000);
    const Outline turn = turned(base, key);
    int64_t cx = 0, cy = 0;
    for (const point_t &p : turn) {
        cx += p.x;
        cy += p.y;
    }
    cx /= (int64_t)turn.size();
    cy /= (int64_t)turn.size();
    const int32_t a = seeded.add(base, false, true);
    const int32_t b = seeded.add(moved_far(turn, -2 * cx, -2 * cy), false, true);
    seeded.relations.push_back({a, b, key});
    seeded.build();
    ASSERT_EQ(1, model_prepare(model()));
    const model_t *m = model();
    const shape_variant_t &va = m->variants[m->contours[seeded.contour_of(a)].variant];
    const shape_variant_t &vb = m->variants[m->contours[seeded.contour_of(b)].variant];
    const polygon_t &own = m->contours[seeded.contour_of(b)].outline;
    EXPECT_NEAR(vb.outline.min_x, own.min_x, 2);
    EXPECT_NEAR(vb.outline.min_y, own.min_y, 2);
    EXPECT_NEAR(vb.outline.max_x, own.max_x, 2);
    EXPECT_NEAR(vb.outline.max_y, own.max_y, 2);
    // The two inner records, the square around the hole cut in two, surround the copy.
    const polygon_t *square[2];
    for (int k = 0; k < 2; k++) {
        const model_contour_t &ra = m->contours[m->variants[k == 0 ? va.inner_first
                                                                   : va.inner_second].contour];
        const model_contour_t &rb = m->contours[m->variants[k == 0 ? vb.inner_first
                                                                   : vb.inner_second].contour];
        EXPECT_NEAR((double)ra.measures.area, (double)rb.measures.area, 0.001 * ra.measures.area);
        square[k] = &rb.outline;
    }
    EXPECT_LE(std::min(square[0]->min_x, square[1]->min_x), own.min_x);
    EXPECT_LE(std::min(square[0]->min_y, square[1]->min_y), own.min_y);
    EXPECT_GE(std::max(square[0]->max_x, square[1]->max_x), own.max_x);
    EXPECT_GE(std::max(square[0]->max_y, square[1]->max_y), own.max_y);
}

INSTANTIATE_TEST_SUITE_P(Keys, FarCopyTest,
                         ::testing::Values(make_orientation_key(0, 0, 900),
                                           make_orientation_key(0, 0, 300),
                                           make_orientation_key(1, 0, 0),
                                           make_orientation_key(0, 0, 1800)));

TEST_F(VariantTest, IncrementalPreparationGivesVariantsToNewRecordsOnly)
{
    const Outline base = garment_like();
    seeded.add(base, false, false);
    seeded.build();
    model_t *m = model();
    ASSERT_EQ(1, model_prepare(m));
    ASSERT_EQ(1, m->variant_count);
    const Outline before(m->variants[0].outline.points,
                         m->variants[0].outline.points + m->variants[0].outline.count);
    // The stencil builder adds a record for an instance shape in a new orientation: the first
    // record turned by a half turn, with the relation the set-up appends.
    const orientation_key_t key = make_orientation_key(0, 0, 1800);
    m->preparation_start = m->contour_count;
    m->relation_count = 0;
    const Outline half = turned(base, key);
    polygon_t *work = import_contour_from_points((const int32_t *)half.data(),
                                                 (int32_t)half.size(), m, SHAPE_KIND_CLOSED);
    ASSERT_NE(nullptr, work);
    const int32_t c = m->contour_count;
    ASSERT_LT(c, m->contour_capacity);
    model_contour_t *record = &m->contours[c];
    ASSERT_EQ(1, polygon_copy(&record->outline, work));
    polygon_update_box(&record->outline);
    polygon_measure(&record->measures, &record->outline);
    record->kind = SHAPE_KIND_CLOSED;
    record->role = 0;
    m->contour_count++;
    ASSERT_EQ(QRV_OK, model_relation_append(m, 0, c, 0, key));
    const model_construction_t items[] = {{0, 0}, {c, 0}};
    const model_construction_list_t list = {items, 2, 0};
    JobRecorder recorder;
    ASSERT_EQ(1, model_prepare_instance_shapes(m, &list));
    // The new variant is derived from the old one: only its decomposition is a job.
    ASSERT_EQ(1u, JobRecorder::records.size());
    EXPECT_EQ(WORKER_MODE_DECOMPOSITIONS, JobRecorder::records[0].mode);
    EXPECT_EQ(1, JobRecorder::records[0].job.variant);
    ASSERT_EQ(2, m->variant_count);
    EXPECT_EQ(0, m->contours[0].variant);
    EXPECT_EQ(1, m->contours[c].variant);
    ASSERT_EQ(1, m->variants[0].sibling_count);
    EXPECT_EQ(1, m->variants[0].siblings[0].variant);
    EXPECT_EQ(m->variants[0].measures.area, m->variants[1].measures.area);
    EXPECT_EQ(m->variant_capacity, seeded.marking.pair_rows);
    // The first variant keeps its outline.
    const polygon_t &after = m->variants[0].outline;
    ASSERT_EQ((int32_t)before.size(), after.count);
    for (int32_t i = 0; i < after.count; i++)
        EXPECT_TRUE(point_equal(before[i], after.points[i])) << i;
}

TEST_F(VariantTest, DataJobsRunInTheDataJobOrder)
{
    seeded.build();
    model_t *m = model();
    model_start_preparation(m);
    // kind, size, argument in queue order.
    const int32_t queued[][3] = {{1, 5, -1}, {2, 7, 3}, {8, 3, 0}, {4, 9, -1}, {2, 7, -1},
                                 {1, 1, 2},  {8, 10, 1}, {1, 6, -1}, {4, 2, -1}};
    for (const auto &q : queued) {
        model_job_t *job = job_list_push(model_current_jobs(m));
        ASSERT_NE(nullptr, job);
        *job = {model_current_jobs(m)->count - 1, 0, q[1], q[0], q[2]};
    }
    JobRecorder recorder;
    run_data_jobs(m);
    std::vector<int32_t> order;
    for (const JobRecord &r : JobRecorder::records)
        order.push_back(r.job.index);
    // Computes of kinds 1 and 2 by size, kind 4 by size, copies by queue index, pairs by size.
    EXPECT_EQ((std::vector<int32_t>{4, 7, 0, 3, 8, 1, 5, 6, 2}), order);
    EXPECT_EQ(0, model_current_jobs(m)->count);
    prep_threads_wait(m);
}

TEST_F(VariantTest, ClosedVariantWithoutAnOutlineFailsThePreparation)
{
    seeded.add(garment_like(), false, false);
    seeded.build();
    // A record that lost its area: its variant would make empty pair shapes.
    model()->contours[0].outline.count = 2;
    EXPECT_EQ(0, model_prepare(model()));
}

TEST_F(VariantTest, PocketsOnlyWhenPairShapesGetHoles)
{
    // A U whose slot is more than a third of its hull: an important pocket.
    const Outline u = {{0, 0},           {0, 400000},      {100000, 400000}, {100000, 100000},
                       {300000, 100000}, {300000, 400000}, {400000, 400000}, {400000, 0}};
    seeded.add(u, false, false);
    seeded.build();
    marker_params_t marker;
    memset(&marker, 0, sizeof(marker));
    for (int holes : {1, 0}) {
        marker.nfp.build_nfp_holes = holes;
        model()->marker = &marker;
        ASSERT_EQ(1, model_prepare(model()));
        const shape_variant_t &v = model()->variants[0];
        EXPECT_EQ(holes, v.pockets.count);
        EXPECT_EQ(holes, v.parts.pocket_edges);
        EXPECT_GE(v.parts.count, 3);
    }
    model()->marker = nullptr;
}

TEST_F(VariantTest, PocketFitTestNeedsAnotherSmallerPiece)
{
    seeded.add(rectangle(0, 0, 100000, 50000), false, false);
    seeded.add(rectangle(900000, 0, 30000, 20000), false, false);
    seeded.build();
    ASSERT_EQ(1, model_prepare(model()));
    struct Case {
        int32_t contour;
        int64_t area;
        int32_t width, height;
        int expected;
    } cases[] = {
        {0, 700000001, 40000, 30000, 1}, // the small piece fits
        {1, 700000001, 40000, 30000, 0}, // only itself would
        {0, 600000000, 40000, 30000, 0}, // not larger in area
        {0, 700000001, 29999, 30000, 0}, // too narrow
        {0, 700000001, 40000, 19999, 0}, // too low
        {0, 0, 40000, 30000, 0},         // no area at all
    };
    for (const Case &c : cases) {
        work_pocket_t pocket;
        memset(&pocket, 0, sizeof(pocket));
        pocket.area = c.area;
        pocket.width = c.width;
        pocket.height = c.height;
        EXPECT_EQ(c.expected, pocket_fit_test(c.contour, &pocket, model()))
            << c.contour << " " << c.area << " " << c.width << "x" << c.height;
    }
}

} // namespace
