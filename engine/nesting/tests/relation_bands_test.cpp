// Contact bands of computed relations: for offset outlines with their duplicates, every band of a
// relation marks positions where the pieces themselves touch without overlapping (checked by a
// separating-axis test on the pieces), and clips the stretch of the pair shape's outline that
// the offsets keep at the pair's distance.
#include "edge_classifier.h"
#include "formula.h"
#include "model.h"
#include "pair_caches.h"
#include "pair_relation.h"
#include "pockets.h"
#include "shape_variants.h"

#include "decomposition_support.h"
#include "variant_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

/* A convex polygon of half-planes n_k . p <= h_k; grown by g, every edge moves out by g. */
struct HalfPlanes {
    std::vector<double> angles, heights;
    Ring ring(double g) const
    {
        std::vector<std::pair<double, double>> poly = {
            {-1e6, -1e6}, {-1e6, 1e6}, {1e6, 1e6}, {1e6, -1e6}};
        for (size_t k = 0; k < angles.size(); k++) {
            const double nx = std::cos(angles[k]), ny = std::sin(angles[k]), h = heights[k] + g;
            std::vector<std::pair<double, double>> out;
            for (size_t i = 0; i < poly.size(); i++) {
                const auto p = poly[i], q = poly[(i + 1) % poly.size()];
                const double fp = p.first * nx + p.second * ny - h;
                const double fq = q.first * nx + q.second * ny - h;
                if (fp <= 0)
                    out.push_back(p);
                if ((fp < 0) != (fq < 0) && fp != fq) {
                    const double t = fp / (fp - fq);
                    out.push_back({p.first + t * (q.first - p.first),
                                   p.second + t * (q.second - p.second)});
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
};

HalfPlanes rectangle_planes(double w, double h)
{
    return {{0, M_PI / 2, M_PI, 3 * M_PI / 2}, {w, h, 0, 0}};
}

/* Normals at multiples of 30 degrees: two such pieces touch flush along many edges. */
HalfPlanes random_piece(std::mt19937 &rng)
{
    std::uniform_real_distribution<double> height(20000, 60000);
    HalfPlanes hp;
    for (int k = 0; k < 12; k++) {
        hp.angles.push_back(k * M_PI / 6);
        hp.heights.push_back(height(rng));
    }
    return hp;
}

/* A shape variant as the preparation leaves it: outline moved to box minimum (0, 0), hull,
 * pockets, sorted parts, size and edge classes. The ring's box minimum is its member position. */
point_t variant_at_origin(shape_variant_t *v, const Ring &ring, Modules &modules)
{
    point_t lo = ring[0];
    for (const point_t &p : ring) {
        lo.x = std::min(lo.x, p.x);
        lo.y = std::min(lo.y, p.y);
    }
    Ring r;
    for (const point_t &p : ring)
        r.push_back(pt(p.x - lo.x, p.y - lo.y));
    variant_from_ring(v, r, modules);
    EXPECT_EQ(1, contour_reflex_list(&v->outline, &v->reflex));
    const edge_classifier_input_t in = {&v->outline, &v->outline, &v->reflex,
                                        &v->hull.indices, -1};
    v->edge_classes = classify_edges(&in);
    EXPECT_NE(v->edge_classes, nullptr);
    return lo;
}

/* A piece of one construction: its offset outline (entry 0) and the duplicate without the
 * offset (entry 1). */
struct BandPiece {
    instance_list_entry_t entries[2] = {};
    instance_list_entry_t *mains[1] = {&entries[0]};
    placement_variant_t variant = {};
    variant_kind_t kind = {};
    Ring raw; /* the piece itself in its own frame */
};

struct Scene {
    Modules modules;
    model_t model = {};
    shape_variant_t variants[4] = {};
    piece_pair_cache_t *cache;
    formula_table_t table = {};
    formula_terms_t terms = {};
    formula_terms_t *row = &terms;
    pair_context_t context;
    BandPiece a, b;
    int32_t variant_count = 0;

    /* Pieces of half-planes with offset distances ga and gb; same_shapes makes B share A's
     * variants (the pair then meets each outline against the other's duplicate). */
    Scene(const HalfPlanes &pa, int32_t ga, const HalfPlanes &pb, int32_t gb, bool same_shapes)
    {
        fill(a, pa, ga);
        if (same_shapes) {
            b.entries[0] = a.entries[0];
            b.entries[1] = a.entries[1];
            b.raw = a.raw;
            b.entries[0].offset_link = gb;
        } else {
            fill(b, pb, gb);
        }
        finish(a);
        finish(b);
        model.variants = variants;
        model.variant_count = model.variant_capacity = variant_count;
        cache = piece_pair_cache_create(0);
        piece_pair_cache_link(cache, &model);
        EXPECT_EQ(1, piece_pair_cache_prepare(cache));
        EXPECT_TRUE(formula_object_init(&table));
        EXPECT_TRUE(parse_formula(&table, &terms, "(0o0)"));
        table.rows = &row;
        table.n = 1;
        EXPECT_EQ(1, pair_context_init_with(&context, &model, &table, cache, 20));
        context.a = &a.variant;
        context.b = &b.variant;
    }
    ~Scene()
    {
        table.rows = nullptr;
        table.n = 0;
        pair_context_release(&context);
        formula_terms_free(&terms);
        formula_object_release(&table);
        piece_pair_cache_free(cache);
        for (int32_t i = 0; i < variant_count; i++) {
            shape_variant_t *v = &variants[i];
            edge_class_record_release(v->edge_classes);
            part_list_free(&v->parts);
            pocket_list_free(&v->pockets);
            hull_list_free(&v->hull);
            index_list_free(&v->reflex);
            polygon_free(&v->outline);
        }
    }
    void fill(BandPiece &p, const HalfPlanes &hp, int32_t g)
    {
        for (int k = 0; k < 2; k++) {
            const Ring ring = hp.ring(k == 0 ? g : 0);
            const point_t at = variant_at_origin(&variants[variant_count], ring, modules);
            instance_list_entry_t &e = p.entries[k];
            e.variant = variant_count++;
            e.x = at.x;
            e.y = at.y;
            e.first_inner = INSTANCE_LIST_NO_INNER;
            if (k == 1)
                p.raw = ring;
        }
        p.entries[0].offset_link = g;
    }
    void finish(BandPiece &p)
    {
        instance_shape_list_t &m = p.variant.members;
        m.entries = p.entries;
        m.count = 2;
        m.mains = p.mains;
        m.main_count = 1;
        const polygon_t &o = variants[p.entries[0].variant].outline;
        m.min_x = p.entries[0].x;
        m.min_y = p.entries[0].y;
        m.max_x = p.entries[0].x + o.max_x;
        m.max_y = p.entries[0].y + o.max_y;
        p.variant.kind = &p.kind;
    }
};

/* Signed separation of two convex rings by the separating axes of their edges: positive apart,
 * negative overlapping by that depth, 0 touching. */
double separation(const Ring &p, const Ring &q)
{
    double best = -1e300;
    for (const Ring *edges : {&p, &q}) {
        const size_t n = edges->size();
        for (size_t i = 0; i < n; i++) {
            const point_t a = (*edges)[i], c = (*edges)[(i + 1) % n];
            const double ex = (double)c.x - a.x, ey = (double)c.y - a.y, l = std::hypot(ex, ey);
            if (l == 0)
                continue;
            const double nx = -ey / l, ny = ex / l;
            double pmin = 1e300, pmax = -1e300, qmin = 1e300, qmax = -1e300;
            for (const point_t &v : p) {
                pmin = std::min(pmin, v.x * nx + v.y * ny);
                pmax = std::max(pmax, v.x * nx + v.y * ny);
            }
            for (const point_t &v : q) {
                qmin = std::min(qmin, v.x * nx + v.y * ny);
                qmax = std::max(qmax, v.x * nx + v.y * ny);
            }
            best = std::max(best, std::max(qmin - pmax, pmin - qmax));
        }
    }
    return best;
}

Ring moved(const Ring &r, double dx, double dy)
{
    Ring out;
    for (const point_t &p : r)
        out.push_back(pt((int32_t)std::lround(p.x + dx), (int32_t)std::lround(p.y + dy)));
    return out;
}

/* Checks every band of one part whose shape pairs A's record x with B's record y. A point s of
 * the part's frame stands for y's outline moved by s + P's minimum - Q's maximum against x's. */
int check_bands(const Scene &s, const nfp_shape_t *shape, const shape_band_lists_t *bands,
                const instance_list_entry_t *x, const instance_list_entry_t *y)
{
    if (bands == nullptr)
        return 0;
    const polygon_t &p = s.variants[x->variant].outline, &q = s.variants[y->variant].outline;
    for (int32_t i = 0; i < bands->outline.count; i++) {
        const band_t &band = bands->outline.items[i];
        SCOPED_TRACE(testing::Message() << "band " << i);
        EXPECT_GT(band.clip_count, 0);
        for (const band_clip_t *c = band.clips; c < band.clips + band.clip_count; c++)
            EXPECT_EQ(c->start.chain >= shape->outline.chains &&
                          c->start.chain < shape->outline.chains + shape->outline.chain_count,
                      true);
        for (double f : {0.0, 0.5, 1.0}) {
            const double sx = band.segment.start->x + f * band.segment.dx;
            const double sy = band.segment.start->y + f * band.segment.dy;
            /* B's reference against A's, then the piece itself. */
            const double bx = x->x + sx + p.min_x - q.max_x - y->x;
            const double by = x->y + sy + p.min_y - q.max_y - y->y;
            EXPECT_NEAR(separation(s.a.raw, moved(s.b.raw, bx, by)), 0.0, 3.0)
                << "at " << f << " of (" << band.segment.start->x << ", "
                << band.segment.start->y << ") + (" << band.segment.dx << ", "
                << band.segment.dy << ")";
        }
    }
    return bands->outline.count;
}

TEST(RelationBands, TwoRectanglesTouchAlongEveryBand)
{
    Scene s(rectangle_planes(40000, 10000), 300, rectangle_planes(15000, 25000), 200, false);
    s.context.bands = 1;
    pair_relation_t *r = pair_compute(&s.context);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->single, 1);
    /* Each side of one rectangle slides flush along the opposite side of the other. */
    EXPECT_EQ(4, check_bands(s, r->shape, r->bands, &s.a.entries[0], &s.b.entries[0]));
    pair_relation_release(r);
    free(r);

    /* Without the option, or without offsets, the relation keeps no bands. */
    s.context.bands = 0;
    r = pair_compute(&s.context);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->bands, nullptr);
    pair_relation_release(r);
    free(r);
    s.context.bands = 1;
    s.a.entries[0].offset_link = s.b.entries[0].offset_link = 0;
    r = pair_compute(&s.context);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->bands, nullptr);
    pair_relation_release(r);
    free(r);
}

TEST(RelationBands, RandomConvexPairsTouchAlongEveryBand)
{
    std::mt19937 rng(3102);
    std::uniform_int_distribution<int32_t> gap(100, 900);
    int relations = 0, bands = 0, by_mode[3] = {0, 0, 0};
    for (int round = 0; round < 24; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        /* Rounds alternate: both offset outlines meet; one meets the other's duplicate; the
         * same piece twice, each outline against the other's duplicate (two parts). */
        const int mode = round % 3;
        const HalfPlanes pa = random_piece(rng), pb = random_piece(rng);
        const int32_t ga = gap(rng), gb = mode == 2 ? ga : gap(rng);
        Scene s(pa, ga, pb, gb, mode == 2);
        s.context.bands = 1;
        s.context.duplicate_pairing = mode != 0;
        pair_relation_t *r = pair_compute(&s.context);
        ASSERT_NE(r, nullptr);
        const instance_list_entry_t *la[2], *lb[2];
        const int32_t n = pair_select_contours(&s.b.entries[0], &s.a.entries[0], &s.context, la,
                                               lb);
        ASSERT_EQ(r->part_count, n);
        relations++;
        int found = 0;
        if (n == 1) {
            ASSERT_EQ(r->single, 1);
            found = check_bands(s, r->shape, r->bands, la[0], lb[0]);
        } else if (r->part_bands != nullptr) {
            for (int32_t i = 0; i < n; i++)
                found += check_bands(s, r->combined->parts[i].shape, r->part_bands[i], la[i],
                                     lb[i]);
        }
        bands += found;
        by_mode[mode] += found;
        pair_relation_release(r);
        free(r);
    }
    EXPECT_GT(bands, 2 * relations);
    for (int mode = 0; mode < 3; mode++)
        EXPECT_GT(by_mode[mode], 0) << mode;
}

} // namespace
