// A placement step on the main context of an imported job, after the run's first layout: every
// piece placed where the independent layout check finds no overlap.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine_context.h"
#include "engine_import_fixture.h"
#include "layout_check.h"
#include "manager.h"
#include "model.h"
#include "placement_variant.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"
#include "placement_context.h"
#include "placement_states.h"
#include "placement_step.h"
#include "run_reporting.h"

namespace
{

// One job of the parameterized test. The outlines are L shapes or rectangles, code goes to the
// rotation group and flips to both flip groups. shapes must divide the 24 outlines evenly, or the
// rest would never be imported and the placement count would not match.
struct StepJob {
    const char *name;
    bool ells;
    int32_t code;
    int flips;
    int32_t shapes; /* instance shapes per stencil */
};

class PlacementStepRunTest : public EngineImportTest, public ::testing::WithParamInterface<StepJob>
{
  protected:
    /* One stencil per outline, all with the given rotation code and flips allowed or not. */
    static void import_pieces(const std::vector<std::vector<int32_t>> &outlines, int32_t code,
                              int flips, int32_t shapes)
    {
        ASSERT_EQ(set_main_fabric(kWidth), QRV_OK);
        const int32_t no_flags[3] = {0, 0, 0};
        int32_t turns = -1, first = -1, second = -1;
        ASSERT_EQ(add_rotation_group(0, code, &turns), QRV_OK);
        ASSERT_EQ(add_first_flip_group(0, flips, &first), QRV_OK);
        ASSERT_EQ(add_second_flip_group(0, flips, &second), QRV_OK);
        const int32_t groups[3] = {turns, first, second};
        // With two shapes per stencil, 24 outlines make 12 stencils.
        const int32_t stencils = (int32_t)outlines.size() / shapes;
        for (int32_t i = 0; i < stencils; i++) {
            ASSERT_EQ(begin_stencil_import(1), QRV_OK);
            ASSERT_EQ(begin_instance_import(shapes, 0.0f, 0.0f), QRV_OK);
            ASSERT_EQ(set_instance_groups(groups, 3), QRV_OK);
            for (int32_t k = 0; k < shapes; k++) {
                // Outlines are handed out in consecutive runs: with two per stencil, stencil 3
                // takes outlines 6 and 7.
                const std::vector<int32_t> &xy = outlines[(size_t)(i * shapes + k)];
                int32_t shape = -1;
                ASSERT_EQ(add_geometric_shape_int_points(xy.data(), (int32_t)xy.size() / 2, 0,
                                                         &shape),
                          QRV_OK);
                ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
                ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                    1, 1, 0, 0, -1),
                          QRV_OK);
            }
        }
        ASSERT_EQ(end_import(), QRV_OK);
        // Done once per stencil, not per outline, and after the import is closed: 12 rows for the
        // job of pairs.
        for (int32_t row = 0; row < stencils; row++)
            ASSERT_EQ(set_result_stencil_free(row), QRV_OK);
    }
    // Used for the fabric, for the strip of the layout check and for the expected efficiency, so
    // the three cannot drift apart.
    static constexpr int32_t kWidth = 1000000;
};

// The seed is a local copy that each draw advances, so the same arguments give the same outlines
// in every run. Each draw has a statement of its own, which fixes the order in which the sizes use
// up the sequence.
std::vector<std::vector<int32_t>> seeded_outlines(uint32_t seed, int32_t count, bool ells)
{
    std::vector<std::vector<int32_t>> out;
    for (int32_t i = 0; i < count; i++) {
        const int32_t w = 50000 + placement_draw(&seed) % 250000;
        const int32_t h = 50000 + placement_draw(&seed) % 200000;
        if (!ells) {
            out.push_back({0, 0, w, 0, w, h, 0, h});
            continue;
        }
        // The notch corner lies between one and two thirds of the box, so both arms keep some
        // width: for w = 90000 and a non-negative draw, a is 30000 to 59999.
        const int32_t a = w / 3 + placement_draw(&seed) % (w / 3);
        const int32_t b = h / 3 + placement_draw(&seed) % (h / 3);
        out.push_back({0, 0, w, 0, w, b, a, b, a, h, 0, h});
    }
    return out;
}

