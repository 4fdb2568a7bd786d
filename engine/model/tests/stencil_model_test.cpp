/*
 * Checks the stencil model's rules for rotation and flips: how options combine, how clusters turn
 * and merge sets, and which code and group an instance is given. The fixture's helpers append
 * plain stencils and clusters, build the model, and then read angles, options and choices back by
 * stencil index. Additions come first, then a build, then queries; a later addition makes another
 * build necessary. Small tables hold the expected results, while the combination lists and the
 * odometer behind them are compared with a plain enumeration of all tuples.
 */
#include "stencil_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// One shape's limits. The code runs from 0 (no turn) to 4 (free); flip is a two-bit value in which
// 1 allows the first flip, 2 the second and 3 both.
struct shape_desc {
    int code;
    int flip;
};
// The outer list holds the instances of one stencil, the inner one the shapes of an instance, so
// {{{2, 3}}, {{1, 3}}} is two instances of one shape each.
typedef std::vector<std::vector<shape_desc>> instances_desc;

// Each test gets its own model, so stencil indices start at 0. The failures array keeps its
// storage from build to build and is released once, in TearDown.
class model_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        model = stencil_model_create();
        ASSERT_NE(model, nullptr);
    }
    void TearDown() override
    {
        stencil_model_free(model);
        clib_int_array_free(&failures);
    }

    /* Adds a plain stencil; returns its index. */
    int add_plain(const instances_desc &instances, int shared = 0, int group = -1)
    {
        EXPECT_EQ(stencil_model_add_stencil(model), 0);
        // These calls take no stencil index: they work on what was added last. The order therefore
        // has to be stencil, keys, instance, then the shapes of that instance.
        EXPECT_EQ(stencil_model_set_stencil_keys(model, group, -1), 0);
        for (const auto &shapes : instances) {
            EXPECT_EQ(stencil_instance_add(model), 0);
            for (const auto &s : shapes)
                EXPECT_EQ(stencil_shape_add(model, s.code, s.flip, shared), 0);
        }
        // The new stencil is appended at the end, so its index is the count less one. Plain
        // stencils and clusters share this numbering.
        return model->stencils.count - 1;
    }

    /* Adds a cluster of (stencil, instance, angle 1, flip a) members at shape 0; returns its
     * index. */
    struct member_desc {
        // The member's turn is angle_1 less angle_2, so the defaults let a test give the turn as
        // angle_1 alone.
        int stencil;
        int instance;
        double angle_1;
        int flip_a;
        double angle_2 = 0.0;
        int flip_b = 0;
    };
    int add_cluster(const std::vector<member_desc> &members)
    {
        EXPECT_EQ(stencil_model_add_group_stencil(model), 0);
        int index = model->stencils.count - 1;
        for (const auto &m : members) {
            // The order differs from member_desc: both angles come first here, then both flips.
            group_member_data_t data = {m.angle_1, m.angle_2, (uint8_t)m.flip_a,
                                        (uint8_t)m.flip_b};
            EXPECT_EQ(group_stencil_add_member(model, m.stencil, m.instance, 0, &data), 0);
        }
        return index;
    }

    int32_t build()
    {
        // Emptied so that the array holds the clusters that failed in this build and none from a
        // build before it.
        failures.count = 0;
        return stencil_model_build(model, &failures);
    }

    double angle_of(int stencil, int instance = 0)
    {
        // Starting values that no successful query returns, so an output left unwritten cannot
        // pass for a real angle of 0.
        double angle = -1;
        int32_t fa = -1, fb = -1;
        EXPECT_EQ(stencil_model_get_orientation(model, stencil, instance, 0, &angle, &fa, &fb), 0);
        return angle;
    }

    struct choice {
        int32_t group_id, shared, code;
    };
    choice choose(int stencil, int instance)
    {
        // -9 is used because -1 is a real answer here, the group id of a choice that has no group
        // yet.
        choice c = {-9, -9, -9};
        EXPECT_EQ(stencil_model_rotation_choice(model, stencil, instance, &c.group_id, &c.shared,
                                                &c.code),
                  0);
        return c;
    }

    // Reads the instance's own option straight from the model's entries, before columns or sets
    // have any say. Kind 0 is the rotation, 1 and 2 are the two flips. The entries come from the
    // build, so call build() first.
    const rotation_option_t *option(int stencil, int kind, int instance = 0)
    {
        return model->entries[stencil].records[kind].items[instance].option;
    }

    stencil_model_t *model = nullptr;
    clib_int_array_t failures = {nullptr, 0, 0};
};

