// Pair contact parts and bands: the direction window wrapping at 180 degrees, and on random
// convex pairs with edges in a few common directions, every contact part lies on the pair
// shape's outline and its bands' clip entries cover that stretch of it.
#include "contour_hull.h"
#include "edge_classifier.h"
#include "pair_contacts.h"
#include "pair_shape.h"
#include "polygon.h"

#include "decomposition_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

// A convex piece with everything the contacts read: outline, hull, edge classes and parts.
struct ContactPiece {
    Contour outline;
    hull_list_t hull = {{nullptr, 0}, 0};
    index_list_t reflex = {nullptr, 0};
    edge_class_record_t *table = nullptr;
    part_list_t parts;
    ContactPiece(const Ring &r, Modules &modules) : outline(r)
    {
        polygon_update_box(&outline.p);
        EXPECT_EQ(1, contour_hull_list(&outline.p, &hull));
        EXPECT_EQ(1, contour_reflex_list(&outline.p, &reflex));
        const edge_classifier_input_t in = {&outline.p, &outline.p, &reflex, &hull.indices, -1};
        table = classify_edges(&in);
        EXPECT_NE(nullptr, table);
        part_list_init(&parts);
        decompose(r, modules, &parts);
        EXPECT_EQ(1, part_list_sort(&parts));
    }
    ~ContactPiece()
    {
        edge_class_record_release(table);
        hull_list_free(&hull);
        index_list_free(&reflex);
        part_list_free(&parts);
    }
    pair_contact_side_t side() const
    {
        return {&outline.p, table, hull.indices.items, hull.indices.count};
    }
};

// The frame of pair shapes: F = B's box maximum - A's box minimum.
pair_frame_terms_t shape_frame(const ContactPiece &a, const ContactPiece &b)
{
    pair_frame_terms_t f;
    memset(&f, 0, sizeof(f));
    f.first_min = pt(b.outline.p.max_x - a.outline.p.min_x, b.outline.p.max_y - a.outline.p.min_y);
    return f;
}

Ring rotated_rectangle(int32_t w, int32_t h, double degrees)
{
    const double r = degrees * M_PI / 180, c = std::cos(r), s = std::sin(r);
    const double xs[4] = {0, 0, (double)w, (double)w}, ys[4] = {0, (double)h, (double)h, 0};
    Ring out;
    for (int k = 0; k < 4; k++)
        out.push_back(pt((int32_t)std::lround(xs[k] * c - ys[k] * s),
                         (int32_t)std::lround(xs[k] * s + ys[k] * c)));
    return out;
}

int contact_count(const Ring &ra, const Ring &rb)
{
    Modules modules;
    ContactPiece a(ra, modules), b(rb, modules);
    pair_contact_context_t c;
    pair_contact_context_init(&c);
    const pair_contact_side_t sa = a.side(), sb = b.side();
    const pair_frame_terms_t frame = shape_frame(a, b);
    nfp_bind_pair(&c, nullptr, 0, nullptr, &sa, &sb, &frame);
    EXPECT_EQ(1, nfp_match_edges(&c));
    const int n = c.part_count;
    pair_contact_context_free(&c);
    return n;
}

// An edge at 179.5 degrees and one at 0.3 lie within each other's window; 2.1 degrees apart they
// do not. Each rectangle edge meets the opposite edge of the other (never one pointing the same
// way): four contacts. The edges are short enough (under 100 / sin 0.8 degrees) to pass as
// parallel.
TEST(PairContacts, DirectionWindowWrapsAt180Degrees)
{
    EXPECT_EQ(4, contact_count(rotated_rectangle(6000, 5000, -0.5),
                               rotated_rectangle(4000, 3000, 0.3)));
    EXPECT_EQ(0, contact_count(rotated_rectangle(6000, 5000, -0.5),
                               rotated_rectangle(4000, 3000, 1.6)));
}

