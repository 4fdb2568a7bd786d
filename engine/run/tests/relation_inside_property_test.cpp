// Pair relations that the import's combination formulas make for pieces with holes: frames whose
// hole holds the other piece or is too small for it, frames with two holes, clusters (two pieces
// side by side, a piece held in a frame's hole) against a third piece, and pieces with offset
// distances under the duplicate pairing. Each relation is
// filed as the evaluator files a placed piece, and a position counts as allowed where the
// relation allows it or where it lies outside the relation's box, as the evaluator's contact and
// candidate tests treat it. On seeded random positions, inside the box and outside it, no allowed
// position may leave the two pieces' exact material (outlines less holes) overlapping clear of
// contact.
#include "relation_queries.h"

#include "engine_context.h"
#include "manager.h"
#include "model.h"
#include "operations.h"
#include "pair_relation.h"
#include "piece_classes.h"
#include "placement_variant.h"
#include "position_evaluator.h"
#include "shape_variants.h"

#include "overlap_reference.h"
#include "engine_import_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{

// One contour of a piece's material: an outline counts +1, a hole -1. The holes of a piece lie
// inside its outline and the members of a cluster do not overlap, so the signed sum of the
// contours that hold a point is 1 on the material and 0 elsewhere.
struct SignedContour {
    Ring ring;
    int sign;
    int32_t min_x, min_y, max_x, max_y;
    int32_t offset; // the offset distance of the contour's record (0 for a plain contour)
};

SignedContour contour_of(Ring ring, int sign, int32_t offset = 0)
{
    SignedContour c{std::move(ring), sign, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, offset};
    for (const point_t &p : c.ring) {
        c.min_x = std::min(c.min_x, p.x);
        c.min_y = std::min(c.min_y, p.y);
        c.max_x = std::max(c.max_x, p.x);
        c.max_y = std::max(c.max_y, p.y);
    }
    return c;
}

typedef std::vector<SignedContour> Material;

// The contours of a placement variant's pieces in marker coordinates for a reference point at p:
// each main record's contour moved to the record's offset, or its duplicate's (the contour
// without its offset distance) when it has one. The contour record is the true shape; its
// variant's outline is simplified outward and lies around it, so a duplicate's variant may
// reach beyond the offset outline that keeps the pieces apart. A record sits in its variant's
// frame, whose box minimum is placed at the offset.
Material material_of(const placement_variant_t *v, point_t p)
{
    const model_t *model = engine_context.model;
    Material out;
    for (int32_t k = 0; k < v->members.main_count; k++) {
        const instance_list_entry_t *main = v->members.mains[k];
        const instance_list_entry_t *m = main->offset_link != 0 ? main + 1 : main;
        const shape_variant_t *variant = &model->variants[m->variant];
        const polygon_t *contour = &model->contours[variant->contour].outline;
        const polygon_t *outline = &variant->outline;
        Ring ring;
        for (int32_t i = 0; i < contour->count; i++)
            ring.push_back(pt(p.x + m->x + contour->points[i].x - outline->min_x,
                              p.y + m->y + contour->points[i].y - outline->min_y));
        out.push_back(contour_of(std::move(ring), main->outline ? 1 : -1, main->offset_link));
    }
    return out;
}

Material moved(const Material &m, int32_t dx, int32_t dy)
{
    Material out;
    for (const SignedContour &c : m)
        out.push_back({translated(c.ring, dx, dy), c.sign, c.min_x + dx, c.min_y + dy, c.max_x + dx,
                       c.max_y + dy, c.offset});
    return out;
}

// The signed sums cancel up to the rounding of long double: areas below one square unit are
// read as none.
const real_t no_area = 1;

real_t common_area(const Material &a, const Material &b)
{
    real_t sum = 0;
    for (const SignedContour &p : a)
        for (const SignedContour &q : b) {
            if (p.max_x <= q.min_x || q.max_x <= p.min_x || p.max_y <= q.min_y ||
                q.max_y <= p.min_y)
                continue;
            sum += p.sign * q.sign * reference_common_area(p.ring, q.ring);
        }
    return sum;
}

