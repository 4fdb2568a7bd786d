// The import operations: their checks, the stored forms and the error latch.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine_import_fixture.h"

#include "engine_context.h"
#include "operations.h"

namespace {

// Tests here call the import operations directly and compare the returned code with what the
// engine state then holds. The tests start with an engine and an open import, so they can add data
// at once. Stencils, instances, instance shapes and constructions have to be opened in that order,
// and the helpers below build such a prefix. A refused call usually latches the import, after
// which further calls answer QRV_WRONG_STATE until begin_import, so a test that goes on after a
// refusal must open a new import.
class Import : public EngineImportTest {
protected:
    // A stencil with one instance and one instance shape, ready for constructions.
    static void open_instance_shape(int32_t constructions = 1)
    {
        // One array of zeros serves as both flag arguments. The ASSERT_ macros below return from
        // this helper alone, so after a failure the calling test still runs on.
        const int32_t flags[3] = {0, 0, 0};
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        // The declared number is an upper limit for the constructions added afterwards; adding
        // fewer is accepted at this stage.
        ASSERT_EQ(begin_instance_shape_import(constructions, flags, flags, 0.0, 0, 0), QRV_OK);
    }
    static int32_t add_square(int32_t side)
    {
        const int32_t xy[] = {0, 0, side, 0, side, side, 0, side};
        int32_t id = -1;
        EXPECT_EQ(add_geometric_shape_int_points(xy, 4, 0, &id), QRV_OK);
        return id;
    }
    static int32_t construction(double angle, double scale, double stretch)
    {
        // Passes one scale and one stretch for both axes, so a test needs to read just one axis
        // back. Shape id 0 need not have been imported: shape ids are compared with the shape
        // count in end_import, not here.
        return add_instance_shape_geometric_construction(0, 0, 0, angle, 0, 0, 0, 0, 0, scale,
                                                         scale, stretch, stretch, -1);
    }
};

// The position of a group in this list is its id, so the order matters as much as the contents.
// For example, kind 2 with value 1 stands at index 5, and add_first_flip_group(0, 1) later answers
// 5; kind 3 with value 0 stands at index 8, which add_second_flip_group(0, 0) answers.
TEST_F(Import, BeginImportBuildsTheNineBuiltInGroups)
{
    ASSERT_EQ(state()->group_count, 9);
    const struct {
        int32_t kind, value;
    } expected[] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {2, 1}, {2, 0}, {3, 1}, {3, 0}};
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(state()->groups[i].kind, expected[i].kind) << i;
        EXPECT_EQ(state()->groups[i].value, expected[i].value) << i;
        // Built-in groups are plain ones, which is why a later request in mode 0 for the same
        // property can be answered with them instead of a new group.
        EXPECT_EQ(state()->groups[i].shared, 0) << i;
    }
    // From here on the defaults that begin_import sets are checked; set_overlap and set_buffer
    // replace them in OverlapAndBufferValuesAreLimited.
    EXPECT_EQ(state()->base_distance, 30);
    EXPECT_EQ(state()->overlap_values[IMPORT_CONVEX(2)], 85);
    EXPECT_EQ(state()->overlap_values[IMPORT_CONCAVE(0)], 1000);
    EXPECT_EQ(state()->buffer_tuning, 1);
}

// Each case: a call, its expected code, and whether the import error is latched after it.
struct CallCase {
    // Also becomes the last part of the GoogleTest name, so it must be unique in the table and
    // consist of letters, digits and underscores.
    const char *name;
    // Brings the import into the state the call needs. May be null when a freshly opened import is
    // enough, and must not latch the import itself.
    std::function<void()> prepare;
    std::function<int32_t()> call;
    // Written as a number in the table: 0 is QRV_OK, 1 is QRV_WRONG_STATE, and 3 is the answer to
    // a refused argument.
    int32_t code;
    // Kept apart from the code because a failing code does not imply a latch: cluster_full answers
    // 1 and leaves the import usable, while cluster_member_without_cluster answers 1 and latches.
    bool latched;
};

// GoogleTest shows the case by its name, not as a dump of its bytes.
void PrintTo(const CallCase &c, std::ostream *out)
{
    *out << c.name;
}