TEST_F(model_fixture, option_table_and_code_mapping)
{
    // Steps count in units of 15 degrees, 24 to a full turn. An option lists 24 / step angles:
    // step 6 gives 0, 6, 12 and 18, which are 0, 90, 180 and 270 degrees. The free option has step
    // 0 and an empty list, so nothing may divide by its step.
    static const struct {
        int position, step, free, angle_count;
    } table[] = {{0, 0, 1, 0}, {1, 1, 0, 24}, {2, 3, 0, 8}, {3, 6, 0, 4}, {4, 12, 0, 2}, {5, 24, 0, 1}};
    for (const auto &row : table) {
        const rotation_option_t &o = model->options[row.position];
        EXPECT_EQ(o.step, row.step);
        EXPECT_EQ(o.free, row.free);
        EXPECT_EQ(o.position, row.position);
        ASSERT_EQ(o.angles.count, row.angle_count);
        for (int i = 0; i < o.angles.count; i++)
            EXPECT_EQ(o.angles.items[i], i * row.step);
    }

    // A higher code is a looser rule: code 0 allows no turn, 1 half turns, 2 quarter turns, 3
    // eighths and 4 everything. Step 1 has no code of its own, and asking for one gives 0, as a
    // null option does.
    static const int code_step[5] = {24, 12, 6, 3, 0};
    for (int code = 0; code <= 4; code++) {
        const rotation_option_t *o = rotation_option_for_code(model, code);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->step, code_step[code]);
        EXPECT_EQ(rotation_option_code(o), code) << "round trip of code " << code;
    }
    // Codes outside 0 to 4 give null instead of a default, so a caller has to check the result.
    EXPECT_EQ(rotation_option_for_code(model, 5), nullptr);
    EXPECT_EQ(rotation_option_for_code(model, -1), nullptr);
    EXPECT_EQ(rotation_option_code(&model->options[ROTATION_OPTION_STEP_1]), 0);
    EXPECT_EQ(rotation_option_code(nullptr), 0);

    // Each bit of the value governs one flip. Step 12 leaves the two states 0 and 12, that is
    // unflipped and flipped; step 24 leaves only 0. Value 1 thus gives {12, 24}: the first flip is
    // allowed and the second is not.
    static const int flip_steps[4][2] = {{24, 24}, {12, 24}, {24, 12}, {12, 12}};
    for (int value = 0; value < 4; value++) {
        for (int which = 0; which < 2; which++)
            EXPECT_EQ(rotation_option_for_flip(model, value, which)->step, flip_steps[value][which]);
    }
    EXPECT_EQ(rotation_option_for_flip(model, 4, 0), nullptr);
}

TEST_F(model_fixture, combining_options)
{
    const rotation_option_t *o = model->options;
    // Steps 4 and 6 are not in the model's table. They are made here because the table's own steps
    // all divide one another and could never show a failed combination.
    rotation_option_t four = {}, six = {};
    four.step = 4;
    six.step = 6;
    // The result is the stricter of the two options themselves, compared by pointer, not a new
    // option. Free gives way to whatever it meets: positions 0 and 3 give 3. Otherwise the larger
    // step wins if the smaller divides it: positions 4 and 3 are steps 12 and 6 and give 4.
    static const struct {
        int a, b, expect;  // positions; -1 null
    } table[] = {{0, 3, 3}, {3, 0, 3}, {0, 0, 0}, {4, 3, 4}, {3, 2, 3}, {5, 2, 5}, {2, 4, 4}, {1, 5, 5}};
    for (const auto &row : table)
        EXPECT_EQ(rotation_option_combine(&o[row.a], &o[row.b]), &o[row.expect]) << row.a << "+" << row.b;
    // Neither step divides the other, so there is no result, although both divide 12: a common
    // multiple is not looked for.
    EXPECT_EQ(rotation_option_combine(&four, &six), nullptr);
    EXPECT_EQ(rotation_option_combine(nullptr, &o[0]), nullptr);
    EXPECT_EQ(rotation_option_combine(&o[0], nullptr), nullptr);
}

TEST_F(model_fixture, instance_option_is_the_strictest_of_its_shapes)
{
    // Each row is one instance. The three kinds combine separately: in {4, 3} with {4, 1} the
    // rotation stays free and the first flip stays allowed, while the second flip goes from step
    // 12 to 24 because one shape forbids it.
    static const struct {
        std::vector<shape_desc> shapes;
        int rotation_step, flip_a_step, flip_b_step, code;
    } table[] = {
        {{{2, 3}, {1, 3}}, 12, 12, 12, 1},   // 90 and 180 degrees give 180
        {{{4, 3}, {2, 3}}, 6, 12, 12, 2},    // free and 90 give 90
        {{{4, 3}}, 0, 12, 12, 4},
        {{{0, 3}, {4, 3}}, 24, 12, 12, 0},
        {{{3, 3}, {2, 3}}, 6, 12, 12, 2},
        {{{4, 3}, {4, 1}}, 0, 12, 24, 4},    // a shape that forbids the second flip
        {{{4, 2}, {4, 3}}, 0, 24, 12, 4},
        {{}, 0, 12, 12, 4},                   // no shape restricts nothing
    };
    // One stencil per row in a fresh model, so row i of the table is stencil i.
    for (const auto &row : table)
        add_plain({row.shapes});
    ASSERT_EQ(build(), 0);
    for (size_t i = 0; i < sizeof(table) / sizeof(table[0]); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(option(i, 0)->step, table[i].rotation_step);
        EXPECT_EQ(option(i, 1)->step, table[i].flip_a_step);
        EXPECT_EQ(option(i, 2)->step, table[i].flip_b_step);
        choice c = choose(i, 0);
        // Without a shared set there is no combination to look up: the code is that of the
        // instance's own option and the group stays -1.
        EXPECT_EQ(c.shared, 0);
        EXPECT_EQ(c.group_id, -1);
        EXPECT_EQ(c.code, table[i].code);
    }
}