bool ring_holds(const Ring &r, point_t p)
{
    bool in = false;
    for (size_t i = 0, j = r.size() - 1; i < r.size(); j = i++) {
        const point_t a = r[i], b = r[j];
        if ((a.y > p.y) != (b.y > p.y) &&
            (long double)p.x < a.x + (long double)(b.x - a.x) * (p.y - a.y) / (b.y - a.y))
            in = !in;
    }
    return in;
}

real_t point_segment_distance(point_t p, point_t a, point_t b)
{
    const real_t vx = (real_t)b.x - a.x, vy = (real_t)b.y - a.y;
    const real_t wx = (real_t)p.x - a.x, wy = (real_t)p.y - a.y;
    const real_t len = vx * vx + vy * vy;
    real_t t = len > 0 ? (vx * wx + vy * wy) / len : 0;
    t = std::max((real_t)0, std::min((real_t)1, t));
    const real_t dx = wx - t * vx, dy = wy - t * vy;
    return std::sqrt(dx * dx + dy * dy);
}

int64_t cross(point_t a, point_t b, point_t c)
{
    return ((int64_t)b.x - a.x) * ((int64_t)c.y - a.y) - ((int64_t)b.y - a.y) * ((int64_t)c.x - a.x);
}

// The distance between two rings' boundaries (0 where they cross): two segments that do not
// cross are nearest at an end of one of them.
real_t ring_distance(const Ring &r, const Ring &q)
{
    real_t best = INFINITY;
    for (size_t i = 0; i < r.size(); i++) {
        const point_t a = r[i], b = r[(i + 1) % r.size()];
        for (size_t j = 0; j < q.size(); j++) {
            const point_t c = q[j], d = q[(j + 1) % q.size()];
            const int64_t d1 = cross(a, b, c), d2 = cross(a, b, d);
            const int64_t d3 = cross(c, d, a), d4 = cross(c, d, b);
            if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) &&
                ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
                return 0;
            best = std::min({best, point_segment_distance(a, c, d), point_segment_distance(b, c, d),
                             point_segment_distance(c, a, b), point_segment_distance(d, a, b)});
        }
    }
    return best;
}

// The box of a material's outlines.
void outline_box(const Material &m, int32_t box[4])
{
    box[0] = box[1] = INT32_MAX;
    box[2] = box[3] = INT32_MIN;
    for (const SignedContour &c : m)
        if (c.sign > 0) {
            box[0] = std::min(box[0], c.min_x);
            box[1] = std::min(box[1], c.min_y);
            box[2] = std::max(box[2], c.max_x);
            box[3] = std::max(box[3], c.max_y);
        }
}

struct Tally {
    int combined = 0;        // pairs whose relation is combined
    int overlapping = 0;     // sampled positions where the pieces overlap clear of contact
    int outside_box = 0;     // sampled positions outside the relation's box
    int free_in_hole = 0;    // positions with the moving piece free in a hole of the other
    int allowed_in_hole = 0; // those of them that are allowed
};

// The samples reached what the check is about: combined relations, overlaps inside and outside
// the boxes, and pieces lying in holes, most of which the relations let in.
void expect_covered(const Tally &t, int combined, int overlapping, int in_hole)
{
    EXPECT_GE(t.combined, combined);
    EXPECT_GE(t.overlapping, overlapping);
    EXPECT_GE(t.outside_box, overlapping / 2);
    EXPECT_GE(t.allowed_in_hole, in_hole);
    EXPECT_GT(2 * t.allowed_in_hole, t.free_in_hole);
}

class RelationInsideProperty : public EngineImportTest
{
  protected:
    // The gap two offset contours keep between their true contours: none checked, the larger of
    // the two offsets (the duplicate pairing) or their sum (both offset contours meet).
    enum class Spacing { none, larger, sum };
    Spacing spacing = Spacing::none;

    // A bevelled offset cuts every convex corner with two chords through the point at the full
    // offset distance on the corner's bisector: between a corner's two normals, which are at
    // most a half turn apart, a chord keeps at least cos(pi / 4) of the distance.
    static constexpr real_t bevel_share = 0.7071L;

