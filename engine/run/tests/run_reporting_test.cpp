// How a run reports: which of two layouts is better, the run modes, when an offered layout is
// reported, how placements reach the live best result, and the throttled partial reports (with a
// stand-in for the placements' poses and a clock the test moves).
#include <stdlib.h>
#include <vector>

#include <gtest/gtest.h>

#include "import_state.h"
#include "manager.h"
#include "orientation_key.h"
#include "run_reporting.h"

namespace
{

// Builds a list of `count` stencil placements at the origin, with slot ids 0 to count - 1. With a
// count of 0 the passed length and efficiency are ignored in favour of the empty list's own
// values, so the zeros in the table's empty rows have no effect. `unplaced` is not a parameter: a
// test that needs it sets it afterwards. The caller frees the list.
placement_list_t layout(int32_t count, int32_t length, double efficiency)
{
    placement_list_t list = {};
    // A non-fatal check, since gtest's ASSERT macros return without a value and so need a void
    // function.
    EXPECT_EQ(placement_list_reserve(count, &list), 1);
    for (int32_t i = 0; i < count; i++)
        list.items[i] = placement_t{PLACEMENT_KIND_STENCIL, 0, nullptr, (uint32_t)i, 0, 0};
    list.count = count;
    list.length = count > 0 ? length : PLACEMENT_LIST_EMPTY_LENGTH;
    list.efficiency = count > 0 ? efficiency : -1.0;
    return list;
}

TEST(PlacementListIsBetter, Table)
{
    // `a` is the newcomer and `b` the list it has to beat; `expected` is 1 only if `a` is strictly
    // better. In the first row the efficiencies differ by 0.0004, which is under 0.001 and counts
    // as a tie, so 900 against 1000 decides.
    struct Case {
        const char *name;
        int32_t fixed, efficiency_first;
        int32_t a_count, a_length;
        double a_efficiency;
        int32_t b_count, b_length;
        double b_efficiency;
        int expected;
        // Rows that omit these get 0. Where a row ends in three numbers they are expected,
        // a_unplaced, b_unplaced: "0, 1, 0" means that `a` loses because it leaves out one piece
        // and `b` none.
        int32_t a_unplaced = 0, b_unplaced = 0; /* pieces left out for want of a position */
    } cases[] = {
        {"within 0.001 on a fixed length the shorter wins", 1, 0, 3, 900, 80.0004, 3, 1000, 80.0,
         1},
        {"...whatever its efficiency", 1, 0, 3, 1000, 80.0004, 3, 900, 80.0, 0},
        {"fixed length: the higher efficiency", 1, 0, 3, 1000, 81.0, 3, 900, 80.0, 1},
        {"efficiency first on an open length", 0, 1, 3, 1000, 80.002, 3, 900, 80.0, 1},
        {"open length: only the length decides", 0, 0, 3, 1000, 95.0, 3, 900, 80.0, 0},
        {"open length: shorter", 0, 0, 3, 899, 70.0, 3, 900, 80.0, 1},
        {"equal lengths keep the old one", 0, 0, 3, 900, 90.0, 3, 900, 80.0, 0},
        {"an empty list loses", 1, 0, 0, 0, 0.0, 3, 900, 80.0, 0},
        {"...also on an open length", 0, 0, 0, 0, 0.0, 3, 900, 80.0, 0},
        {"anything beats an empty list", 1, 0, 1, 5000, 1.0, 0, 0, 0.0, 1},
        {"two empty lists: not better", 0, 0, 0, 0, 0.0, 0, 0, 0.0, 0},
        {"open length: leaving a piece out loses however short", 0, 0, 3, 500, 90.0, 3, 900,
         80.0, 0, 1, 0},
        {"open length: fewer left out wins however long", 0, 0, 3, 1200, 60.0, 3, 900, 80.0, 1,
         0, 1},
        {"...also with efficiency first", 0, 1, 3, 1200, 60.0, 3, 900, 90.0, 1, 1, 2},
        {"open length: as many left out, the length decides", 0, 0, 3, 800, 70.0, 3, 900, 80.0,
         1, 1, 1},
        {"fixed length: the efficiency counts the area left out", 1, 0, 3, 1000, 81.0, 3, 900,
         80.0, 1, 1, 0},
    };
    // One manager serves the whole table. Each row overwrites both parameters, so no setting
    // carries over from the row before.
    manager_t *m = manager_create(1);
    ASSERT_NE(m, nullptr);
    for (const Case &c : cases) {
        // The flag turns into a fixed length far above the longest list in the table (5000); 0
        // stands for an open length.
        m->params.length_fixed = c.fixed ? 300000 : 0;
        m->params.efficiency_first = c.efficiency_first;
        placement_list_t a = layout(c.a_count, c.a_length, c.a_efficiency);
        placement_list_t b = layout(c.b_count, c.b_length, c.b_efficiency);
        a.unplaced = c.a_unplaced;
        b.unplaced = c.b_unplaced;
        EXPECT_EQ(placement_list_is_better(m, &a, &b), c.expected) << c.name;
        placement_list_free(&a);
        placement_list_free(&b);
    }
    manager_free(m);
}

TEST(RunModes, SetAdaptiveAndInterval)
{
    // 2147483647 is the largest int32_t, an interval that no piece count reaches in practice.
    // Modes outside 0 to 2 behave like mode 0, and only mode 2 adapts, starting from an interval
    // of 1.
    struct Case {
        int32_t mode, adaptive, interval;
    } cases[] = {{2, 1, 1}, {1, 0, 1}, {0, 0, 2147483647}, {3, 0, 2147483647}, {-1, 0, 2147483647}};
    for (const Case &c : cases) {
        best_result_t best = {};
        best_result_apply_run_mode(&best, c.mode);
        EXPECT_EQ(best.adaptive, c.adaptive) << "mode " << c.mode;
        EXPECT_EQ(best.report_interval, c.interval) << "mode " << c.mode;
    }
}

// The test's stand-ins: a pose read from the placement (row = slot id, instance = flag, the key
// in y's upper bits kept apart), the clock, and the callback words.
int pose_of(const manager_t *, const placement_t *p, placement_pose_t *pose)
{
    if (p->slot_id == 99)
        return 0; // a placement the piece classes do not know
    pose->row = (int32_t)p->slot_id;
    // The flag drives both numbers: flag 2 gives instance 2 with 3 shapes, which the row test
    // later reads back as `chosen` 2 and `count` 3.
    pose->instance = p->flag;
    pose->shape = 0;
    pose->shape_count = p->flag + 1;
    pose->max_shape_count = 3;
    pose->x = p->x;
    pose->y = p->y;
    // 90 degrees, given in tenths, with the first flip set and the second clear; the row test
    // expects the same in flip_a and flip_b.
    pose->key = make_orientation_key(1, 0, 900);
    pose->entry_key = pose->key;
    pose->base_key = pose->key;
    if (p->x < 0) // a turned variant: the entry 90 degrees from its base of 0, keyed as itself
        pose->base_key = make_orientation_key(1, 0, 0);
    return 1;
}

// Time moves only where a test moves it: in place(), as time spent placing, and in word2(), as
// time spent in the caller.
int64_t now_ms = 0;
int64_t reporting_clock()
{
    return now_ms;
}

// Kept at file scope because the callbacks are plain functions that cannot reach the fixture. It
// outlives a test, so SetUp() has to reset it.
struct Seen {
    int word2 = 0, word6 = 0;
    int64_t caller_ms = 0; // what one call of word 2 costs
    std::vector<int32_t> order_counts;
} seen;

// Notes the order count during the call, because it is back at 0 once the report is over. Moving
// the clock in here makes the caller look slow to the code that measures reporting time.
void word2(void *best)
{
    seen.word2++;
    seen.order_counts.push_back(((best_result_t *)best)->head.order_count);
    now_ms += seen.caller_ms;
}
void word6(void *)
{
    seen.word6++;
}

// Joins a manager to a separate, hand-made placement context, so partial_report() and
// manager_offer_layout() can be called directly without running a search. The callbacks and the
// import state are members that the manager only points to, so they must stay alive until
// TearDown() has freed it.
class Reporting : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        seen = Seen();
        now_ms = 1000;
        run_clock_set_hook(reporting_clock);
        best_result_set_pose_source(pose_of);
        m = manager_create(1);
        ASSERT_NE(m, nullptr);
        callbacks.partial_report = (qrv_callback_word_t)word2;
        callbacks.best_update = (qrv_callback_word_t)word6;
        m->callbacks = &callbacks;
        // The best result has its own pointer to the callbacks, besides the manager's.
        m->best.callbacks = &callbacks;
        state.stencil_count = 64; // the rows of the live best result
        m->import_state = &state;
        ASSERT_EQ(result_reset_rows(&m->best.head, 64, 64), 1);
        context.manager = m;
        // place() appends without growing the list, so a test may place at most 64 pieces unless
        // it reserves more. The same limit holds for the rows reset above.
        ASSERT_EQ(placement_list_reserve(64, &context.list), 1);
    }
    void TearDown() override
    {
        // Both hooks are global and would otherwise stay in force for tests that run after this
        // one.
        run_clock_set_hook(nullptr);
        best_result_set_pose_source(nullptr);
        // This list belongs to the fixture's context, not to the manager, so it needs its own
        // free.
        placement_list_free(&context.list);
        manager_free(m);
    }
    // Places one more piece on row `row` after `ms` of placing, and reports it.
    void place(int32_t row, int64_t ms)
    {
        // The clock moves before the report, so `ms` counts as placing time and not as reporting
        // time.
        now_ms += ms;
        // The row goes in as the slot id, which pose_of() turns back into the row. x is row * 10,
        // so it is not negative and stays out of the turned-variant case.
        context.list.items[context.list.count++] =
            placement_t{PLACEMENT_KIND_STENCIL, 0, nullptr, (uint32_t)row, row * 10, 0};
        partial_report(&context);
    }
    manager_t *m = nullptr;
    import_state_t state = {};
    nesting_callbacks_t callbacks = {};
    placement_context_t context = {};
};

