// Position evaluation on imported pieces: the pair relations of the import's placement variants,
// filed the way the evaluator files a placed piece, agree with the overlap of the outlines.
#include "position_evaluator.h"

#include "engine_context.h"
#include "manager.h"
#include "model.h"
#include "operations.h"
#include "pair_caches.h"
#include "pair_relation.h"
#include "run_clock.h"
#include "piece_classes.h"
#include "placement_variant.h"
#include "shape_variants.h"

#include "overlap_reference.h"
#include "engine_import_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

class PositionEvaluatorImport : public EngineImportTest
{
  protected:
    static int32_t add_shape(const std::vector<int32_t> &xy)
    {
        int32_t id = -1;
        EXPECT_EQ(add_geometric_shape_int_points(xy.data(), (int32_t)xy.size() / 2, 0, &id), QRV_OK);
        return id;
    }
    static void add_stencil(int32_t shape)
    {
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                                            0, -1),
                  QRV_OK);
    }
};

// The outline of a variant's first member, in marker coordinates for a reference point at p.
std::vector<point_t> member_outline(const placement_variant_t *v, point_t p)
{
    const model_t *model = engine_context.model;
    const shape_variant_t *sv = &model->variants[v->members.entries[0].variant];
    const instance_list_entry_t *m = &v->members.entries[0];
    std::vector<point_t> out;
    for (int32_t i = 0; i < sv->outline.count; i++)
        out.push_back({p.x + m->x + sv->outline.points[i].x - sv->outline.min_x,
                       p.y + m->y + sv->outline.points[i].y - sv->outline.min_y});
    return out;
}

bool overlaps(const std::vector<point_t> &a, const std::vector<point_t> &b)
{
    return reference_common_area(a, b) > 0;
}

// The free test of a piece after one placed piece was filed, against the overlap of the two
// outlines at random positions well away from any contact: for convex pieces both ways; for
// concave ones only "overlap means not free", since a closed pocket of the placed piece that the
// pair shape keeps no hole for is refused although nothing overlaps there.
TEST_F(PositionEvaluatorImport, FreeTestAgreesWithTheOutlinesAwayFromContact)
{
    ASSERT_EQ(set_main_fabric(40000), QRV_OK);
    ASSERT_EQ(set_overlap(0), QRV_OK);
    ASSERT_EQ(set_buffer(50, 0), QRV_OK);
    int32_t groups[3];
    ASSERT_EQ(add_rotation_step_group(0, 90.0, 360.0, &groups[0]), QRV_OK);
    ASSERT_EQ(add_first_flip_group(0, 1, &groups[1]), QRV_OK);
    ASSERT_EQ(add_second_flip_group(0, 1, &groups[2]), QRV_OK);
    std::mt19937 rng(31);
    for (int s = 0; s < 5; s++) {
        std::vector<int32_t> xy;
        const bool star = s >= 3;
        std::uniform_int_distribution<int32_t> radius(star ? 1200 : 2500, 4000);
        const int n = star ? 10 : 4 + s;
        for (int i = 0; i < n; i++) {
            const double turn = -2.0 * M_PI * i / n; // clockwise
            const int32_t r = star && i % 2 ? radius(rng) / 3 : (star ? radius(rng) : 3000);
            xy.push_back(5000 + (int32_t)lround(r * cos(turn)));
            xy.push_back(5000 + (int32_t)lround(r * sin(turn)));
        }
        const int32_t id = add_shape(xy);
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(set_instance_groups(groups, 3), QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                                            0, -1),
                  QRV_OK);
    }
    ASSERT_EQ(end_import(), QRV_OK);
    manager_t *manager = engine_context.manager;
    const variant_table_t *table = &engine_context.piece_classes->links.variants;
    ASSERT_GE(table->total_used, 5);

    evaluation_frame_t frame{};
    frame.cell_width = 20000;
    frame.marker_width = 40000;
    frame.band_height = 40000 / 3 + 1;
    frame.pair_cache = manager->pair_cache;
    position_evaluator_t evaluator;
    ASSERT_EQ(1, position_evaluator_init(&frame, &evaluator, manager, nullptr,
                                         manager->overlap->base_distance));
    ASSERT_EQ(1, evaluation_frame_add(&frame, &evaluator));
    std::uniform_int_distribution<int32_t> pick(0, table->total_used - 1);
    std::uniform_int_distribution<int32_t> pos(-9000, 9000);
    const int32_t m = 60; // clear of contact: the buffer and the tolerance with room
    int checked = 0;
    for (int pair = 0; pair < 40; pair++) {
        placement_variant_t *va = table->index[pick(rng)], *vb = table->index[pick(rng)];
        auto convex_variant = [](const placement_variant_t *v) {
            const int32_t shape = v->members.entries[0].variant;
            return engine_context.model->variants[shape].parts.count <= 1;
        };
        const bool convex = convex_variant(va) && convex_variant(vb);
        kind_state_t state{};
        eval_piece_t piece{};
        piece.state = &state;
        piece.variant = vb;
        piece.lowest_x = piece.lowest_y = -1000000;
        piece.highest_y = 1000000;
        evaluator.piece = &piece;
        frame.grid.count = 0;
        ASSERT_EQ(1, evaluation_frame_place(&frame, va, 20000, 20000, nullptr, 0, -1));
        evaluator.placed_variant = va;
        evaluator.placed_x = evaluator.placed_y = 20000;
        evaluator_task_bind(&evaluator);
        const std::vector<point_t> oa = member_outline(va, {20000, 20000});
        for (int probe = 0; probe < 60; probe++) {
            const point_t q = {20000 + pos(rng), 20000 + pos(rng)};
            const bool hit = overlaps(oa, member_outline(vb, q));
            bool clear = true;
            for (int dx = -1; dx <= 1 && clear; dx++)
                for (int dy = -1; dy <= 1 && clear; dy++)
                    if (overlaps(oa, member_outline(vb, {q.x + dx * m, q.y + dy * m})) != hit)
                        clear = false;
            if (!clear)
                continue;
            checked++;
            const int free = evaluator_position_free(&evaluator, q.x, q.y, nullptr);
            if (hit) {
                EXPECT_EQ(0, free) << pair << " at " << q.x << "," << q.y;
            } else if (convex) {
                EXPECT_EQ(1, free) << pair << " at " << q.x << "," << q.y;
            }
        }
        eval_piece_free(&piece);
    }
    EXPECT_GT(checked, 1000);
    position_evaluator_free(&evaluator);
    evaluation_frame_free(&frame);
}