TEST_F(model_fixture, option_accepts_angles_by_step)
{
    // accept[position] for free, 1, 3, 6, 12, 24
    static const struct {
        // An angle has to lie close to a slot and the slot has to be a multiple of the step. 14.95
        // is 0.05 degrees from slot 1 and passes for step 1; 15.2 is 0.2 degrees away and passes
        // only for the free option.
        double angle;
        int accept[6];
    } table[] = {
        {37.0, {1, 0, 0, 0, 0, 0}},
        {90.0, {1, 1, 1, 1, 0, 0}},
        {45.0, {1, 1, 1, 0, 0, 0}},
        {180.0, {1, 1, 1, 1, 1, 0}},
        {0.0, {1, 1, 1, 1, 1, 1}},
        {359.96, {1, 1, 1, 1, 1, 1}},   // a hair below a full turn is no turn
        {14.95, {1, 1, 0, 0, 0, 0}},
        {15.2, {1, 0, 0, 0, 0, 0}},
    };
    for (const auto &row : table) {
        // Rounds to the nearest 15 degree slot and wraps. 359.96 / 15 + 0.5 is about 24.5, cut to
        // 24 and wrapped to 0, which is why the strictest option still takes that angle.
        int index = (int)std::trunc(row.angle / 15.0 + 0.5) % 24;
        for (int p = 0; p < ROTATION_OPTION_COUNT; p++)
            EXPECT_EQ(rotation_option_accepts(&model->options[p], STENCIL_KIND_ROTATION, row.angle, index),
                      row.accept[p])
                << row.angle << " degrees against position " << p;
    }
    // Flips count states: 12 is flipped.
    EXPECT_TRUE(rotation_option_accepts(&model->options[ROTATION_OPTION_STEP_12], 1, 0, 12));
    // Step 24 refuses the flipped state 12 but takes state 0, so a forbidden flip still lets an
    // unflipped member in.
    EXPECT_FALSE(rotation_option_accepts(&model->options[ROTATION_OPTION_STEP_24], 1, 0, 12));
    EXPECT_TRUE(rotation_option_accepts(&model->options[ROTATION_OPTION_STEP_24], 2, 0, 0));
    EXPECT_FALSE(rotation_option_accepts(nullptr, 0, 0, 0));
}

/* A cluster member turned by an angle fits exactly when its entry's option accepts the turn; a
 * fitted member's entry takes the turn as its offset, a failed cluster changes nothing. */
TEST_F(model_fixture, cluster_member_turn_fits_by_option)
{
    // Only the difference of the angles counts: 100 and 10 behave like 90. Negative angles and
    // whole extra turns are reduced first, so -90 is judged as 270 and 540 as 180.
    static const struct {
        double angle_1, angle_2;
        int code;
        bool fits;
    } table[] = {
        {37, 0, 4, true},   {37, 0, 3, false}, {37, 0, 2, false}, {37, 0, 1, false},
        {37, 0, 0, false},  {90, 0, 4, true},  {90, 0, 3, true},  {90, 0, 2, true},
        {90, 0, 1, false},  {90, 0, 0, false}, {100, 10, 2, true}, {100, 10, 1, false},
        {-90, 0, 2, true},  {-90, 0, 1, false}, {0, 0, 0, true},  {540, 0, 1, true},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(::testing::Message() << row.angle_1 << "-" << row.angle_2 << " code " << row.code);
        // The model is reused for each row, and without this the stencils of earlier rows would be
        // built again.
        stencil_model_clear_stencils(model);
        int piece = add_plain({{{row.code, 3}}});
        int cluster = add_cluster({{piece, 0, row.angle_1, 0, row.angle_2}});
        int32_t rc = build();
        EXPECT_EQ(rc, row.fits ? 0 : 3);
        if (row.fits) {
            EXPECT_EQ(failures.count, 0);
            // Adding 720 keeps the argument of fmod positive, since fmod keeps the sign of its
            // first argument. For -90 this is fmod(630, 360) = 270.
            double expect = std::fmod(row.angle_1 - row.angle_2 + 720.0, 360.0);
            EXPECT_NEAR(angle_of(piece), expect, 1e-9);
            // A fitted cluster and its member end up in one rotation set, even when the member was
            // in none before.
            EXPECT_EQ(stencil_model_entry_set(model, piece, 0), stencil_model_entry_set(model, cluster, 0));
            EXPECT_NE(stencil_model_entry_set(model, cluster, 0), nullptr);
        } else {
            ASSERT_EQ(failures.count, 1);
            // A failure is recorded as the stencil index of the cluster, not of the member that
            // refused the turn.
            EXPECT_EQ(failures.items[0], cluster);
            EXPECT_EQ(angle_of(piece), 0.0);
            EXPECT_EQ(stencil_model_entry_set(model, piece, 0), nullptr);
            EXPECT_EQ(stencil_model_entry_set(model, cluster, 0), nullptr);
        }
    }
}