// Each piece takes 1000 ms, longer than the 750 ms after which mode 2 reports anyway, so this also
// shows that elapsed time forces no report in mode 0.
TEST_F(Reporting, ModeZeroNeverReportsAndKeepsNoOrder)
{
    m->params.run_mode = 0;
    manager_begin_run(m);
    for (int32_t i = 0; i < 20; i++)
        place(i, 1000);
    EXPECT_EQ(seen.word2, 0);
    EXPECT_EQ(m->best.head.order_count, 0);
    EXPECT_EQ(m->best.head.pieces_placed, 20) << "the rows are written all the same";
}

TEST_F(Reporting, ModeOneReportsAfterEveryPieceHoweverSlowTheCaller)
{
    m->params.run_mode = 1;
    seen.caller_ms = 500;
    manager_begin_run(m);
    for (int32_t i = 0; i < 10; i++)
        place(i, 1);
    EXPECT_EQ(seen.word2, 10);
    EXPECT_EQ(m->best.partial_reports, 10);
    // Ten counts of 1 show that the order restarts after each report; without that they would run
    // from 1 to 10.
    EXPECT_EQ(seen.order_counts, std::vector<int32_t>(10, 1)) << "each report names its piece";
    EXPECT_EQ(m->best.report_interval, 1) << "mode 1 does not adapt";
}