    // At an allowed position clear of overlap, every contour of the moving piece keeps from
    // every contour of the placed one the gap their offsets ask for, less what a bevel cuts and
    // the contact tolerance.
    void check_spacing(const Material &a, const Material &placed, point_t q, point_t at)
    {
        for (const SignedContour &p : a)
            for (const SignedContour &r : placed) {
                const int32_t gap = spacing == Spacing::sum ? p.offset + r.offset
                                                            : std::max(p.offset, r.offset);
                if (gap == 0 || p.max_x + gap <= r.min_x || r.max_x + gap <= p.min_x ||
                    p.max_y + gap <= r.min_y || r.max_y + gap <= p.min_y)
                    continue;
                const real_t distance = ring_distance(p.ring, r.ring);
                EXPECT_GE(distance, bevel_share * gap - tolerance())
                    << "contours " << p.sign << "/" << p.offset << " and " << r.sign << "/"
                    << r.offset << " at " << q.x - at.x << "," << q.y - at.y;
            }
    }

    // Contact tolerance, as the relation query property test keeps clear of a pair shape's
    // boundary: twice the clearance and a margin.
    int32_t tolerance() const
    {
        return 2 * (engine_context.manager->overlap->base_distance + 1) + 50;
    }

    static int32_t add_ring(const Ring &r, int32_t dx, int32_t dy)
    {
        std::vector<int32_t> xy;
        for (const point_t &p : r) {
            xy.push_back(p.x + dx);
            xy.push_back(p.y + dy);
        }
        int32_t id = -1;
        EXPECT_EQ(add_geometric_shape_int_points(xy.data(), (int32_t)xy.size() / 2, 0, &id),
                  QRV_OK);
        return id;
    }
    // A stencil of one instance shape: the first shape its outline, the others its holes, each
    // with the offset distance at its index (none when not given).
    static void add_piece(const std::vector<int32_t> &shapes, const std::vector<int32_t> &groups,
                          const std::vector<int32_t> &offsets = {})
    {
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        if (!groups.empty()) {
            ASSERT_EQ(set_instance_groups(groups.data(), (int32_t)groups.size()), QRV_OK);
        }
        ASSERT_EQ(begin_instance_shape_import((int32_t)shapes.size(), no_flags, no_flags, 0, 0, 0),
                  QRV_OK);
        for (size_t i = 0; i < shapes.size(); i++) {
            const int32_t offset = i < offsets.size() ? offsets[i] : 0;
            ASSERT_EQ(add_instance_shape_geometric_construction(shapes[i], 0, 0, 0, 0, 0, 0, 0,
                                                                offset, 1, 1, 0, 0, -1),
                      QRV_OK);
        }
    }