TEST_F(model_fixture, flipped_member_needs_a_flip_option)
{
    // The flip value's bits are matched one to one with flip_a and flip_b. Value 2 allows only the
    // second flip, so flip_a = 1 fails and flip_b = 1 fits. A member with no flip fits even value
    // 0.
    static const struct {
        int flip_value, flip_a, flip_b;
        bool fits;
    } table[] = {{0, 1, 0, false}, {1, 1, 0, true}, {2, 1, 0, false}, {2, 0, 1, true},
                 {1, 0, 1, false}, {3, 1, 1, true}, {0, 0, 0, true}};
    for (const auto &row : table) {
        SCOPED_TRACE(::testing::Message() << "flip value " << row.flip_value);
        stencil_model_clear_stencils(model);
        int piece = add_plain({{{4, row.flip_value}}});
        add_cluster({{piece, 0, 0.0, row.flip_a, 0.0, row.flip_b}});
        EXPECT_EQ(build(), row.fits ? 0 : 3);
        if (row.fits) {
            double angle;
            int32_t fa, fb;
            ASSERT_EQ(stencil_model_get_orientation(model, piece, 0, 0, &angle, &fa, &fb), 0);
            EXPECT_EQ(fa, row.flip_a);
            EXPECT_EQ(fb, row.flip_b);
        }
    }
}

TEST_F(model_fixture, cluster_keeps_flips_only_under_half_turns)
{
    int a = add_plain({{{4, 3}}});
    int b = add_plain({{{4, 3}}});
    // Turns of 0 and 180 leave both flips of the cluster at step 12. The single 90 in the next
    // cluster forces both to 24, although each member allows them, and -180 counts as a half turn.
    int kept = add_cluster({{a, 0, 0.0, 0}, {b, 0, 180.0, 0}});
    int c = add_plain({{{4, 3}}});
    int d = add_plain({{{4, 3}}});
    int lost = add_cluster({{c, 0, 0.0, 0}, {d, 0, 90.0, 0}});
    int e = add_plain({{{4, 3}}});
    int negative = add_cluster({{e, 0, -180.0, 0}});
    ASSERT_EQ(build(), 0);
    for (int k = 1; k <= 2; k++) {
        EXPECT_EQ(model->entries[kept].current[k]->step, 12);
        EXPECT_EQ(model->entries[lost].current[k]->step, 24);
        EXPECT_EQ(model->entries[negative].current[k]->step, 12);
        EXPECT_EQ(stencil_model_entry_set(model, lost, k)->combined->step, 24);
    }
}

/* Turning a member that already shares a rotation group turns the whole group alike. */
TEST_F(model_fixture, cluster_turns_the_members_shared_set)
{
    int a = add_plain({{{2, 3}}}, 1, 7);
    int b = add_plain({{{2, 3}}}, 1, 7);
    // c has no group. It joins a and b only through the cluster, which merges the keyed set, c and
    // the cluster itself into one set of four members.
    int c = add_plain({{{2, 3}}});
    const int cluster = add_cluster({{a, 0, 90.0, 0}, {c, 0, 0.0, 0}});
    ASSERT_EQ(build(), 0);
    EXPECT_NEAR(angle_of(a), 90.0, 1e-9);
    // b is not a member of the cluster. It turns because it shares a set with a, and the members
    // of a set keep their angles relative to each other.
    EXPECT_NEAR(angle_of(b), 90.0, 1e-9);
    EXPECT_NEAR(angle_of(c), 0.0, 1e-9);
    EXPECT_NEAR(angle_of(cluster), 0.0, 1e-9);
    ASSERT_EQ(stencil_model_set_count(model, 0), 1);   // the keyed set was merged away
    const option_set_t *set = stencil_model_set_at(model, 0, 0);
    EXPECT_EQ(set->members.count, 4);
    for (int s : {a, b, c, cluster})
        EXPECT_EQ(stencil_model_entry_set(model, s, 0), set);
    // a and b share an orientation and list; c differs by angle; the cluster by its free list.
    EXPECT_EQ(set->column_count, 3);
    EXPECT_EQ(set->combined->step, 6);
    for (int s : {a, b, c, cluster})
        EXPECT_EQ(choose(s, 0).shared, 1);
    // The code is 2 because step 6 is the strictest rule in the merged set; the cluster's own free
    // list adds no limit.
    EXPECT_EQ(choose(a, 0).code, 2);

    // Building again starts from the stencils, so turns do not pile up.
    ASSERT_EQ(build(), 0);
    EXPECT_NEAR(angle_of(a), 90.0, 1e-9);
    EXPECT_NEAR(angle_of(b), 90.0, 1e-9);
}