TEST_F(Reporting, ModeTwoGrowsTheIntervalForASlowCallerAndThrottles)
{
    m->params.run_mode = 2;
    seen.caller_ms = 40; // reporting takes 40 ms for every 10 ms of placing
    manager_begin_run(m);
    std::vector<int> reported_after;
    for (int32_t i = 1; i <= 8; i++) {
        int before = seen.word2;
        place(i, 10);
        if (seen.word2 > before)
            reported_after.push_back(i);
    }
    // The gaps between these reports are 1, 1, 2 and 4 pieces, the same numbers as the order
    // counts below. The interval doubles up to 8 because reporting costs four times as much as
    // placing.
    EXPECT_EQ(reported_after, (std::vector<int>{1, 2, 4, 8}));
    EXPECT_EQ(m->best.report_interval, 8);
    EXPECT_EQ(seen.order_counts, (std::vector<int32_t>{1, 1, 2, 4}));

    // Fewer pieces than the interval: a report comes only once more than 750 ms have passed.
    seen.caller_ms = 0;
    // The wait counts from the end of the last report: its 40 ms in the caller are not included,
    // or 790 ms would have passed here and a report would come. The next piece brings the wait to
    // 751 ms.
    place(9, 750);
    EXPECT_EQ(seen.word2, 4) << "750 ms is not yet more than 750";
    place(10, 1);
    EXPECT_EQ(seen.word2, 5);
    EXPECT_EQ(m->best.report_interval, 8) << "placing took most of the time: no growth";
    EXPECT_EQ(m->best.head.order_count, 0);
}

