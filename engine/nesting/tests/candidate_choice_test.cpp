// Candidate choice: the filters, the three choosers with their in-zone forms, the blend and the
// values saturated into int32.
#include <gtest/gtest.h>

#include <string.h>

#include <cmath>
#include <random>
#include <vector>

#include "candidate_choice.h"
#include "placement_variant.h"

namespace
{

// One kind with its variant: x extent, limit 4, value and y extent as the choosers read them.
class Kind
{
  public:
    // Wires state to kind and kind to variant by address, all inside this object, so a copied Kind
    // would still point into its source. With the default value of 1.0 and a size factor of 1.0, a
    // chosen entry's value equals its score.
    Kind(int32_t x_extent = 10000, int32_t limit4 = 0, double value = 1.0, int32_t y_extent = 5000)
    {
        // The records are cleared before the few fields the tests care about are set, so whatever
        // a test leaves alone is zero and not stack garbage.
        memset(&variant, 0, sizeof(variant));
        memset(&kind, 0, sizeof(kind));
        memset(&state, 0, sizeof(state));
        variant.x_extent = x_extent;
        variant.y_extent = y_extent;
        // Limit 4 is counted from one, hence index 3.
        variant.limits[3] = limit4;
        variant.value = value;
        kind.variant = &variant;
        state.kind = &kind;
        EXPECT_EQ(kind_state_init(&state), 1);
    }
    ~Kind()
    {
        // The zones vector is destroyed only after this body has run, so the records that
        // state.zones points at still exist during the free.
        kind_state_free(&state);
    }
    // Replaces the candidate list, so one Kind can serve several cases in a row.
    void set(const std::vector<candidate_t> &candidates)
    {
        // A failed ASSERT returns from this helper only; the calling test runs on.
        ASSERT_EQ(candidate_arrays_reserve((int32_t)candidates.size(), &state), 1);
        for (size_t i = 0; i < candidates.size(); i++)
            state.candidates[i] = candidates[i];
        state.candidate_count = (int32_t)candidates.size();
    }
    std::vector<int32_t> xs() const
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < state.candidate_count; i++)
            out.push_back(state.candidates[i].x);
        return out;
    }
    std::vector<int32_t> chosen_xs() const
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < state.chosen.count; i++)
            out.push_back(state.chosen.items[i].candidate.x);
        return out;
    }
    // Takes its positions in ascending order along the axis and switches the new zone on or off by
    // active. Earlier zones are set back to 1 at each call, so a switched-off zone has to be the
    // last one added.
    void zone(int32_t low_margin, int32_t low, int32_t high, int32_t high_margin, int active = 1)
    {
        // The record holds both margins before both bounds, an order that differs from the
        // parameters'.
        section_zone_record_t record = {0, low_margin, high_margin, low, high};
        zones.push_back(record);
        // The list points into `zones`: rebuild it whenever a zone is added.
        state.zones.count = 0;
        // push_back may move the whole vector, which would leave the pointers to earlier records
        // dangling, so every entry is written afresh and not just the new one.
        for (size_t i = 0; i < zones.size(); i++) {
            if (state.zones.count == state.zones.capacity) {
                // Adding 4 lets the growth start from a capacity of 0, where doubling alone would
                // stay at 0: it goes 0, 4, 12.
                state.zones.capacity = state.zones.capacity * 2 + 4;
                state.zones.items = (kind_zone_t *)realloc(
                    state.zones.items, (size_t)state.zones.capacity * sizeof(kind_zone_t));
            }
            state.zones.items[state.zones.count++] = {&zones[i],
                                                      i + 1 == zones.size() ? active : 1};
        }
    }
    placement_variant_t variant;
    variant_kind_t kind;
    kind_state_t state;
    std::vector<section_zone_record_t> zones;
};

// Clearing the struct leaves blend at 0, so the blend is off unless a test turns it on.
choice_settings_t settings(double size_factor = 1.0, double window_ratio = 0.5)
{
    choice_settings_t s;
    memset(&s, 0, sizeof(s));
    s.size_factor = size_factor;
    s.window_ratio = window_ratio;
    return s;
}