// Placing imported pieces at random kept candidates: after every update every kept candidate
// of every piece lies in its ranges and overlaps no placed outline.
TEST_F(PositionEvaluatorImport, KeptCandidatesOfImportedPiecesOverlapNothing)
{
    ASSERT_EQ(set_main_fabric(30000), QRV_OK);
    ASSERT_EQ(set_overlap(0), QRV_OK);
    ASSERT_EQ(set_buffer(50, 0), QRV_OK);
    int32_t groups[2];
    ASSERT_EQ(add_rotation_step_group(0, 90.0, 360.0, &groups[0]), QRV_OK);
    ASSERT_EQ(add_first_flip_group(0, 1, &groups[1]), QRV_OK);
    std::mt19937 rng(47);
    for (int s = 0; s < 4; s++) {
        std::vector<int32_t> xy;
        const int n = s < 2 ? 4 + s : 8;
        std::uniform_int_distribution<int32_t> radius(1500, 3500);
        for (int i = 0; i < n; i++) {
            const double turn = -2.0 * M_PI * i / n;
            const int32_t r = s >= 2 && i % 2 ? radius(rng) / 2 : radius(rng);
            xy.push_back(4000 + (int32_t)lround(r * cos(turn)));
            xy.push_back(4000 + (int32_t)lround(r * sin(turn)));
        }
        const int32_t id = add_shape(xy);
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(set_instance_groups(groups, 2), QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                                            0, -1),
                  QRV_OK);
    }
    ASSERT_EQ(end_import(), QRV_OK);
    manager_t *manager = engine_context.manager;
    const variant_table_t *table = &engine_context.piece_classes->links.variants;
    const int32_t d = manager->overlap->base_distance;

    evaluation_frame_t frame{};
    frame.cell_width = 10000;
    frame.marker_width = 30000;
    frame.d = d;
    frame.band_height = (30000 + d) / 3 + 1;
    frame.pair_cache = manager->pair_cache;
    frame.model = engine_context.model;
    position_evaluator_t evaluator;
    ASSERT_EQ(1, position_evaluator_init(&frame, &evaluator, manager, nullptr, d));
    ASSERT_EQ(1, evaluation_frame_add(&frame, &evaluator));
    const int32_t count = table->total_used;
    std::vector<kind_state_t> states((size_t)count);
    std::vector<eval_piece_t> pieces((size_t)count);
    std::vector<eval_piece_t *> list;
    std::vector<std::vector<const edge_ring_t *>> ring_lists((size_t)count);
    for (int32_t i = 0; i < count; i++) {
        placement_variant_t *v = table->index[i];
        eval_piece_t &p = pieces[(size_t)i];
        p.state = &states[(size_t)i];
        p.variant = v;
        p.lowest_y = v->limits[0] - d;
        p.lowest_x = v->limits[1] - d;
        p.highest_y = v->limits[2] + d;
        p.class_index = -1;
        int32_t n = 0;
        const scoring_shape_t *shapes = evaluation_frame_variant_shapes(&frame, v, &n);
        std::vector<const edge_ring_t *> &rings = ring_lists[(size_t)i];
        for (int32_t k = 0; shapes != nullptr && k < n; k++)
            rings.push_back(&shapes[k].ring);
        p.shape_rings = rings.data();
        p.shape_count = (int32_t)rings.size();
        evaluator.piece = &p;
        ASSERT_EQ(1, evaluator_begin_piece(&evaluator));
        list.push_back(&p);
    }
    frame.pieces = list.data();
    frame.piece_count = count;
    frame.routine = evaluator_task_place;
    struct Placed {
        placement_variant_t *v;
        point_t at;
    };
    std::vector<Placed> placed;
    for (int step = 0; step < 10; step++) {
        std::vector<std::pair<int32_t, int32_t>> choices;
        for (int32_t i = 0; i < count; i++)
            for (int32_t j = 0; j < states[(size_t)i].candidate_count; j++)
                choices.push_back({i, j});
        if (choices.empty())
            break;
        const auto [i, j] =
            choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(rng)];
        placement_variant_t *v = table->index[i];
        const candidate_t c = states[(size_t)i].candidates[j];
        int32_t n = 0;
        const scoring_shape_t *shapes = evaluation_frame_variant_shapes(&frame, v, &n);
        ASSERT_EQ(1, evaluation_frame_place(&frame, v, c.x, c.y, shapes, n, -1));
        for (eval_piece_t &p : pieces)
            p.pending = 1;
        evaluation_frame_run(&frame, nullptr);
        placed.push_back({v, {c.x, c.y}});
        for (int32_t k = 0; k < count; k++) {
            const eval_piece_t &p = pieces[(size_t)k];
            for (int32_t m = 0; m < states[(size_t)k].candidate_count; m++) {
                const candidate_t &q = states[(size_t)k].candidates[m];
                EXPECT_GE(q.x, p.lowest_x);
                EXPECT_GE(q.y, p.lowest_y);
                EXPECT_LE(q.y, p.highest_y);
                const std::vector<point_t> moving = member_outline(p.variant, {q.x, q.y});
                for (const Placed &f : placed)
                    // A contact point rounded to the micrometre may sit a unit inside: a sliver.
                    EXPECT_LT(reference_common_area(member_outline(f.v, f.at), moving), 5000)
                        << step << " piece " << k << " at " << q.x << "," << q.y;
            }
        }
    }
    EXPECT_GE(placed.size(), 4u);
    for (eval_piece_t &p : pieces)
        eval_piece_free(&p);
    for (kind_state_t &st : states) {
        free(st.candidates);
        free(st.swap);
    }
    position_evaluator_free(&evaluator);
    evaluation_frame_free(&frame);
}

