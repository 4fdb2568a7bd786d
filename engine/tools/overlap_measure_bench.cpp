// overlap_measure_bench: the overlap evaluation's measure of two garment pieces per second on one
// thread, taken by the long double walk alone and by the measure entry the evaluation calls.
//
// Makes seeded garment-like pieces cut down to a few points each (the evaluation measures the
// pieces' coarse scoring shapes: about a dozen edges in the benchmark jobs), moves one over
// another to random places where their boxes overlap (or only nearly: the evaluation measures
// mostly pieces in contact or overlapping a little), and times both over the same places,
// checking that they agree.
//
//   overlap_measure_bench [calls] [points] [seed]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "edge_ring.h"
#include "edge_ring_overlap.h"
#include "garment_pieces.h"
#include "polygon.h"

namespace
{

struct Place {
    int pair;
    int32_t x, y;
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    const long calls = argc > 1 ? atol(argv[1]) : 4000000;
    const int points = argc > 2 ? atoi(argv[2]) : 12;
    const uint32_t seed = argc > 3 ? (uint32_t)strtoul(argv[3], nullptr, 10) : 7;
    if (calls < 1 || points < 3) {
        fprintf(stderr, "usage: overlap_measure_bench [calls] [points] [seed]\n");
        return 2;
    }
    std::mt19937 rng(seed);
    const int piece_count = 16;
    std::vector<edge_ring_t> rings(piece_count);
    for (edge_ring_t &ring : rings) {
        // Every k-th point of an outline that is star-shaped about its centre stays so.
        const GarmentOutline full = garment_piece(rng, 0, 0);
        GarmentOutline outline;
        const size_t n = std::min(full.size(), (size_t)points);
        for (size_t i = 0; i < n; i++)
            outline.push_back(full[i * full.size() / n]);
        polygon_t polygon;
        polygon_init(&polygon);
        edge_ring_init(&ring);
        if (!polygon_set_points(&polygon, (int32_t)outline.size(), outline.data()) ||
            !edge_ring_from_polygon(&ring, &polygon)) {
            fprintf(stderr, "a piece could not be made\n");
            return 1;
        }
        polygon_free(&polygon);
    }
    // Places of piece 2k + 1 against piece 2k (k < 8): a small overlap or a near miss mostly,
    // a deep one sometimes.
    const int places = 4096;
    std::vector<Place> place(places);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (Place &p : place) {
        p.pair = (int)(rng() % (piece_count / 2));
        const edge_ring_t &fixed = rings[2 * p.pair], &moving = rings[2 * p.pair + 1];
        const double depth = unit(rng) < 0.8 ? 0.03 * unit(rng) : unit(rng);
        const int side = (int)(rng() % 4);
        const double along = unit(rng);
        const int64_t w = (int64_t)fixed.max_x - fixed.min_x + moving.max_x - moving.min_x;
        const int64_t h = (int64_t)fixed.max_y - fixed.min_y + moving.max_y - moving.min_y;
        // The moving piece's box corner at depth into the fixed box from one side.
        const int64_t x0 = (int64_t)fixed.min_x - moving.max_x,
                      y0 = (int64_t)fixed.min_y - moving.max_y;
        const int64_t dx = side == 0   ? (int64_t)(depth * w)
                           : side == 1 ? w - (int64_t)(depth * w)
                                       : (int64_t)(along * w);
        const int64_t dy = side == 2   ? (int64_t)(depth * h)
                           : side == 3 ? h - (int64_t)(depth * h)
                                       : (int64_t)(along * h);
        p.x = (int32_t)(x0 + dx);
        p.y = (int32_t)(y0 + dy);
    }
    std::vector<int32_t> at_x(piece_count, 0), at_y(piece_count, 0);
    const auto move = [&](const Place &p) {
        const int m = 2 * p.pair + 1;
        edge_ring_translate(&rings[m], p.x - at_x[m], p.y - at_y[m]);
        at_x[m] = p.x;
        at_y[m] = p.y;
        return &rings[m];
    };
    // Both over the same places first: they must agree.
    long overlapping = 0;
    for (const Place &p : place) {
        const edge_ring_t *moving = move(p);
        const int64_t plain = edge_rings_overlap_amount(moving, &rings[2 * p.pair]) >> 20;
        const int64_t measure = edge_rings_overlap_measure(moving, &rings[2 * p.pair], 20);
        if (plain != measure) {
            fprintf(stderr, "measures differ: %lld and %lld\n", (long long)plain,
                    (long long)measure);
            return 1;
        }
        overlapping += plain > 0;
    }
    int64_t check = 0;
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; i++) {
        const Place &p = place[i % places];
        check += edge_rings_overlap_amount(move(p), &rings[2 * p.pair]) >> 20;
    }
    const double plain_s = seconds_since(start);
    start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; i++) {
        const Place &p = place[i % places];
        check -= edge_rings_overlap_measure(move(p), &rings[2 * p.pair], 20);
    }
    const double measure_s = seconds_since(start);
    start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; i++)
        check += move(place[i % places])->count;
    const double move_s = seconds_since(start);
    printf("%ld calls, %.1f %% of places overlapping (check %lld)\n", calls,
           100.0 * overlapping / places, (long long)check);
    printf("long double walk %.1f ns a call, measure %.1f ns a call, ratio %.3f (moves alone "
           "%.1f ns)\n",
           1e9 * plain_s / calls, 1e9 * measure_s / calls,
           (measure_s - move_s) / (plain_s - move_s), 1e9 * move_s / calls);
    for (edge_ring_t &ring : rings)
        edge_ring_free(&ring);
    return 0;
}