// Two squares touch flush along four edge pairs: each contact slides over both edges' lengths,
// trimmed at both ends by the trim length, and dropped once shorter than 40.
TEST(PairContacts, ContactPartsAreTrimmedAndShortOnesDropped)
{
    const struct {
        int32_t side;
        int64_t trim;
        int parts;
        double length;
    } cases[] = {{15, 0, 0, 0}, {100, 0, 4, 200}, {100, 70, 4, 60}, {100, 85, 0, 0}};
    for (const auto &k : cases) {
        Modules modules;
        const Ring sq = {pt(0, 0), pt(0, k.side), pt(k.side, k.side), pt(k.side, 0)};
        ContactPiece a(sq, modules), b(sq, modules);
        pair_contact_context_t c;
        pair_contact_context_init(&c);
        c.trim_length2 = k.trim * k.trim;
        const pair_contact_side_t sa = a.side(), sb = b.side();
        const pair_frame_terms_t frame = shape_frame(a, b);
        nfp_bind_pair(&c, nullptr, 0, nullptr, &sa, &sb, &frame);
        ASSERT_EQ(1, nfp_match_edges(&c));
        EXPECT_EQ(k.parts, c.part_count) << k.side << " " << k.trim;
        for (int32_t i = 0; i < c.part_count; i++) {
            ASSERT_EQ(2, c.parts[i]->count);
            EXPECT_NEAR(k.length, point_distance(c.parts[i]->points[0], c.parts[i]->points[1]), 1.0);
        }
        pair_contact_context_free(&c);
    }
}

// Cutting by a clip line keeps what lies left of it (y > 0 for the x axis run to +x), ends a part
// where it crosses to the right and starts one where it comes back, and splits at a point on the
// line after a stretch on the left.
TEST(PairContacts, ClipLinesCutPartsToTheirLeftSide)
{
    const clip_line_t axis = {1, 0, 0, 0};
    const struct {
        Ring part;
        std::vector<Ring> pieces;
    } cases[] = {
        {{pt(-100, 10), pt(100, 10)}, {{pt(-100, 10), pt(100, 10)}}},
        {{pt(-100, -10), pt(100, 10)}, {{pt(0, 0), pt(100, 10)}}},
        {{pt(-100, 10), pt(100, -10)}, {{pt(-100, 10), pt(0, 0)}}},
        // Crossings add 0.5 and truncate toward zero: -50 becomes -49.
        {{pt(-100, 10), pt(0, -10), pt(100, 10)}, {{pt(-100, 10), pt(-49, 0)}, {pt(50, 0), pt(100, 10)}}},
        {{pt(-100, -10), pt(100, -10)}, {}},
        {{pt(-100, 10), pt(0, 0), pt(100, 10)}, {{pt(-100, 10), pt(0, 0)}, {pt(0, 0), pt(100, 10)}}},
    };
    for (const auto &k : cases) {
        pair_contact_context_t c;
        pair_contact_context_init(&c);
        polygon_t *part = (polygon_t *)calloc(1, sizeof(polygon_t));
        ASSERT_EQ(1, polygon_set_points(part, (int32_t)k.part.size(), k.part.data()));
        ASSERT_EQ(1, pair_contact_append_part(&c, part));
        ASSERT_EQ(1, pair_contact_cut(&c, 0, &axis));
        std::vector<Ring> got;
        for (int32_t i = 0; i < c.part_count; i++)
            got.push_back(Ring(c.parts[i]->points, c.parts[i]->points + c.parts[i]->count));
        EXPECT_EQ(k.pieces, got) << k.part.size() << " " << k.part[0];
        pair_contact_context_free(&c);
    }
}

