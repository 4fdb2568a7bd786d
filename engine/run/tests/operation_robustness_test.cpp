// Bad input at the operation table: every operation answers a code, whatever the engine's state
// and whatever the caller passes (null pointers, counts and values far out of range, non-finite
// doubles), and repeated import cycles leave nothing behind. The sanitizers of the test build
// turn any read out of bounds, signed overflow or leak into a failure.
#include <float.h>
#include <limits.h>
#include <math.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_import_fixture.h"

#include "debug_test_support.h"
#include "call_log.h"
#include "engine_context.h"
#include "formula.h"
#include "operations.h"

namespace
{

// NaN compares false with both ends of a range, so a check written as "below the minimum or above
// the maximum" lets it through. The tests therefore pass it beside the infinities.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf_value = std::numeric_limits<double>::infinity();
// Receives the group id in the two rotation step cases. Their lambdas capture nothing, so the
// variable has to have static storage; its value is not read.
int32_t out_id;

// One square piece: returns the shape id.
int32_t import_square_piece(int32_t side = 10000)
{
    // Four corners as x, y pairs, without repeating the first one: side 10000 gives (0, 0),
    // (10000, 0), (10000, 10000), (0, 10000). The count passed below is 4 points, not 8 numbers.
    const int32_t square[] = {0, 0, side, 0, side, side, 0, side};
    int32_t id = -1;
    // EXPECT and not ASSERT, because the fatal macros return without a value and so cannot be used
    // in a function that returns the id. A refused call is reported and the helper goes on.
    EXPECT_EQ(add_geometric_shape_int_points(square, 4, 0, &id), QRV_OK);
    // The levels must be opened from the outside in: stencil, instance, instance shape,
    // construction. The first three calls declare one child each, so the single construction
    // completes the piece and the next one can follow at once.
    EXPECT_EQ(begin_stencil_import(1), QRV_OK);
    EXPECT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
    EXPECT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0.0, 0, 0), QRV_OK);
    EXPECT_EQ(add_instance_shape_geometric_construction(id, 0, 0, 0.0, 0, 0, 0, 0, 0, 1.0, 1.0,
                                                        0.0, 0.0, -1),
              QRV_OK);
    return id;
}

// Two pieces and one cluster of both, free to turn: an import the grouping accepts.
void import_clustered_pair()
{
    // Needs an open import. The ASSERTs leave this helper alone, not the test that called it, so
    // after a failure here the test still runs on with a partly filled import.
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    import_square_piece();
    import_square_piece(20000);
    // The call takes no instance index; it comes after the second piece, while that piece's
    // instance is the one being imported.
    int32_t groups[] = {4};
    ASSERT_EQ(set_instance_groups(groups, 1), QRV_OK);
    // The declared size is exact: after the two members below, a third add_cluster_member is
    // refused with QRV_WRONG_STATE until another cluster is begun. The second member is placed at
    // 10000, the side of the first square.
    ASSERT_EQ(begin_cluster_import(2), QRV_OK);
    ASSERT_EQ(add_cluster_member(0, 0, 0, 0, 0, 0.0, 0.0, 0, 0), QRV_OK);
    ASSERT_EQ(add_cluster_member(1, 0, 0, 10000, 0, 0.0, 0.0, 0, 0), QRV_OK);
}

// Every operation that needs an initialised engine, called with harmless arguments, with the
// code it must give when there is no engine context.
struct StatefulCall {
    // Shown when an expectation fails, and also compared as text with the list of stateless names
    // in AfterAFailedEndImportOnlyBeginImportWorks. Renaming an entry means renaming it there too.
    const char *name;
    std::function<int32_t()> call;
};

// Both users of the list expect QRV_WRONG_STATE from the entries they call, so no call changes the
// state for the next one and the order of the entries does not matter. A new operation that needs
// the engine belongs in this list.
std::vector<StatefulCall> stateful_calls()
{
    // The lambdas are called after this function has returned. Static variables need no capture
    // and stay valid, where references to ordinary locals would dangle.
    static int32_t out;
    static double out_double;
    static const int32_t *order;
    static const int32_t xy[] = {0, 0, 10, 0, 10, 10};
    static const float xyf[] = {0, 0, 10, 0, 10, 10};
    static const double xyd[] = {0, 0, 10, 0, 10, 10};
    static const int32_t ids[] = {1};
    return {
        {"begin_import", [] { return begin_import(); }},
        {"end_import", [] { return end_import(); }},
        {"reserve_geometric_shapes", [] { return reserve_geometric_shapes(4); }},
        {"add_int_points", [] { return add_geometric_shape_int_points(xy, 3, 0, &out); }},
        {"add_float_points", [] { return add_geometric_shape_float_points(xyf, 3, 0, &out); }},
        {"add_double_points", [] { return add_geometric_shape_double_points(xyd, 3, 0, &out); }},
        {"reserve_stencils", [] { return reserve_stencils(4); }},
        {"begin_stencil_import", [] { return begin_stencil_import(1); }},
        {"begin_instance_import", [] { return begin_instance_import(1, 0.0f, 0.0f); }},
        {"set_instance_groups", [] { return set_instance_groups(ids, 1); }},
        {"begin_instance_shape_import",
         [] { return begin_instance_shape_import(1, no_flags, no_flags, 0.0, 0, 0); }},
        {"set_instance_shape_offset", [] { return set_instance_shape_offset(1, 1); }},
        {"set_instance_shape_extra_offsets",
         [] { return set_instance_shape_extra_offsets(1, 1, 2, 2); }},
        {"add_instance_shape_construction",
         [] {
             return add_instance_shape_geometric_construction(0, 0, 0, 0.0, 0, 0, 0, 0, 0, 1.0,
                                                              1.0, 0.0, 0.0, -1);
         }},
        {"set_main_fabric", [] { return set_main_fabric(1000); }},
        {"set_main_fabric_length", [] { return set_main_fabric_length(1000); }},
        {"set_main_fabric_limits", [] { return set_main_fabric_limits(1, 2); }},
        {"reserve_fabrics", [] { return reserve_fabrics(2); }},
        {"begin_fabric_import", [] { return begin_fabric_import(1, 1, &out); }},
        {"add_fabric_construction_simple",
         [] { return add_fabric_geometric_construction_simple(0, 0, 0, 0, 0); }},
        {"reserve_groups", [] { return reserve_groups(10); }},
        {"add_rotation_group", [] { return add_rotation_group(1, 2, &out); }},
        {"add_rotation_step_group", [] { return add_rotation_step_group(1, 15.0, 90.0, &out); }},
        {"add_first_flip_group", [] { return add_first_flip_group(1, 1, &out); }},
        {"add_matching_group", [] { return add_matching_group(1, 0, &out); }},
        {"add_section_group", [] { return add_section_group(1, ids, 1, &out); }},
        {"begin_cluster_import", [] { return begin_cluster_import(1); }},
        {"add_cluster_member", [] { return add_cluster_member(0, 0, 0, 0, 0, 0.0, 0.0, 0, 0); }},
        {"set_overlap", [] { return set_overlap(100); }},
        {"set_buffer", [] { return set_buffer(100, 0); }},
        {"set_buffer_2", [] { return set_buffer_2(100); }},
        {"set_import_options", [] { return set_import_options(0, 0, 0); }},
        {"set_tilt_attribute", [] { return set_tilt_attribute(1); }},
        {"set_free_rotation_angle", [] { return set_free_rotation_angle(1); }},
        {"set_angle_option", [] { return set_angle_option(0, 0.0, 0.0); }},
        {"check_import_state", [] { return check_import_state(); }},
        {"set_result_stencil_instance", [] { return set_result_stencil_instance(0, 0); }},
        {"set_result_stencil_section", [] { return set_result_stencil_section(0, 0); }},
        {"set_result_placement",
         [] { return set_result_placement(0, 0, 1, 0, 0, 0, 0.0, 0.0, 0, 0, 0, 0); }},
        {"set_result_placement_fixed", [] { return set_result_placement_fixed(0, 0, 1); }},
        {"set_result_stencil_free", [] { return set_result_stencil_free(0); }},
        {"set_result_placement_unplaced", [] { return set_result_placement_unplaced(0, 0); }},
        {"get_main_fabric_width", [] { return get_main_fabric_width(&out); }},
        {"get_result_stencil_count", [] { return get_result_stencil_count(&out); }},
        {"get_result_stencil", [] { return get_result_stencil(nullptr, 0, &out, &out); }},
        {"get_result_placement",
         [] {
             return get_result_placement(nullptr, 0, 0, &out, &out, &out, &out, &out_double,
                                         &out_double, &out, &out, &out, &out);
         }},
        {"get_result_summary",
         [] { return get_result_summary(nullptr, &out, &out, &out, &out_double); }},
        {"get_result_placement_order",
         [] { return get_result_placement_order(nullptr, &order, &out); }},
        {"clear_callbacks", [] { return clear_callbacks(); }},
        {"set_callbacks", [] { return set_callbacks(0, 0, 0, 0, 0, 0, 0, 0, 0); }},
        {"get_thread_limit", [] { return get_thread_limit(&out); }},
        {"get_max_thread_count", [] { return get_max_thread_count(&out); }},
        {"get_thread_count", [] { return get_thread_count(&out); }},
        {"set_thread_count", [] { return set_thread_count(1); }},
        {"set_geometry_check_level", [] { return set_geometry_check_level(1); }},
        {"set_dump_dat_file", [] { return set_dump_dat_file(0); }},
        {"set_results_option", [] { return set_results_option(1); }},
        {"start_draft_nesting", [] { return start_draft_nesting(0); }},
        {"stop_nesting", [] { return stop_nesting(); }},
        {"compact_layout_pass0", [] { return compact_layout_pass0(); }},
        {"get_piece_subset_status", [] { return get_piece_subset_status(&out); }},
    };
}

