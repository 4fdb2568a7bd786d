// pair_shape_bench: pair shapes per second on one thread.
//
// Prepares seeded garment-like pieces as the variant preparation does (hull, pockets, convex
// parts with their pocket labels, hull pockets), then builds the pair shape of every ordered
// pair in one pair workspace, without and with the pocket-fit marks, and prints the shapes per
// second per size class of the larger piece (outline points) and for the whole mix, with a
// digest of every outline built (two builds that build the same shapes print the same digest).
// It first prints the pieces' reflex vertices and convex parts and the part sums a pair's
// outline is traced through (every part of one piece with every part of the other).
//
// With "stars" the pieces are notched stars instead: 200 points at even angles, every vertex at
// 90-100 % of a radius of 2.5-10 cm, as in an order of digitised pieces with many small notches
// (the first layouts of such pieces are bound by their pair shapes).
//
//   pair_shape_bench [pieces] [seed] [stars]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "contour_hull.h"
#include "convex_decomposer.h"
#include "edge_ring.h"
#include "garment_pieces.h"
#include "hull_pockets.h"
#include "index_list.h"
#include "pair_shape.h"
#include "pockets.h"
#include "polygon.h"
#include "subcontour_splitter.h"

namespace
{

struct BenchPiece {
    int32_t reflex_count;
    polygon_t outline;
    hull_list_t hull;
    pocket_list_t pockets;
    part_list_t parts;
    part_list_t sum_parts;
    hull_pocket_list_t hull_pockets;
    edge_ring_t ring;
    shape_metrics_t measures;
};

bool prepare(BenchPiece &p, const GarmentOutline &points, decomposition_modules_t *modules)
{
    memset(&p, 0, sizeof(p));
    polygon_init(&p.outline);
    pocket_list_init(&p.pockets);
    part_list_init(&p.parts);
    part_list_init(&p.sum_parts);
    edge_ring_init(&p.ring);
    if (!polygon_set_points(&p.outline, (int32_t)points.size(), points.data()))
        return false;
    polygon_update_box(&p.outline);
    polygon_measure(&p.measures, &p.outline);
    index_list_t reflex = {nullptr, 0};
    bool ok = contour_reflex_list(&p.outline, &reflex) && contour_hull_list(&p.outline, &p.hull);
    pocket_finder_t *finder = pocket_finder_create();
    if (ok && finder != nullptr) {
        finder->contour = &p.outline;
        finder->hull = &p.hull;
        finder->output = &p.pockets;
        ok = find_pockets_by_area(finder);
    }
    pocket_finder_free(finder);
    modules->splitter->count = 0;
    ok = ok && contour_convex_parts(&reflex, &p.outline, modules, &p.parts, &p.hull.indices) &&
         contour_sum_parts(&reflex, &p.outline, modules, &p.sum_parts);
    p.reflex_count = reflex.count;
    index_list_free(&reflex);
    if (!ok)
        return false;
    label_part_edges_by_pocket(&p.pockets, &p.outline, &p.parts);
    label_part_edges_by_pocket(&p.pockets, &p.outline, &p.sum_parts);
    hull_pocket_finder_t hf = {&p.outline, p.hull.indices.items, p.hull.indices.count,
                               (double)p.measures.area, p.measures.diameter, &p.hull_pockets};
    return find_hull_pockets(&hf) && edge_ring_from_polygon(&p.ring, &p.outline);
}

void release(BenchPiece &p)
{
    polygon_free(&p.outline);
    hull_list_free(&p.hull);
    pocket_list_free(&p.pockets);
    part_list_free(&p.parts);
    part_list_free(&p.sum_parts);
    hull_pocket_list_clear(&p.hull_pockets);
    edge_ring_free(&p.ring);
}

pocket_fit_piece_t fit_view(const BenchPiece &p)
{
    pocket_fit_piece_t v;
    memset(&v, 0, sizeof(v));
    v.outline = &p.outline;
    v.pockets = &p.hull_pockets;
    v.measures = p.measures;
    v.simplified = &p.ring;
    v.grown = &p.ring;
    return v;
}

// A notched star about the origin, clockwise, in micrometres.
GarmentOutline notched_star(std::mt19937 &rng)
{
    std::uniform_real_distribution<double> radius(25000.0, 100000.0), notch(0.9, 1.0);
    const double r = radius(rng);
    GarmentOutline out;
    for (int i = 0; i < 200; i++) {
        const double a = -2 * M_PI * i / 200, d = r * notch(rng);
        out.push_back({(int32_t)std::lround(d * std::cos(a)), (int32_t)std::lround(d * std::sin(a))});
    }
    return out;
}

// FNV-1a over the outline's points and the holes' point counts.
uint64_t shape_digest(uint64_t h, const nfp_shape_t &shape)
{
    const auto mix = [&h](int64_t v) {
        for (int k = 0; k < 8; k++) {
            h ^= (uint64_t)(v >> (8 * k)) & 0xff;
            h *= 1099511628211ull;
        }
    };
    mix(shape.outline.point_count);
    for (int32_t i = 0; i < shape.outline.point_count; i++) {
        mix(shape.outline.points[i].x);
        mix(shape.outline.points[i].y);
    }
    mix(shape.hole_count);
    for (int32_t i = 0; i < shape.hole_count; i++)
        mix(shape.holes[i].contour.point_count);
    return h;
}

const char *const class_names[4] = {"50-100", "100-200", "200-300", "mix"};

int size_class(int32_t points)
{
    return points < 100 ? 0 : (points < 200 ? 1 : 2);
}

} // namespace