TEST_F(model_fixture, members_of_one_set_or_one_entry_must_agree)
{
    // Two ways to tie members together: two stencils in one shared set, or two instances of one
    // stencil, which have a single entry. In both cases the cluster must ask for the same turn
    // twice; 90 and 0 cannot both hold.
    static const struct {
        bool same_stencil;
        double first, second;
        bool fits;
    } table[] = {{false, 90, 0, false}, {false, 90, 90, true}, {true, 90, 0, false}, {true, 90, 90, true}};
    for (const auto &row : table) {
        SCOPED_TRACE(::testing::Message() << row.same_stencil << " " << row.first << "/" << row.second);
        stencil_model_clear_stencils(model);
        int a, b;
        if (row.same_stencil) {
            a = b = add_plain({{{2, 3}}, {{2, 3}}});   // two instances, no shared group
        } else {
            a = add_plain({{{2, 3}}}, 1, 3);
            b = add_plain({{{2, 3}}}, 1, 3);
        }
        add_cluster({{a, 0, row.first, 0}, {b, row.same_stencil ? 1 : 0, row.second, 0}});
        EXPECT_EQ(build(), row.fits ? 0 : 3);
        // One turn per entry, never the sum of its members' turns.
        EXPECT_NEAR(angle_of(a), row.fits ? 90.0 : 0.0, 1e-9);
    }
}

TEST_F(model_fixture, failed_cluster_is_reported_and_later_ones_still_fit)
{
    int a = add_plain({{{1, 3}}});
    int b = add_plain({{{2, 3}}});
    int bad = add_cluster({{a, 0, 90.0, 0}});
    int good = add_cluster({{b, 0, 90.0, 0}});
    // Uses the member that the good cluster has already turned. Its refusal must leave the earlier
    // 90 degrees and the earlier merge as they were.
    int also_bad = add_cluster({{b, 0, 37.0, 0}});
    EXPECT_EQ(build(), 3);
    ASSERT_EQ(failures.count, 2);
    // Failures are listed in the order in which the clusters were added, and one failure does not
    // stop those after it.
    EXPECT_EQ(failures.items[0], bad);
    EXPECT_EQ(failures.items[1], also_bad);
    EXPECT_EQ(angle_of(a), 0.0);
    EXPECT_NEAR(angle_of(b), 90.0, 1e-9);
    EXPECT_NE(stencil_model_entry_set(model, good, 0), nullptr);
    EXPECT_EQ(stencil_model_entry_set(model, bad, 0), nullptr);
    // A second cluster on the same member is checked against the merged set, turned by 90.
    stencil_model_clear_stencils(model);
    b = add_plain({{{2, 3}}});
    add_cluster({{b, 0, 90.0, 0}});
    add_cluster({{b, 0, 180.0, 0}});
    EXPECT_EQ(build(), 0);
    // The second cluster sets the angle to its own 180 and does not add to the first turn, which
    // would give 270.
    EXPECT_NEAR(angle_of(b), 180.0, 1e-9);
}

TEST_F(model_fixture, rotation_choice_follows_the_first_fitting_combination)
{
    int a = add_plain({{{2, 3}}}, 1, 4);                 // list {6}
    int b = add_plain({{{1, 3}}, {{2, 3}}}, 1, 4);       // list {6, 12}, first instance 12
    ASSERT_EQ(build(), 0);
    const option_set_t *set = stencil_model_entry_set(model, a, 0);
    ASSERT_NE(set, nullptr);
    // One option for a times two for b. The combinations are (6, 6) and (6, 12), both usable
    // because 6 divides 12.
    ASSERT_EQ(set->combinations.count, 2);
    EXPECT_EQ(set->combined->step, 12);   // the columns start from the first instances
    choice c = choose(a, 0);
    EXPECT_EQ(c.shared, 1);
    EXPECT_EQ(c.group_id, -1);
    // An instance takes the first combination holding its own step in its stencil's column. For a
    // that is (6, 6), hence code 2. The first instance of b needs 12 and goes on to (6, 12), hence
    // code 1, though the set as a whole stands at 12.
    EXPECT_EQ(c.code, 2);
    EXPECT_EQ(choose(b, 0).code, 1);
    EXPECT_EQ(choose(b, 1).code, 2);
}

/* a and b share one column (same angle, same list {6, 12}); b's first instance only turns by
 * 180, so the column and the set do, and a cluster may not turn a by 90. */
TEST_F(model_fixture, column_takes_its_strictest_member)
{
    int a = add_plain({{{2, 3}}, {{1, 3}}}, 1, 5);
    int b = add_plain({{{1, 3}}, {{2, 3}}}, 1, 5);
    ASSERT_EQ(build(), 0);
    const option_set_t *set = stencil_model_entry_set(model, a, 0);
    ASSERT_EQ(set->column_count, 1);
    EXPECT_EQ(set->columns.items[0].current->step, 12);
    EXPECT_EQ(set->combined->step, 12);
    add_cluster({{a, 0, 90.0, 0}});
    EXPECT_EQ(build(), 3);
    stencil_model_clear_stencils(model);
    // Now the first instances of both stencils have step 6, so the set accepts 90. That a's second
    // instance has step 12 does not matter, because the check uses the first instances.
    a = add_plain({{{2, 3}}, {{1, 3}}}, 1, 5);
    b = add_plain({{{2, 3}}}, 1, 5);
    add_cluster({{a, 0, 90.0, 0}});
    EXPECT_EQ(build(), 0);
    EXPECT_NEAR(angle_of(b), 90.0, 1e-9);
}