// Attaches the library without initialising the engine, so a test starts with no context and
// decides itself when to call init_engine.
class OperationsWithoutContext : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        engine_library_attach();
    }
    void TearDown() override
    {
        // Called whether or not the test has left an engine alive, for example after a failed
        // ASSERT or with an import still open. That works because deinit_engine answers QRV_OK
        // without an engine as well. It has to come before the library is detached.
        deinit_engine();
        engine_library_detach();
    }

    // Every stateful operation answers 1; the stateless ones still answer.
    static void expect_every_operation_refused(const char *when)
    {
        // One test calls this three times; the trace tells in a failure message which of the three
        // situations it was.
        SCOPED_TRACE(when);
        // A failed EXPECT does not stop the loop, so one run names all the operations that answer
        // something else.
        for (const StatefulCall &c : stateful_calls())
            EXPECT_EQ(c.call(), QRV_WRONG_STATE) << c.name;
        int32_t version = 0;
        EXPECT_EQ(get_interface_version(&version), QRV_OK);
        // With a null buffer the operation reports the length of the text without its closing
        // zero: "No error." gives 9. The same check shows that the refusals above have not left an
        // error text behind.
        int32_t size = -1;
        EXPECT_EQ(get_error_text(nullptr, &size), QRV_OK);
        EXPECT_EQ(size, (int32_t)strlen("No error."));
        // A second deinit_engine is no error. The tear-down relies on this.
        EXPECT_EQ(deinit_engine(), QRV_OK);
    }
};

TEST_F(OperationsWithoutContext, BeforeInitAndAfterDeinitEveryOperationAnswersWrongState)
{
    // The fixture has attached the library and nothing more, so this is the state before the first
    // init_engine.
    expect_every_operation_refused("before init_engine");

    // A full import that the engine then forgets: nothing of it may stay reachable.
    ASSERT_EQ(init_engine(), QRV_OK);
    ASSERT_EQ(begin_import(), QRV_OK);
    import_clustered_pair();
    // Closing the import first matters for the coverage: deinit_engine then has to release the
    // finished import with its cluster, while the next block gives it one that was never closed.
    ASSERT_EQ(end_import(), QRV_OK);
    ASSERT_EQ(deinit_engine(), QRV_OK);
    expect_every_operation_refused("after deinit_engine");

    // The same with an import left open.
    ASSERT_EQ(init_engine(), QRV_OK);
    ASSERT_EQ(begin_import(), QRV_OK);
    import_square_piece();
    ASSERT_EQ(deinit_engine(), QRV_OK);
    expect_every_operation_refused("after deinit_engine with an open import");
}

// Adds nothing to the base fixture but its own suite name. The tests rely on that fixture for an
// initialised engine and an open import: the first one fills the import without calling
// begin_import itself.
class OperationRobustness : public EngineImportTest
{
};

