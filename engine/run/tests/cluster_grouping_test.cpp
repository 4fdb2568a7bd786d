// Clusters at the end of an import: the cluster stencils with their outlines and formula texts,
// the pieces' rotation and flip rules reconciled by the stencil model, the rewritten groups, and
// the cluster view of result records.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cluster_grouping.h"
#include "engine_import_fixture.h"
#include "engine_context.h"
#include "operations.h"
#include "result_skeleton.h"

namespace
{

// Describes one stencil with a single instance for add_piece. A piece's position in the order of
// add_piece calls is the index that cluster members and result rows use for it.
struct piece_t {
    // The defaults let a test name just the leading values: {{square}} is one outline, no groups
    // and one instance shape, while {{square}, {5, 7}, 2} adds two groups and a second instance
    // shape.
    piece_t(std::vector<int32_t> shapes_ = {}, std::vector<int32_t> groups_ = {},
            int32_t instance_shapes_ = 1)
        : shapes(std::move(shapes_)), groups(std::move(groups_)), instance_shapes(instance_shapes_)
    {
    }
    std::vector<int32_t> shapes; // one construction per entry
    std::vector<int32_t> groups;
    // add_piece repeats the same constructions, angle and flips for each of these instance shapes.
    int32_t instance_shapes;
    // Turn and flips of the whole instance shape, in degrees. They act on top of each
    // construction's own turn, flips and shift.
    double angle = 0.0;
    int32_t flip_a = 0, flip_b = 0;
    // Turn and flips of the single construction, taken about the middle of its bounding box before
    // dx and dy are added.
    double construction_angle = 0.0;
    int32_t construction_flip_a = 0, construction_flip_b = 0;
    int32_t dx = 0, dy = 0;
};

// One entry of a cluster: which piece, and how it lies there. Instance and shape default to 0, the
// right choice for pieces with one instance and one instance shape.
struct member_t {
    member_t(int32_t stencil_, int32_t x_, int32_t y_, double angle_1_ = 0.0, double angle_2_ = 0.0,
             int32_t flip_a_ = 0, int32_t flip_b_ = 0, int32_t instance_ = 0, int32_t shape_ = 0)
        : stencil(stencil_), x(x_), y(y_), angle_1(angle_1_), angle_2(angle_2_), flip_a(flip_a_),
          flip_b(flip_b_), instance(instance_), shape(shape_)
    {
    }
    int32_t stencil;
    // Where the lower left corner of the member's first outline ends up once the member is turned
    // and flipped. It is not the place of the piece's own origin.
    int32_t x, y;
    // Both angles are in degrees and add up for the outline, but a result placement keeps them
    // apart as angle and extra angle.
    double angle_1, angle_2;
    int32_t flip_a, flip_b;
    int32_t instance, shape;
};

// Each test begins with a running engine and an open import. The helpers fill that import; the
// test itself calls end_import, which does the grouping, and then reads the engine's state
// directly.
class Grouping : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        engine_library_attach();
        ASSERT_EQ(init_engine(), QRV_OK);
        start();
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the engine is shut down while the library is still attached.
        deinit_engine();
        engine_library_detach();
    }

    // Also called in the middle of a test to begin another import, after which the pieces count
    // from 0 again.
    static void start()
    {
        ASSERT_EQ(begin_import(), QRV_OK);
        ASSERT_EQ(set_main_fabric(1000000), QRV_OK);
    }

    static int32_t add_shape(std::vector<int32_t> xy)
    {
        // The id starts at -1, so a call that fails without writing it cannot pass for shape 0.
        // The check is an EXPECT because a gtest ASSERT needs a function returning void.
        int32_t id = -1;
        EXPECT_EQ(add_geometric_shape_int_points(xy.data(), (int32_t)xy.size() / 2, 0, &id),
                  QRV_OK);
        return id;
    }
    static int32_t add_rectangle(int32_t w, int32_t h)
    {
        return add_shape({0, 0, w, 0, w, h, 0, h});
    }

    // An ASSERT that fails in here leaves this helper but not the calling test; gtest still
    // records the failure.
    static void add_piece(const piece_t &p)
    {
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(p.instance_shapes, 0.0f, 0.0f), QRV_OK);
        // A piece without groups makes no group call, which the grouping reads as no turning and
        // no flips.
        if (!p.groups.empty()) {
            ASSERT_EQ(set_instance_groups(p.groups.data(), (int32_t)p.groups.size()), QRV_OK);
        }
        for (int32_t k = 0; k < p.instance_shapes; k++) {
            ASSERT_EQ(begin_instance_shape_import((int32_t)p.shapes.size(), no_flags, no_flags,
                                                  p.angle, p.flip_a, p.flip_b),
                      QRV_OK);
            for (int32_t shape : p.shapes) {
                ASSERT_EQ(add_instance_shape_geometric_construction(
                              shape, p.dx, p.dy, p.construction_angle, p.construction_flip_a,
                              p.construction_flip_b, 0, 0, 0, 1.0, 1.0, 0.0, 0.0, -1),
                          QRV_OK);
            }
        }
    }

    static void add_cluster(const std::vector<member_t> &members)
    {
        // The member count is announced before the members. A cluster that announces members and
        // gets none makes end_import fail.
        ASSERT_EQ(begin_cluster_import((int32_t)members.size()), QRV_OK);
        for (const member_t &m : members) {
            ASSERT_EQ(add_cluster_member(m.stencil, m.instance, m.shape, m.x, m.y, m.angle_1,
                                         m.angle_2, m.flip_a, m.flip_b),
                      QRV_OK);
        }
    }

    static int32_t shared_rotation_group(int32_t code)
    {
        int32_t id = -1;
        // The leading 1 makes the group shared: pieces naming this id turn together as one set.
        // The pieces without it are not tied to each other.
        EXPECT_EQ(add_rotation_group(1, code, &id), QRV_OK);
        return id;
    }

    static import_state_t *state()
    {
        // Looked up at each call, so a test that starts another import reads the current state.
        return engine_context.import_state;
    }
    static cluster_grouping_t *grouping()
    {
        return engine_context.grouping;
    }
    static result_t *result()
    {
        return engine_context.result;
    }
    // Works for clusters too, since their stencils follow the pieces: after four pieces the first
    // cluster is stencil 4.
    static const import_instance_t &instance_of(int32_t stencil)
    {
        return state()->stencils[stencil].instances[0];
    }
    static std::vector<int32_t> groups_of(int32_t stencil)
    {
        const import_instance_t &instance = instance_of(stencil);
        return std::vector<int32_t>(instance.group_ids, instance.group_ids + instance.group_count);
    }
    static std::string text(int32_t p, int32_t q)
    {
        // Row p and column q are formula ids. In a text such as (1o0) the left number is a contour
        // of p and the right one a contour of q; the expected texts use o between two outlines, c
        // where p's contour is a hole and i where q's is.
        const char *t = state()->formula_rows[p][q];
        return t == nullptr ? "<none>" : t;
    }
};