TEST(CandidateChoice, EveryRuleGivesNothingForNoCandidate)
{
    Kind k;
    k.set({});
    const choice_settings_t s = settings();
    const position_bound_t bound = {0, 0, 0};
    int32_t marks[1] = {0};
    // A stale entry proves that each chooser empties the list first.
    const candidate_t stale = {1, 2, 3, 4};
    for (int rule = 0; rule < 6; rule++) {
        // Pushed again in each round, because the chooser of the round before has emptied the
        // list.
        ASSERT_EQ(chosen_list_push(&k.state.chosen, &stale, 7), 1);
        switch (rule) {
        case 0:
            EXPECT_EQ(choose_leftmost(&s, &k.state, &bound), 1);
            break;
        case 1:
            EXPECT_EQ(choose_leftmost_in_zone(&s, &k.state, ZONE_TEST_RANGE), 1);
            break;
        case 2:
            EXPECT_EQ(choose_smallest_threshold(&k.state, &bound, 1), 1);
            break;
        case 3:
            EXPECT_EQ(choose_smallest_threshold_in_zone(&k.state, ZONE_TEST_BOUNDS, 0), 1);
            break;
        case 4:
            EXPECT_EQ(choose_window(&k.state, &bound, &s), 1);
            break;
        case 5:
            EXPECT_EQ(choose_window_in_zone(&k.state, ZONE_TEST_RANGE, marks, &s), 1);
            break;
        }
        // An empty choice is a valid result: the choosers return 1 and leave a count of 0.
        EXPECT_EQ(k.state.chosen.count, 0) << "rule " << rule;
    }
}

// A scorer that gives an unscored candidate the score its twin list holds, and counts its calls.
struct TwinScorer {
    // The head has to stay the first member: score receives a pointer to it and casts that back to
    // the whole TwinScorer.
    candidate_scorer_t head;
    const std::vector<candidate_t> *scored;
    int calls = 0;
    static void score(candidate_scorer_t *h, kind_state_t *kind, candidate_t *c)
    {
        TwinScorer *self = (TwinScorer *)h;
        self->calls++;
        // The distance from the start of the kind's array picks the twin's entry, so the candidate
        // must lie in that array and the array must still have the order of the scored list.
        c->score = (*self->scored)[(size_t)(c - kind->candidates)].score;
    }
};

// Every chooser gives the same choice from unscored candidates (scored on demand) as from the
// scored ones, on seeded random lists; without the blend the window scores no candidate beyond
// its end, with it every eligible one.
TEST(CandidateChoice, UnscoredCandidatesChooseAsScoredOnes)
{
    std::mt19937 rng(515);
    // Scores of 0 to 40 and thresholds of 0 to 3 over up to 40 candidates make ties frequent, so
    // the tie rules are compared as well as the plain order.
    std::uniform_int_distribution<int32_t> x(0, 60000), y(0, 3000), score(0, 40),
        threshold(0, 3), count(1, 40);
    // The lower bound of 5000 is switched on by the 1, so positions drawn from 0 to 60000 include
    // some that are not eligible.
    const position_bound_t bound = {0, 1, 5000};
    // Sums the eligible candidates that the unblended windows left unscored; the check at the end
    // fails if the lists never produced one.
    int beyond_window = 0;
    for (int trial = 0; trial < 300; trial++) {
        std::vector<candidate_t> scored;
        const int n = count(rng);
        for (int i = 0; i < n; i++)
            scored.push_back({x(rng), y(rng), score(rng), threshold(rng)});
        std::vector<candidate_t> unscored = scored;
        for (candidate_t &c : unscored)
            c.score = CANDIDATE_UNSCORED;
        choice_settings_t s = settings(1.0, 0.5);
        // On in every third trial. blend_minimum stays 0, so the variant's y extent of 5000 passes
        // the height test and the blend takes effect.
        s.blend = trial % 3 == 0;
        s.blend_parameter = 0.2;
        for (int rule = 0; rule < 4; rule++) {
            // Fresh kinds for each rule: the scorer writes scores into b's candidates, and a
            // reused list would reach the next rule partly scored.
            Kind a, b;
            a.set(scored);
            b.set(unscored);
            TwinScorer twin{{TwinScorer::score}, &scored};
            b.state.scorer = &twin.head;
            for (Kind *k : {&a, &b}) {
                switch (rule) {
                case 0:
                    ASSERT_EQ(choose_leftmost(&s, &k->state, &bound), 1);
                    break;
                case 1:
                    ASSERT_EQ(choose_smallest_threshold(&k->state, &bound, 0), 1);
                    break;
                case 2:
                    ASSERT_EQ(choose_smallest_threshold(&k->state, &bound, 1), 1);
                    break;
                case 3:
                    ASSERT_EQ(choose_window(&k->state, &bound, &s), 1);
                    break;
                }
            }
            // Asserted rather than expected, because the loop below indexes both lists by a's
            // count.
            ASSERT_EQ(a.state.chosen.count, b.state.chosen.count) << trial << " rule " << rule;
            for (int32_t i = 0; i < a.state.chosen.count; i++) {
                const chosen_entry_t &p = a.state.chosen.items[i], &q = b.state.chosen.items[i];
                EXPECT_EQ(p.candidate.x, q.candidate.x) << trial << " rule " << rule;
                EXPECT_EQ(p.candidate.y, q.candidate.y);
                EXPECT_EQ(p.candidate.score, q.candidate.score);
                EXPECT_EQ(p.value, q.value);
            }
            if (rule != 3)
                continue;
            // Position alone decides here: thresholds of at most 3 lie far below the size reached
            // of 1000 x 1.0.
            int eligible = 0;
            for (const candidate_t &c : scored)
                eligible += c.x >= bound.lower_bound;
            if (s.blend) {
                // The blend needs the best score, which may belong to a candidate beyond the
                // window, so each eligible candidate is scored once.
                EXPECT_EQ(twin.calls, eligible) << trial;
            } else {
                // Without the blend, only the candidates that enter the choice are scored, each of
                // them once.
                EXPECT_EQ(twin.calls, a.state.chosen.count) << trial;
                beyond_window += eligible - twin.calls;
            }
        }
    }
    EXPECT_GT(beyond_window, 0) << "some windows leave candidates out";
}