TEST_F(model_fixture, instances_resolving_to_one_combination_share_a_group)
{
    int a = add_plain({{{2, 3}}, {{2, 3}}, {{0, 3}}}, 1, 9);   // list {6, 24}
    ASSERT_EQ(build(), 0);
    choice first = choose(a, 0);
    EXPECT_EQ(first.shared, 1);
    EXPECT_EQ(first.group_id, -1);
    EXPECT_EQ(first.code, 2);
    // The group id is stored on the combination, not on the instance. Set through instance 0, it
    // is therefore seen by instance 1, which resolves to the same combination, and not by instance
    // 2, whose step 24 leads to another.
    ASSERT_EQ(stencil_model_set_group_id(model, a, 0, 0, 42), 0);
    choice second = choose(a, 1);
    EXPECT_EQ(second.group_id, 42);
    EXPECT_EQ(second.code, 2);
    choice third = choose(a, 2);
    EXPECT_EQ(third.group_id, -1);
    EXPECT_EQ(third.code, 0);
    // Not in a shared set: there is no combination to carry a group.
    int lone = add_plain({{{2, 3}}});
    // Adding the stencil dropped the build, so without this the next call would fail with 1 for an
    // unbuilt model and never reach the check meant here.
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(stencil_model_set_group_id(model, lone, 0, 0, 1), 3);
}

TEST_F(model_fixture, bad_calls_get_codes)
{
    // Code 1 means the model is not in a state for the call: nothing has been added to work on, or
    // it is not built. Code 3 means a bad argument.
    EXPECT_EQ(stencil_instance_add(model), 1);
    EXPECT_EQ(stencil_shape_add(model, 0, 0, 0), 1);
    EXPECT_EQ(stencil_model_set_stencil_keys(model, 1, 1), 1);
    group_member_data_t data = {0, 0, 0, 0};
    EXPECT_EQ(group_stencil_add_member(model, 0, 0, 0, &data), 1);
    int a = add_plain({{{2, 3}}});
    EXPECT_EQ(stencil_shape_add(model, 5, 0, 0), 3);
    EXPECT_EQ(stencil_shape_add(model, -1, 0, 0), 3);
    EXPECT_EQ(stencil_shape_add(model, 0, 4, 0), 3);
    double angle;
    int32_t fa, fb, g, s, code;
    // These arguments are valid, so the 1 can only come from the missing build. The same queries
    // with bad arguments are tried after the build and give 3.
    EXPECT_EQ(stencil_model_get_orientation(model, a, 0, 0, &angle, &fa, &fb), 1);
    EXPECT_EQ(stencil_model_rotation_choice(model, a, 0, &g, &s, &code), 1);
    EXPECT_EQ(stencil_model_set_group_id(model, a, 0, 0, 1), 1);

    ASSERT_EQ(stencil_model_add_group_stencil(model), 0);
    int cluster = model->stencils.count - 1;
    // In turn: a stencil that does not exist, an instance and a shape past the end, the cluster as
    // its own member, and no data.
    EXPECT_EQ(group_stencil_add_member(model, 7, 0, 0, &data), 3);
    EXPECT_EQ(group_stencil_add_member(model, a, 1, 0, &data), 3);
    EXPECT_EQ(group_stencil_add_member(model, a, 0, 1, &data), 3);
    EXPECT_EQ(group_stencil_add_member(model, cluster, 0, 0, &data), 3);
    EXPECT_EQ(group_stencil_add_member(model, a, 0, 0, nullptr), 3);
    data.angle_1 = NAN;
    EXPECT_EQ(group_stencil_add_member(model, a, 0, 0, &data), 3);
    data.angle_1 = INFINITY;
    EXPECT_EQ(group_stencil_add_member(model, a, 0, 0, &data), 3);
    data.angle_1 = 1e300;   // finite: normalised, not looped down
    EXPECT_EQ(group_stencil_add_member(model, a, 0, 0, &data), 0);

    EXPECT_EQ(stencil_model_build(model, nullptr), 3);
    EXPECT_EQ(stencil_model_build(nullptr, &failures), 3);
    // The return value is left open on purpose: whether 1e300 degrees comes down to an angle that
    // step 6 accepts is of no interest here, only that the model is built.
    build();
    EXPECT_TRUE(model->built);
    EXPECT_EQ(stencil_model_get_orientation(model, a, 0, 1, &angle, &fa, &fb), 3);
    EXPECT_EQ(stencil_model_get_orientation(model, a, 1, 0, &angle, &fa, &fb), 3);
    EXPECT_EQ(stencil_model_get_orientation(model, -1, 0, 0, &angle, &fa, &fb), 3);
    EXPECT_EQ(stencil_model_get_orientation(model, a, 0, 0, nullptr, &fa, &fb), 3);
    EXPECT_EQ(stencil_model_rotation_choice(model, 9, 0, &g, &s, &code), 3);
    EXPECT_EQ(stencil_model_rotation_choice(model, a, 0, nullptr, &s, &code), 3);

    // Any addition drops the build.
    ASSERT_EQ(stencil_model_add_stencil(model), 0);
    EXPECT_FALSE(model->built);
    EXPECT_EQ(stencil_model_rotation_choice(model, a, 0, &g, &s, &code), 1);
}