// A pose in exact steps: the flips come first, then the quarter turns, which may be negative or
// more than three.
struct frame_t {
    int32_t flip_a, flip_b, quarter_turns;
};

// Mirrors and turns the points about the centre in whole numbers, so the reference outlines carry
// no rounding. With flip_a and one quarter turn about the origin, (3, 1) becomes (-3, 1) and then
// (-1, -3).
static std::vector<point_t> turned(std::vector<point_t> points, frame_t f, point_t centre)
{
    for (point_t &p : points) {
        // The difference of two 32-bit coordinates may not fit into 32 bits, so it is taken in 64.
        int64_t x = p.x - (int64_t)centre.x, y = p.y - (int64_t)centre.y;
        if (f.flip_a)
            x = -x;
        if (f.flip_b)
            y = -y;
        // Brings the turns into 0 to 3, since % keeps the sign in C++: -3 gives -3 + 4 = 1, the
        // same pose as one turn forward.
        for (int32_t k = 0; k < ((f.quarter_turns % 4) + 4) % 4; k++) {
            int64_t t = x;
            x = -y;
            y = t;
        }
        p.x = (int32_t)(x + centre.x);
        p.y = (int32_t)(y + centre.y);
    }
    return points;
}

// Lower left corner of the bounding box. The smallest x and the smallest y may come from different
// points, so the corner need not be a point of the outline. The list must not be empty.
static point_t corner_of(const std::vector<point_t> &points)
{
    point_t c = points[0];
    for (const point_t &p : points) {
        c.x = std::min(c.x, p.x);
        c.y = std::min(c.y, p.y);
    }
    return c;
}

// Makes two outlines comparable whatever point they start at and whichever way they run; a mirror
// reverses the direction. Equal points stay in the list, so the number of points is compared as
// well.
static std::vector<std::pair<int32_t, int32_t>> sorted_points(const std::vector<point_t> &points)
{
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const point_t &p : points)
        out.emplace_back(p.x, p.y);
    std::sort(out.begin(), out.end());
    return out;
}

// Two clusters of the same kind of members: one extra stencil each, one new formula id for both,
// and the caller's rows stay those of the pieces it imported.
TEST_F(Grouping, TwoIdenticalClustersShareOneNewFormulaId)
{
    int32_t square = add_rectangle(10000, 10000);
    for (int i = 0; i < 4; i++)
        add_piece({{square}});
    add_cluster({{0, 0, 0}, {1, 10000, 0}});
    // Names its members in falling order and stacks them instead of placing them side by side. It
    // still gets the first cluster's formula id, as that depends on the kind of members and not on
    // which pieces they are or where they lie.
    add_cluster({{3, 0, 0}, {2, 0, 10000}});
    ASSERT_EQ(end_import(), QRV_OK);

    // Four pieces and one stencil for each of the two clusters.
    EXPECT_EQ(state()->stencil_count, 6);
    // The limit stays at the caller's four rows while the count includes the cluster rows. The
    // public count below reports the limit.
    EXPECT_EQ(result()->head.row_limit, 4);
    EXPECT_EQ(result()->head.row_count, 6);
    int32_t row_count = -1;
    ASSERT_EQ(get_result_stencil_count(&row_count), QRV_OK);
    EXPECT_EQ(row_count, 4);

    // One formula id for the pieces (no holes) plus the fabric id 0, then one for both clusters.
    EXPECT_EQ(state()->formula_id_count, 3);
    for (int32_t c = 4; c < 6; c++) {
        const import_instance_shape_t &shape = instance_of(c).shapes[0];
        // The layer of an instance shape carries its formula id: 0 is the fabric, 1 the pieces
        // without holes, 2 the clusters.
        EXPECT_EQ(shape.layer, 2);
        ASSERT_EQ(shape.construction_count, 2);
        EXPECT_EQ(shape.constructions[0].first, 1) << "each member's outline stays an outline";
        // Gives 1 for stencil 4 and 2 for stencil 5, so the clusters differ in this word although
        // they share a formula id.
        EXPECT_EQ(state()->stencils[c].words[1], c - 3) << "a second word of its own";
        EXPECT_EQ(state()->stencils[c].words[0], 0) << "the members' common group word";
    }
    // One factor for each pair of outlines: two cluster outlines against one piece give two, and
    // the cluster against itself below gives 2 x 2 = 4.
    EXPECT_EQ(text(2, 1), "(0o0)*(1o0)");
    EXPECT_EQ(text(1, 2), "(0o0)*(0o1)");
    EXPECT_EQ(text(2, 0), "(0o0)*(1o0)");
    EXPECT_EQ(text(2, 2), "(0o0)*(0o1)*(1o0)*(1o1)");
    EXPECT_EQ(text(0, 2), "<none>") << "row 0 stays empty";
    EXPECT_EQ(engine_context.formulas->source.n, 3u);

    // The second cluster's outlines: member 3 at the origin, member 2 above it.
    const import_instance_shape_t &second = instance_of(5).shapes[0];
    const geometric_shape_t &low = state()->shapes[second.constructions[0].shape_id];
    const geometric_shape_t &high = state()->shapes[second.constructions[1].shape_id];
    int32_t low_y = low.points[0].y, high_y = high.points[0].y;
    for (int32_t k = 0; k < low.count; k++)
        low_y = std::min(low_y, low.points[k].y);
    for (int32_t k = 0; k < high.count; k++)
        high_y = std::min(high_y, high.points[k].y);
    // Just the distance between the two outlines is checked, so the test does not depend on where
    // the engine puts the cluster's origin.
    EXPECT_EQ(high_y - low_y, 10000);

    // Every instance nests with both flips off and a rotation group; members and cluster share
    // theirs.
    for (int32_t s = 0; s < 6; s++) {
        std::vector<int32_t> ids = groups_of(s);
        ASSERT_EQ(ids.size(), 3u) << s;
        // 6 and 8 are the predefined groups that forbid the first and the second flip, the
        // counterparts of 5 and 7, which allow them.
        EXPECT_EQ(ids[0], 6);
        EXPECT_EQ(ids[1], 8);
        const import_group_t &rotation = state()->groups[ids[2]];
        EXPECT_EQ(rotation.kind, GROUP_KIND_ROTATION);
        EXPECT_EQ(rotation.value, 0) << "pieces without rotation groups do not turn";
    }
    // Stencil 4 is the cluster of pieces 0 and 1. Sharing one group id is what keeps the members
    // and the cluster at the same turn.
    EXPECT_EQ(groups_of(0)[2], groups_of(4)[2]);
    EXPECT_EQ(groups_of(1)[2], groups_of(4)[2]);
    EXPECT_TRUE(cluster_grouping_active(grouping(), state()));
}