// init_engine reports no failed allocation, so a module of the context may be missing: every
// operation that needs it answers 1 instead of following the null pointer.
TEST_F(OperationsWithoutContext, AMissingModuleIsAWrongState)
{
    ASSERT_EQ(init_engine(), QRV_OK);
    // The modules are taken out one at a time, so that a refusal can be put down to the one that
    // is missing. The saved pointers must go back before the tear-down, or the context could no
    // longer reach the modules to release them.
    manager_t *manager = engine_context.manager;
    result_t *result = engine_context.result;
    import_state_t *import_state = engine_context.import_state;
    // A value no getter would give by chance. It must still be there after the three refused
    // getters, which shows that a refusal leaves the output untouched.
    int32_t out = -7;
    engine_context.manager = nullptr;
    // These checks are EXPECT on purpose of the order: an ASSERT would return on failure before
    // the pointer is put back, and deinit_engine would then run on a context with a hole in it.
    EXPECT_EQ(set_thread_count(1), QRV_WRONG_STATE);
    EXPECT_EQ(get_thread_limit(&out), QRV_WRONG_STATE);
    EXPECT_EQ(get_max_thread_count(&out), QRV_WRONG_STATE);
    EXPECT_EQ(get_thread_count(&out), QRV_WRONG_STATE);
    EXPECT_EQ(out, -7);
    engine_context.manager = manager;
    engine_context.result = nullptr;
    EXPECT_EQ(begin_import(), QRV_WRONG_STATE);
    EXPECT_EQ(set_results_option(1), QRV_WRONG_STATE);
    EXPECT_EQ(check_import_state(), QRV_WRONG_STATE);
    engine_context.result = result;
    engine_context.import_state = nullptr;
    EXPECT_EQ(begin_import(), QRV_WRONG_STATE);
    EXPECT_EQ(set_main_fabric(1000), QRV_WRONG_STATE);
    EXPECT_EQ(set_geometry_check_level(1), QRV_WRONG_STATE);
    EXPECT_EQ(set_dump_dat_file(1), QRV_WRONG_STATE);
    // The error text does not depend on the import state, so it must be readable even while that
    // module is missing.
    int32_t size = -1;
    EXPECT_EQ(get_error_text(nullptr, &size), QRV_OK);
    engine_context.import_state = import_state;
    // With the three pointers back in place the engine works again, so the refused calls have not
    // changed its state for good.
    ASSERT_EQ(begin_import(), QRV_OK);
}

// After end_import has refused the import, nothing but begin_import (and the stateless
// operations) may act on the half-made state.
TEST_F(OperationRobustness, AfterAFailedEndImportOnlyBeginImportWorks)
{
    import_clustered_pair();
    // The same pair without this call is accepted at the end of this test, so the refusal of
    // end_import comes from the latch alone.
    ASSERT_EQ(set_main_fabric(0), QRV_INVALID_ARGUMENT); // latched: end_import refuses
    ASSERT_EQ(end_import(), QRV_WRONG_STATE);
    // The operations that do not depend on an import, and begin_import, which would succeed and
    // end the state under test. An operation added to stateful_calls() that works without an
    // import has to be named here too, or the loop expects a refusal from it.
    const std::vector<std::string> stateless = {
        "begin_import",         "clear_callbacks",      "set_callbacks",
        "get_thread_limit",     "get_max_thread_count", "get_thread_count",
        "set_thread_count",     "set_geometry_check_level", "set_dump_dat_file",
        "set_results_option"};
    for (const StatefulCall &c : stateful_calls()) {
        bool free_of_import = false;
        // The comparison is between a std::string and a C string, so it is by content and not by
        // address.
        for (const std::string &name : stateless)
            free_of_import = free_of_import || name == c.name;
        if (!free_of_import) {
            EXPECT_EQ(c.call(), QRV_WRONG_STATE) << c.name;
        }
    }

    // The grouping refuses a member out of range after it has begun to rewrite the import.
    ASSERT_EQ(begin_import(), QRV_OK);
    // begin_import has cleared the latch of the first half, otherwise these calls and end_import
    // could not get through.
    import_clustered_pair();
    // The pair's cluster was declared for two members and has both. This refusal does not latch: a
    // new cluster can be begun right after it, and end_import below answers QRV_INVALID_ARGUMENT,
    // not the QRV_WRONG_STATE of a latched import.
    ASSERT_EQ(add_cluster_member(0, 0, 0, 0, 0, 0.0, 0.0, 0, 0), QRV_WRONG_STATE);
    ASSERT_EQ(begin_cluster_import(1), QRV_OK);
    // The import holds stencils 0 and 1, so 7 names nothing. The index is stored as given and
    // checked when end_import resolves the clusters, which is why this call still answers QRV_OK.
    ASSERT_EQ(add_cluster_member(7, 0, 0, 0, 0, 0.0, 0.0, 0, 0), QRV_OK);
    EXPECT_EQ(end_import(), QRV_INVALID_ARGUMENT);
    int32_t count = -1;
    // A refused import counts as neither open nor closed: its results cannot be read, and
    // end_import cannot be tried a second time.
    EXPECT_EQ(get_result_stencil_count(&count), QRV_WRONG_STATE);
    EXPECT_EQ(end_import(), QRV_WRONG_STATE);
    ASSERT_EQ(begin_import(), QRV_OK);
    // The same data as in the first half, now without a bad call, must be accepted. This shows
    // that neither refusal has left anything behind that spoils a later import.
    import_clustered_pair();
    EXPECT_EQ(end_import(), QRV_OK);
}

// Imports begun over open, closed and refused imports, each with clusters, free what the one
// before made (the leak checker sees the rest at exit), and the formula table never keeps a
// view of texts that begin_import has freed.
TEST_F(OperationRobustness, RepeatedImportCyclesReleaseTheirMemory)
{
    for (int cycle = 0; cycle < 3; cycle++) {
        SCOPED_TRACE(cycle);
        // In the first cycle this replaces the import the fixture opened, in the later ones the
        // empty import left open by the last begin_import of the cycle before.
        ASSERT_EQ(begin_import(), QRV_OK);
        import_clustered_pair();
        ASSERT_EQ(begin_import(), QRV_OK) << "begin_import over an open import";
        import_clustered_pair();
        ASSERT_EQ(end_import(), QRV_OK);
        EXPECT_EQ(end_import(), QRV_WRONG_STATE) << "a closed import cannot be closed again";
        ASSERT_EQ(begin_import(), QRV_OK);
        import_clustered_pair();
        ASSERT_EQ(end_import(), QRV_OK);
        ASSERT_EQ(begin_import(), QRV_OK);
        // The table may be built from its source at any time; it must not find freed texts.
        formula_table_t *formulas = engine_context.formulas;
        ASSERT_NE(formulas, nullptr);
        // Either the table has no source yet or it points at the rows of the current import. Any
        // other address would belong to an import that has been replaced. The cast is there to let
        // the two pointer types be compared.
        ASSERT_TRUE(formulas->source.rows == nullptr || formulas->source.rows ==
                                                            (const char *const *const *)
                                                                state()->formula_rows);
        // Building reads the rows and their texts, so with the address sanitizer a stale pointer
        // shows up here even if the comparison above did not catch it.
        EXPECT_EQ(formula_table_build(formulas), 1);
        // Drops what the build made, so that the next cycle starts from an unbuilt table. The
        // table itself stays in the context, where the next cycle looks it up again.
        formula_table_free(formulas);
    }
}