TEST_F(model_fixture, orientation_query_selects_the_shape)
{
    // Takes index 0, so that b has index 1 and an entry index wrongly left at 0 would show up
    // below.
    add_plain({{{2, 3}}});
    int b = add_plain({{{2, 3}}, {{2, 3}, {0, 1}}});
    ASSERT_EQ(build(), 0);
    double angle;
    int32_t fa, fb;
    ASSERT_EQ(stencil_model_get_orientation(model, b, 1, 1, &angle, &fa, &fb), 0);
    TStencil *stencil = static_cast<TStencil *>(model->stencils.items[b]);
    stencil_instance_t *instance = static_cast<stencil_instance_t *>(stencil->instances.items[1]);
    // The query has a side effect: it leaves the model's current stencil, instance and shape on
    // the ones asked for.
    EXPECT_EQ(model->current_stencil, stencil);
    EXPECT_EQ(model->current_instance, instance);
    EXPECT_EQ(model->current_shape, instance->shapes.items[1]);
    EXPECT_EQ(model->current_shape->entry_index, b);
}

/* ---- the odometer against brute force ---- */

static std::vector<std::vector<int32_t>> all_tuples(const std::vector<int32_t> &radix)
{
    // Counts in mixed radix with the last digit moving fastest. With radix {2, 3}, n = 4 gives 4 %
    // 3 = 1 for the last digit and 4 / 3 = 1 for the first, so (1, 1). A radix of 0 gives no
    // tuples, while an empty radix gives one empty tuple, unlike the odometer, so callers here
    // pass at least one digit.
    std::vector<std::vector<int32_t>> out;
    long total = 1;
    for (int32_t r : radix)
        total *= r;
    for (long n = 0; n < total; n++) {
        std::vector<int32_t> digits(radix.size());
        long rest = n;
        for (size_t i = radix.size(); i-- > 0;) {
            digits[i] = (int32_t)(rest % radix[i]);
            rest /= radix[i];
        }
        out.push_back(digits);
    }
    return out;
}

TEST(combination_odometer, visits_every_tuple_once_in_order)
{
    // A fixed seed, so a failing round comes back on the next run.
    std::mt19937 rng(139);
    for (int round = 0; round < 200; round++) {
        std::vector<int32_t> radix(1 + rng() % 5);
        for (auto &r : radix)
            r = 1 + (int32_t)(rng() % 4);
        auto expect = all_tuples(radix);
        // Every third round draws a limit from 0 to one more than the number of tuples, which
        // covers stopping early, stopping exactly at the end and not stopping. The other limit is
        // far above the largest case, 4 to the power of 5 = 1024 tuples.
        int64_t limit = round % 3 == 0 ? (int64_t)(rng() % (expect.size() + 2)) : 1 << 20;
        combination_odometer_t odometer;
        ASSERT_EQ(combination_odometer_init(&odometer, radix.data(), (int32_t)radix.size(), limit), 0);
        std::vector<std::vector<int32_t>> got;
        while (combination_odometer_next(&odometer))
            got.emplace_back(odometer.digits, odometer.digits + radix.size());
        EXPECT_FALSE(combination_odometer_next(&odometer));   // stays finished
        size_t kept = std::min<size_t>(expect.size(), (size_t)limit);
        ASSERT_EQ(got.size(), kept);
        // The flag is set only when tuples were really left out; a limit equal to their number is
        // not a truncation.
        EXPECT_EQ(odometer.truncated, kept < expect.size());
        for (size_t i = 0; i < kept; i++)
            ASSERT_EQ(got[i], expect[i]) << "tuple " << i;
        combination_odometer_free(&odometer);
    }
    // A digit with no values makes the whole product empty, and so does having no digits at all.
    // Both are valid set-ups that simply yield nothing.
    int32_t radix[2] = {3, 0};
    combination_odometer_t odometer;
    ASSERT_EQ(combination_odometer_init(&odometer, radix, 2, 100), 0);
    EXPECT_FALSE(combination_odometer_next(&odometer));
    combination_odometer_free(&odometer);
    ASSERT_EQ(combination_odometer_init(&odometer, radix, 0, 100), 0);
    EXPECT_FALSE(combination_odometer_next(&odometer));
    combination_odometer_free(&odometer);
}