TEST_F(Reporting, OfferedLayoutsAreReportedOnlyOutsideTheFirstPhase)
{
    // The hook leads from an accepted layout to word 6; the fixture does not set it, so tests that
    // count word 6 must.
    m->best.best_hook = manager_report_best;
    placement_list_t better = layout(3, 900, 80.0);
    ASSERT_EQ(placement_list_assign(&better, &context.list), 1);

    context.first_phase = 1;
    context.new_layout = 0;
    manager_offer_layout(&context);
    EXPECT_EQ(m->best_list.count, 0) << "a first layout stopped part-way is never the best";
    EXPECT_EQ(context.improved, 0);
    context.new_layout = 1;
    manager_offer_layout(&context);
    EXPECT_EQ(m->best_list.count, 3) << "kept as the best layout";
    EXPECT_EQ(context.improved, 1);
    EXPECT_EQ(seen.word6, 0) << "the first phase reports once, at its end";

    context.first_phase = 0;
    // Only the length changes. On an open length with equal unplaced counts that is enough to make
    // 800 beat 900, and later to make 850 lose to 800.
    context.list.length = 800;
    context.new_layout = 0;
    manager_offer_layout(&context);
    EXPECT_EQ(m->best_list.length, 900) << "no new layout from the step: nothing offered";
    context.new_layout = 1;
    manager_offer_layout(&context);
    EXPECT_EQ(m->best_list.length, 800);
    EXPECT_EQ(seen.word6, 1);
    context.list.length = 850;
    manager_offer_layout(&context);
    EXPECT_EQ(m->best_list.length, 800) << "a worse layout is not taken";
    EXPECT_EQ(seen.word6, 1);
    placement_list_free(&better);
}

// A layout that had to leave out a piece without a free position is the first phase's best;
// a complete layout later replaces it however much longer it is.
TEST_F(Reporting, ALayoutLeavingOutAPieceIsKeptUntilACompleteOne)
{
    m->best.best_hook = manager_report_best;
    placement_list_t partial = layout(3, 900, 80.0);
    partial.unplaced = 1;
    ASSERT_EQ(placement_list_assign(&partial, &context.list), 1);
    context.first_phase = 1;
    context.new_layout = 1;
    manager_offer_layout(&context);
    EXPECT_EQ(m->best_list.count, 3);
    EXPECT_EQ(m->best_list.unplaced, 1);

    context.first_phase = 0;
    // Longer (2000 against 900) and less efficient (50 against 80), so only its unplaced count of
    // 0 against 1 can make it win.
    placement_list_t complete = layout(4, 2000, 50.0);
    // The assignment replaces the unplaced count along with the items; a leftover 1 would turn the
    // comparison back to length, and the layout would lose.
    ASSERT_EQ(placement_list_assign(&complete, &context.list), 1);
    manager_offer_layout(&context);
    EXPECT_EQ(m->best_list.count, 4);
    EXPECT_EQ(m->best_list.unplaced, 0);
    EXPECT_EQ(seen.word6, 1);
    placement_list_free(&partial);
    placement_list_free(&complete);
}