int main(int argc, char **argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 40;
    const uint32_t seed = argc > 2 ? (uint32_t)std::strtoul(argv[2], nullptr, 10) : 2024;
    const bool stars = argc > 3 && std::strcmp(argv[3], "stars") == 0;
    std::mt19937 rng(seed);
    decomposition_modules_t modules = {subcontour_splitter_create(), convex_decomposer_create()};
    std::vector<BenchPiece> pieces((size_t)count);
    for (int i = 0; i < count; i++) {
        if (!prepare(pieces[(size_t)i], stars ? notched_star(rng) : garment_piece(rng, 0, 0),
                     &modules)) {
            std::fprintf(stderr, "piece %d could not be prepared\n", i);
            return 1;
        }
    }
    pair_workspace_t w;
    if (!pair_workspace_init(&w, 30)) {
        std::fprintf(stderr, "out of memory\n");
        return 1;
    }
    std::printf("%d pieces, seed %u, %d ordered pairs\n", count, seed, count * count);
    /* A pair shape is traced through the sums of every part of one piece with every part of
     * the other: their number bounds what a shape costs. */
    double reflex = 0, parts = 0, sums = 0, summed = 0;
    for (const BenchPiece &p : pieces) {
        reflex += p.reflex_count;
        parts += p.parts.count;
    }
    for (const BenchPiece &a : pieces)
        for (const BenchPiece &b : pieces) {
            sums += (double)a.parts.count * b.parts.count;
            summed += (double)(a.sum_parts.count > 0 ? a.sum_parts.count : a.parts.count) *
                      (b.sum_parts.count > 0 ? b.sum_parts.count : b.parts.count);
        }
    if (count > 0)
        std::printf("per piece %.1f reflex vertices, %.1f convex parts; %.0f part sums per pair, "
                    "%.0f from the parts for pair shapes\n",
                    reflex / count, parts / count, sums / ((double)count * count),
                    summed / ((double)count * count));
    int status = 0;
    for (const int marks : {0, 1}) {
        double seconds[4] = {0, 0, 0, 0};
        long shapes[4] = {0, 0, 0, 0}, holes = 0, marked = 0;
        uint64_t digest = 1469598103934665603ull;
        for (int a = 0; a < count; a++) {
            for (int b = 0; b < count; b++) {
                const BenchPiece &pa = pieces[(size_t)a], &pb = pieces[(size_t)b];
                w.first = {&pa.outline, &pa.pockets, &pa.parts};
                w.second = {&pb.outline, &pb.pockets, &pb.parts};
                w.sum_parts[0] = &pa.sum_parts;
                w.sum_parts[1] = &pb.sum_parts;
                memset(&w.fit.piece, 0, sizeof(w.fit.piece));
                if (marks) {
                    w.fit.piece[0] = fit_view(pa);
                    w.fit.piece[1] = fit_view(pb);
                }
                nfp_shape_t shape;
                memset(&shape, 0, sizeof(shape));
                const auto start = std::chrono::steady_clock::now();
                const int ok = pair_shape_from_parts(&w, &pa.parts, &pb.parts, &shape);
                const double s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (!ok || shape.outline.point_count < 3) {
                    std::fprintf(stderr, "pair %d, %d failed\n", a, b);
                    status = 1;
                }
                digest = shape_digest(digest, shape);
                holes += shape.hole_count;
                marked += shape.marked_count;
                const int k = size_class(std::max(pa.outline.count, pb.outline.count));
                seconds[k] += s;
                shapes[k]++;
                seconds[3] += s;
                shapes[3]++;
                pair_shape_free(&shape);
            }
        }
        std::printf("%s marks: %ld holes, %ld marked vertices, digest %016llx\n",
                    marks ? "with" : "without", holes, marked, (unsigned long long)digest);
        for (int k = 0; k < 4; k++)
            if (shapes[k] > 0)
                std::printf("  %-8s %6ld shapes  %9.0f shapes/s\n", class_names[k], shapes[k],
                            (double)shapes[k] / seconds[k]);
    }
    std::printf("fallbacks to the hull of vertex differences: %d\n", w.fallbacks);
    pair_workspace_free(&w);
    for (BenchPiece &p : pieces)
        release(p);
    subcontour_splitter_free(modules.splitter);
    convex_decomposer_free(modules.decomposer);
    return status;
}