class ImportCalls : public Import, public ::testing::WithParamInterface<CallCase> {};

// Runs one row: prepare, call, then compare code and latch. For latching rows it also proves that
// the latch blocks an unrelated, valid call and that begin_import lifts it.
TEST_P(ImportCalls, CodeAndLatch)
{
    const CallCase &c = GetParam();
    // A std::function made from nullptr is empty and converts to false; calling it would throw
    // std::bad_function_call.
    if (c.prepare)
        c.prepare();
    // Several preparations ignore the codes of their calls, so this is where a failed one shows.
    // It also makes sure that a latch seen further down comes from the tested call.
    ASSERT_FALSE(state()->latched);
    EXPECT_EQ(c.call(), c.code);
    EXPECT_EQ(state()->latched != 0, c.latched);
    if (c.latched) {
        // Once latched every import call answers 1 until begin_import.
        EXPECT_EQ(set_main_fabric(1000), QRV_WRONG_STATE);
        // The same width is refused before this line and accepted after it, so the refusal came
        // from the latch and not from the argument.
        ASSERT_EQ(begin_import(), QRV_OK);
        EXPECT_EQ(set_main_fabric(1000), QRV_OK);
    }
}

// One entry outside the accepted values is enough for a refusal. It is passed as the second flag
// array with a good first one, so the row fails if just the first array is checked.
const int32_t bad_flags[3] = {0, 2, 0};
// Doubles as a list of group ids for set_instance_groups; 1 and 3 both lie among the nine built-in
// groups.
const int32_t section_ids[2] = {1, 3};

// Declares room for a single instance, which is what makes the second begin_instance_import in
// second_instance_of_one a wrong state.
void one_stencil()
{
    ASSERT_EQ(begin_stencil_import(1), QRV_OK);
}

// Leaves an instance open that has no groups and no shapes yet, so rows can test either step
// first.
void one_instance()
{
    one_stencil();
    ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
}

// Fills both declared places. No stencil has been imported at this point, yet the members are
// accepted: whether a member names an imported stencil is decided in end_import.
void one_cluster_of_two()
{
    ASSERT_EQ(begin_cluster_import(2), QRV_OK);
    ASSERT_EQ(add_cluster_member(0, 0, 0, 0, 0, 0.0, 0.0, 0, 0), QRV_OK);
    ASSERT_EQ(add_cluster_member(1, 0, 0, 0, 0, 0.0, 0.0, 0, 0), QRV_OK);
}

// Receives the ids of calls whose rows check code and latch but not the id. At namespace scope it
// can be used by lambdas without a capture.
int32_t out_id;