TEST(CandidateChoice, LeftmostTakesTheFirstEligibleOnATie)
{
    Kind k(10000, 0, 2.5);
    // {x, y, score, threshold}; the size reached is 1000 x 1.0.
    k.set({{500, 0, 10, 2000}, {700, 1, 20, 1000}, {700, 2, 30, 0}, {900, 3, 40, 0}});
    // The size reached is 1000: a threshold of 2000 is refused, while one of exactly 1000 still
    // passes.
    const choice_settings_t s = settings(1.0);
    position_bound_t bound = {0, 0, 0};
    ASSERT_EQ(choose_leftmost(&s, &k.state, &bound), 1);
    ASSERT_EQ(k.state.chosen.count, 1);
    EXPECT_EQ(k.state.chosen.items[0].candidate.y, 1)
        << "the first at x 700; 500 is above the size";
    // The score of 20 times the variant's value of 2.5.
    EXPECT_EQ(k.state.chosen.items[0].value, 50);
    // A lower bound of 800 drops both candidates at 700 and leaves 900.
    bound = {0, 1, 800};
    ASSERT_EQ(choose_leftmost(&s, &k.state, &bound), 1);
    EXPECT_EQ(k.chosen_xs(), std::vector<int32_t>({900}));
    // Every threshold above the size reached: nothing.
    const choice_settings_t small = settings(0.0005);
    // The bound is switched off again; left at 800 it would drop 100 and 200 by itself and hide
    // the threshold test.
    bound = {0, 0, 0};
    // The size reached is now 1000 x 0.0005 = 0.5, below both thresholds of 1 and 5.
    k.set({{100, 0, 10, 1}, {200, 0, 10, 5}});
    ASSERT_EQ(choose_leftmost(&small, &k.state, &bound), 1);
    EXPECT_EQ(k.state.chosen.count, 0);
}