TEST_F(Grouping, ImportWithoutClustersIsLeftAlone)
{
    int32_t square = add_rectangle(10000, 10000);
    int32_t step = -1;
    ASSERT_EQ(add_rotation_step_group(0, 7.5, 90.0, &step), QRV_OK);
    add_piece({{square}, {2, step, 5}});
    ASSERT_EQ(end_import(), QRV_OK);
    // Nine predefined groups, ids 0 to 8, and the step group added above.
    EXPECT_EQ(state()->group_count, 10);
    EXPECT_EQ(groups_of(0), (std::vector<int32_t>{2, step, 5}));
    EXPECT_EQ(state()->shape_count, 1);
    // The fabric's id 0 and one id for the piece.
    EXPECT_EQ(state()->formula_id_count, 2);
    EXPECT_EQ(instance_of(0).shapes[0].angle, 0.0);
    EXPECT_FALSE(grouping()->done);
    result_t *before = result();
    // With nothing to collapse the call still reports success, so callers need no special case for
    // imports without clusters.
    EXPECT_EQ(results_collapse_clusters(2, grouping(), result()), 1);
    EXPECT_EQ(results_engine_view(grouping(), result()), before) << "no view without clusters";
}

// Whether a cluster fits depends on every shape of its members' instances carrying the
// instance's own rotation and flip rules.
struct FitCase {
    const char *name;
    std::vector<int32_t> groups; // of the member's piece; -1 names a shared rotation group
    int32_t instance_shapes;
    // How the tested piece lies in the cluster. The second angle stays 0 in these cases.
    double angle_1;
    int32_t flip_a, flip_b;
    // The status end_import must return; the pieces and the cluster go in without error in either
    // case.
    int32_t expected;
};

// GoogleTest shows the case by its name, not as a dump of its bytes.
void PrintTo(const FitCase &c, std::ostream *out)
{
    *out << c.name;
}

class Fits : public Grouping, public ::testing::WithParamInterface<FitCase>
{
};

TEST_P(Fits, AsTheRulesAllow)
{
    const FitCase &c = GetParam();
    int32_t square = add_rectangle(10000, 10000);
    std::vector<int32_t> groups = c.groups;
    // The engine hands out the shared group's id only after the import has begun, so the table
    // holds -1 and the real id is filled in here. The loop changes a copy, because the parameter
    // is const.
    for (int32_t &id : groups) {
        if (id == -1)
            id = shared_rotation_group(2);
    }
    add_piece({{square}, groups, c.instance_shapes});
    add_piece({{square}});
    // The tested piece is stencil 0 but the second member. Its partner lies unturned and
    // unflipped, so a refusal can only come from the tested piece.
    add_cluster({{1, 0, 0}, {0, 10000, 0, c.angle_1, 0.0, c.flip_a, c.flip_b}});
    EXPECT_EQ(end_import(), c.expected);
    if (c.expected != QRV_OK) {
        // A refusal stays recorded in the import state. There is no finished grouping to look at,
        // so the case ends here.
        EXPECT_TRUE(state()->latched);
        return;
    }
    // The member's instance shapes are turned and flipped so that the cluster's view of the
    // piece and the piece's own rules agree.
    for (int32_t k = 0; k < c.instance_shapes; k++) {
        const import_instance_shape_t &shape = instance_of(0).shapes[k];
        EXPECT_NEAR(shape.angle, c.angle_1, 1e-9);
        // The flips move from the cluster member into the piece's own shape, and its groups then
        // forbid flipping it again.
        EXPECT_EQ(shape.first_flip, c.flip_a);
        EXPECT_EQ(shape.second_flip, c.flip_b);
    }
}

// Allowed and refused cases stand side by side. Group 5 admits the first flip and not the second;
// 7 admits the second. 90 degrees fits code 2 but not the half turns of code 1, and 37 degrees
// fits the free code 4 but not code 3.
INSTANTIATE_TEST_SUITE_P(
    Table, Fits,
    ::testing::Values(
        FitCase{"plain", {}, 1, 0.0, 0, 0, QRV_OK},
        FitCase{"flip_not_allowed", {}, 1, 0.0, 1, 0, QRV_INVALID_ARGUMENT},
        FitCase{"first_flip_allowed", {5}, 1, 0.0, 1, 0, QRV_OK},
        FitCase{"second_flip_needs_its_group", {5}, 1, 0.0, 0, 1, QRV_INVALID_ARGUMENT},
        FitCase{"both_flips_allowed", {5, 7}, 2, 0.0, 1, 1, QRV_OK},
        FitCase{"flips_of_every_shape", {7}, 3, 0.0, 0, 1, QRV_OK},
        FitCase{"quarter_turn_by_code_2", {2}, 1, 90.0, 0, 0, QRV_OK},
        FitCase{"quarter_turn_of_every_shape", {2}, 2, 90.0, 0, 0, QRV_OK},
        FitCase{"quarter_turn_shared", {-1}, 2, 90.0, 0, 0, QRV_OK},
        FitCase{"quarter_turn_by_half_turns", {1}, 1, 90.0, 0, 0, QRV_INVALID_ARGUMENT},
        FitCase{"odd_angle_free", {4}, 2, 37.0, 0, 0, QRV_OK},
        FitCase{"odd_angle_stepped", {3}, 1, 37.0, 0, 0, QRV_INVALID_ARGUMENT}),
    [](const ::testing::TestParamInfo<FitCase> &info) { return std::string(info.param.name); });