// Limits mostly come in pairs, the last accepted value beside the first refused one: 254 and 255
// for a stencil, 65534 and 65535 for an instance, 1499999999 and 1500000000 for the fabric limits.
// The rotation ranges 360.04 and 360.05 fit a value rounded to tenths of a degree before the
// check, 3600 against 3601. An empty group list does not count as setting the groups, so a second
// call is still allowed after it. The row with a negative point count passes a null array, so
// reading any point would crash.
INSTANTIATE_TEST_SUITE_P(
    Table, ImportCalls,
    ::testing::Values(
        CallCase{"stencil_255", nullptr, [] { return begin_stencil_import(255); }, 3, true},
        CallCase{"stencil_254", nullptr, [] { return begin_stencil_import(254); }, 0, false},
        CallCase{"stencil_0", nullptr, [] { return begin_stencil_import(0); }, 3, true},
        CallCase{"instance_65535", one_stencil,
                 [] { return begin_instance_import(65535, 0, 0); }, 3, true},
        CallCase{"instance_65534", one_stencil,
                 [] { return begin_instance_import(65534, 0, 0); }, 0, false},
        CallCase{"tilt_360", one_stencil,
                 [] { return begin_instance_import(1, 360.0f, 0); }, 3, true},
        CallCase{"tilt_359_9", one_stencil,
                 [] { return begin_instance_import(1, 359.9f, 0); }, 0, false},
        CallCase{"tilt_nan", one_stencil,
                 [] { return begin_instance_import(1, 0, std::nanf("")); }, 3, true},
        CallCase{"second_instance_of_one", one_instance,
                 [] { return begin_instance_import(1, 0, 0); }, 1, true},
        CallCase{"instance_without_stencil", nullptr,
                 [] { return begin_instance_import(1, 0, 0); }, 1, true},
        CallCase{"groups_twice", [] { one_instance(); set_instance_groups(section_ids, 2); },
                 [] { return set_instance_groups(section_ids, 1); }, 1, true},
        CallCase{"groups_empty_then_again",
                 [] { one_instance(); ASSERT_EQ(set_instance_groups(nullptr, 0), QRV_OK); },
                 [] { return set_instance_groups(section_ids, 2); }, 0, false},
        CallCase{"groups_negative", one_instance,
                 [] { return set_instance_groups(section_ids, -1); }, 3, true},
        CallCase{"shape_bad_flag", one_instance,
                 [] { return begin_instance_shape_import(1, no_flags, bad_flags, 0, 0, 0); }, 3,
                 true},
        CallCase{"shape_angle_360", one_instance,
                 [] { return begin_instance_shape_import(1, no_flags, no_flags, -360.0, 0, 0); },
                 3, true},
        CallCase{"construction_angle_minus_360",
                 [] { one_instance(); begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0); },
                 [] { return add_instance_shape_geometric_construction(0, 0, 0, -360.0, 0, 0, 0, 0,
                                                                       0, 1, 1, 0, 0, -1); },
                 3, true},
        CallCase{"construction_huge_scale",
                 [] { one_instance(); begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0); },
                 [] { return add_instance_shape_geometric_construction(0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                       1e9, 1, 0, 0, -1); },
                 3, true},
        CallCase{"construction_past_declared",
                 [] {
                     // Uses up the one declared construction, so the tested call finds no free
                     // place. Its arguments are valid, and the answer is therefore 1, a matter of
                     // state, rather than 3.
                     one_instance();
                     begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0);
                     add_instance_shape_geometric_construction(0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                                               0, -1);
                 },
                 [] { return add_instance_shape_geometric_construction(0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                       1, 1, 0, 0, -1); },
                 1, true},
        CallCase{"width_0", nullptr, [] { return set_main_fabric(0); }, 3, true},
        CallCase{"width_1", nullptr, [] { return set_main_fabric(1); }, 0, false},
        CallCase{"length_negative", nullptr, [] { return set_main_fabric_length(-1); }, 3, true},
        CallCase{"limits_max", nullptr,
                 [] { return set_main_fabric_limits(1499999999u, 0); }, 0, false},
        CallCase{"limits_past_max", nullptr,
                 [] { return set_main_fabric_limits(1500000000u, 0); }, 3, true},
        CallCase{"limits_negative", nullptr,
                 [] { return set_main_fabric_limits(0, (uint32_t)-1); }, 3, true},
        CallCase{"fabric_0_2", nullptr, [] { return begin_fabric_import(0, 2, &out_id); }, 3,
                 true},
        CallCase{"fabric_6_2", nullptr, [] { return begin_fabric_import(6, 2, &out_id); }, 0,
                 false},
        CallCase{"fabric_7_1", nullptr, [] { return begin_fabric_import(7, 1, &out_id); }, 3,
                 true},
        CallCase{"fabric_third_of_two",
                 [] {
                     // The second argument declares two constructions and both are added here; the
                     // third one, made by the tested call, has no place left.
                     begin_fabric_import(2, 2, &out_id);
                     add_fabric_geometric_construction_simple(0, 0, 0, 0, 0);
                     add_fabric_geometric_construction_simple(0, 0, 0, 0, 0);
                 },
                 [] { return add_fabric_geometric_construction_simple(0, 0, 0, 0, 0); }, 1, true},
        CallCase{"fabric_negative_repeat", [] { begin_fabric_import(1, 1, &out_id); },
                 [] { return add_fabric_geometric_construction_simple(0, 0, 0, -1, 0); }, 3, true},
        CallCase{"rotation_code_5", nullptr, [] { return add_rotation_group(0, 5, &out_id); }, 3,
                 true},
        CallCase{"rotation_code_minus_1", nullptr,
                 [] { return add_rotation_group(1, -1, &out_id); }, 3, true},
        CallCase{"rotation_mode_2", nullptr, [] { return add_rotation_group(2, 1, &out_id); }, 3,
                 true},
        CallCase{"step_0_04", nullptr,
                 [] { return add_rotation_step_group(0, 0.04, 90.0, &out_id); }, 3, true},
        CallCase{"range_360_04", nullptr,
                 [] { return add_rotation_step_group(0, 1.0, 360.04, &out_id); }, 0, false},
        CallCase{"range_360_05", nullptr,
                 [] { return add_rotation_step_group(0, 1.0, 360.05, &out_id); }, 3, true},
        CallCase{"step_past_range", nullptr,
                 [] { return add_rotation_step_group(0, 20.0, 10.0, &out_id); }, 3, true},
        CallCase{"section_empty", nullptr,
                 [] { return add_section_group(0, section_ids, 0, &out_id); }, 3, true},
        CallCase{"section_null", nullptr,
                 [] { return add_section_group(0, nullptr, 2, &out_id); }, 3, true},
        CallCase{"matching_negative", nullptr,
                 [] { return add_matching_group(0, -1, &out_id); }, 3, true},
        CallCase{"cluster_full", one_cluster_of_two,
                 [] { return add_cluster_member(2, 0, 0, 0, 0, 0.0, 0.0, 0, 0); }, 1, false},
        CallCase{"cluster_member_without_cluster", nullptr,
                 [] { return add_cluster_member(0, 0, 0, 0, 0, 0.0, 0.0, 0, 0); }, 1, true},
        CallCase{"shape_count_below_kind_minimum", nullptr,
                 [] {
                     // Two points cannot enclose an area: kind 0, a closed shape, needs at least
                     // three.
                     const int32_t xy[] = {0, 0, 10, 0};
                     return add_geometric_shape_int_points(xy, 2, 0, &out_id);
                 },
                 3, true},
        CallCase{"shape_negative_count_reads_nothing", nullptr,
                 [] { return add_geometric_shape_int_points(nullptr, -5, 1, &out_id); }, 3, true},
        CallCase{"shape_count_past_16_bits", nullptr,
                 [] {
                     // 32768 is one more than a signed 16-bit count can hold. The vector really
                     // has that many points, all zero, so the call stays within the array even if
                     // it reads points before it refuses the count.
                     std::vector<int32_t> xy(2 * 32768);
                     return add_geometric_shape_int_points(xy.data(), 32768, 2, &out_id);
                 },
                 3, true},
        CallCase{"shape_bad_kind", nullptr,
                 [] {
                     // Three points satisfy the minimum count, which leaves the kind, 3, as the
                     // sole reason for the refusal.
                     const int32_t xy[] = {0, 0, 10, 0, 10, 10};
                     return add_geometric_shape_int_points(xy, 3, 3, &out_id);
                 },
                 3, true}),
    [](const ::testing::TestParamInfo<CallCase> &info) { return std::string(info.param.name); });

