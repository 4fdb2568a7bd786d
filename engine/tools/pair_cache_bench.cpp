// pair_cache_bench: look-ups and computations of the pair cache.
//
// Prepares seeded garment-like pieces as shape variants, makes placement variants over them
// (each piece in turn, one outline member each) and fills the pair cache with the relation of
// every ordered pair under the formula "0o0", printing relations computed per second. Then it
// fetches random cached pairs with one thread and with one thread per core and prints hits per
// second.
//
//   pair_cache_bench [placement variants] [pieces] [seed] [fetches per thread]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "bench_variants.h"
#include "contour_hull.h"
#include "convex_decomposer.h"
#include "formula.h"
#include "garment_pieces.h"
#include "index_list.h"
#include "model.h"
#include "os_threads.h"
#include "pair_caches.h"
#include "pair_relation.h"
#include "pockets.h"
#include "polygon.h"
#include "shape_variants.h"
#include "subcontour_splitter.h"

namespace
{

// Reads the steady clock, which never goes backwards, so a change of the system time during a run
// can't distort a result.
double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int32_t count = argc > 1 ? atoi(argv[1]) : 400;
    const int32_t pieces = argc > 2 ? atoi(argv[2]) : 100;
    const uint32_t seed = argc > 3 ? (uint32_t)strtoul(argv[3], nullptr, 10) : 7;
    // atoi gives 0 for text that is no number, so such an argument ends here too, before count and
    // pieces serve as divisors below.
    if (count < 1 || pieces < 1) {
        fprintf(stderr, "usage: pair_cache_bench [placement variants] [pieces] [seed]\n");
        return 2;
    }

    decomposition_modules_t modules = {subcontour_splitter_create(), convex_decomposer_create()};
    std::vector<shape_variant_t> shapes((size_t)pieces);
    std::mt19937 rng(seed);
    // All pieces draw from the one generator in turn, so the same seed and piece count repeat the
    // same shapes.
    for (shape_variant_t &v : shapes)
        if (!prepare(v, garment_piece(rng, 0, 0), &modules)) {
            fprintf(stderr, "a piece could not be prepared\n");
            return 1;
        }
    // The model only borrows the storage of shapes: that vector must not grow while the model is
    // in use, and free(model) at the end releases the struct alone.
    model_t *model = (model_t *)calloc(1, sizeof(model_t));
    model->variants = shapes.data();
    model->variant_count = model->variant_capacity = pieces;
    const int shared = 1;
    piece_pair_cache_t *piece_pairs = piece_pair_cache_create(shared);
    piece_pair_cache_link(piece_pairs, model);
    piece_pair_cache_prepare(piece_pairs);

    // A formula table of one row, built by hand around the locals outside and row, which must
    // outlive its use.
    formula_table_t formulas = {};
    formula_object_init(&formulas);
    formula_terms_t outside = {};
    parse_formula(&formulas, &outside, "0o0");
    formula_terms_t *row = &outside;
    formulas.rows = &row;
    formulas.n = 1;

    /* Placement variants: one main member each, on piece i % pieces. */
    std::vector<placement_variant_t> variants((size_t)count);
    // These arrays get their full size up front because the variants keep pointers into them;
    // growing one later would leave those pointers dangling.
    std::vector<instance_list_entry_t> entries((size_t)count);
    std::vector<instance_list_entry_t *> mains((size_t)count);
    std::vector<variant_kind_t> kinds((size_t)count);
    for (int32_t i = 0; i < count; i++) {
        // With 400 variants and 100 pieces, piece 0 serves variants 0, 100, 200 and 300.
        const shape_variant_t &s = shapes[(size_t)(i % pieces)];
        entries[(size_t)i] = {};
        entries[(size_t)i].variant = i % pieces;
        entries[(size_t)i].first_inner = INSTANCE_LIST_NO_INNER;
        mains[(size_t)i] = &entries[(size_t)i];
        instance_shape_list_t &m = variants[(size_t)i].members;
        m.entries = &entries[(size_t)i];
        m.count = 1;
        m.mains = &mains[(size_t)i];
        m.main_count = 1;
        m.max_x = s.measures.width;
        m.max_y = s.measures.height;
        variants[(size_t)i].kind = &kinds[(size_t)i];
    }
    variant_table_t table = {};
    placement_variant_t container = {};
    table.primary = variants.data();
    table.primary_count = count;
    table.container = &container;
    pair_cache_t *cache = pair_cache_create(shared);
    pair_cache_link(cache, &table);
    pair_cache_prepare(cache);