TEST_F(Grouping, BadClustersAreRefused)
{
    const struct {
        const char *name;
        // Each bad member breaks one rule by the smallest step. With two pieces of one instance
        // and one shape, stencil 2, instance 1 and shape 1 are each the first index out of range.
        member_t member;
    } table[] = {
        {"stencil_past_the_pieces", {2, 0, 0}},
        {"negative_stencil", {-1, 0, 0}},
        {"instance_out_of_range", {0, 0, 0, 0.0, 0.0, 0, 0, 1, 0}},
        {"shape_out_of_range", {0, 0, 0, 0.0, 0.0, 0, 0, 0, 1}},
        {"angle_not_a_number", {0, 0, 0, std::nan(""), 0.0}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        // Each row needs an import of its own, as the one before it ended in a refusal.
        start();
        int32_t square = add_rectangle(10000, 10000);
        add_piece({{square}});
        add_piece({{square}});
        // The first member is valid in each row, so the refusal must come from the second.
        add_cluster({{1, 0, 0}, row.member});
        EXPECT_EQ(end_import(), QRV_INVALID_ARGUMENT);
        EXPECT_EQ(state()->error_index, 0);
        // A refused grouping must not be marked done, or later result calls would take its
        // clusters as usable.
        EXPECT_FALSE(grouping()->done);
    }
    // A declared cluster that never got a member.
    start();
    int32_t square = add_rectangle(10000, 10000);
    add_piece({{square}});
    ASSERT_EQ(begin_cluster_import(2), QRV_OK);
    EXPECT_EQ(end_import(), QRV_INVALID_ARGUMENT);
    // An instance naming a group that does not exist passes at check level 0 only.
    start();
    ASSERT_EQ(set_geometry_check_level(0), QRV_OK);
    square = add_rectangle(10000, 10000);
    // With the check level at 0 the import call accepts group 42, so it falls to the grouping in
    // end_import to refuse it.
    add_piece({{square}, {42}});
    add_cluster({{0, 0, 0}});
    EXPECT_EQ(end_import(), QRV_INVALID_ARGUMENT);
}

// Matching and section groups keep their meaning under new ids; rotation, step and flip groups
// give way to the grouping's own.
TEST_F(Grouping, GroupsAreRewritten)
{
    int32_t square = add_rectangle(10000, 10000);
    int32_t matching = -1, step = -1, section = -1, shared_flip = -1;
    const int32_t sections[2] = {3, 4};
    // The step group is added first and the flip group between the two that survive, so dropping
    // both moves matching and section to new ids, 9 and 10. A test with the survivors first would
    // not show the renumbering.
    ASSERT_EQ(add_rotation_step_group(0, 7.5, 90.0, &step), QRV_OK);
    ASSERT_EQ(add_matching_group(1, 0, &matching), QRV_OK);
    ASSERT_EQ(add_first_flip_group(1, 1, &shared_flip), QRV_OK);
    ASSERT_EQ(add_section_group(0, sections, 2, &section), QRV_OK);
    add_piece({{square}, {step, matching, shared_flip}});
    add_piece({{square}, {section, 4}});
    add_piece({{square}, {section}});
    // Both poses are allowed by the pieces' own groups: the shared flip group admits the flip of
    // piece 0, and the free group 4 admits the 45 degrees of piece 1.
    add_cluster({{0, 0, 0, 0.0, 0.0, 1, 0}, {1, 10000, 0, 45.0}});
    ASSERT_EQ(end_import(), QRV_OK);

    // Nine predefined groups and the two that are kept; the grouping's own shared rotation group
    // comes on top of these.
    ASSERT_GE(state()->group_count, 11);
    EXPECT_EQ(state()->groups[9].kind, GROUP_KIND_MATCHING);
    EXPECT_EQ(state()->groups[9].shared, 1);
    EXPECT_EQ(state()->groups[10].kind, GROUP_KIND_SECTION);
    ASSERT_NE(state()->groups[10].data, nullptr);
    // The section list is stored with its length in front: sections 3 and 4 become 2, 3, 4, so the
    // last one sits at index 2.
    EXPECT_EQ(state()->groups[10].data[0], 2);
    EXPECT_EQ(state()->groups[10].data[2], 4);
    // The predefined groups must come through the rewrite as they were, neither shared nor
    // carrying data.
    for (int32_t g = 0; g < 9; g++) {
        EXPECT_EQ(state()->groups[g].shared, 0);
        EXPECT_EQ(state()->groups[g].data, nullptr);
    }
    std::vector<int32_t> first = groups_of(0), second = groups_of(1), third = groups_of(2);
    // The kept group comes first, then the two flip rules, then the rotation group.
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(first[0], 9);
    EXPECT_EQ(second[0], 10);
    EXPECT_EQ((std::vector<int32_t>{first[1], first[2]}), (std::vector<int32_t>{6, 8}));
    // The members turn with the cluster: one shared rotation group of the strictest rule the
    // member of code 4 (free) and the member whose step group is dropped (no rotation) accept.
    EXPECT_EQ(first[3], second[3]);
    EXPECT_EQ(state()->groups[first[3]].shared, 1);
    // Piece 2 is in no cluster, so it gets the predefined group 0, no turning, instead of a shared
    // one. Its section group moves to id 10 like that of piece 1.
    EXPECT_EQ(third, (std::vector<int32_t>{10, 6, 8, 0}));
    EXPECT_EQ(instance_of(0).shapes[0].first_flip, 1) << "the member lies flipped in the cluster";
    EXPECT_NEAR(instance_of(1).shapes[0].angle, 45.0, 1e-9);
}

// Texts of a cluster whose members have different numbers of holes: contour numbers run on
// across the members in formula-id order, whatever the member order.
TEST_F(Grouping, FormulaTextsNumberTheMembersContoursInOrder)
{
    int32_t outer = add_rectangle(30000, 30000);
    int32_t hole = add_shape({10000, 10000, 20000, 10000, 20000, 20000, 10000, 20000});
    int32_t square = add_rectangle(10000, 10000);
    add_piece({{square}});      // id 1, no holes
    add_piece({{outer, hole}}); // id 2, one hole
    // The two clusters name the same pieces in opposite order and at different distances, so a
    // shared formula id shows that neither matters.
    add_cluster({{1, 0, 0}, {0, 40000, 0}});
    add_cluster({{0, 0, 0}, {1, 20000, 0}});
    ASSERT_EQ(end_import(), QRV_OK);
    ASSERT_EQ(state()->formula_id_count, 4) << "both clusters share id 3";
    EXPECT_EQ(instance_of(2).shapes[0].layer, 3);
    EXPECT_EQ(instance_of(3).shapes[0].layer, 3);
    // The outline of the square is contour 0, the outer outline 1 and the hole 2.
    EXPECT_EQ(instance_of(2).shapes[0].construction_count, 3);
    // Inside one member the hole is added to its outline, and the members are then multiplied. So
    // the cluster against the plain square is the square's pair times the sum for outline 1 and
    // hole 2.
    EXPECT_EQ(text(3, 1), "(0o0)*((1o0)+(2c0))");
    EXPECT_EQ(text(1, 3), "(0o0)*((0o1)+(0i2))");
    // Here the other side has a hole as well. Its contour 1 adds an i term to each of the
    // cluster's two outlines, while the cluster's hole 2 is paired with the outline alone.
    EXPECT_EQ(text(3, 2), "((0o0)+(0i1))*((1o0)+(1i1)+(2c0))");
    EXPECT_EQ(text(2, 1), "(0o0)+(1c0)") << "the import's own texts stay";
    // The square comes first in formula-id order, so its outline is the cluster's first.
    const import_instance_shape_t &shape = instance_of(2).shapes[0];
    const geometric_shape_t &first = state()->shapes[shape.constructions[0].shape_id];
    std::vector<point_t> points(first.points, first.points + first.count);
    int32_t right = points[0].x;
    for (const point_t &q : points)
        right = std::max(right, q.x);
    // The width tells the members apart: 10000 is the square, the outer outline would give 30000.
    EXPECT_EQ(right - corner_of(points).x, 10000);
    EXPECT_EQ(state()->formula_row_count, state()->formula_column_count);
    // Formula ids run from 0 to 3, so the table needs at least four rows to be indexed by them.
    EXPECT_GE(state()->formula_row_count, 4);
}

// ---- outlines: every member lands where exact quarter turns and mirrors put it ----

TEST_F(Grouping, MemberOutlinesMatchExactQuarterTurns)
{
    // A fixed seed gives the same rounds in each run, so a failing round number can be reproduced.
    std::mt19937 random(20240611);
    // Uses a plain remainder, because the standard distributions may give different numbers from
    // one library to another.
    auto pick = [&random](int32_t n) { return (int32_t)(random() % (uint32_t)n); };
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        start();
        // An L with even coordinates, so the box middle is exact; and a notched hole.
        int32_t w = 2000 * (2 + pick(5)), h = 2000 * (2 + pick(5));
        int32_t outline = add_shape({0, 0, w, 0, w, h / 2, w / 2, h / 2, w / 2, h, 0, h});
        // Its box runs from 200 to 800 both ways, with its middle at 500, 500. That lies inside
        // even the smallest L, whose notch begins at 2000.
        int32_t hole = add_shape({200, 200, 800, 200, 800, 600, 400, 600, 400, 800, 200, 800});
        piece_t first;
        first.shapes =
            pick(2) ? std::vector<int32_t>{outline, hole} : std::vector<int32_t>{outline};
        // Free rotation and both flips, so no drawn pose is refused and end_import must succeed.
        first.groups = {4, 5, 7};
        // From -270 to 270, so negative turns are covered as well.
        first.angle = 90.0 * (pick(7) - 3);
        first.flip_a = pick(2);
        first.flip_b = pick(2);
        first.construction_angle = 90.0 * pick(4);
        first.construction_flip_a = pick(2);
        first.construction_flip_b = pick(2);
        first.dx = 2 * (pick(2001) - 1000);
        first.dy = 2 * (pick(2001) - 1000);
        add_piece(first);
        add_piece({{outline}, {4, 5, 7}});
        // Braces evaluate their values from left to right, which fixes the order of the random
        // draws. With parentheses the order would be up to the compiler and the rounds would no
        // longer be the same everywhere.
        member_t a = {0,       pick(100000), pick(100000), 90.0 * pick(4), 90.0 * (pick(3) - 1),
                      pick(2), pick(2)};
        member_t b = {1, pick(100000), pick(100000), 90.0 * pick(4), 0.0, pick(2), pick(2)};
        add_cluster({a, b});
        ASSERT_EQ(end_import(), QRV_OK);

        // Reference: each construction about its box middle, then the member about the origin,
        // then the first outline's corner to the member's position.
        const import_instance_shape_t &cluster = instance_of(2).shapes[0];
        int32_t next = 0;
        // Member a comes first, as its contours must in the cluster; next runs on across both
        // members instead of starting again.
        for (const member_t &m : {a, b}) {
            // Piece 1 was imported without a pose of its own, so the defaults describe it; its
            // groups play no part in the reference.
            const piece_t p = m.stencil == 0 ? first : piece_t({outline});
            std::vector<std::vector<point_t>> contours;
            for (int32_t shape : p.shapes) {
                const geometric_shape_t &g = state()->shapes[shape];
                std::vector<point_t> points(g.points, g.points + g.count);
                point_t lo = corner_of(points), hi = points[0];
                for (const point_t &q : points) {
                    hi.x = std::max(hi.x, q.x);
                    hi.y = std::max(hi.y, q.y);
                }
                // The coordinates are even, so the halves are exact and the turn about the middle
                // brings in no rounding.
                point_t middle = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2};
                points = turned(points,
                                {p.construction_flip_a, p.construction_flip_b,
                                 (int32_t)(p.construction_angle / 90.0)},
                                middle);
                for (point_t &q : points) {
                    q.x += p.dx;
                    q.y += p.dy;
                }
                contours.push_back(points);
            }
            // Two flips of the same kind cancel, hence the exclusive or. The angles simply add up:
            // -270 + 90 + 90 = -90 gives -1 quarter turns, which turned() takes as 3. All flips
            // come before the whole turn.
            frame_t member = {p.flip_a ^ m.flip_a, p.flip_b ^ m.flip_b,
                              (int32_t)((p.angle + m.angle_1 + m.angle_2) / 90.0)};
            for (auto &contour : contours)
                contour = turned(contour, member, point_t{0, 0});
            // Taken after the turn and from the first outline alone. A hole moves by the same
            // amount as its outline; placing it by its own corner would pull it out of position.
            point_t corner = corner_of(contours[0]);
            for (size_t k = 0; k < contours.size(); k++) {
                for (point_t &q : contours[k]) {
                    // With the corner at -4000 and the member at 500, the shift is 500 + 4000 =
                    // 4500.
                    q.x += m.x - corner.x;
                    q.y += m.y - corner.y;
                }
                // Stops before an index past the cluster's constructions is used; the check after
                // the loop finds constructions left over.
                ASSERT_LT(next, cluster.construction_count);
                const geometric_shape_t &made =
                    state()->shapes[cluster.constructions[next++].shape_id];
                std::vector<point_t> got(made.points, made.points + made.count);
                EXPECT_EQ(sorted_points(got), sorted_points(contours[k]))
                    << "member " << m.stencil << " contour " << k;
            }
        }
        EXPECT_EQ(next, cluster.construction_count);
    }
}