// Doubles that are not numbers, infinite, or too large for the engine's integer units are
// refused with 3 wherever they arrive, never converted.
TEST_F(OperationRobustness, NonFiniteAndHugeDoublesAreRefused)
{
    // 1e300 is finite, so a test for finite numbers alone would let it pass, yet converting it to
    // a 32-bit integer is undefined behaviour. The range has to be checked before the conversion.
    const double bad[] = {nan_value, inf_value, -inf_value, 1e300, -1e300};
    struct Case {
        // Besides labelling failures, the name steers the preparation in the loop below: "instance
        // tilt" and names that start with "fabric" are set up differently. A renamed or added case
        // must keep to this.
        const char *name;
        // Puts the bad value into one argument and keeps the others valid, so that the refusal can
        // be blamed on that argument.
        std::function<int32_t(double)> call;
    };
    const Case cases[] = {
        {"construction angle",
         [](double v) {
             return add_instance_shape_geometric_construction(0, 0, 0, v, 0, 0, 0, 0, 0, 1.0, 1.0,
                                                              0.0, 0.0, -1);
         }},
        {"construction scale",
         [](double v) {
             return add_instance_shape_geometric_construction(0, 0, 0, 0.0, 0, 0, 0, 0, 0, v, 1.0,
                                                              0.0, 0.0, -1);
         }},
        {"construction stretch",
         [](double v) {
             return add_instance_shape_geometric_construction(0, 0, 0, 0.0, 0, 0, 0, 0, 0, 1.0, 1.0,
                                                              0.0, v, -1);
         }},
        {"fabric scale",
         [](double v) {
             return add_fabric_geometric_construction(0, 0, 0, 0.0, 0, 0, 0, 0, 0, 1.0, v, 0.0,
                                                      0.0, 0, 0);
         }},
        {"fabric stretch",
         [](double v) {
             return add_fabric_geometric_construction(0, 0, 0, 0.0, 0, 0, 0, 0, 0, 1.0, 1.0, v,
                                                      0.0, 0, 0);
         }},
        {"instance tilt", [](double v) { return begin_instance_import(1, (float)v, 0.0f); }},
        {"instance shape angle",
         [](double v) { return begin_instance_shape_import(1, no_flags, no_flags, v, 0, 0); }},
        {"rotation step", [](double v) { return add_rotation_step_group(1, v, 90.0, &out_id); }},
        {"rotation range", [](double v) { return add_rotation_step_group(1, 15.0, v, &out_id); }},
        {"angle option", [](double v) { return set_angle_option(1, 0.0, v); }},
    };
    for (const Case &c : cases) {
        for (double v : bad) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(v));
            // A refusal latches the import, and a latched import would refuse the next value for
            // the wrong reason. That is why each value gets an import of its own.
            ASSERT_EQ(begin_import(), QRV_OK);
            import_square_piece();
            ASSERT_EQ(begin_stencil_import(1), QRV_OK);
            // The tilt case begins the instance itself. The stencil declares a single instance, so
            // one begun here would use up the place and the case would be testing the count
            // instead of the tilt.
            if (std::string(c.name) != "instance tilt") {
                // Two shapes are declared although one is begun here: the "instance shape angle"
                // case opens the second. The shape below has room for the constructions of the
                // other cases.
                ASSERT_EQ(begin_instance_import(2, 0.0f, 0.0f), QRV_OK);
                ASSERT_EQ(begin_instance_shape_import(2, no_flags, no_flags, 0.0, 0, 0), QRV_OK);
            }
            int32_t fabric = -1;
            // rfind with position 0 looks at the start of the string alone, so this asks whether
            // the name begins with "fabric". Those cases add a construction and need an open
            // fabric to add it to.
            if (std::string(c.name).rfind("fabric", 0) == 0) {
                ASSERT_EQ(begin_fabric_import(1, 1, &fabric), QRV_OK);
            }
            EXPECT_EQ(c.call(v), QRV_INVALID_ARGUMENT);
            // The refused value must also mark the import, so that a caller who ignores the answer
            // cannot close it with end_import.
            EXPECT_TRUE(state()->latched);
        }
    }
    // The largest scale whose per-mille value fits 32 bits is taken; the next one is not.
    ASSERT_EQ(begin_import(), QRV_OK);
    ASSERT_EQ(begin_stencil_import(1), QRV_OK);
    ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
    // Declared for two constructions, so the second call below has room and its refusal can come
    // from the scale alone.
    ASSERT_EQ(begin_instance_shape_import(2, no_flags, no_flags, 0.0, 0, 0), QRV_OK);
    // 2147483.647 times 1000 is 2147483647, the largest 32-bit value; 2147483.648 would give
    // 2147483648, one too many. The argument with -2147483647.0 is not held to the per-mille
    // limit, since a thousand times that value would not fit.
    EXPECT_EQ(add_instance_shape_geometric_construction(0, 0, 0, 0.0, 0, 0, 0, 0, 0, 2147483.647,
                                                        1.0, -2147483647.0, 0.0, -1),
              QRV_OK);
    EXPECT_EQ(add_instance_shape_geometric_construction(0, 0, 0, 0.0, 0, 0, 0, 0, 0, 2147483.648,
                                                        1.0, 0.0, 0.0, -1),
              QRV_INVALID_ARGUMENT);
}