// An evaluator's pair relations give up their pair shape once the run in progress is asked to
// stop (a shape of outlines spanning the coordinate range took seconds, which the stop waited
// for): no relation and no shape is kept, and the same pair is made whole afterwards. A stop
// left raised by an ended run gives nothing up: the operations after a stopped run make their
// relations as usual. The run is only its two flags here, set and cleared by hand.
TEST_F(PositionEvaluatorImport, PairShapesGiveUpForTheStopOfTheRunInProgressOnly)
{
    ASSERT_EQ(set_main_fabric(40000), QRV_OK);
    ASSERT_EQ(set_overlap(0), QRV_OK);
    std::vector<int32_t> xy;
    for (int i = 0; i < 10; i++) { // a star: several convex parts, so the part sums are walked
        const double turn = -2.0 * M_PI * i / 10;
        const int32_t r = i % 2 ? 1200 : 3600;
        xy.push_back(5000 + (int32_t)lround(r * cos(turn)));
        xy.push_back(5000 + (int32_t)lround(r * sin(turn)));
    }
    add_stencil(add_shape(xy));
    ASSERT_EQ(end_import(), QRV_OK);
    manager_t *manager = engine_context.manager;
    const variant_table_t *table = &engine_context.piece_classes->links.variants;
    ASSERT_GE(table->total_used, 1);
    ASSERT_NE(nullptr, manager->pool.master);
    placement_variant_t *v = table->index[0];
    const int32_t shape = v->members.entries[0].variant;
    ASSERT_GT(engine_context.model->variants[shape].parts.count, 1);

    evaluation_frame_t frame{};
    frame.pair_cache = manager->pair_cache;
    position_evaluator_t evaluator;
    ASSERT_EQ(1, position_evaluator_init(&frame, &evaluator, manager, nullptr,
                                         manager->overlap->base_distance));
    manager->pool.master->quit = 1;
    manager->run_active = 1;
    EXPECT_EQ(nullptr, pair_cache_get(&evaluator.pairs, manager->pair_cache, v, v));
    EXPECT_EQ(nullptr, piece_pair_find(manager->piece_pair_cache, shape, shape));
    // A placed piece whose relation was given up: the kind keeps no candidate untested
    // against it (none could be laid across it later in the stopping run).
    kind_state_t state{};
    state.candidates = (candidate_t *)calloc(4, sizeof(candidate_t));
    state.candidate_capacity = 4;
    state.candidate_count = 4;
    eval_piece_t piece{};
    piece.state = &state;
    piece.variant = v;
    evaluator.piece = &piece;
    evaluator.placed_variant = v;
    evaluator.placed_x = evaluator.placed_y = 20000;
    evaluator_task_place(&evaluator);
    EXPECT_EQ(0, state.candidate_count);
    evaluator.piece = nullptr;
    free(state.candidates);
    eval_piece_free(&piece);
    manager->run_active = 0;
    const pair_relation_t *made = pair_cache_get(&evaluator.pairs, manager->pair_cache, v, v);
    EXPECT_NE(nullptr, made);
    EXPECT_NE(nullptr, piece_pair_find(manager->piece_pair_cache, shape, shape));
    manager->pool.master->quit = 0;
    position_evaluator_free(&evaluator);
    evaluation_frame_free(&frame);
}