// ---- the cluster view ----

struct rows_t {
    std::vector<result_row_t> rows;
    std::vector<std::vector<result_placement_t>> placements;
};

static rows_t rows_snapshot(const result_t *r)
{
    rows_t s;
    for (int32_t i = 0; i < r->head.row_count; i++) {
        const result_row_t &row = r->head.rows[i];
        s.rows.push_back(row);
        s.placements.emplace_back(row.placements, row.placements + row.count);
    }
    return s;
}

static void expect_same_placement(const result_placement_t &a, const result_placement_t &b,
                                  double angle_tolerance)
{
    EXPECT_EQ(a.placed, b.placed);
    EXPECT_EQ(a.fixed, b.fixed);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_NEAR(a.angle, b.angle, angle_tolerance);
    EXPECT_NEAR(a.extra_angle, b.extra_angle, angle_tolerance);
    EXPECT_EQ(a.flip_a, b.flip_a);
    EXPECT_EQ(a.flip_b, b.flip_b);
    EXPECT_EQ(a.unmarked, b.unmarked);
    EXPECT_EQ(a.pinned, b.pinned);
    EXPECT_EQ(a.mark, b.mark);
}

// Compares the leading rows. In the cluster view tests 5 means the four pieces and the cluster, 4
// the pieces alone.
static void expect_same_rows(const rows_t &a, const rows_t &b, size_t rows,
                             double angle_tolerance = 0.0)
{
    ASSERT_GE(a.rows.size(), rows);
    ASSERT_GE(b.rows.size(), rows);
    for (size_t i = 0; i < rows; i++) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(a.rows[i].index, b.rows[i].index);
        EXPECT_EQ(a.rows[i].chosen, b.rows[i].chosen);
        // Must be an ASSERT, since the loop below uses one row's count to index both lists.
        ASSERT_EQ(a.rows[i].count, b.rows[i].count);
        for (int32_t k = 0; k < a.rows[i].count; k++)
            expect_same_placement(a.placements[i][k], b.placements[i][k], angle_tolerance);
    }
}