    // Checks the relation of (va placed, vb moving) at random positions of vb around va: half
    // spread over the region where the two outline boxes meet and a margin around it, half with
    // vb's centre in the box of one of va's holes when va has any.
    void check_pair(pair_context_t *pairs, relation_query_t *query, placement_variant_t *va,
                    placement_variant_t *vb, std::mt19937 &rng, int samples, Tally *tally)
    {
        const manager_t *manager = engine_context.manager;
        pair_relation_t *relation = pair_cache_get(pairs, manager->pair_cache, va, vb);
        ASSERT_NE(relation, nullptr);
        if (!relation->single)
            tally->combined++;
        const point_t at = pt(400000, 400000);
        placed_relation_t entry;
        placed_entry_of(relation, va, vb, at.x, at.y, &entry);
        const int64_t width = placed_relation_width(&entry),
                      height = placed_relation_height(&entry);
        const Material a = material_of(va, at), b = material_of(vb, pt(0, 0));
        int32_t ab[4], bb[4];
        outline_box(a, ab);
        outline_box(b, bb);
        const int32_t pad_x = (ab[2] - ab[0] + bb[2] - bb[0]) / 4;
        const int32_t pad_y = (ab[3] - ab[1] + bb[3] - bb[1]) / 4;
        std::uniform_int_distribution<int32_t> spread_x(ab[0] - bb[2] - pad_x,
                                                        ab[2] - bb[0] + pad_x);
        std::uniform_int_distribution<int32_t> spread_y(ab[1] - bb[3] - pad_y,
                                                        ab[3] - bb[1] + pad_y);
        std::vector<const SignedContour *> holes;
        for (const SignedContour &c : a)
            if (c.sign < 0)
                holes.push_back(&c);
        const int32_t m = tolerance();
        for (int k = 0; k < samples; k++) {
            point_t q;
            if (!holes.empty() && k % 2 == 1) {
                const SignedContour &h = *holes[rng() % holes.size()];
                q = pt(std::uniform_int_distribution<int32_t>(h.min_x, h.max_x)(rng) -
                           (bb[0] + bb[2]) / 2,
                       std::uniform_int_distribution<int32_t>(h.min_y, h.max_y)(rng) -
                           (bb[1] + bb[3]) / 2);
            } else {
                q = pt(spread_x(rng), spread_y(rng));
            }
            const int64_t dx = (int64_t)q.x - entry.x, dy = (int64_t)q.y - entry.y;
            const bool in_box = dx >= 0 && dy >= 0 && dx <= width && dy <= height;
            if (!in_box)
                tally->outside_box++;
            const bool allowed =
                !in_box || relation_position_test(query, relation, (int32_t)dx, (int32_t)dy);
            const Material placed = moved(b, q.x, q.y);
            const real_t area = common_area(a, placed);
            if (area < no_area && allowed && spacing != Spacing::none)
                check_spacing(a, placed, q, at);
            if (area < no_area) {
                for (const SignedContour *h : holes)
                    if (ring_holds(h->ring, placed[0].ring[0])) {
                        tally->free_in_hole++;
                        tally->allowed_in_hole += allowed;
                        break;
                    }
                continue;
            }
            // Overlapping: clear of contact when the overlap stays at the eight neighbours a
            // tolerance away.
            bool clear = true;
            for (int sx = -1; sx <= 1 && clear; sx++)
                for (int sy = -1; sy <= 1 && clear; sy++)
                    if ((sx != 0 || sy != 0) &&
                        common_area(a, moved(b, q.x + sx * m, q.y + sy * m)) < no_area)
                        clear = false;
            if (!clear)
                continue;
            tally->overlapping++;
            EXPECT_FALSE(allowed) << "row " << va->pair_row_number << " against "
                                  << vb->pair_row_number << ": allowed at " << q.x - at.x << ","
                                  << q.y - at.y << (in_box ? " inside" : " outside")
                                  << " the relation's box, overlap " << (double)area;
        }
    }

    // Checks `pair_count` random ordered pairs of the import's placement variants, each with a
    // variant of several contours (a piece with holes or a cluster) on one side or the other.
    void check_pairs(std::mt19937 &rng, int pair_count, int samples, Tally *tally,
                     int32_t duplicate_pairing = 0)
    {
        manager_t *manager = engine_context.manager;
        const variant_table_t *table = &engine_context.piece_classes->links.variants;
        ASSERT_GE(table->total_used, 2);
        pair_context_t pairs;
        ASSERT_EQ(1, pair_context_init(&pairs, manager));
        pairs.duplicate_pairing = duplicate_pairing;
        relation_query_t query{};
        const int32_t d = manager->overlap->base_distance;
        query.clearance = d + 1;
        query.margin = -(d + 1);
        std::vector<placement_variant_t *> holed, all;
        for (int32_t i = 0; i < table->total_used; i++) {
            placement_variant_t *v = table->index[i];
            all.push_back(v);
            if (v->members.main_count > 1)
                holed.push_back(v);
        }
        ASSERT_FALSE(holed.empty());
        for (int p = 0; p < pair_count; p++) {
            placement_variant_t *x = holed[rng() % holed.size()];
            placement_variant_t *y = all[rng() % all.size()];
            if (p % 2 == 1)
                std::swap(x, y);
            SCOPED_TRACE(p);
            check_pair(&pairs, &query, x, y, rng, samples, tally);
        }
        relation_query_free(&query);
        pair_context_release(&pairs);
    }
};