// Coordinates that do not fit 32 bits saturate at the import; shapes, moves and cluster
// positions at the very ends of the range pass every check level without overflow.
TEST_F(OperationRobustness, ExtremeCoordinatesPassEveryCheckLevel)
{
    // Four points as x, y pairs, among them NaN and both infinities. Unlike angles and scales,
    // coordinates of this kind are accepted.
    const float wild_floats[] = {nanf(""), 0.0f, INFINITY, 0.0f, INFINITY, -INFINITY,
                                 -3e38f,   3e38f};
    const double far_doubles[] = {-1e300, -1e300, 1e300, -1e300, 1e300, 1e300, -1e300, 1e300};
    // The square that far_doubles turns into once its corners are saturated: -1e300 becomes
    // INT32_MIN and 1e300 becomes INT32_MAX. Its width, INT32_MAX minus INT32_MIN, does not fit 32
    // bits, so differences of coordinates need a wider type.
    const int32_t edge_ints[] = {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN,
                                 INT32_MAX, INT32_MAX, INT32_MIN, INT32_MAX};
    for (uint32_t level = 0; level <= 2; level++) {
        SCOPED_TRACE(level);
        ASSERT_EQ(begin_import(), QRV_OK);
        ASSERT_EQ(set_geometry_check_level((int32_t)level), QRV_OK);
        ASSERT_EQ(set_main_fabric(INT32_MAX), QRV_OK);
        ASSERT_EQ(set_main_fabric_length(INT32_MAX), QRV_OK);
        int32_t ids[3] = {-1, -1, -1};
        // The first two shapes have kind 0 and the third has kind 1, so both kinds go through the
        // checks with extreme coordinates.
        ASSERT_EQ(add_geometric_shape_float_points(wild_floats, 4, 0, &ids[0]), QRV_OK);
        ASSERT_EQ(add_geometric_shape_double_points(far_doubles, 4, 0, &ids[1]), QRV_OK);
        ASSERT_EQ(add_geometric_shape_int_points(edge_ints, 4, 1, &ids[2]), QRV_OK);
        for (int32_t s = 0; s < 3; s++) {
            ASSERT_EQ(begin_stencil_import(1), QRV_OK);
            ASSERT_EQ(begin_instance_import(1, 0.0f, 359.9f), QRV_OK);
            int32_t groups[] = {4, 5, 7}; // free rotation, both flips allowed
            ASSERT_EQ(set_instance_groups(groups, 3), QRV_OK);
            ASSERT_EQ(begin_instance_shape_import(2, no_flags, no_flags, 359.9, 1, 1), QRV_OK);
            ASSERT_EQ(set_instance_shape_offset(INT32_MIN, INT32_MAX), QRV_OK);
            ASSERT_EQ(set_instance_shape_extra_offsets(INT32_MAX, INT32_MIN, INT32_MIN, 0), QRV_OK);
            // The scale 2147483.0 stays just under the limit of 2147483.647, and the angle just
            // short of a full turn backwards. The values are as large as the operations take, so
            // the later arithmetic has to cope with them.
            ASSERT_EQ(add_instance_shape_geometric_construction(
                          ids[s], INT32_MAX, INT32_MIN, -359.9, 1, 0, INT32_MAX, INT32_MAX,
                          INT32_MAX, 2147483.0, 0.001, 1e6, -2e9, -1),
                      QRV_OK);
            // The second construction uses the next shape in the ring: for s = 2, (2 + 1) % 3 is
            // 0. Every shape is thus used once with the extreme transform and once with an
            // unscaled one.
            ASSERT_EQ(add_instance_shape_geometric_construction(ids[(s + 1) % 3], INT32_MIN,
                                                                INT32_MAX, 359.9, 0, 1, 0, 0, 0,
                                                                1.0, 1.0, 0.0, 0.0, -1),
                      QRV_OK);
        }
        int32_t fabric = -1;
        ASSERT_EQ(begin_fabric_import(1, 1, &fabric), QRV_OK);
        ASSERT_EQ(add_fabric_geometric_construction(ids[2], INT32_MIN, INT32_MAX, 0.0, 1, 1,
                                                    INT32_MAX, 0, 0, 1.0, 1.0, 0.0, 0.0,
                                                    INT32_MAX, INT32_MAX),
                  QRV_OK);
        ASSERT_EQ(begin_cluster_import(3), QRV_OK);
        // 1e308 is a valid double, but the sum of two of them is beyond the largest one and
        // becomes infinite. The cluster takes such values without refusing them, so the grouping
        // must not turn them into integers unchecked.
        ASSERT_EQ(add_cluster_member(0, 0, 0, INT32_MIN, INT32_MAX, 1e308, 1e308, 7, -7), QRV_OK);
        ASSERT_EQ(add_cluster_member(1, 0, 0, INT32_MAX, INT32_MIN, -1e308, -1e308, 0, 1), QRV_OK);
        ASSERT_EQ(add_cluster_member(2, 0, 0, INT32_MAX, INT32_MAX, DBL_MIN, -0.0, 1, 0), QRV_OK);
        ASSERT_EQ(set_overlap(INT32_MAX), QRV_OK);
        ASSERT_EQ(set_buffer(INT32_MAX, 1), QRV_OK);
        ASSERT_EQ(set_angle_option(1, 359.999, 0.0), QRV_OK);
        int32_t rc = end_import();
        // Levels 0 and 1 must accept this import. Level 2 may also refuse it, but with
        // QRV_INVALID_ARGUMENT and not with another code; the main point is that the sanitizers
        // stay quiet.
        if (level < 2) {
            EXPECT_EQ(rc, QRV_OK);
        } else {
            EXPECT_TRUE(rc == QRV_OK || rc == QRV_INVALID_ARGUMENT) << rc;
        }
        // The result operations below need a closed import and would answer QRV_WRONG_STATE after
        // a refusal.
        if (rc != QRV_OK)
            continue;
        int32_t instance = -9, count = -9, x = 0, y = 0;
        EXPECT_EQ(get_result_stencil(nullptr, 0, &instance, &count), QRV_OK);
        // A placement takes even NaN and infinity. The two coordinates must come back below
        // exactly as given, without saturation or rounding.
        EXPECT_EQ(set_result_placement(0, 0, 1, 1, INT32_MIN, INT32_MAX, nan_value, inf_value,
                                       INT32_MIN, INT32_MAX, -1, 2),
                  QRV_OK);
        // The outputs of this getter may be null one by one, so a caller can ask for the
        // coordinates alone.
        EXPECT_EQ(get_result_placement(nullptr, 0, 0, nullptr, nullptr, &x, &y, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr),
                  QRV_OK);
        EXPECT_EQ(x, INT32_MIN);
        EXPECT_EQ(y, INT32_MAX);
    }
}