/* A record of its own with the rows of another (what the engine writes into its live best
 * result). */
struct owned_record_t {
    result_t record;
    explicit owned_record_t(const result_t *from)
    {
        // Whatever is not copied below stays zero or null.
        memset(&record, 0, sizeof(record));
        record.head.row_count = from->head.row_count;
        // The limit covers the cluster rows too, as in a record of the engine's own. In result()
        // the limit ends at the caller's rows.
        record.head.row_limit = from->head.row_count;
        record.head.pieces_to_place = from->head.pieces_to_place;
        record.head.pieces_placed = from->head.pieces_placed;
        record.head.rows =
            (result_row_t *)calloc((size_t)from->head.row_count, sizeof(result_row_t));
        for (int32_t i = 0; i < from->head.row_count; i++) {
            const result_row_t &row = from->head.rows[i];
            result_row_t &to = record.head.rows[i];
            to.index = row.index;
            to.chosen = row.chosen;
            // At least one placement is reserved, so the copy has a real buffer to write to even
            // for an empty row.
            EXPECT_TRUE(result_row_reserve(&to, std::max(row.count, 1)));
            memcpy(to.placements, row.placements, (size_t)row.count * sizeof(result_placement_t));
            to.count = row.count;
        }
    }
    // The record owns its rows, so it is handed on by reference and lives as long as its scope.
    ~owned_record_t()
    {
        result_head_clear(&record.head);
    }
};

/*
 * Pieces 0 (square) and 1 (oblong) form a cluster, 1 turned and flipped (its angles 180 and 90
 * make the model turn it a quarter); piece 2 shares
 * a rotation group with piece 1, so the cluster turns it too; piece 3 stands alone.
 */
class ClusterView : public Grouping
{
  protected:
    void SetUp() override
    {
        Grouping::SetUp();
        int32_t square = add_rectangle(10000, 10000);
        int32_t oblong = add_rectangle(20000, 10000);
        int32_t shared = shared_rotation_group(2);
        add_piece({{square}, {2}});
        add_piece({{oblong}, {shared, 5}});
        add_piece({{oblong}, {shared, 5}});
        add_piece({{square}});
        // After four pieces the cluster is stencil 4, and its row in a record is row 4.
        add_cluster({{0, 0, 0}, {1, 10000, 0, 180.0, 90.0, 1, 0}});
        ASSERT_EQ(end_import(), QRV_OK);
        ASSERT_TRUE(cluster_grouping_active(grouping(), state()));
    }

    /* The caller's view of a layout in which the engine put the cluster at (x, y) turned by
     * angle, piece 2 fixed, piece 3 free. */
    void caller_layout(int32_t x, int32_t y, double angle)
    {
        // The layout is built in a separate record, as the engine would leave it, and reaches
        // result() only through the public setters below.
        owned_record_t engine(result());
        result_row_t *rows = engine.record.head.rows;
        // -2 leaves the row out: the cluster's row stands for both members.
        for (int32_t i = 0; i < 2; i++)
            rows[i].chosen = -2;
        ASSERT_TRUE(result_row_reset(&rows[2], 1));
        rows[2].placements[0].fixed = 1;
        rows[2].placements[0].x = 300000;
        rows[2].placements[0].y = 0;
        rows[2].placements[0].angle = 0.0;
        // -1 leaves the choice and place of piece 3 to the nesting.
        rows[3].chosen = -1;
        ASSERT_TRUE(result_row_reset(&rows[4], 1));
        result_placement_t &cluster = rows[4].placements[0];
        cluster.fixed = 1;
        cluster.x = x;
        cluster.y = y;
        cluster.angle = angle;
        // Piece 2 and the cluster. Expanding turns the cluster into its two members, so 1 + 1
        // becomes 1 + 2 = 3.
        engine.record.head.pieces_placed = 2;
        ASSERT_EQ(results_expand_clusters(grouping(), &engine.record, nullptr), QRV_OK);
        EXPECT_EQ(engine.record.head.rows[4].chosen, -2);
        EXPECT_EQ(engine.record.head.pieces_placed, 3);
        EXPECT_EQ(engine.record.head.pieces_to_place, 4);
        // The caller writes what it read.
        for (int32_t i = 0; i < 4; i++) {
            const result_row_t &row = engine.record.head.rows[i];
            // A row that is left out or free has no placement to write, so its setting is enough.
            if (row.chosen < 0) {
                ASSERT_EQ(set_result_stencil_instance(i, row.chosen), QRV_OK);
                continue;
            }
            // The instance has to be chosen first, as the placements written next belong to it.
            ASSERT_EQ(set_result_stencil_instance(i, row.chosen), QRV_OK);
            for (int32_t k = 0; k < row.count; k++) {
                const result_placement_t &p = row.placements[k];
                ASSERT_EQ(set_result_placement(i, k, p.placed, p.fixed, p.x, p.y, p.angle,
                                               p.extra_angle, p.flip_a, p.flip_b, p.pinned,
                                               p.unmarked),
                          QRV_OK);
            }
        }
    }
};