/* The combinations of a shared set against brute force over its columns: every tuple when all
 * options are compatible (the real table), only the compatible ones when one step is changed so
 * that it divides none of 6, 12 and 24. */
TEST_F(model_fixture, set_combinations_match_brute_force)
{
    std::mt19937 rng(2139);
    for (int round = 0; round < 120; round++) {
        bool filtering = round % 2 == 1;
        stencil_model_clear_stencils(model);
        // Written in every round, since this changes the model's own option table and an even
        // round has to get the real step 3 back.
        model->options[ROTATION_OPTION_STEP_3].step = filtering ? 5 : 3;
        int stencils = 1 + rng() % 5;
        for (int s = 0; s < stencils; s++) {
            instances_desc instances(1 + rng() % 3);
            for (auto &shapes : instances)
                shapes.push_back({(int)(rng() % 5), 3});
            // The same key for all stencils puts them in one shared set, which the set count of 1
            // below relies on.
            add_plain(instances, 1, 1);
        }
        ASSERT_EQ(build(), 0);
        ASSERT_EQ(stencil_model_set_count(model, 0), 1);
        const option_set_t *set = stencil_model_set_at(model, 0, 0);
        std::vector<int32_t> radix;
        for (int c = 0; c < set->columns.count; c++)
            radix.push_back(set->columns.items[c].options.count);
        std::vector<std::vector<int32_t>> expect;
        for (const auto &tuple : all_tuples(radix)) {
            bool ok = true;
            // Repeats the combining rule without calling the model. Steps 6 then 12 move the
            // strictest to 12; 12 then 6 leave it at 12; 12 then 5 fail because neither divides
            // the other. A free option is skipped and restricts nothing.
            int strictest = 0;   // free
            for (size_t c = 0; c < tuple.size() && ok; c++) {
                int step = set->columns.items[c].options.items[tuple[c]]->step;
                if (step == 0)
                    continue;
                if (strictest == 0 || step % strictest == 0)
                    strictest = step;
                else if (strictest % step != 0)
                    ok = false;
            }
            if (ok)
                expect.push_back(tuple);
        }
        if (!filtering) {
            // With the real table, 3, 6, 12 and 24 each divide the next, so no tuple may have been
            // dropped. This checks the brute force itself before the model is measured against it.
            long product = 1;
            for (int32_t r : radix)
                product *= r;
            EXPECT_EQ((long)expect.size(), product);
        }
        ASSERT_EQ(set->combinations.count, (int32_t)expect.size()) << "round " << round;
        for (size_t i = 0; i < expect.size(); i++) {
            const option_combination_t &got = set->combinations.items[i];
            EXPECT_EQ(got.group_id, -1);
            // The order is compared as well as the content, because a choice takes the first
            // combination that fits.
            ASSERT_EQ(std::vector<int32_t>(got.indexes.items, got.indexes.items + got.indexes.count),
                      expect[i]);
        }
    }
}

/* Every distinct list of two or more rotation options makes its own column: far more tuples
 * than the limit. The build stops at the limit instead of running for hours. */
TEST_F(model_fixture, large_set_is_capped)
{
    int lists = 0;
    for (int mask = 0; mask < 32; mask++) {
        // Of the 32 subsets of five codes, the empty one and the five single ones are left out,
        // which leaves 26. A list with one option would not multiply the number of tuples.
        if (__builtin_popcount(mask) < 2)
            continue;
        instances_desc instances;
        for (int code = 0; code < 5; code++) {
            if (mask & (1 << code))
                instances.push_back({{code, 3}});
        }
        add_plain(instances, 1, 2);
        lists++;
    }
    ASSERT_EQ(lists, 26);
    ASSERT_EQ(build(), 0);
    const option_set_t *set = stencil_model_set_at(model, 0, 0);
    EXPECT_EQ(set->column_count, 26);
    // The full product would be 2^10 * 3^10 * 4^5 * 5, about 3 * 10^11 tuples. Reaching the limit
    // is not an error: the build returns 0, flags the set and counts it in the model.
    EXPECT_EQ(set->truncated, 1);
    EXPECT_EQ(model->truncated_sets, 1);
    EXPECT_EQ(set->combinations.count, STENCIL_MODEL_COMBINATION_LIMIT);
    // The first column never left its first option within the limit; a stricter instance there
    // finds no combination and keeps its own rule.
    int first = -1;
    // Which stencil owns the first column is not assumed: the entry is found by comparing its
    // address with the column's first member.
    for (int s = 0; s < model->entry_count && first < 0; s++) {
        if (set->columns.items[0].members.items[0] == &model->entries[s])
            first = s;
    }
    ASSERT_GE(first, 0);
    TStencil *stencil = static_cast<TStencil *>(model->stencils.items[first]);
    int last = stencil->instances.count - 1;
    choice c = choose(first, last);
    EXPECT_EQ(c.shared, 1);
    EXPECT_EQ(c.group_id, -1);
    EXPECT_EQ(c.code, rotation_option_code(option(first, 0, last)));
}

}  // namespace
