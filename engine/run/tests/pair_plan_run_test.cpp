// The first layout of a run plans the pair-cache memory: with no memory to spare only each
// piece's own orientation is left to place, the draft still places every piece, and later runs
// of the same import keep what the plan dropped.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine_context.h"
#include "engine_import_fixture.h"
#include "layout_pass.h"
#include "manager.h"
#include "manager_solutions.h"
#include "marker_job_import.h"
#include "pair_plan.h"
#include "piece_classes.h"
#include "placement_context.h"
#include "placement_states.h"
#include "placement_step.h"
#include "placement_variant.h"
#include "run_reporting.h"
#include "run_start_support.h"
#include "stencil_builder.h"
#include "stencil_set.h"

namespace
{

class PairPlanRunTest : public EngineImportTest
{
  protected:
    void TearDown() override
    {
        pair_plan_set_free_memory(-1);
        EngineImportTest::TearDown();
    }

    /* One placement step on the main context from the run's first layout. */
    static int place(manager_t *manager)
    {
        return step_from_start(manager);
    }

    /* Tenths of a key's turn, a negative turn counted from a full one. */
    static int32_t turn(orientation_key_t key)
    {
        const int32_t tenths = (int32_t)(key >> 3);
        return (key & 4) != 0 ? 3600 - tenths : tenths;
    }
};

/* Every piece placed once, none in a variant the plan dropped. */
void expect_every_piece_in_a_kept_variant(const placement_list_t &list, int32_t pieces,
                                          const pair_plan_keep_t &keep)
{
    ASSERT_EQ(list.count, pieces);
    std::set<const void *> stencils;
    for (int32_t i = 0; i < list.count; i++) {
        const placement_t &p = list.items[i];
        stencils.insert(p.stencil);
        const orientation_entry_t *entry = placement_variant_get(p.slot_id, p.stencil);
        ASSERT_NE(entry, nullptr);
        if (entry->variant >= 0 && entry->variant < keep.count) {
            EXPECT_EQ(keep.kept[entry->variant], 1) << "piece " << i << " in a dropped variant";
        }
    }
    EXPECT_EQ((int32_t)stencils.size(), pieces);
}

/* The concave job: every piece turns by quarters, and most of the turned variants differ. */
TEST_F(PairPlanRunTest, NoMemoryLeavesEachPieceItsOwnOrientationAndTheDraftPlacesEveryPiece)
{
    const draft_run::Job job =
        draft_run::read_job(std::string(QRV_SOURCE_DIR) + "/testdata/concave_25.xml");
    ASSERT_FALSE(job.pieces.empty());
    ASSERT_NO_FATAL_FAILURE(import_marker_job(job));
    manager_t *manager = engine_context.manager;
    pair_plan_set_free_memory(0);
    ASSERT_EQ(manager_prepare_run(manager), 1);
    const layout_pass_t *pass = manager_layout_pass(manager);
    ASSERT_NE(pass, nullptr);
    const pair_plan_keep_t &keep = pass->plan_keep;
    ASSERT_EQ(keep.planned, 1) << "every piece of the job may turn";

    /* A variant stays when a piece record of it carries its piece's own orientation; every other
     * one is optional, and a budget of 0 drops them all. */
    const piece_classes_t *classes = engine_context.piece_classes;
    std::vector<int> own(keep.count, -1);
    for (int32_t r = 0; r < classes->pieces.count; r++) {
        const piece_record_t &record = classes->pieces.items[r];
        const int32_t v = record.entry->variant;
        ASSERT_TRUE(v >= 0 && v < keep.count) << "record " << r;
        const int base = turn(record.entry->key) == turn(record.shape->entries[0].key);
        own[v] = own[v] == 1 ? 1 : base;
    }
    int dropped = 0;
    for (int32_t v = 0; v < keep.count; v++) {
        if (own[v] < 0)
            continue;
        EXPECT_EQ(keep.kept[v], own[v]) << "variant " << v;
        dropped += keep.kept[v] == 0;
    }
    EXPECT_GT(dropped, 0);

    /* The first layout closed every slot of a dropped variant. */
    stencil_set_t *set = manager->stencil_set;
    const context_states_t &states = manager->main_context->states;
    int closed = 0;
    pair_plan_slot_iterator_t it;
    pair_plan_slots_begin(&it, set, nullptr, nullptr);
    while (pair_plan_slots_next(&it)) {
        const int32_t v = it.entry->variant;
        if (v < 0 || v >= keep.count || keep.kept[v])
            continue;
        const stencil_state_t &st = states.stencils[it.record - set->stencils];
        ASSERT_LT(it.slot, st.slot_capacity);
        EXPECT_NE(st.slot_flags[it.slot], 0) << "an open slot of dropped variant " << v;
        closed++;
    }
    EXPECT_GT(closed, 0);
    ASSERT_EQ(place(manager), 1);
    expect_every_piece_in_a_kept_variant(manager->main_context->list, (int32_t)job.pieces.size(),
                                         keep);

    /* A second run of the import plans nothing new: the memory it now sees would keep every
     * variant, yet the drops stand and the draft repeats. */
    const std::vector<uint8_t> kept(keep.kept, keep.kept + keep.count);
    std::vector<placement_t> first(manager->main_context->list.items,
                                   manager->main_context->list.items +
                                       manager->main_context->list.count);
    pair_plan_set_free_memory(INT64_MAX);
    ASSERT_EQ(manager_prepare_run(manager), 1);
    ASSERT_EQ(place(manager), 1);
    EXPECT_EQ(std::vector<uint8_t>(keep.kept, keep.kept + keep.count), kept);
    const placement_list_t &again = manager->main_context->list;
    expect_every_piece_in_a_kept_variant(again, (int32_t)job.pieces.size(), keep);
    ASSERT_EQ(again.count, (int32_t)first.size());
    for (int32_t i = 0; i < again.count; i++) {
        EXPECT_EQ(again.items[i].slot_id, first[(size_t)i].slot_id) << "piece " << i;
        EXPECT_EQ(again.items[i].x, first[(size_t)i].x) << "piece " << i;
        EXPECT_EQ(again.items[i].y, first[(size_t)i].y) << "piece " << i;
    }
}

} // namespace