TEST_F(Reporting, BestUpdateWritesEveryKnownPlacementIntoItsRow)
{
    placement_list_t list = layout(4, 700, 66.5);
    // The four items cover one case each: an instance with several shapes, a fixed piece in a
    // turned variant (negative x), an item without a kind, and one whose pose is unknown. Only the
    // first two count as placed.
    list.items[0] = placement_t{PLACEMENT_KIND_STENCIL, 2, nullptr, 5, 100, 200};
    list.items[1] = placement_t{PLACEMENT_KIND_FIXED, 0, nullptr, 6, -300, 400};
    list.items[2] = placement_t{0, 0, nullptr, 7, 1, 1};                       // no kind: left out
    list.items[3] = placement_t{PLACEMENT_KIND_STENCIL, 0, nullptr, 99, 0, 0}; // unknown pose
    ASSERT_EQ(placement_list_assign(&list, &m->best_list), 1);
    report_best_result(m);
    EXPECT_EQ(seen.word6, 1);
    const result_head_t &head = m->best.head;
    EXPECT_EQ(head.pieces_placed, 2);
    EXPECT_EQ(head.length, 700);
    EXPECT_EQ(head.efficiency, 66.5);
    EXPECT_EQ(head.order_count, 0) << "a full write keeps no order";

    const result_row_t &five = head.rows[5];
    EXPECT_EQ(five.chosen, 2);
    EXPECT_EQ(five.count, 3);
    // Fatal, because the reads of placements 0 and 1 below rely on this capacity.
    ASSERT_GE(five.capacity, 3);
    const result_placement_t &p = five.placements[0];
    EXPECT_EQ(
        std::vector<int32_t>({p.placed, p.fixed, p.unmarked, p.mark, p.x, p.y, p.flip_a, p.flip_b}),
        std::vector<int32_t>({1, 1, 1, -1, 100, 200, 1, 0}));
    EXPECT_EQ(p.angle, 90.0);
    EXPECT_EQ(p.extra_angle, 0.0);
    EXPECT_EQ(five.placements[1].placed, 0) << "the instance's other shapes are cleared";

    // Here the entry is at 90 and the base at 0, so the extra angle is 90. The key already names
    // the entry; adding the extra angle again would give 180.
    const result_placement_t &turned = head.rows[6].placements[0];
    EXPECT_EQ(turned.extra_angle, 90.0) << "entry key and base key name different angles";
    EXPECT_EQ(turned.angle, 90.0) << "a key that names the entry holds its turn once";
    // Row 7 belongs to the item without a kind and row 8 to no item. 99 % 64 is 35, the row that
    // the unknown slot id would hit if it were wrapped into the 64 rows. All three keep the value
    // of an unwritten row.
    for (int32_t row : {7, 8, 99 % 64})
        EXPECT_EQ(head.rows[row].chosen, -2) << "row " << row;
    placement_list_free(&list);
}

/* The row's angles of a pose whose key names the base orientation (a row read back: angle less
 * extra angle) or the tilted entry itself (a key pair made from the entry), in either encoding
 * of the orientation: the tilt counts once and the extra angle is the tilt alone. */
TEST(PoseAngles, TheTiltCountsOnceWhateverTheKeyNames)
{
    /* -5 degrees is kept as 175 with both flips */
    const orientation_key_t minus_five = make_orientation_key(0, 0, -50);
    // The hand-built keys hold tenths of a degree above three low bits: 4 is a minus sign and 3 is
    // both flips, together half a turn. So (900 << 3) | 4 | 3 is -90 plus 180, another way to
    // write 90. The expected angle stays in the key's own encoding: that key names the base, so
    // the tilt of 5 is added to -90 and gives -85.
    struct Case {
        const char *what;
        orientation_key_t key, entry_key, base_key;
        double angle, extra;
    } cases[] = {
        {"no tilt", make_orientation_key(0, 0, 900), make_orientation_key(0, 0, 900),
         make_orientation_key(0, 0, 900), 90, 0},
        {"key names the entry", make_orientation_key(0, 0, 850), make_orientation_key(0, 0, 850),
         make_orientation_key(0, 0, 900), 85, -5},
        {"key names the base", make_orientation_key(0, 0, 900), make_orientation_key(0, 0, 950),
         make_orientation_key(0, 0, 900), 95, 5},
        {"key names the base in its other encoding", (900u << 3) | 4u | 3u,
         make_orientation_key(0, 0, 950), make_orientation_key(0, 0, 900), -85, 5},
        {"key names the entry in its other encoding", (850u << 3) | 4u | 3u,
         make_orientation_key(0, 0, 950), make_orientation_key(0, 0, 900), -85, 5},
        {"canonical entry, key without flips", (50u << 3) | 4u, minus_five, 0, -5, -5},
        {"canonical entry keyed as itself", minus_five, minus_five, 0, 175, -5},
        {"canonical entry, base key", 0, minus_five, 0, -5, -5},
        {"base key half turned", (1800u << 3) | 3u, minus_five, 0, 175, -5},
    };
    for (const Case &c : cases) {
        // Only the three keys are set, so the angles must follow from them alone.
        placement_pose_t pose = {};
        pose.key = c.key;
        pose.entry_key = c.entry_key;
        pose.base_key = c.base_key;
        double angle = 0, extra = 0;
        placement_pose_angles(&pose, &angle, &extra);
        EXPECT_EQ(extra, c.extra) << c.what;
        EXPECT_EQ(angle, c.angle) << c.what;
    }
}

} // namespace