TEST_F(ClusterView, CallerRecordReadsBackUnchanged)
{
    caller_layout(100000, 50000, 90.0);
    rows_t written = rows_snapshot(result());
    // Member 1 lies turned by its angles and flipped.
    EXPECT_NEAR(written.placements[1][0].angle, 270.0, 1e-9);
    // The second angle stays apart as the extra angle, while the cluster's turn went into the
    // first: 180 + 90 = 270.
    EXPECT_NEAR(written.placements[1][0].extra_angle, 90.0, 1e-9);
    EXPECT_EQ(written.placements[1][0].flip_a, 1);
    EXPECT_NEAR(written.placements[0][0].angle, 90.0, 1e-9);

    ASSERT_EQ(results_collapse_clusters(2, grouping(), result()), 1);
    result_t *view = results_engine_view(grouping(), result());
    // Collapsing makes a record of its own for the engine; the caller's record must stay as it was
    // written, which the next check proves.
    ASSERT_NE(view, result());
    expect_same_rows(rows_snapshot(result()), written, 5);
    EXPECT_EQ(view->head.rows[0].chosen, -2);
    EXPECT_EQ(view->head.rows[1].chosen, -2);
    ASSERT_EQ(view->head.rows[4].chosen, 0);
    const result_placement_t &cluster = view->head.rows[4].placements[0];
    EXPECT_EQ(cluster.x, 100000);
    EXPECT_EQ(cluster.y, 50000);
    EXPECT_EQ(cluster.fixed, 1);
    EXPECT_NEAR(cluster.angle, 90.0 - instance_of(4).shapes[0].angle, 1e-9);
    EXPECT_EQ(view->head.rows[3].chosen, -1);
    double turn = instance_of(2).shapes[0].angle;
    EXPECT_NEAR(turn, 90.0, 1e-9) << "piece 2 turns with its set";
    // The engine's angle leaves out the turn that end_import built into the shape. Piece 2 was
    // laid at 0, reads 90 for the caller, and must be 90 - 90 = 0 in the view.
    EXPECT_NEAR(view->head.rows[2].placements[0].angle, written.placements[2][0].angle - turn, 1e-9)
        << "the set's turn comes off piece 2";
    rows_t first_view = rows_snapshot(view);

    // The operation fails; the caller view is asked for all the same.
    ASSERT_EQ(results_expand_clusters(grouping(), result(), nullptr), QRV_OK);
    expect_same_rows(rows_snapshot(result()), written, 5);
    // Expanding the caller's record ends the view, so the engine would again get the caller's
    // record itself.
    EXPECT_EQ(results_engine_view(grouping(), result()), result());
    EXPECT_EQ(result()->head.pieces_to_place, 4)
        << "the caller's count (its own rows) is not touched";

    // A second operation sees what the caller wrote.
    ASSERT_EQ(results_collapse_clusters(3, grouping(), result()), 1);
    expect_same_rows(rows_snapshot(results_engine_view(grouping(), result())), first_view, 5);

    // The engine's view brought back by the engine's own expansion is the caller's layout.
    owned_record_t engine(results_engine_view(grouping(), result()));
    ASSERT_EQ(results_expand_clusters(grouping(), &engine.record, nullptr), QRV_OK);
    // The angles come back by taking turns off and adding them again, so they get a small
    // tolerance. Just the four pieces' rows are compared.
    expect_same_rows(rows_snapshot(&engine.record), written, 4, 1e-9);
    ASSERT_EQ(results_expand_clusters(grouping(), result(), nullptr), QRV_OK);
    expect_same_rows(rows_snapshot(result()), written, 5);
}

TEST_F(ClusterView, RefusedCollapseLeavesTheRecord)
{
    caller_layout(100000, 50000, 270.0);
    // Member 1 no longer fixed: the cluster would be half placed.
    ASSERT_EQ(set_result_placement_fixed(1, 0, 0), QRV_OK);
    rows_t written = rows_snapshot(result());
    // Operation 2 needs both members fixed or neither. On a refusal no half-built view may remain,
    // so the view is the caller's record.
    EXPECT_EQ(results_collapse_clusters(2, grouping(), result()), 0);
    EXPECT_EQ(results_engine_view(grouping(), result()), result());
    expect_same_rows(rows_snapshot(result()), written, 5);
    ASSERT_EQ(results_expand_clusters(grouping(), result(), nullptr), QRV_OK);
    expect_same_rows(rows_snapshot(result()), written, 5);

    // Under the overlap check an unfixed member counts as placed; a fixed one keeps the cluster
    // fixed, and only a cluster of unfixed members stays movable.
    ASSERT_EQ(results_collapse_clusters(1, grouping(), result()), 1);
    EXPECT_EQ(results_engine_view(grouping(), result())->head.rows[4].placements[0].fixed, 1);
    ASSERT_EQ(set_result_placement_fixed(0, 0, 0), QRV_OK);
    ASSERT_EQ(results_collapse_clusters(1, grouping(), result()), 1);
    EXPECT_EQ(results_engine_view(grouping(), result())->head.rows[4].placements[0].fixed, 0);
    // Both members are fixed again, so each refusal below has one cause.
    ASSERT_EQ(set_result_placement_fixed(0, 0, 1), QRV_OK);
    ASSERT_EQ(set_result_placement_fixed(1, 0, 1), QRV_OK);

    // Members that disagree about the cluster's orientation, or about its pins.
    const result_placement_t p = result()->head.rows[1].placements[0];
    const struct {
        int32_t flip_b, pinned, collapsed;
    } variants[] = {
        {1 - p.flip_b, p.pinned, 0}, {p.flip_b, 1 - p.pinned, 0}, {p.flip_b, p.pinned, 1}};
    for (const auto &v : variants) {
        ASSERT_EQ(set_result_placement(1, 0, 1, 1, p.x, p.y, p.angle, p.extra_angle, p.flip_a,
                                       v.flip_b, v.pinned, p.unmarked),
                  QRV_OK);
        EXPECT_EQ(results_collapse_clusters(2, grouping(), result()), v.collapsed);
    }
    // The piece subset works on the caller's rows as they are.
    EXPECT_EQ(set_result_stencil_free(1), QRV_OK);
    EXPECT_EQ(results_collapse_clusters(2, grouping(), result()), 0);
    EXPECT_EQ(results_collapse_clusters(CLUSTER_VIEW_SUBSET, grouping(), result()), 1);
    EXPECT_EQ(results_engine_view(grouping(), result()), result());
}