// A run past its work end (the end a timed run's search sets past its limit and grace) reads as
// stopping, as a stopped run does, and stays so: an end moved later once it has passed would
// let work given up half-way (an update that made part of its candidates) be taken up again.
// An operation after the run reads no stop from an end left set.
TEST_F(PositionEvaluatorImport, ARunsWorkEndStopsItWhileItGoesOnAndIsNeverTakenBack)
{
    manager_t *manager = engine_context.manager;
    manager->run_active = 1;
    EXPECT_EQ(manager_run_stopping(manager), 0) << "no end set";
    manager_extend_work_end(manager, run_clock_peek() + 3600000);
    EXPECT_EQ(manager_run_stopping(manager), 0) << "an end an hour away";
    manager->work_end = run_clock_peek();
    EXPECT_EQ(manager_past_work_end(manager), 1);
    EXPECT_EQ(manager_run_stopping(manager), 1);
    manager_extend_work_end(manager, run_clock_peek() + 3600000);
    EXPECT_EQ(manager_run_stopping(manager), 1) << "an end that passed was moved later";
    manager->run_active = 0;
    EXPECT_EQ(manager_past_work_end(manager), 0);
    EXPECT_EQ(manager_run_stopping(manager), 0);
    manager->work_end = 0;
}

} // namespace