struct Frame {
    Ring outline;
    std::vector<Ring> holes;
};

// A star about (0, 0) whose n vertices keep near even angles: no gap between two of them
// exceeds three halves of a step, so for n >= 9 the ring holds the disc of 0.86 r_min.
Ring even_star(std::mt19937 &rng, int n, int32_t r_min, int32_t r_max)
{
    std::uniform_real_distribution<double> jitter(-0.25, 0.25);
    std::uniform_int_distribution<int32_t> radius(r_min, r_max);
    Ring r;
    for (int k = 0; k < n; k++) {
        const double a = 2 * M_PI * (k + jitter(rng)) / n;
        const int32_t rad = radius(rng);
        r.push_back(
            pt((int32_t)std::lround(rad * std::cos(a)), (int32_t)std::lround(rad * std::sin(a))));
    }
    return clockwise(r);
}

// A frame of an even star outline about (0, 0) with one star hole about each given centre; the
// holes, of nine vertices or more too, stay inside the disc that the outline holds.
Frame random_frame(std::mt19937 &rng, int32_t r_min, int32_t r_max,
                   const std::vector<point_t> &centres, int32_t h_min, int32_t h_max)
{
    Frame f;
    f.outline = even_star(rng, 9 + (int)(rng() % 6), r_min, r_max);
    for (const point_t &c : centres)
        f.holes.push_back(translated(even_star(rng, 9 + (int)(rng() % 4), h_min, h_max), c.x, c.y));
    return f;
}

// Frames whose hole holds the small pieces, one whose hole is too small for any of them, and one
// with two holes, with small star pieces; every orientation of a quarter-turn step, flipped or
// not, so that the holes' inner records of the turned variants are derived ones.
TEST_F(RelationInsideProperty, FramesNeverOverlapWherePositionsAreAllowed)
{
    ASSERT_EQ(set_main_fabric(80000), QRV_OK);
    ASSERT_EQ(set_overlap(0), QRV_OK);
    int32_t groups[3];
    ASSERT_EQ(add_rotation_step_group(0, 90.0, 360.0, &groups[0]), QRV_OK);
    ASSERT_EQ(add_first_flip_group(0, 1, &groups[1]), QRV_OK);
    ASSERT_EQ(add_second_flip_group(0, 1, &groups[2]), QRV_OK);
    const std::vector<int32_t> turns(groups, groups + 3);
    std::mt19937 rng(4711);
    const int32_t o = 30000; // keeps every imported point positive
    const std::vector<Frame> frames = {
        random_frame(rng, 11000, 14000, {pt(0, 0)}, 6000, 8500),
        random_frame(rng, 11000, 14000, {pt(0, 0)}, 5000, 7000),
        random_frame(rng, 9000, 11000, {pt(0, 0)}, 1200, 2000),
        random_frame(rng, 13500, 15500, {pt(-6000, 0), pt(6000, 0)}, 3000, 4500),
    };
    for (const Frame &f : frames) {
        std::vector<int32_t> shapes = {add_ring(f.outline, o, o)};
        for (const Ring &h : f.holes)
            shapes.push_back(add_ring(h, o, o));
        add_piece(shapes, turns);
    }
    for (int s = 0; s < 4; s++)
        add_piece({add_ring(random_star(rng, 4 + s, 1500 + 300 * s, 3200 + 300 * s), o, o)}, turns);
    ASSERT_EQ(end_import(), QRV_OK);

    Tally tally;
    check_pairs(rng, 90, 120, &tally);
    expect_covered(tally, 90, 3000, 100);
}

