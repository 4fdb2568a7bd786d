// The search's class statistics rebuilt from the main context's stencil states after an import.
#include <gtest/gtest.h>

#include <vector>

#include "class_stats.h"
#include "engine_context.h"
#include "engine_import_fixture.h"
#include "manager.h"
#include "piece_classes.h"
#include "placement_context.h"
#include "placement_states.h"
#include "stencil_builder.h"

namespace
{

// Adds nothing to the import fixture; it gives the test a suite name of its own.
class ClassStatsBuildTest : public EngineImportTest
{
};

TEST_F(ClassStatsBuildTest, PlaceableVariantsOfEveryStencilCountInTheirClasses)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    // Corners are stored as x, y pairs, so the L of 12 numbers goes in as 12 / 2 = 6 points and
    // the rectangle as 4.
    const std::vector<std::vector<int32_t>> outlines = {
        {0, 0, 9000, 0, 9000, 2000, 2000, 2000, 2000, 5000, 0, 5000},
        {0, 0, 4000, 0, 4000, 3000, 0, 3000}};
    int32_t turns = -1;
    ASSERT_EQ(add_rotation_group(0, 2, &turns), QRV_OK);
    const int32_t no_flags[3] = {0, 0, 0};
    for (const std::vector<int32_t> &o : outlines) {
        int32_t shape = -1;
        ASSERT_EQ(add_geometric_shape_int_points(o.data(), (int32_t)o.size() / 2, 0, &shape),
                  QRV_OK);
        // Each begin call announces how many entries follow: one instance, one instance shape, one
        // construction. The shape must be added first because the construction names its id.
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(set_instance_groups(&turns, 1), QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                            0, 0, -1),
                  QRV_OK);
    }
    ASSERT_EQ(end_import(), QRV_OK);
    manager_t *manager = engine_context.manager;
    ASSERT_NE(manager->main_context, nullptr);
    context_states_t &states = manager->main_context->states;
    ASSERT_EQ(states.stencil_count, 2);
    /* every open slot of a regular orientation entry of the two single-instance stencils (the
     * slot after them waits for a dynamic entry and has no variant yet) */
    auto open_slots = [&] {
        int32_t n = 0;
        for (int32_t i = 0; i < states.stencil_count; i++) {
            const stencil_state_t &st = states.stencils[i];
            const instance_shape_t &shape = st.stencil->instances[0].shapes[0];
            // A slot counts as open when there is no flag array, when it lies past the array's
            // end, or when its flag is 0. The conditions must stay in this order, so that
            // slot_flags[k] is read only inside the array.
            for (int32_t k = shape.first_slot; k < shape.first_slot + shape.entry_count; k++)
                n += st.slot_flags == nullptr || k >= st.slot_capacity || st.slot_flags[k] == 0;
        }
        return n;
    };
    class_stats_t stats;
    class_stats_init(&stats, manager, manager->piece_classes, 0);
    void *saved = manager->class_stats;
    // class_stats_build takes just the manager, so the local record has to hang there for the
    // build to fill it.
    manager->class_stats = &stats;
    auto counted = [&] {
        class_stats_build(manager);
        int32_t n = 0;
        double shares = 0;
        for (int32_t c = 0; c < stats.n; c++) {
            n += stats.records[c].count;
            shares += stats.records[c].share;
            EXPECT_GE(stats.records[c].mean, 0.0);
        }
        // The shares of the classes add up to 1; with no class at all the sum is 0.
        EXPECT_NEAR(shares, stats.n > 0 ? 1.0 : 0.0, 1e-9);
        return n;
    };
    const int32_t before = open_slots();
    // More than two open slots for two stencils means at least one stencil offers several
    // orientations.
    ASSERT_GT(before, 2);
    EXPECT_EQ(stats.n, 0);
    EXPECT_EQ(counted(), before);
    EXPECT_EQ(stats.n, manager->piece_classes->links.class_count);
    /* a struck-out slot no longer counts */
    stencil_state_t &first = states.stencils[0];
    ASSERT_NE(first.slot_flags, nullptr);
    // The old flag is kept because slot 0 may already be closed; the expected drop is 1 for an
    // open slot and 0 for a closed one.
    const uint8_t flag = first.slot_flags[0];
    first.slot_flags[0] = 1;
    // This is the second build into the same record, so the counts must be replaced and not added
    // to the first ones.
    EXPECT_EQ(counted(), open_slots());
    EXPECT_EQ(open_slots(), before - (flag == 0 ? 1 : 0));
    first.slot_flags[0] = flag;
    // The manager gets its earlier pointer back before the local record is freed.
    manager->class_stats = saved;
    class_stats_free(&stats);
}

} // namespace