// Follows one closed shape through conversion, removal of repeated corners and reordering, then
// shows what is left alone in an open one. The double, float and separate-array forms of the call
// are each used once.
TEST_F(Import, ClosedShapesAreCleanedAndStoredClockwise)
{
    // Counter-clockwise with a repeated corner: stored clockwise with three points.
    const double ccw[] = {0, 0, 1000.9, 0, 1000.9, 0, 0, 1000.9};
    int32_t id = -1;
    ASSERT_EQ(add_geometric_shape_double_points(ccw, 4, 0, &id), QRV_OK);
    EXPECT_EQ(id, 0);
    const geometric_shape_t &triangle = state()->shapes[0];
    ASSERT_EQ(triangle.count, 3);
    // Shoelace sum, twice the signed area. The input triangle gives +1000000 when its coordinates
    // are cut to whole numbers; the stored one has to give the negative of that. The products are
    // formed in 64 bits because coordinates are 32-bit values.
    int64_t twice_area = 0;
    for (int i = 0; i < 3; i++) {
        point_t a = triangle.points[i], b = triangle.points[(i + 1) % 3];
        twice_area += (int64_t)a.x * b.y - (int64_t)b.x * a.y;
    }
    EXPECT_LT(twice_area, 0) << "clockwise: negative signed area";
    for (int i = 0; i < 3; i++) {
        // Accepts the corners in any rotation, since cleaning may start the contour at another
        // point. The value 1000 shows that 1000.9 is cut off; rounding would give 1001.
        EXPECT_TRUE(triangle.points[i].x == 0 || triangle.points[i].x == 1000);
        EXPECT_TRUE(triangle.points[i].y == 0 || triangle.points[i].y == 1000);
    }
    // An open polyline keeps its order.
    const float open[] = {5, 5, 1, 1, 9, 2};
    ASSERT_EQ(add_geometric_shape_float_points(open, 3, 1, &id), QRV_OK);
    EXPECT_EQ(id, 1);
    // First and last point are enough to show that the polyline was not reversed.
    EXPECT_EQ(state()->shapes[1].points[0].x, 5);
    EXPECT_EQ(state()->shapes[1].points[2].x, 9);
    // A closed contour that cleans down to two points is refused; the id is still taken.
    const int32_t xs[] = {0, 10, 10}, ys[] = {0, 0, 0};
    // The points are (0,0), (10,0) and (10,0): the count of three passes the first check, and the
    // shape fails after the repeated corner is dropped.
    EXPECT_EQ(add_geometric_shape_int_arrays(xs, ys, 3, 0, &id), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(id, 2);
}

// Angles are stored in tenths of a degree, rounded with halves away from zero: 0.25 becomes 3 and
// -0.25 becomes -3. Scales are stored in thousandths with the rest cut off, so 1.0005 becomes
// 1000. A stretch above zero is stored in thousandths too, 0.5 as 500, whereas a negative one is
// cut to a whole number without scaling, -2.7 to -2 and -0.5 to 0. The input 359.99 is below the
// limit of 360 but is stored as a full turn, 3600.
TEST_F(Import, ConstructionsStoreEngineUnits)
{
    // Eight places are declared and five are used; each call of the loop takes the next one, so
    // the case index is also the index of the stored construction.
    open_instance_shape(8);
    const struct {
        double angle, scale, stretch;
        int32_t angle10, per_mille, stretch_out;
    } cases[] = {
        {-35.9, 1.0, 0.0, -359, 1000, 0},   {12.34, 1.0005, 0.5, 123, 1000, 500},
        {0.25, 2.0, -2.7, 3, 2000, -2},     {-0.25, 0.5, 1.0, -3, 500, 1000},
        {359.99, 1.0, -0.5, 3600, 1000, 0},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        ASSERT_EQ(construction(cases[i].angle, cases[i].scale, cases[i].stretch), QRV_OK);
        const geometric_construction_t &c =
            state()->stencils[0].instances[0].shapes[0].constructions[i];
        EXPECT_EQ(c.angle, cases[i].angle10) << i;
        EXPECT_EQ(c.scale_x, cases[i].per_mille) << i;
        EXPECT_EQ(c.stretch_y, cases[i].stretch_out) << i;
        // The flag is set on the first construction of the instance shape and on none of the later
        // ones.
        EXPECT_EQ(c.first, i == 0 ? 1 : 0) << i;
        EXPECT_EQ(c.leather_quality, -1);
    }
}

// Four places are reserved and five fabrics added, so the table has to grow while it already holds
// fabrics. The last fabric is then read back to check the values that the simple form of the call
// fills in by itself.
TEST_F(Import, FabricsGrowAndStoreSimpleConstructions)
{
    ASSERT_EQ(reserve_fabrics(4), QRV_OK);
    int32_t id = -1;
    for (int i = 0; i < 5; i++) {
        ASSERT_EQ(begin_fabric_import(1, 1, &id), QRV_OK);
        // Ids are handed out in order from 0 and are the index into the fabrics array used below.
        EXPECT_EQ(id, i);
        ASSERT_EQ(add_fabric_geometric_construction_simple(0, 7, 8, 5000, 0), QRV_OK);
    }
    EXPECT_EQ(state()->fabric_capacity, 10);
    const geometric_construction_t &c = state()->fabrics[4].constructions[0];
    EXPECT_EQ(c.dx, 7);
    // The simple call takes no angle, scale or stretch. It stores a neutral placement instead:
    // angle 0, scale 1000, which is 1.0 in thousandths, and stretch 0.
    EXPECT_EQ(c.angle, 0);
    EXPECT_EQ(c.scale_x, 1000);
    EXPECT_EQ(c.scale_y, 1000);
    EXPECT_EQ(c.stretch_x, 0);
    EXPECT_EQ(c.x_repeat, 5000);
    EXPECT_EQ(c.y_repeat, 0);
    EXPECT_EQ(c.first, 1);
    // No formula id has been given yet; end_import replaces this -1, with 0 in the case of a
    // fabric.
    EXPECT_EQ(state()->fabrics[4].layer, -1);
}

// Mode 0 asks for a plain group and gets an existing one with the same property if there is one;
// mode 1 asks for a shared group and gets a new id even if the property is already present.
TEST_F(Import, PlainGroupsAreSharedByPropertyAndSharedGroupsAreNew)
{
    int32_t id = -1, again = -1, shared = -1, later = -1;
    ASSERT_EQ(add_first_flip_group(0, 1, &id), QRV_OK);
    EXPECT_EQ(id, 5);
    EXPECT_EQ(state()->group_count, 9) << "mode 0 creates nothing";
    ASSERT_EQ(add_first_flip_group(1, 1, &id), QRV_OK);
    // The property equals that of built-in group 5, but mode 1 appends a group behind the nine
    // existing ones, hence id 9.
    EXPECT_EQ(id, 9);
    ASSERT_EQ(add_second_flip_group(0, 0, &id), QRV_OK);
    EXPECT_EQ(id, 8);
    ASSERT_EQ(add_rotation_step_group(0, 7.5, 90.0, &id), QRV_OK);
    ASSERT_EQ(add_rotation_step_group(0, 7.5, 90.0, &again), QRV_OK);
    EXPECT_EQ(id, again);
    ASSERT_EQ(add_rotation_step_group(1, 7.5, 90.0, &shared), QRV_OK);
    EXPECT_NE(shared, id);
    // Asked again after a shared group with the same step and range was added: the search must
    // pass over that one and find the plain group.
    ASSERT_EQ(add_rotation_step_group(0, 7.5, 90.0, &later), QRV_OK);
    EXPECT_EQ(later, id);
    // Step and range are held in tenths of a degree: 7.5 becomes 75 and 90.0 becomes 900.
    EXPECT_EQ(state()->groups[id].data[0], 75);
    EXPECT_EQ(state()->groups[id].data[1], 900);
    ASSERT_EQ(add_section_group(1, section_ids, 2, &id), QRV_OK);
    EXPECT_EQ(state()->groups[id].kind, GROUP_KIND_SECTION);
    // The number of section ids comes first and the ids follow, so data[2] is the second id, 3.
    EXPECT_EQ(state()->groups[id].data[0], 2);
    EXPECT_EQ(state()->groups[id].data[2], 3);
}

// Walks through the states in which import calls are refused: a closed import, no engine, and an
// engine without an open import.
TEST_F(Import, StateRules)
{
    // Zero and negative sizes are accepted and reserve nothing, so a caller may pass a computed
    // count without testing it.
    EXPECT_EQ(reserve_geometric_shapes(0), QRV_OK);
    EXPECT_EQ(reserve_geometric_shapes(-3), QRV_OK);
    EXPECT_EQ(state()->shape_capacity, 0);
    // Closes the import by its flag, which avoids building the complete data that a successful
    // end_import would need.
    state()->import_closed = 1;
    EXPECT_EQ(set_main_fabric(10), QRV_WRONG_STATE);
    EXPECT_TRUE(state()->latched) << "a call on a closed import latches";
    deinit_engine();
    EXPECT_EQ(begin_import(), QRV_WRONG_STATE) << "no engine";
    // Starting the engine does not open an import; without a begin_import the next call is
    // refused.
    ASSERT_EQ(init_engine(), QRV_OK);
    EXPECT_EQ(set_main_fabric(10), QRV_WRONG_STATE) << "no import open";
}

// The expected convex values fit (overlap - 30) / 2 in whole numbers, limited to 5 and 10000: 31
// gives 0 and so 5, 201 gives 85, and 100000 gives 49985 and so 10000. Buffer values go into the
// concave entries as they are, limited to 50 and 10000.
TEST_F(Import, OverlapAndBufferValuesAreLimited)
{
    const struct {
        int32_t overlap, convex;
    } overlaps[] = {{0, 5}, {31, 5}, {201, 85}, {100000, 10000}};
    for (auto c : overlaps) {
        ASSERT_EQ(set_overlap(c.overlap), QRV_OK);
        for (int level = 0; level < 3; level++)
            EXPECT_EQ(state()->overlap_values[IMPORT_CONVEX(level)], c.convex) << c.overlap;
    }
    ASSERT_EQ(set_buffer(20, 0), QRV_OK);
    EXPECT_EQ(state()->overlap_values[IMPORT_CONCAVE(1)], 50);
    EXPECT_EQ(state()->buffer_tuning, 0);
    // Changes the entry of level 1 and no other, so level 0 still has the 50 stored by set_buffer.
    ASSERT_EQ(set_buffer_1(20000), QRV_OK);
    EXPECT_EQ(state()->overlap_values[IMPORT_CONCAVE(1)], 10000);
    EXPECT_EQ(state()->overlap_values[IMPORT_CONCAVE(0)], 50);
    EXPECT_EQ(state()->buffer_tuning, 0) << "set_buffer_1 leaves the tuning flag";
    EXPECT_EQ(set_buffer(700, 2), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(state()->overlap_values[IMPORT_CONCAVE(2)], 700) << "values set before the mode";
    EXPECT_TRUE(state()->latched);
}

// Accepted values at the edge of each range come first, as they can share one import; the refused
// ones follow, each in an import of its own.
TEST_F(Import, OptionRanges)
{
    // With a second argument of 0 the third is ignored and -1 is stored, so even -5 passes. With 1
    // it is checked and stored: 7 is kept, and -5 is among the refused calls below.
    EXPECT_EQ(set_import_options(1, 0, -5), QRV_OK);
    EXPECT_EQ(state()->option_c, -1);
    EXPECT_EQ(set_import_options(0, 1, 7), QRV_OK);
    EXPECT_EQ(state()->option_c, 7);
    EXPECT_EQ(set_angle_option(1, 359.99, 0.0), QRV_OK);
    EXPECT_EQ(set_free_rotation_angle(10), QRV_OK);
    EXPECT_EQ(set_tilt_attribute(3), QRV_OK);
    const std::function<int32_t()> refused[] = {
        [] { return set_import_options(0, 1, -5); }, [] { return set_tilt_attribute(4); },
        [] { return set_tilt_attribute(-1); },       [] { return set_free_rotation_angle(11); },
        [] { return set_angle_option(1, 360.0, 0.0); }, [] { return set_overlap(-1); },
    };
    for (const auto &call : refused) {
        // Without a new import the latch left by the previous refusal would answer
        // QRV_WRONG_STATE, and the range check of this call would not be reached.
        ASSERT_EQ(begin_import(), QRV_OK);
        EXPECT_EQ(call(), QRV_INVALID_ARGUMENT);
        EXPECT_TRUE(state()->latched);
    }
}

// Uses TEST rather than TEST_F, so no fixture starts an engine for it. The calls must notice the
// missing engine before they touch any import state.
TEST(ImportBeforeInit, OptionsAnswerWrongState)
{
    EXPECT_EQ(set_tilt_attribute(1), QRV_WRONG_STATE);
    EXPECT_EQ(set_free_rotation_angle(1), QRV_WRONG_STATE);
    EXPECT_EQ(add_cluster_member(0, 0, 0, 0, 0, 0, 0, 0, 0), QRV_WRONG_STATE);
    EXPECT_EQ(begin_import(), QRV_WRONG_STATE);
}

} // namespace