// A convex polygon bounded by half-planes whose normals are multiples of 30 degrees, with random
// offsets: its edges take a few common directions, so two of them touch flush along many edges.
Ring half_plane_polygon(std::mt19937 &rng)
{
    std::uniform_real_distribution<double> offset(20000, 60000);
    std::vector<std::pair<double, double>> poly = {
        {-1e6, -1e6}, {-1e6, 1e6}, {1e6, 1e6}, {1e6, -1e6}};
    for (int k = 0; k < 12; k++) {
        const double a = k * M_PI / 6, nx = std::cos(a), ny = std::sin(a), h = offset(rng);
        std::vector<std::pair<double, double>> out;
        for (size_t i = 0; i < poly.size(); i++) {
            const auto p = poly[i], q = poly[(i + 1) % poly.size()];
            const double fp = p.first * nx + p.second * ny - h, fq = q.first * nx + q.second * ny - h;
            if (fp <= 0)
                out.push_back(p);
            if ((fp < 0) != (fq < 0) && fp != fq) {
                const double t = fp / (fp - fq);
                out.push_back({p.first + t * (q.first - p.first), p.second + t * (q.second - p.second)});
            }
        }
        poly = out;
    }
    Ring r;
    for (const auto &p : poly)
        r.push_back(pt((int32_t)std::lround(p.first), (int32_t)std::lround(p.second)));
    r.erase(std::unique(r.begin(), r.end()), r.end());
    return clockwise(reference_hull_corners(r));
}

double boundary_distance(const chain_set_t &o, point_t p)
{
    double best = 1e300;
    for (int32_t i = 0; i < o.point_count; i++) {
        const point_t a = o.points[i], b = o.points[(i + 1) % o.point_count];
        const double dx = (double)b.x - a.x, dy = (double)b.y - a.y, l2 = dx * dx + dy * dy;
        double t = l2 > 0 ? (((double)p.x - a.x) * dx + ((double)p.y - a.y) * dy) / l2 : 0;
        t = std::max(0.0, std::min(1.0, t));
        best = std::min(best, std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y));
    }
    return best;
}

TEST(PairContacts, RandomConvexPairsTouchAlongTheShapeOutline)
{
    std::mt19937 rng(1146);
    Modules modules;
    int parts = 0, bands = 0;
    for (int round = 0; round < 40; round++) {
        ContactPiece a(half_plane_polygon(rng), modules), b(half_plane_polygon(rng), modules);
        pair_workspace_t w;
        ASSERT_EQ(1, pair_workspace_init(&w, 0));
        nfp_shape_t shape;
        memset(&shape, 0, sizeof(shape));
        ASSERT_EQ(1, pair_shape_from_parts(&w, &a.parts, &b.parts, &shape));
        pair_contact_context_t c;
        pair_contact_context_init(&c);
        c.base_distance = 30;
        const pair_contact_side_t sa = a.side(), sb = b.side();
        const pair_frame_terms_t frame = shape_frame(a, b);
        nfp_bind_pair(&c, nullptr, 0, nullptr, &sa, &sb, &frame);
        ASSERT_EQ(1, nfp_match_edges(&c));
        for (int32_t i = 0; i < c.part_count; i++) {
            parts++;
            ASSERT_GE(c.parts[i]->count, 2);
            for (int32_t k = 0; k < c.parts[i]->count; k++)
                EXPECT_LE(boundary_distance(shape.outline, c.parts[i]->points[k]), 2.0)
                    << "round " << round << " part " << i << " point " << k;
        }
        shape_band_lists_t lists;
        memset(&lists, 0, sizeof(lists));
        ASSERT_EQ(1, nfp_parts_to_bands(&shape, &lists, &c, 0, 0));
        for (int32_t i = 0; i < lists.outline.count; i++) {
            const band_t &band = lists.outline.items[i];
            bands++;
            const double length = std::hypot((double)band.segment.dx, (double)band.segment.dy);
            EXPECT_NEAR(30 * length, band.segment.weighted_length, 1e-3 * 30 * length);
            double covered = 0;
            for (int32_t k = 0; k < band.clip_count; k++) {
                const band_clip_t &clip = band.clips[k];
                const chain_edge_t &e = clip.start.chain->edges[clip.start.edge];
                const double el = std::hypot((double)e.dx, (double)e.dy);
                covered += el * ((double)clip.end.position.num / clip.end.position.den -
                                 (double)clip.start.position.num / clip.start.position.den);
            }
            EXPECT_GE(covered, length - 2.0) << "round " << round << " band " << i;
        }
        shape_band_lists_free(&lists, &shape);
        pair_contact_context_free(&c);
        pair_shape_free(&shape);
        pair_workspace_free(&w);
    }
    EXPECT_GT(parts, 40);
    EXPECT_GE(bands, parts);
}

} // namespace