// Clusters against a third piece: two star pieces side by side, and a frame holding a star
// piece in its hole (which a third piece may still enter beside the held one).
TEST_F(RelationInsideProperty, ClustersNeverOverlapWherePositionsAreAllowed)
{
    ASSERT_EQ(set_main_fabric(80000), QRV_OK);
    ASSERT_EQ(set_overlap(0), QRV_OK);
    std::mt19937 rng(1913);
    const int32_t o = 30000;
    const Frame frame = random_frame(rng, 12000, 14500, {pt(0, 0)}, 8000, 9500);
    const Ring held = random_star(rng, 6, 1500, 3000);
    const Ring left = random_star(rng, 7, 2500, 4500), right = random_star(rng, 5, 2500, 4500);
    const Ring third = random_star(rng, 6, 1500, 3000);
    add_piece({add_ring(frame.outline, o, o), add_ring(frame.holes[0], o, o)}, {}); // stencil 0
    add_piece({add_ring(held, o, o)}, {});                                          // 1
    add_piece({add_ring(left, o, o)}, {});                                          // 2
    add_piece({add_ring(right, o, o)}, {});                                         // 3
    add_piece({add_ring(third, o, o)}, {});                                         // 4
    // A member is placed by the lower corner of its outline's box. The held piece sits off the
    // hole's centre, so that the hole keeps room for the third piece beside it.
    const SignedContour fc = contour_of(frame.outline, 1), hc = contour_of(held, 1);
    const SignedContour lc = contour_of(left, 1);
    ASSERT_EQ(begin_cluster_import(2), QRV_OK);
    ASSERT_EQ(add_cluster_member(0, 0, 0, 0, 0, 0, 0, 0, 0), QRV_OK);
    ASSERT_EQ(
        add_cluster_member(1, 0, 0, -fc.min_x + 3500 + hc.min_x, -fc.min_y + hc.min_y, 0, 0, 0, 0),
        QRV_OK);
    ASSERT_EQ(begin_cluster_import(2), QRV_OK);
    ASSERT_EQ(add_cluster_member(2, 0, 0, 0, 0, 0, 0, 0, 0), QRV_OK);
    ASSERT_EQ(add_cluster_member(3, 0, 0, lc.max_x - lc.min_x + 2000, 1000, 0, 0, 0, 0), QRV_OK);
    ASSERT_EQ(end_import(), QRV_OK);

    Tally tally;
    check_pairs(rng, 60, 160, &tally);
    expect_covered(tally, 60, 2000, 100);
}

// Pieces with offset distances, each record followed by its duplicate (the contour without the
// offset), under the duplicate pairing option: of two records the one with the larger offset keeps
// it and meets the other's duplicate, which for a hole has no inner records of its own. Every
// outline's offset exceeds every hole's, so a piece enters a hole by its offset outline against
// the hole's duplicate (or the plain hole of a hole without offset). The material is the pieces'
// contours without their offsets.
TEST_F(RelationInsideProperty, OffsetPiecesNeverOverlapWherePositionsAreAllowed)
{
    ASSERT_EQ(set_main_fabric(80000), QRV_OK);
    ASSERT_EQ(set_overlap(0), QRV_OK);
    ASSERT_EQ(set_import_options(1, 0, 0), QRV_OK);
    int32_t groups[2];
    ASSERT_EQ(add_rotation_step_group(0, 90.0, 360.0, &groups[0]), QRV_OK);
    ASSERT_EQ(add_first_flip_group(0, 1, &groups[1]), QRV_OK);
    const std::vector<int32_t> turns(groups, groups + 2);
    std::mt19937 rng(2718);
    const int32_t o = 30000;
    const Frame one = random_frame(rng, 11000, 14000, {pt(0, 0)}, 6000, 8500);
    const Frame two = random_frame(rng, 13500, 15500, {pt(-6000, 0), pt(6000, 0)}, 3000, 4500);
    add_piece({add_ring(one.outline, o, o), add_ring(one.holes[0], o, o)}, turns, {300, 100});
    add_piece(
        {add_ring(two.outline, o, o), add_ring(two.holes[0], o, o), add_ring(two.holes[1], o, o)},
        turns, {400, 150, 0});
    for (int s = 0; s < 3; s++)
        add_piece({add_ring(random_star(rng, 5 + s, 1500, 3000), o, o)}, turns, {250 + 50 * s});
    ASSERT_EQ(end_import(), QRV_OK);

    Tally tally;
    check_pairs(rng, 60, 160, &tally, 1);
    expect_covered(tally, 60, 2000, 100);
}

