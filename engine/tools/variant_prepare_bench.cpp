// variant_prepare_bench: the time of the shape-variant preparation at the end of an import.
//
// Imports 100 seeded garment-like pieces, each in four orientations (as it is, quarter turn,
// half turn, mirrored) with the relation records that the instance-shape set-up appends, builds
// the problem model and prints the seconds of model_prepare with 1 thread and with the given
// thread count (4 by default). Exits with 1 when a preparation fails or the two disagree.
//
//   variant_prepare_bench [threads] [seed]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "garment_pieces.h"
#include "model.h"
#include "model_workers.h"
#include "orientation_key.h"
#include "polygon.h"
#include "qrv_interface.h"
#include "shape_variants.h"

namespace
{

// Times the same preparation twice over one list of generated outlines, first on one thread and
// then on several. Each run builds its own import state and model, so nothing prepared by the
// first is reused by the second. Within a run the order is import, build, relation records, then
// the timed preparation; main then compares the totals of both runs.
const int piece_total = 100;

// Returns a copy of the points in the orientation the key stands for: any mirroring comes first,
// then the turn. Angles are in tenths of a degree, so 900 takes the quarter-turn routine, 1800 the
// general rotation, and a mirror-only key with angle 0 skips both.
GarmentOutline turned(const GarmentOutline &points, orientation_key_t key)
{
    polygon_t p;
    polygon_init(&p);
    polygon_set_points(&p, (int32_t)points.size(), points.data());
    orientation_transform_t t;
    memset(&t, 0, sizeof(t));
    transform_from_orientation_key(key, &t);
    if (t.flip_x || t.flip_y)
        polygon_mirror(&p, &t);
    if (t.angle == 900)
        transform_quarter_turn(&t, &p);
    else if (t.angle != 0)
        polygon_rotate(&t, &p);
    GarmentOutline out(p.points, p.points + p.count);
    polygon_free(&p);
    return out;
}

// Stands in for the stencil set: every contour record is used.
void mark_all(model_t *model, void *)
{
    for (int32_t c = 0; c < model->contour_count; c++) {
        model_construction_t construction = {c, 0};
        model_construction_list_t list = {&construction, 1, 0};
        model_mark_needed_shapes(&list, model);
    }
}

// Result of one run; ok stays 0 when a run returns early, which main reports as a failed
// preparation.
struct Run {
    double seconds = 0;
    int ok = 0;
    int32_t variants = 0;
    long long parts = 0;
    long long points = 0;
};

Run prepare(const std::vector<GarmentOutline> &pieces, int32_t threads)
{
    // The order matters: key k belongs to the row k + 1 places after the original's row when the
    // relations are appended.
    const orientation_key_t keys[3] = {make_orientation_key(0, 0, 900),
                                       make_orientation_key(0, 0, 1800),
                                       make_orientation_key(1, 0, 0)};
    import_state_t *state = import_state_create(0);
    model_t *model = model_create();
    Run run;
    if (state == nullptr || model == nullptr || !model_create_pool(model, threads))
        return run;
    model->import_state = state;
    std::vector<int32_t> relation_shapes;
    for (size_t i = 0; i < pieces.size(); i++) {
        add_shape(state, pieces[i]);
        for (int k = 0; k < 3; k++) {
            GarmentOutline copy = turned(pieces[i], keys[k]);
            // Each orientation gets its own shift in y: 3000000, 6000000 and 9000000.
            for (point_t &p : copy)
                p.y += 3000000 * (k + 1);
            add_shape(state, copy);
        }
    }
    use_all_in_one_stencil(state);
    // Only the marking hook does work; the others are stubs with fixed answers. The model keeps
    // the address of this local, which therefore has to outlive the preparation.
    model_prepare_hooks_t hooks = {mark_all, [](model_t *, void *) {},
                                   [](model_t *, int32_t, int32_t, void *) { return 0; },
                                   [](model_t *, void *) { return (int32_t)0; },
                                   [](model_t *, int32_t, void *) { return 1; }, nullptr};
    model->prepare_hooks = &hooks;
    if (model_build(model) != QRV_OK)
        return run;
    // Each piece was imported as four shapes in a row, so piece 2 has its original in row 8 and
    // its orientations in rows 9 to 11. The contour ids are read from the rows, which is why this
    // follows model_build.
    for (size_t i = 0; i < pieces.size(); i++)
        for (int k = 0; k < 3; k++)
            model_relation_append(model, model->rows[4 * i].contour[0],
                                  model->rows[4 * i + k + 1].contour[0], 0, keys[k]);
    // Import, build and relation records are left out of the time; starting the preparation and
    // waiting for its threads are included.
    const auto start = std::chrono::steady_clock::now();
    model_start_preparation(model);
    run.ok = model_prepare(model);
    prep_threads_wait(model);
    run.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The totals are taken while the variants still exist, before model_free.
    run.variants = model->variant_count;
    for (int32_t v = 0; v < model->variant_count; v++) {
        run.parts += model->variants[v].parts.count;
        run.points += model->variants[v].outline.count;
    }
    model_free(model);
    import_state_free(state);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    const int32_t threads = argc > 1 ? (int32_t)strtol(argv[1], nullptr, 10) : 4;
    const unsigned seed = argc > 2 ? (unsigned)strtoul(argv[2], nullptr, 10) : 1u;
    std::mt19937 rng(seed);
    std::vector<GarmentOutline> pieces;
    long long imported = 0;
    for (int i = 0; i < piece_total; i++) {
        // Lays the pieces out in ten columns: piece 37 gets the offsets 17500000 and 45000000.
        pieces.push_back(garment_piece(rng, 2500000 * (i % 10), 15000000 * (i / 10)));
        imported += (long long)pieces.back().size();
    }
    const Run one = prepare(pieces, 1);
    // A count below 1, or text that strtol reads as 0, runs with one thread.
    const Run many = prepare(pieces, threads < 1 ? 1 : threads);
    printf("pieces: %d in 4 orientations, %lld imported points per orientation\n", piece_total,
           imported);
    printf("variants: %d, outline points: %lld, convex parts: %lld\n", many.variants, many.points,
           many.parts);
    printf("model_prepare: %.3f s with 1 thread, %.3f s with %d threads\n", one.seconds,
           many.seconds, threads);
    if (!one.ok || !many.ok) {
        fprintf(stderr, "variant_prepare_bench: a preparation failed\n");
        return 1;
    }
    // Compares totals only: variants, convex parts and outline points, not the coordinates
    // themselves.
    if (one.variants != many.variants || one.parts != many.parts || one.points != many.points) {
        fprintf(stderr, "variant_prepare_bench: the thread counts disagree\n");
        return 1;
    }
    return 0;
}