TEST(CandidateChoice, SmallestThresholdTieRules)
{
    Kind k;
    const position_bound_t none = {0, 0, 0};
    // The y values are distinct within a case, so want_y identifies the winner even where
    // position, score and threshold are all equal.
    struct Case {
        std::vector<candidate_t> candidates;
        int tie;
        int32_t want_y;
    } cases[] = {
        // equal thresholds: with tie the smaller position, else the larger score
        {{{900, 1, 10, 3}, {400, 2, 5, 3}, {600, 3, 50, 7}}, 1, 2},
        {{{900, 1, 10, 3}, {400, 2, 5, 3}, {600, 3, 50, 7}}, 0, 1},
        // full equality keeps the earlier one either way
        {{{400, 1, 10, 3}, {400, 2, 10, 3}}, 1, 1},
        {{{400, 1, 10, 3}, {400, 2, 10, 3}}, 0, 1},
        // the size reached is not tested: a huge threshold still wins when it is the smallest
        {{{400, 1, 10, 900000}, {100, 2, 10, 900001}}, 1, 1},
    };
    for (const Case &c : cases) {
        k.set(c.candidates);
        ASSERT_EQ(choose_smallest_threshold(&k.state, &none, c.tie), 1);
        ASSERT_EQ(k.state.chosen.count, 1);
        EXPECT_EQ(k.state.chosen.items[0].candidate.y, c.want_y) << "tie " << c.tie;
    }
    const position_bound_t bound = {0, 1, 500};
    // The candidate at 400 has the smaller threshold but lies below the bound of 500, so the bound
    // must be applied before thresholds are compared.
    k.set({{400, 1, 10, 0}, {600, 2, 10, 5}});
    ASSERT_EQ(choose_smallest_threshold(&k.state, &bound, 1), 1);
    EXPECT_EQ(k.chosen_xs(), std::vector<int32_t>({600}));
}

TEST(CandidateChoice, WindowKeepsCandidateOrderWithinItsEnd)
{
    // Window end = d + (x extent - limit 4) x ratio = 100 + (2000 - 1000) x 0.5 = 600.
    Kind k(2000, 1000, 3.0);
    // The candidate at 50 has a threshold of 5000, above the size reached of 1000, so it does not
    // set the leftmost position. If it did, the window would end at 550 and lose 600, which here
    // lies exactly on the end and is kept.
    const std::vector<candidate_t> list = {
        {700, 0, 90, 0}, {300, 1, 20, 0}, {100, 2, 40, 0}, {600, 3, 70, 0}, {50, 4, 10, 5000}};
    k.set(list);
    const position_bound_t none = {0, 0, 0};
    choice_settings_t s = settings(1.0, 0.5);
    ASSERT_EQ(choose_window(&k.state, &none, &s), 1);
    EXPECT_EQ(k.chosen_xs(), std::vector<int32_t>({300, 100, 600}));
    // The first entry is the candidate at 300, with score 20 x 3.0.
    EXPECT_EQ(k.state.chosen.items[0].value, 60);
    // A ratio of 0 keeps only the candidates at the leftmost position.
    k.set({{100, 0, 5, 0}, {101, 1, 5, 0}, {100, 2, 6, 0}});
    s.window_ratio = 0.0;
    ASSERT_EQ(choose_window(&k.state, &none, &s), 1);
    EXPECT_EQ(k.chosen_xs(), std::vector<int32_t>({100, 100}));
}

TEST(CandidateChoice, WindowBlendsTowardsTheBestScoreWhenTheVariantIsTallEnough)
{
    // E = 100000, p = 0.1; values 1000 (score 1000 x 1.0), best m = 2000.
    Kind k(100000, 0, 1.0, 5000);
    k.set({{0, 0, 1000, 0}, {7000, 1, 1000, 0}, {9000, 2, 2000, 0}});
    const position_bound_t none = {0, 0, 0};
    // A ratio of 1.0 puts the window's end at 100000, so all three candidates stay in and only
    // their values change.
    choice_settings_t s = settings(1.0, 1.0);
    s.blend = 1;
    s.blend_parameter = 0.1;
    // Equal to the variant's y extent, which is enough for the blend; 5001 below is not.
    s.blend_minimum = 5000;
    ASSERT_EQ(choose_window(&k.state, &none, &s), 1);
    ASSERT_EQ(k.state.chosen.count, 3);
    EXPECT_EQ(k.state.chosen.items[0].value, 2000) << "at the leftmost position the best score";
    // At 7000 of an extent of 100000 the entry's own 1000 is still drawn most of the way to the
    // best score of 2000, though less than at the leftmost position.
    EXPECT_EQ(k.state.chosen.items[1].value, 1778);
    s.blend_minimum = 5001; // the variant is too low for the blend
    ASSERT_EQ(choose_window(&k.state, &none, &s), 1);
    EXPECT_EQ(k.state.chosen.items[0].value, 1000);
    EXPECT_EQ(k.state.chosen.items[1].value, 1000);
}