// Frames whose holes have offsets of their own, up to larger than those of the pieces that enter
// them, and pieces with offsets from none to 300 in steps that make equal offsets common. The
// true material is the contours without their offsets; an allowed position must keep the pieces'
// true material apart by the gap their offsets ask for, along a hole's edge as along an outline.
class OffsetHoleSpacing : public RelationInsideProperty
{
  protected:
    void import_offset_frames(std::mt19937 &rng)
    {
        ASSERT_EQ(set_main_fabric(80000), QRV_OK);
        ASSERT_EQ(set_overlap(0), QRV_OK);
        ASSERT_EQ(set_import_options(1, 0, 0), QRV_OK);
        int32_t groups[2];
        ASSERT_EQ(add_rotation_step_group(0, 90.0, 360.0, &groups[0]), QRV_OK);
        ASSERT_EQ(add_first_flip_group(0, 1, &groups[1]), QRV_OK);
        const std::vector<int32_t> turns(groups, groups + 2);
        std::uniform_int_distribution<int32_t> step(0, 6);
        const auto offset = [&] { return 50 * step(rng); };
        const int32_t o = 30000;
        const Frame one = random_frame(rng, 11000, 14000, {pt(0, 0)}, 6000, 8500);
        const Frame two = random_frame(rng, 13500, 15500, {pt(-6000, 0), pt(6000, 0)}, 3400, 4500);
        add_piece({add_ring(one.outline, o, o), add_ring(one.holes[0], o, o)}, turns,
                  {offset(), 300});
        add_piece(
            {add_ring(two.outline, o, o), add_ring(two.holes[0], o, o), add_ring(two.holes[1], o, o)},
            turns, {offset(), 200, offset()});
        for (int s = 0; s < 4; s++)
            add_piece({add_ring(random_star(rng, 5 + s, 1500, 2800), o, o)}, turns, {offset()});
        add_piece({add_ring(random_star(rng, 6, 1500, 2800), o, o)}, turns, {0});
        ASSERT_EQ(end_import(), QRV_OK);
    }
};

TEST_F(OffsetHoleSpacing, TheLargerOffsetKeepsPiecesApartUnderTheDuplicatePairing)
{
    std::mt19937 rng(8161);
    import_offset_frames(rng);
    spacing = Spacing::larger;
    Tally tally;
    check_pairs(rng, 60, 160, &tally, 1);
    expect_covered(tally, 60, 2000, 100);
}

TEST_F(OffsetHoleSpacing, BothOffsetsKeepPiecesApartWithoutTheDuplicatePairing)
{
    std::mt19937 rng(3253);
    import_offset_frames(rng);
    spacing = Spacing::sum;
    Tally tally;
    check_pairs(rng, 60, 160, &tally, 0);
    expect_covered(tally, 60, 2000, 100);
}

// A hole narrower than twice its offset shrinks to nothing, and no piece enters it.
TEST_F(OffsetHoleSpacing, AHoleItsOffsetCloses)
{
    std::mt19937 rng(77);
    ASSERT_EQ(set_main_fabric(80000), QRV_OK);
    ASSERT_EQ(set_overlap(0), QRV_OK);
    ASSERT_EQ(set_import_options(1, 0, 0), QRV_OK);
    const int32_t o = 30000;
    const Frame f = random_frame(rng, 11000, 14000, {pt(0, 0)}, 250, 300);
    add_piece({add_ring(f.outline, o, o), add_ring(f.holes[0], o, o)}, {}, {100, 400});
    add_piece({add_ring(random_star(rng, 5, 100, 150), o, o)}, {}, {0});
    ASSERT_EQ(end_import(), QRV_OK);
    spacing = Spacing::larger;
    Tally tally;
    check_pairs(rng, 4, 200, &tally, 1);
    EXPECT_GT(tally.free_in_hole, 0);
    EXPECT_EQ(tally.allowed_in_hole, 0);
}

} // namespace
