// relation_query_bench: position tests of a pair relation per second on one thread.
//
// Prepares two seeded garment-like pieces of 300 points as shape variants, builds the pair shape
// of the two and asks the relation of that shape whether the moving piece may lie at random
// positions of the shape's box, printing the tests per second.
//
//   relation_query_bench [calls] [seed]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_variants.h"
#include "contour_hull.h"
#include "convex_decomposer.h"
#include "garment_pieces.h"
#include "index_list.h"
#include "model.h"
#include "pair_caches.h"
#include "pair_relation.h"
#include "pockets.h"
#include "polygon.h"
#include "relation_queries.h"
#include "shape_variants.h"
#include "subcontour_splitter.h"

namespace
{

// Measures relation_position_test on one pair shape. Pieces are drawn from the generator until one
// has exactly 300 points, so the outline size does not vary with the seed. main turns two of them
// into variants of a hand-made model, gets their shape through a pair cache and context, wraps it
// in a relation, and times the test over positions drawn beforehand.
GarmentOutline piece_of_300(std::mt19937 &rng)
{
    for (;;) {
        GarmentOutline out = garment_piece(rng, 0, 0);
        if (out.size() == 300)
            return out;
    }
}

} // namespace

int main(int argc, char **argv)
{
    const long calls = argc > 1 ? atol(argv[1]) : 2000000;
    const uint32_t seed = argc > 2 ? (uint32_t)strtoul(argv[2], nullptr, 10) : 7;
    // Text that is not a number becomes 0 in atol and ends here too; the percentage at the end
    // divides by calls.
    if (calls < 1) {
        fprintf(stderr, "usage: relation_query_bench [calls] [seed]\n");
        return 2;
    }
    decomposition_modules_t modules = {subcontour_splitter_create(), convex_decomposer_create()};
    std::mt19937 rng(seed);
    std::vector<shape_variant_t> shapes(2);
    for (shape_variant_t &v : shapes)
        if (!prepare(v, piece_of_300(rng), &modules)) {
            fprintf(stderr, "a piece could not be prepared\n");
            return 1;
        }
    model_t *model = (model_t *)calloc(1, sizeof(model_t));
    // The model only points at the vector's storage, so shapes must stay alive and keep its size
    // while the model is in use.
    model->variants = shapes.data();
    model->variant_count = model->variant_capacity = 2;
    piece_pair_cache_t *piece_pairs = piece_pair_cache_create(0);
    piece_pair_cache_link(piece_pairs, model);
    piece_pair_cache_prepare(piece_pairs);
    pair_context_t context;
    pair_context_init_with(&context, model, nullptr, piece_pairs, 30);
    nfp_shape_t *shape = piece_pair_get(&context, piece_pairs, 0, 1);
    if (shape == nullptr || shape->outline.point_count == 0) {
        fprintf(stderr, "no pair shape\n");
        return 1;
    }
    pair_relation_t relation = {};
    relation.shape = shape;
    relation.part_count = 1;
    relation.single = 1;
    relation.computed = 1;
    relation_query_t query = {};
    query.clearance = 31;

    // Positions are drawn before the clock starts, so random numbers cost no measured time. The
    // size is a power of two so that the loop can wrap with a mask: call 4096 uses position 0
    // again, and 2000000 calls go through the table about 488 times.
    std::vector<point_t> positions(4096);
    std::uniform_int_distribution<int32_t> px(0, shape->outline.extent_x);
    std::uniform_int_distribution<int32_t> py(0, shape->outline.extent_y);
    for (point_t &p : positions)
        p = {px(rng), py(rng)};
    long allowed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; i++) {
        const point_t &p = positions[(size_t)i & 4095];
        // The results are summed for the printed percentage, which also keeps the calls from being
        // optimised away as unused.
        allowed += relation_position_test(&query, &relation, p.x, p.y);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("pair shape of %d outline points, %d holes: %ld tests in %.3f s: %.0f tests/s "
           "(%.1f %% allowed)\n",
           shape->outline.point_count, shape->hole_count, calls, seconds, calls / seconds,
           100.0 * allowed / calls);

    // The context was set up on the model and the cache, so it is released before them.
    // free(model) leaves the variants alone, as the vector owns them; their members are freed one
    // by one below.
    relation_query_free(&query);
    pair_context_release(&context);
    piece_pair_cache_free(piece_pairs);
    free(model);
    for (shape_variant_t &v : shapes) {
        part_list_free(&v.parts);
        pocket_list_free(&v.pockets);
        hull_list_free(&v.hull);
        polygon_free(&v.outline);
    }
    subcontour_splitter_free(modules.splitter);
    convex_decomposer_free(modules.decomposer);
    return 0;
}