TEST(CandidateChoice, ZoneTestsByMode)
{
    Kind k;
    // {low margin, low, high, high margin}; the second zone is switched off.
    k.zone(900, 1000, 2000, 2100);
    k.zone(4900, 5000, 6000, 6100, 0);
    // The second number is the position tested against the zones. The candidate at x 5 would win
    // as the leftmost, but its 2200 lies past the high margin of 2100.
    k.set({{10, 950, 10, 0},
           {20, 1000, 10, 0},
           {30, 2000, 10, 0},
           {40, 1500, 10, 0},
           {50, 5000, 10, 0},
           {5, 2200, 10, 0}});
    // A ratio of 1000 makes the window 10,000,000 wide, so the zone test alone decides what is
    // chosen.
    const choice_settings_t s = settings(1.0, 1000.0);
    // Starting from -1 shows that a mark is written for refused candidates too.
    std::vector<int32_t> marks(6, -1);
    ASSERT_EQ(choose_window_in_zone(&k.state, ZONE_TEST_RANGE, marks.data(), &s), 1);
    // The range mode accepts positions from margin to margin, so 950 passes although it is below
    // the low bound of 1000; 5000 fails because its zone is off.
    EXPECT_EQ(marks, std::vector<int32_t>({1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(k.chosen_xs(), std::vector<int32_t>({10, 20, 30, 40}));
    ASSERT_EQ(choose_window_in_zone(&k.state, ZONE_TEST_BOUNDS, marks.data(), &s), 1);
    // The bounds mode accepts only a position equal to a bound: 1000 and 2000 pass, while 1500
    // between them does not.
    EXPECT_EQ(marks, std::vector<int32_t>({0, 1, 1, 0, 0, 0}));
    ASSERT_EQ(choose_leftmost_in_zone(&s, &k.state, ZONE_TEST_BOUNDS), 1);
    EXPECT_EQ(k.chosen_xs(), std::vector<int32_t>({20}));
    // The thresholds are all 0, so the tie rule takes the smallest x among the four in range.
    ASSERT_EQ(choose_smallest_threshold_in_zone(&k.state, ZONE_TEST_RANGE, 1), 1);
    EXPECT_EQ(k.chosen_xs(), std::vector<int32_t>({10}));
    // No zone at all: nothing passes the in-zone forms.
    Kind bare;
    // The same candidate passed the range test above, so the missing zone is what refuses it.
    bare.set({{10, 950, 10, 0}});
    ASSERT_EQ(choose_window_in_zone(&bare.state, ZONE_TEST_RANGE, marks.data(), &s), 1);
    EXPECT_EQ(bare.state.chosen.count, 0);
}

TEST(CandidateChoice, FiltersKeepOrderWithoutGrowing)
{
    Kind k(3000, 1000);
    k.set({{500, 0, 1, 0}, {2500, 0, 1, 0}, {100, 0, 1, 0}, {3000, 0, 1, 0}, {2999, 0, 1, 0}});
    // Taken after the list is filled, to show that the filters shrink the count without touching
    // the allocation.
    const int32_t capacity = k.state.candidate_capacity;
    // Positions up to limit 4 + L - x extent = 1000 + 4999 - 3000 = 2999, then from 500 on.
    candidates_cut_length(&k.state, 4999);
    // The limit is inclusive: 2999 stays and 3000 goes, with the rest in their original order.
    EXPECT_EQ(k.xs(), std::vector<int32_t>({500, 2500, 100, 2999}));
    candidates_cut_below(&k.state, 500);
    // This filter is inclusive as well: 500 stays and 100 goes.
    EXPECT_EQ(k.xs(), std::vector<int32_t>({500, 2500, 2999}));
    EXPECT_EQ(k.state.candidate_capacity, capacity);
}

TEST(CandidateChoice, BlendValuesAlongTheDistance)
{
    Kind k(100000);
    // The blend switch stays 0 and the values below are blended all the same, so switching it on
    // or off is the chooser's task and not that of blend_value.
    choice_settings_t s = settings();
    s.blend_parameter = 0.1;
    const struct {
        int32_t x, want;
    } table[] = {{0, 2000},     {7000, 1778},  {10000, 1671},
                 {15000, 1498}, {30000, 1190}, {45000, 986}};
    for (const auto &row : table) {
        // A hand-made entry with a value of 1000; the last two arguments of the call are the
        // leftmost position 0 and the best score 2000.
        const chosen_entry_t e = {{row.x, 0, 0, 0}, 1000};
        EXPECT_EQ(blend_value(&s, &e, &k.state, 0, 2000), row.want) << "x " << row.x;
    }
    // Beyond half an extent the value drops to 0.9 v.
    const chosen_entry_t far = {{60000, 0, 0, 0}, 1000};
    // 60000 of 100000 is 0.6, past the last join at 0.5, so the result is 0.9 x 1000 and the best
    // score no longer counts.
    EXPECT_EQ(blend_value(&s, &far, &k.state, 0, 2000), 900);
    // No extent: g is 0 and the best score is taken.
    Kind flat(0);
    const chosen_entry_t near = {{5000, 0, 0, 0}, 1000};
    EXPECT_EQ(blend_value(&s, &near, &flat.state, 0, 2000), 2000);
}

// The four pieces meet where they join, for any parameter.
TEST(CandidateChoice, BlendPiecesJoin)
{
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> p_of(0.0, 0.3);
    // One step of x is a millionth of this extent, so a large difference across a join means a
    // jump between the pieces and not their slope.
    const int32_t extent = 1000000;
    Kind k(extent);
    for (int trial = 0; trial < 200; trial++) {
        choice_settings_t s = settings();
        s.blend_parameter = p_of(rng);
        for (const double g : {0.05, 0.2, 0.5}) {
            const int32_t x = (int32_t)(g * extent);
            const chosen_entry_t at = {{x, 0, 0, 0}, 100000};
            const chosen_entry_t past = {{x + 1, 0, 0, 0}, 100000};
            // This value lies on the join and the next one a single step past it.
            const int32_t a = blend_value(&s, &at, &k.state, 0, 300000);
            const int32_t b = blend_value(&s, &past, &k.state, 0, 300000);
            // Across the joins at 0.05 and 0.2 one step of x moves the value a few units at
            // most; at 0.5 the last piece drops to 0.9 v.
            if (g < 0.5)
                EXPECT_LE(std::abs(a - b), 5) << "g " << g << " p " << s.blend_parameter;
            else
                EXPECT_EQ(b, 90000);
        }
    }
}

TEST(CandidateChoice, ValuesSaturateIntoInt32)
{
    Kind k(10000, 0, 1e9);
    // The products are 1e14 and -1e14, far outside int32 on either side; x 10 lies inside the
    // window ending at 10000.
    k.set({{0, 0, 100000, 0}, {10, 0, -100000, 0}});
    const choice_settings_t s = settings(1.0, 1.0);
    const position_bound_t none = {0, 0, 0};
    ASSERT_EQ(choose_window(&k.state, &none, &s), 1);
    ASSERT_EQ(k.state.chosen.count, 2);
    EXPECT_EQ(k.state.chosen.items[0].value, INT32_MAX);
    EXPECT_EQ(k.state.chosen.items[1].value, INT32_MIN);
    // The fraction is cut towards zero; rounding down would give -3.
    EXPECT_EQ(value_to_int32(-2.9), -2);
    // Converting a NaN to an integer is undefined in C++, so it needs a result of its own.
    EXPECT_EQ(value_to_int32(std::nan("")), 0);
}

TEST(CandidateChoice, ChosenListDoublesAndKeepsItsCapacity)
{
    Kind k(1000, 0, 1.0);
    std::vector<candidate_t> many;
    for (int32_t i = 0; i < 100; i++)
        many.push_back({i, 0, i, 0});
    k.set(many);
    // The window is 1,000,000 wide, so all 100 candidates are chosen and the list has to grow.
    const choice_settings_t s = settings(1.0, 1000.0);
    const position_bound_t none = {0, 0, 0};
    ASSERT_EQ(choose_window(&k.state, &none, &s), 1);
    EXPECT_EQ(k.state.chosen.count, 100);
    // The first doubling that holds 100 entries, after 64.
    EXPECT_EQ(k.state.chosen.capacity, 128);
    k.set({{5, 0, 1, 0}});
    ASSERT_EQ(choose_window(&k.state, &none, &s), 1);
    EXPECT_EQ(k.state.chosen.count, 1);
    // A later choice of a single entry keeps the larger buffer, so repeated choices need not
    // allocate again.
    EXPECT_EQ(k.state.chosen.capacity, 128);
}

} // namespace