    pair_context_t context;
    pair_context_init_with(&context, model, &formulas, piece_pairs, 30);
    auto start = std::chrono::steady_clock::now();
    // Ordered pairs, each variant with itself included: 400 variants make 160000 calls. The
    // results are dropped, as the calls are made to fill the cache.
    for (int32_t b = 1; b <= count; b++)
        for (int32_t a = 1; a <= count; a++)
            pair_cache_get(&context, cache, &variants[(size_t)a - 1], &variants[(size_t)b - 1]);
    const double fill = seconds_since(start);
    printf("filled %d x %d relations (%d pieces, %d pair shapes) in %.2f s: %.0f relations/s\n",
           count, count, pieces, pieces * pieces, fill, (double)count * count / fill);

    const int64_t per_thread = argc > 4 ? atoll(argv[4]) : 20000000;
    /* Threads set up, meet, then fetch; the time runs from the meeting to the last to end. */
    std::atomic<int> waiting{0};
    auto fetch = [&](uint32_t thread_seed, int64_t n, std::atomic<uint64_t> *sink) {
        pair_context_t local;
        pair_context_init_with(&local, model, &formulas, piece_pairs, 30);
        // Each caller counts itself in once its own context is ready, then spins until the count
        // reaches 0. A lone caller that starts at 1 passes straight through.
        waiting--;
        while (waiting.load() > 0) {
        }
        uint32_t state = thread_seed * 2654435761u + 1;
        uint64_t sum = 0;
        for (int64_t i = 0; i < n; i++) {
            state = state * 1664525u + 1013904223u;
            // The low bits of such a generator repeat after few steps, so a drops the lowest eight
            // and b mixes high bits into them. Unsigned wrap-around is intended.
            const uint32_t a = (state >> 8) % (uint32_t)count;
            const uint32_t b = (state >> 20 ^ state) % (uint32_t)count;
            // Summing the returned addresses keeps the results in use, so the fetches can't be
            // optimised away.
            sum += (uintptr_t)pair_cache_get(&local, cache, &variants[a], &variants[b]);
        }
        // One atomic add after the loop, so the threads don't contend for sink while fetching.
        sink->fetch_add(sum);
        pair_context_release(&local);
    };
    std::atomic<uint64_t> sink{0};
    waiting = 1;
    start = std::chrono::steady_clock::now();
    fetch(1, per_thread, &sink);
    const double single = (double)per_thread / seconds_since(start);
    printf("1 thread: %.1f million hits/s\n", single / 1e6);

    const int cores = os_processor_count();
    std::vector<std::thread> threads;
    // One count for each thread and one for this one. With 8 cores it starts at 9, the threads
    // bring it to 1, and they stay held until the decrement below.
    waiting = cores + 1;
    for (int k = 0; k < cores; k++)
        threads.emplace_back(fetch, (uint32_t)k + 2, per_thread, &sink);
    while (waiting.load() > 1) {
    }
    // The clock is read before the last count is released, so no fetch can precede it.
    start = std::chrono::steady_clock::now();
    waiting--;
    for (std::thread &t : threads)
        t.join();
    const double all = (double)per_thread * cores / seconds_since(start);
    printf("%d threads: %.1f million hits/s (%.2f x one thread)\n", cores, all / 1e6,
           all / single);

    pair_context_release(&context);
    pair_cache_free(cache);
    // The row belongs to this function and outside is freed by itself, so the table is detached
    // from both before its release.
    formulas.rows = nullptr;
    formulas.n = 0;
    formula_terms_free(&outside);
    formula_object_release(&formulas);
    piece_pair_cache_free(piece_pairs);
    for (shape_variant_t &v : shapes) {
        part_list_free(&v.parts);
        pocket_list_free(&v.pockets);
        hull_list_free(&v.hull);
        polygon_free(&v.outline);
    }
    free(model);
    subcontour_splitter_free(modules.splitter);
    convex_decomposer_free(modules.decomposer);
    // Reading the sum here makes it part of the program's result; the exit status is 1 if it is
    // zero.
    return sink.load() == 0;
}