// Counts, indexes, kinds and modes out of range are refused with 3 before anything is
// allocated or read.
TEST_F(OperationRobustness, CountsAndIndexesOutOfRange)
{
    // Three points and no more. A refused count that was used for reading before it was checked
    // would run past this array, which the sanitizers report.
    const int32_t xy[] = {0, 0, 10, 0, 10, 10};
    int32_t id = -1;
    // Opens a stencil with one instance and stops before the first shape. A case calls it so that
    // its own operation is in the right place in the sequence; otherwise the answer would be
    // QRV_WRONG_STATE.
    auto open_instance = [](int32_t shapes) {
        EXPECT_EQ(begin_stencil_import(1), QRV_OK);
        EXPECT_EQ(begin_instance_import(shapes, 0.0f, 0.0f), QRV_OK);
    };
    struct Case {
        const char *name;
        // Values next to a limit, such as -1 and 3 for the shape kind, find a limit that is off by
        // one; INT32_MIN and INT32_MAX find arithmetic done before the check.
        std::vector<int32_t> bad;
        std::function<int32_t(int32_t)> call;
        bool after_import; // needs a closed import
    };
    // What a list leaves out is not tested as refused. The result instances go from INT32_MIN to
    // -3, so nothing is claimed for -1 and -2, and a list that ends at -1 or 0 claims no upper
    // limit.
    const std::vector<Case> cases = {
        {"shape points", {INT32_MIN, -1, 0, 2, IMPORT_MAX_SHAPE_POINTS + 1, INT32_MAX},
         [&](int32_t n) { return add_geometric_shape_int_points(xy, n, 0, &id); }, false},
        {"shape kind", {INT32_MIN, -1, 3, INT32_MAX},
         [&](int32_t k) { return add_geometric_shape_int_points(xy, 3, k, &id); }, false},
        {"stencil instances", {INT32_MIN, 0, IMPORT_MAX_INSTANCES + 1, INT32_MAX},
         [](int32_t n) { return begin_stencil_import(n); }, false},
        {"instance shapes", {INT32_MIN, 0, IMPORT_MAX_INSTANCE_SHAPES + 1, INT32_MAX},
         [](int32_t n) {
             EXPECT_EQ(begin_stencil_import(1), QRV_OK);
             return begin_instance_import(n, 0.0f, 0.0f);
         },
         false},
        {"instance groups", {INT32_MIN, -1},
         [&](int32_t n) {
             open_instance(1);
             return set_instance_groups(xy, n);
         },
         false},
        {"constructions", {INT32_MIN, 0},
         [&](int32_t n) {
             open_instance(1);
             return begin_instance_shape_import(n, no_flags, no_flags, 0.0, 0, 0);
         },
         false},
        {"shape flip", {INT32_MIN, -1, 2, INT32_MAX},
         [&](int32_t flip) {
             open_instance(1);
             return begin_instance_shape_import(1, no_flags, no_flags, 0.0, 0, flip);
         },
         false},
        {"cluster members", {INT32_MIN, 0}, [](int32_t n) { return begin_cluster_import(n); },
         false},
        {"fabric type", {INT32_MIN, -1, IMPORT_FABRIC_TYPE_COUNT, INT32_MAX},
         [&](int32_t t) { return begin_fabric_import(t, 1, &id); }, false},
        {"fabric constructions", {INT32_MIN, 0},
         [&](int32_t n) { return begin_fabric_import(1, n, &id); }, false},
        {"single fabric constructions", {2, INT32_MAX},
         [&](int32_t n) { return begin_fabric_import(0, n, &id); }, false},
        {"fabric limits", {-1, INT32_MIN},
         [](int32_t limit) { return set_main_fabric_limits(0, (uint32_t)limit); }, false},
        {"rotation code", {INT32_MIN, -1, 5, INT32_MAX},
         [&](int32_t code) { return add_rotation_group(0, code, &id); }, false},
        {"group mode", {INT32_MIN, -1, 2, INT32_MAX},
         [&](int32_t mode) { return add_first_flip_group(mode, 1, &id); }, false},
        {"matching fabric", {INT32_MIN, -1},
         [&](int32_t f) { return add_matching_group(0, f, &id); }, false},
        {"section count", {INT32_MIN, -1, 0},
         [&](int32_t n) { return add_section_group(0, xy, n, &id); }, false},
        {"overlap", {INT32_MIN, -1}, [](int32_t v) { return set_overlap(v); }, false},
        {"buffer mode", {INT32_MIN, -1, 2, INT32_MAX},
         [](int32_t mode) { return set_buffer_0(100, mode); }, false},
        {"import options", {INT32_MIN, -1, 2, INT32_MAX},
         [](int32_t b) { return set_import_options(0, b, 0); }, false},
        {"free rotation level", {INT32_MIN, -1, 11, INT32_MAX},
         [](int32_t level) { return set_free_rotation_angle(level); }, false},
        {"result row", {INT32_MIN, -1, 1, INT32_MAX},
         [](int32_t row) { return set_result_stencil_instance(row, 0); }, true},
        {"result instance", {INT32_MIN, -3, 1, INT32_MAX},
         [](int32_t i) { return set_result_stencil_instance(0, i); }, true},
        {"result column", {INT32_MIN, -1, 1, INT32_MAX},
         [](int32_t column) { return set_result_placement_fixed(0, column, 1); }, true},
        {"section value", {INT32_MIN, -1},
         [](int32_t value) { return set_result_stencil_section(0, value); }, true},
        {"read row", {INT32_MIN, -1, 1, INT32_MAX},
         [](int32_t row) {
             // A real output is needed here: this getter also refuses a null instance with
             // QRV_INVALID_ARGUMENT, which would hide whether the row was checked.
             int32_t instance = 0;
             return get_result_stencil(nullptr, row, &instance, nullptr);
         },
         true},
        {"read column", {INT32_MIN, -1, 1, INT32_MAX},
         [](int32_t column) {
             // Row 0 exists in the one-piece import, so the column is the one bad argument, and
             // column 1 is the first one past the end.
             int32_t placed = 0;
             return get_result_placement(nullptr, 0, column, &placed, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         },
         true},
        {"thread count", {INT32_MIN, 0, INT32_MAX},
         [](int32_t n) { return set_thread_count(n); }, true},
        {"check level", {INT32_MIN, -1, 3, INT32_MAX},
         [](int32_t level) { return set_geometry_check_level(level); }, true},
        {"results option", {INT32_MIN, -1, 2, INT32_MAX},
         [](int32_t value) { return set_results_option(value); }, true},
        {"dump switch", {INT32_MIN, -1, 2, INT32_MAX},
         [](int32_t on) { return set_dump_dat_file(on); }, true},
    };
    for (const Case &c : cases) {
        for (int32_t value : c.bad) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(value));
            ASSERT_EQ(begin_import(), QRV_OK);
            // One piece gives one row, with one instance and one column. That is why 1 is already
            // out of range in the result cases.
            if (c.after_import) {
                ASSERT_EQ(set_main_fabric(150000), QRV_OK);
                import_square_piece();
                ASSERT_EQ(end_import(), QRV_OK);
            }
            EXPECT_EQ(c.call(value), QRV_INVALID_ARGUMENT);
        }
    }
}