// Both members must agree. Left out or unplaced, they leave the cluster out; both free, the
// cluster gets a placement to be nested; one free and one left out is refused.
TEST_F(ClusterView, MembersDecideTheClusterRow)
{
    const struct {
        const char *name;
        int32_t first, second; // -2 none, -1 free, 0 the member's instance left unplaced
        int32_t collapsed;
        // Not looked at when the collapse is refused.
        int32_t cluster_chosen;
    } table[] = {
        {"both_left_out", -2, -2, 1, -2},
        {"both_unplaced", 0, 0, 1, -2},
        {"both_free", -1, -1, 1, 0},
        {"one_free_one_left_out", -1, -2, 0, 0},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        const int32_t setting[2] = {row.first, row.second};
        for (int32_t i = 0; i < 2; i++) {
            ASSERT_EQ(set_result_stencil_instance(i, setting[i] == 0 ? 0 : setting[i]), QRV_OK);
            if (setting[i] == 0) {
                // Choosing instance 0 gives the row a placement, which is then marked unplaced.
                // This is the way to say that the member is wanted but lies nowhere.
                ASSERT_EQ(set_result_placement_unplaced(i, 0), QRV_OK);
            }
        }
        ASSERT_EQ(results_collapse_clusters(2, grouping(), result()), row.collapsed);
        if (!row.collapsed)
            continue;
        const result_head_t &view = results_engine_view(grouping(), result())->head;
        EXPECT_EQ(view.rows[4].chosen, row.cluster_chosen);
        EXPECT_EQ(view.rows[0].chosen, -2);
        EXPECT_EQ(view.rows[1].chosen, -2);
        if (row.cluster_chosen == 0) {
            ASSERT_EQ(view.rows[4].count, 1);
            // The cluster is to be nested but must stay movable, hence placed and not fixed.
            EXPECT_EQ(view.rows[4].placements[0].placed, 1);
            EXPECT_EQ(view.rows[4].placements[0].fixed, 0);
        }
    }
    // A cluster left to the nesting comes back as free members.
    ASSERT_EQ(set_result_stencil_free(0), QRV_OK);
    ASSERT_EQ(set_result_stencil_free(1), QRV_OK);
    ASSERT_EQ(results_collapse_clusters(2, grouping(), result()), 1);
    owned_record_t engine(results_engine_view(grouping(), result()));
    ASSERT_EQ(results_expand_clusters(grouping(), &engine.record, nullptr), QRV_OK);
    for (int32_t i = 0; i < 2; i++) {
        // The free setting -1 is not restored: the expanded row names instance 0 with a movable
        // placement.
        ASSERT_EQ(engine.record.head.rows[i].chosen, 0);
        EXPECT_EQ(engine.record.head.rows[i].placements[0].placed, 1);
        EXPECT_EQ(engine.record.head.rows[i].placements[0].fixed, 0);
    }
    EXPECT_EQ(engine.record.head.pieces_to_place, 4);
    // The cluster's row is already dissolved. A second expansion must count the pieces afresh and
    // not add the two members again.
    ASSERT_EQ(results_expand_clusters(grouping(), &engine.record, nullptr), QRV_OK);
    EXPECT_EQ(engine.record.head.pieces_to_place, 4) << "counted, not added up";
}

TEST_F(ClusterView, ClusterIdsBecomeMemberIds)
{
    clib_int_array_t ids = {nullptr, 0, 0};
    // 4 is the cluster, 3 and 2 are pieces outside it, and 7 and -1 name no stencil of this
    // import.
    for (int32_t id : {3, 4, 2, 7, -1})
        int_array_push(&ids, id);
    rows_t written = rows_snapshot(result());
    ASSERT_EQ(results_expand_clusters(grouping(), result(), &ids), QRV_OK);
    expect_same_rows(rows_snapshot(result()), written,
                     5); // the caller's record is never translated
    // The cluster's id is replaced on the spot by its members 0 and 1, so five entries become six.
    // The others keep their order, and ids that name nothing pass through unchanged.
    EXPECT_EQ(std::vector<int32_t>(ids.items, ids.items + ids.count),
              (std::vector<int32_t>{3, 0, 1, 2, 7, -1}));
    // The freed list is used again as an empty one, which the next call must accept.
    clib_int_array_free(&ids);
    ASSERT_EQ(group_ids_expand(grouping(), &ids), QRV_OK) << "an empty list stays empty";
    EXPECT_EQ(ids.count, 0);
}

TEST_F(ClusterView, ViewEndsWithTheImport)
{
    ASSERT_EQ(results_collapse_clusters(2, grouping(), result()), 1);
    // Beginning an import is enough to end the grouping. The old view must not be handed out any
    // more, while collapsing and expanding still succeed because there is nothing to do.
    ASSERT_EQ(begin_import(), QRV_OK);
    EXPECT_FALSE(cluster_grouping_active(grouping(), state()));
    EXPECT_EQ(results_collapse_clusters(2, grouping(), result()), 1);
    EXPECT_EQ(results_engine_view(grouping(), result()), result());
    EXPECT_EQ(results_expand_clusters(grouping(), result(), nullptr), QRV_OK);
    // A record without the grouped rows is refused rather than read past its end.
    result_t empty;
    // A record with no rows, although the grouping below expects five-row style access up to its
    // cluster row.
    memset(&empty, 0, sizeof(empty));
    start();
    int32_t square = add_rectangle(10000, 10000);
    add_piece({{square}});
    add_piece({{square}});
    add_cluster({{0, 0, 0}, {1, 10000, 0}});
    ASSERT_EQ(end_import(), QRV_OK);
    // Each call reports the refusal in its own way: collapsing by 0, expanding by an error status.
    EXPECT_EQ(results_collapse_clusters(2, grouping(), &empty), 0);
    EXPECT_EQ(results_expand_clusters(grouping(), &empty, nullptr), QRV_INVALID_ARGUMENT);
}

} // namespace