/* A step on the main context after the run's first layout. The kinds' first positions are made
 * here as the run's start is to make them. */
TEST_P(PlacementStepRunTest, EveryPiecePlacedClearOfTheOthers)
{
    const StepJob &c = GetParam();
    const std::vector<std::vector<int32_t>> outlines = seeded_outlines(7, 24, c.ells);
    ASSERT_NO_FATAL_FAILURE(import_pieces(outlines, c.code, c.flips, c.shapes));
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(manager_prepare_run(manager), 1);
    placement_context_t *context = manager->main_context;
    context_states_t &states = context->states;
    // The function is set before the loop because preparing a kind's candidates relies on it.
    states.prepare_candidates = position_prepare_candidates;
    for (int32_t i = 0; i < states.kinds.active_count; i++) {
        // The call takes no kind as an argument; it works on the current one, so each active kind
        // is made current in turn. The pointer is cleared afterwards so that the context does not
        // start with the last kind still selected.
        states.current = states.kinds.active[i];
        kind_state_prepare_candidates(&states);
    }
    states.current = nullptr;
    placement_context_start(context);
    EXPECT_EQ(place_candidates(context), 1);
    // Placements are counted per outline, not per stencil: the job of pairs must also give 24.
    ASSERT_EQ(context->list.count, (int32_t)outlines.size());
    /* every instance shape once */
    std::set<std::pair<const void *, uint32_t>> shapes;
    // The upper half of the slot id together with the stencil tells instance shapes apart. A shape
    // placed twice would fall together in the set and leave it smaller than the number of
    // outlines.
    for (int32_t i = 0; i < context->list.count; i++)
        shapes.insert({context->list.items[i].stencil, context->list.items[i].slot_id >> 16});
    EXPECT_EQ(shapes.size(), outlines.size());
    /* the engine's own outlines where it placed them, checked apart from it */
    const model_t *model = engine_context.model;
    std::vector<layout_check::Piece> pieces;
    double area = 0;
    for (int32_t i = 0; i < context->list.count; i++) {
        const placement_t &p = context->list.items[i];
        // From a placement to its outline: the slot id and stencil give the orientation entry, its
        // variant number gives the table entry, and the first member there names the shape variant
        // in the model. The number is checked before it is used as an index.
        const orientation_entry_t *entry = placement_variant_get(p.slot_id, p.stencil);
        const variant_table_t *table = engine_context.stencil_set->variants;
        ASSERT_TRUE(entry->variant >= 0 && entry->variant < table->total_used);
        const instance_list_entry_t &member = table->index[entry->variant]->members.entries[0];
        const shape_variant_t &sv = model->variants[member.variant];
        layout_check::Piece piece;
        piece.placed = true;
        for (int32_t k = 0; k < sv.outline.count; k++)
            piece.outline.boundary.push_back(
                {(double)p.x + member.x - sv.outline.min_x + sv.outline.points[k].x,
                 (double)p.y + member.y - sv.outline.min_y + sv.outline.points[k].y});
        area += layout_check::outline_area(piece.outline);
        pieces.push_back(piece);
    }
    const layout_check::Report report =
        layout_check::check_layout(pieces, {(double)context->list.length, kWidth, 40.0});
    EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
    // The efficiency is a percentage, hence the width divided by 100. An area of 1.5e12 on a
    // length of 2000000 gives 1.5e12 / (2000000 * 10000) = 75.
    EXPECT_NEAR(context->list.efficiency,
                area / ((double)context->list.length * (kWidth / 100.0)), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Jobs, PlacementStepRunTest,
                         ::testing::Values(StepJob{"rectangles", false, 1, 0, 1},
                                           StepJob{"ells", true, 2, 1, 1},
                                           StepJob{"rectangle_pairs", false, 1, 0, 2}),
                         [](const ::testing::TestParamInfo<StepJob> &info) {
                             // The name becomes part of the test's name, so it must be unique
                             // among the jobs and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

} // namespace