// Null pointers where the interface has one to test: the operation refuses with 3.
TEST_F(OperationRobustness, NullPointersAreRefused)
{
    // The counts used with the null pointers are in range, so a refusal has to come from the
    // pointer.
    const int32_t xy[] = {0, 0, 10, 0, 10, 10};
    // Stands for one array of a pair while the other is good, so testing the first pointer alone
    // would not be enough.
    const int32_t *null_ints = nullptr;
    int32_t id = -1;
    const std::vector<std::pair<const char *, std::function<int32_t()>>> import_calls = {
        {"int arrays", [&] { return add_geometric_shape_int_arrays(xy, null_ints, 3, 0, &id); }},
        {"float arrays",
         [&] { return add_geometric_shape_float_arrays(nullptr, nullptr, 3, 0, &id); }},
        {"double points", [&] { return add_geometric_shape_double_points(nullptr, 3, 0, &id); }},
        {"shape id", [&] { return add_geometric_shape_int_points(xy, 3, 0, nullptr); }},
        {"fabric id", [&] { return begin_fabric_import(1, 1, nullptr); }},
        {"group id", [&] { return add_rotation_group(0, 1, nullptr); }},
        {"step group id", [&] { return add_rotation_step_group(0, 15.0, 90.0, nullptr); }},
        {"section ids", [&] { return add_section_group(0, nullptr, 2, &id); }},
        {"flag triple",
         [&] {
             EXPECT_EQ(begin_stencil_import(1), QRV_OK);
             EXPECT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
             // The first flag triple is valid and the second is null: both have to be tested.
             return begin_instance_shape_import(1, no_flags, nullptr, 0.0, 0, 0);
         }},
        {"instance groups",
         [&] {
             EXPECT_EQ(begin_stencil_import(1), QRV_OK);
             EXPECT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
             return set_instance_groups(nullptr, 2);
         }},
    };
    for (const auto &c : import_calls) {
        SCOPED_TRACE(c.first);
        ASSERT_EQ(begin_import(), QRV_OK);
        EXPECT_EQ(c.second(), QRV_INVALID_ARGUMENT);
    }

    // The getters below need a closed import; without one they would answer QRV_WRONG_STATE before
    // looking at their pointers.
    ASSERT_EQ(begin_import(), QRV_OK);
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    import_square_piece();
    ASSERT_EQ(end_import(), QRV_OK);
    const int32_t *order = nullptr;
    int32_t count = 0;
    EXPECT_EQ(get_main_fabric_width(nullptr), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(get_result_stencil_count(nullptr), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(get_result_stencil(nullptr, 0, nullptr, &count), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(get_result_placement_order(nullptr, nullptr, &count), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(get_result_placement_order(nullptr, &order, nullptr), QRV_INVALID_ARGUMENT);
    // The other tests pass null as this first argument and get an answer. An address the engine
    // does not know must be refused and not followed.
    const int32_t foreign_handle = 0;
    EXPECT_EQ(get_result_summary(&foreign_handle, &count, nullptr, nullptr, nullptr),
              QRV_INVALID_ARGUMENT);
    EXPECT_EQ(get_interface_version(nullptr), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(get_thread_limit(nullptr), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(get_thread_count(nullptr), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(get_error_text(nullptr, nullptr), QRV_INVALID_ARGUMENT);
    char text[4] = "abc";
    // The size goes in through a pointer, so each attempt gets its own copy. The size 3 fits the
    // array but is too small for the message, and it has to be refused, not answered with a
    // shortened text.
    for (int32_t size : {INT32_MIN, -1, 0, 3}) {
        int32_t given = size;
        EXPECT_EQ(get_error_text(text, &given), QRV_INVALID_ARGUMENT) << size;
    }
    // A refused call must not have written even part of a message into the buffer.
    EXPECT_STREQ(text, "abc");
}

// With the call log on, an array is logged only as far as the operation may read it: a count
// the operation refuses must not make the log read past the caller's array.
class CallLogRobustness : public PrivateTempTest
{
  protected:
    void SetUp() override
    {
        PrivateTempTest::SetUp();
        call_log_release();
        engine_library_attach();
        // When an ASSERT fails in SetUp, the test body is skipped but TearDown still runs, so the
        // steps there must also work after a set-up that stopped halfway.
        ASSERT_EQ(init_engine(), QRV_OK);
        ASSERT_EQ(begin_import(), QRV_OK);
        // Switched on last, so that the calls which prepare the engine come before the log begins.
        ASSERT_EQ(set_call_log(1), QRV_OK);
    }
    void TearDown() override
    {
        // The reverse of the set-up: logging stops before the engine goes away, and the log is
        // released before the base fixture finishes.
        set_call_log(0);
        deinit_engine();
        engine_library_detach();
        call_log_release();
        PrivateTempTest::TearDown();
    }
};

TEST_F(CallLogRobustness, RefusedPointCountsDoNotReadPastTheArrays)
{
    // The vectors hold exactly three points each, on the heap, so the address sanitizer reports a
    // read of even one element too many, whether by the operation or by the log.
    std::vector<int32_t> xs(3, 0), ys(3, 0);
    std::vector<float> xy(6, 0.0f);
    std::vector<double> xyd(6, 0.0);
    const int32_t too_many = IMPORT_MAX_SHAPE_POINTS + 1;
    int32_t id = -1;
    // The counts go wrong in different ways. One is just over the limit; INT32_MAX doubled
    // overflows 32 bits; INT32_MAX / 2 is 1073741823 points, whose 2147483646 coordinates still
    // fit, so an overflow test alone would not stop it.
    const std::vector<std::function<int32_t()>> calls = {
        [&] { return add_geometric_shape_int_arrays(xs.data(), ys.data(), too_many, 0, &id); },
        [&] {
            return add_geometric_shape_double_arrays(xyd.data(), xyd.data(), INT32_MAX, 0, &id);
        },
        [&] { return add_geometric_shape_float_points(xy.data(), too_many, 0, &id); },
        [&] { return add_geometric_shape_double_points(xyd.data(), INT32_MAX / 2, 0, &id); },
    };
    for (size_t i = 0; i < calls.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(begin_import(), QRV_OK);
        EXPECT_EQ(calls[i](), QRV_INVALID_ARGUMENT);
    }
    // An ASSERT, because the next statement reads the path through this pointer. The 32768 in the
    // expected text is too_many, so the text has to change together with IMPORT_MAX_SHAPE_POINTS.
    ASSERT_NE(call_log_current(), nullptr);
    // The refused count is logged as given; its arrays as empty.
    EXPECT_NE(read_file(call_log_current()->path).find("$6|i|0|1|0|i|0|1|0|i|0|0|1|32768|"),
              std::string::npos)
        << read_file(call_log_current()->path);
}

} // namespace

namespace
{

// Members named twice, pieces in several clusters, members of a second instance, and many
// clusters: the grouping accepts or refuses each, never reads past what the import holds.
TEST_F(OperationRobustness, ClustersThatRepeatOrShareMembers)
{
    // Indexes in the order add_cluster_member takes them: the instance counts within its stencil
    // and the shape within its instance.
    struct Member {
        int32_t stencil, instance, shape;
    };
    // Outermost are imports, then clusters, then members. In order: one member twice; the same
    // pair in two clusters, reversed; two shapes of one instance in different clusters; two
    // instances of one stencil together; one single-member cluster three times. The indexes all
    // exist in the import built below, so a refusal is about the grouping and not about range.
    const std::vector<std::vector<std::vector<Member>>> imports = {
        {{{0, 0, 0}, {0, 0, 0}}},
        {{{0, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {0, 0, 0}}},
        {{{1, 1, 1}, {0, 0, 0}}, {{2, 0, 0}, {1, 1, 0}}},
        {{{1, 0, 0}, {1, 1, 0}}},
        {{{2, 0, 0}}, {{2, 0, 0}}, {{2, 0, 0}}},
    };
    for (size_t i = 0; i < imports.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(begin_import(), QRV_OK);
        ASSERT_EQ(set_main_fabric(150000), QRV_OK);
        import_square_piece();
        int32_t free_rotation[] = {4};
        ASSERT_EQ(set_instance_groups(free_rotation, 1), QRV_OK);
        // Stencil 1 has two instances: one shape turned a quarter, then two shapes.
        ASSERT_EQ(begin_stencil_import(2), QRV_OK);
        // The counter is also the number of shapes: instance 0 gets one and instance 1 gets two,
        // which makes member {1, 1, 1} valid.
        for (int32_t shapes = 1; shapes <= 2; shapes++) {
            ASSERT_EQ(begin_instance_import(shapes, 0.0f, 0.0f), QRV_OK);
            ASSERT_EQ(set_instance_groups(free_rotation, 1), QRV_OK);
            for (int32_t k = 0; k < shapes; k++) {
                ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 90.0, 0, 0), QRV_OK);
                ASSERT_EQ(add_instance_shape_geometric_construction(0, 5, 5, 0.0, 0, 0, 0, 0, 0,
                                                                    1.0, 1.0, 0.0, 0.0, -1),
                          QRV_OK);
            }
        }
        import_square_piece(30000);
        for (const auto &cluster : imports[i]) {
            ASSERT_EQ(begin_cluster_import((int32_t)cluster.size()), QRV_OK);
            for (const Member &m : cluster)
                ASSERT_EQ(add_cluster_member(m.stencil, m.instance, m.shape, 100, 100, 90.0, 0.0,
                                             0, 0),
                          QRV_OK);
        }
        int32_t rc = end_import();
        // Whether such a grouping is accepted is left open. QRV_WRONG_STATE would be a failure,
        // since the import is complete and nothing in it was refused.
        EXPECT_TRUE(rc == QRV_OK || rc == QRV_INVALID_ARGUMENT) << rc;
        if (rc != QRV_OK)
            continue;
        int32_t rows = -1;
        ASSERT_EQ(get_result_stencil_count(&rows), QRV_OK);
        // One row for each stencil, not for each instance: stencil 1 has two instances but counts
        // once, and the clusters do not change the number.
        EXPECT_EQ(rows, 3);
        // Goes one row past the end on purpose: rows 0 to 2 must answer and row 3 must be refused,
        // for reading and for writing.
        for (int32_t row = 0; row < rows + 1; row++) {
            int32_t instance = -9, count = -9;
            EXPECT_EQ(get_result_stencil(nullptr, row, &instance, &count),
                      row < rows ? QRV_OK : QRV_INVALID_ARGUMENT);
            // Row 1 belongs to the stencil with two instances, so it alone can be given instance
            // 1; the others have just instance 0.
            EXPECT_EQ(set_result_stencil_instance(row, row == 1 ? 1 : 0),
                      row < rows ? QRV_OK : QRV_INVALID_ARGUMENT);
        }
    }
    // Many clusters of the same two pieces grow the cluster array step by step.
    ASSERT_EQ(begin_import(), QRV_OK);
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    import_square_piece();
    import_square_piece();
    // 300 clusters with 600 members in total. If a growing array moves, pointers into the old one
    // become invalid, and the sanitizers would report their use.
    for (int c = 0; c < 300; c++) {
        ASSERT_EQ(begin_cluster_import(2), QRV_OK);
        ASSERT_EQ(add_cluster_member(0, 0, 0, 0, 0, 0.0, 0.0, 0, 0), QRV_OK);
        ASSERT_EQ(add_cluster_member(1, 0, 0, 10000, 0, 0.0, 0.0, 0, 0), QRV_OK);
    }
    int32_t rc = end_import();
    EXPECT_TRUE(rc == QRV_OK || rc == QRV_INVALID_ARGUMENT) << rc;
}

// The dump of end_import writes whatever the import holds at check level 0: levels with fewer
// children than declared, group data, clusters with extreme values.
class DumpRobustness : public PrivateTempTest
{
  protected:
    void SetUp() override
    {
        PrivateTempTest::SetUp();
        // The engine is initialised but no import is begun, because the test first chooses the
        // dump and the check level.
        engine_library_attach();
        ASSERT_EQ(init_engine(), QRV_OK);
    }
    void TearDown() override
    {
        deinit_engine();
        engine_library_detach();
        PrivateTempTest::TearDown();
    }
};

TEST_F(DumpRobustness, HalfDeclaredImportIsDumpedAndRefusedCleanly)
{
    // Both settings are made before begin_import and must survive it, since they take effect in
    // end_import.
    ASSERT_EQ(set_dump_dat_file(1), QRV_OK);
    ASSERT_EQ(set_geometry_check_level(0), QRV_OK);
    ASSERT_EQ(begin_import(), QRV_OK);
    ASSERT_EQ(set_main_fabric(1000), QRV_OK);
    // Two points are enough for kind 1, while CountsAndIndexesOutOfRange expects the same count to
    // be refused for kind 0.
    const double line[] = {0.0, 0.0, 1e300, -1e300};
    int32_t id = -1;
    ASSERT_EQ(add_geometric_shape_double_points(line, 2, 1, &id), QRV_OK);
    // Three instances are declared and one follows, which declares three shapes and gets one,
    // which declares three constructions and gets one. The dump must go by what is present and not
    // by the declared counts.
    ASSERT_EQ(begin_stencil_import(3), QRV_OK);
    ASSERT_EQ(begin_instance_import(3, 0.0f, 0.0f), QRV_OK);
    // Numbers that belong to no group. They are stored unchecked, so the dump must not use them as
    // indexes.
    const int32_t groups[] = {INT32_MIN, 99, -1};
    ASSERT_EQ(set_instance_groups(groups, 3), QRV_OK);
    ASSERT_EQ(begin_instance_shape_import(3, no_flags, no_flags, -359.9, 1, 1), QRV_OK);
    // The shape id names no shape, and this too is accepted until end_import. Code that follows
    // the id has to check it first.
    ASSERT_EQ(add_instance_shape_geometric_construction(INT32_MAX, 0, 0, 0.0, 0, 0, 0, 0, 0, 1.0,
                                                        1.0, 0.0, 0.0, INT32_MIN),
              QRV_OK);
    ASSERT_EQ(begin_stencil_import(1), QRV_OK); // no instance at all
    const int32_t sections[] = {INT32_MIN, INT32_MAX};
    int32_t group = -1;
    ASSERT_EQ(add_section_group(1, sections, 2, &group), QRV_OK);
    ASSERT_EQ(add_rotation_step_group(0, 0.1, 360.0, &group), QRV_OK);
    // Declares three constructions and gets none, so a fabric can reach the dump empty.
    ASSERT_EQ(begin_fabric_import(6, 3, &group), QRV_OK);
    ASSERT_EQ(begin_cluster_import(2), QRV_OK);
    // Indexes, positions and even an infinite value are taken as they are. The dump has to print
    // them without converting the doubles to integers.
    ASSERT_EQ(add_cluster_member(INT32_MIN, INT32_MAX, -1, INT32_MIN, INT32_MAX, -1e308, inf_value,
                                 INT32_MIN, INT32_MAX),
              QRV_OK);
    int32_t rc = end_import();
    // Nothing was refused before, so the import is not latched, which would give QRV_WRONG_STATE.
    // This refusal comes from the checks of end_import itself.
    EXPECT_TRUE(rc == QRV_INVALID_ARGUMENT) << rc;
    int32_t size = 0;
    EXPECT_EQ(get_error_text(nullptr, &size), QRV_OK);
    // The dump must be there although the import was refused, so writing it cannot depend on the
    // import being accepted.
    EXPECT_TRUE(std::filesystem::exists(debug_folder())) << "the dump was written";
}

} // namespace
