/*
 * Filters a kind's candidate positions and picks those that go on as chosen entries. The filters
 * copy survivors into the kind's swap array and exchange the two arrays, so the previous list
 * stays readable in the swap array until the next filter runs. The choosers build a small test
 * record from a lower bound or a zone mode plus a size limit, then share three scans: leftmost,
 * smallest threshold and window. Scores are taken lazily through the kind's scorer, and each
 * chosen value is score times variant value, saturated to 32 bits.
 */
#include "candidate_choice.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "placement_variant.h"

int32_t value_to_int32(double value)
{
    // NaN is the one value unequal to itself. It and the out-of-range values must be caught before
    // the cast, because converting a double that does not fit is undefined behaviour.
    if (value != value)
        return 0;
    if (value >= 2147483647.0)
        return INT32_MAX;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)value;
}

/* Growth: KIND_CHOSEN_FIRST entries on first use, then doubling. */
int chosen_list_push(chosen_list_t *list, const candidate_t *candidate, int32_t value)
{
    if (list->count >= list->capacity) {
        const int64_t wanted = list->capacity > 0 ? (int64_t)list->capacity * 2 : KIND_CHOSEN_FIRST;
        // The limit is on bytes, not entries, so the array size stays within 32 bits. A refused
        // growth leaves the list as it was.
        if (wanted > INT32_MAX / (int64_t)sizeof(chosen_entry_t))
            return 0;
        chosen_entry_t *items =
            (chosen_entry_t *)realloc(list->items, (size_t)wanted * sizeof(chosen_entry_t));
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = (int32_t)wanted;
    }
    // The candidate is read after the array may have moved, so it must not point into this same
    // list.
    list->items[list->count].candidate = *candidate;
    list->items[list->count].value = value;
    list->count++;
    return 1;
}

void chosen_list_free(chosen_list_t *list)
{
    free(list->items);
    memset(list, 0, sizeof(*list));
}

/* The filters compact into the swap array and exchange the two, so they never allocate. */
static void candidates_keep_from(kind_state_t *kind, int64_t low, int64_t high)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < kind->candidate_count; i++) {
        const candidate_t *c = &kind->candidates[i];
        // Both ends are inclusive and 64 bits wide, so a caller with one limit passes INT64_MIN or
        // INT64_MAX for the other. The swap array needs room for candidate_count entries.
        if (c->x >= low && c->x <= high)
            kind->swap[kept++] = *c;
    }
    candidate_t *t = kind->candidates;
    kind->candidates = kind->swap;
    kind->swap = t;
    kind->candidate_count = kept;
}

int moved_within_range(int32_t position, int64_t offset)
{
    const int64_t moved = (int64_t)position + offset;
    return moved >= INT32_MIN && moved <= INT32_MAX;
}

/* The swap array keeps the whole list while the kept ones are chosen from. */
int32_t candidates_keep_within_range(kind_state_t *kind, int64_t dx, int64_t dy)
{
    // A first scan looks for a candidate that does not fit. When there is none the arrays are not
    // exchanged, and -1 tells candidates_restore to do nothing.
    int32_t i = 0;
    while (i < kind->candidate_count && moved_within_range(kind->candidates[i].x, dx) &&
           moved_within_range(kind->candidates[i].y, dy))
        i++;
    if (i == kind->candidate_count)
        return -1;
    const int32_t count = kind->candidate_count;
    int32_t kept = 0;
    for (i = 0; i < count; i++) {
        const candidate_t *c = &kind->candidates[i];
        if (moved_within_range(c->x, dx) && moved_within_range(c->y, dy))
            kind->swap[kept++] = *c;
    }
    candidate_t *t = kind->candidates;
    kind->candidates = kind->swap;
    kind->swap = t;
    kind->candidate_count = kept;
    // The old count is the only record of how much of the swap array is valid. No other filter may
    // run before candidates_restore, since it would overwrite the list set aside there.
    return count;
}

void candidates_restore(kind_state_t *kind, int32_t count)
{
    if (count < 0)
        return;
    candidate_t *t = kind->candidates;
    kind->candidates = kind->swap;
    kind->swap = t;
    kind->candidate_count = count;
}

void candidates_cut_length(kind_state_t *kind, int32_t length)
{
    const placement_variant_t *v = kind->variant;
    if (v == NULL || kind->candidate_count == 0)
        return;
    // With limits[3] = 100, length = 1000 and an extent of 300, positions up to 800 stay. The sum
    // is done in 64 bits so that large limits cannot wrap.
    candidates_keep_from(kind, INT64_MIN, (int64_t)v->limits[3] + length - v->x_extent);
}

void candidates_cut_below(kind_state_t *kind, int32_t a)
{
    if (kind->candidate_count == 0)
        return;
    candidates_keep_from(kind, a, INT64_MAX);
}

void candidates_cut_grid(kind_state_t *kind, int32_t x, int32_t d)
{
    const placement_variant_t *v = kind->variant;
    if (kind->candidate_count == 0)
        return;
    // Without a variant the box width is unknown, so no candidate can be shown to end in time and
    // the list is emptied; candidates_cut_length leaves its list alone in the same case.
    if (v == NULL) {
        kind->candidate_count = 0;
        return;
    }
    // Widening before the negation keeps d = INT32_MIN from overflowing. For d = -4 the reach is
    // 13; with x = 500 and an extent of 100 the last position kept is 386, whose box ends at 486,
    // so 486 + 13 is still below 500.
    const int64_t reach = 3 * ((int64_t)d < 0 ? -(int64_t)d : (int64_t)d) + 1;
    candidates_keep_from(kind, INT64_MIN, (int64_t)x - reach - v->x_extent - 1);
}

static int32_t size_reached(const choice_settings_t *settings)
{
    // Thresholds are compared in thousandths of the size factor: 0.5 gives 500. Without settings
    // the limit is INT32_MAX, which no threshold exceeds, so the size test drops out.
    return settings != NULL ? value_to_int32(settings->size_factor * 1000.0) : INT32_MAX;
}

static double variant_value(const kind_state_t *kind)
{
    return kind->variant != NULL ? kind->variant->value : 0.0;
}

static int passes_bound(const candidate_t *c, const position_bound_t *bound)
{
    return bound == NULL || !bound->lower_flag || c->x >= bound->lower_bound;
}

static int passes_zone(const candidate_t *c, const kind_state_t *kind, int mode)
{
    // One matching active zone is enough. A kind with no active zone passes nothing, so the
    // in-zone choosers then leave an empty chosen list.
    for (int32_t i = 0; i < kind->zones.count; i++) {
        const kind_zone_t *z = &kind->zones.items[i];
        if (!z->active || z->zone == NULL)
            continue;
        if (mode == ZONE_TEST_RANGE) {
            if (c->y >= z->zone->low_margin && c->y <= z->zone->high_margin)
                return 1;
        } else if (c->y == z->zone->low || c->y == z->zone->high) {
            return 1;
        }
    }
    return 0;
}

/* The test in use: the lower bound, or with zone_mode >= 0 the zone test. */
typedef struct choice_test_t {
    const position_bound_t *bound;
    int zone_mode; /* -1: the lower bound */
    int32_t size;  /* size reached; INT32_MAX when not tested */
} choice_test_t;

/* The candidate's score, taken by the kind's scorer when the evaluation left it for later. */
static int32_t score_of(kind_state_t *kind, candidate_t *c)
{
    // The scorer writes its result into the candidate itself, so a later call returns the stored
    // score without scoring again.
    if (c->score == CANDIDATE_UNSCORED && kind->scorer != NULL)
        kind->scorer->score(kind->scorer, kind, c);
    return c->score;
}

static int passes(const choice_test_t *test, const candidate_t *c, const kind_state_t *kind)
{
    if (c->threshold > test->size)
        return 0;
    return test->zone_mode < 0 ? passes_bound(c, test->bound)
                               : passes_zone(c, kind, test->zone_mode);
}

static int leftmost(const choice_test_t *test, kind_state_t *kind)
{
    kind->chosen.count = 0;
    candidate_t *best = NULL;
    for (int32_t i = 0; i < kind->candidate_count; i++) {
        candidate_t *c = &kind->candidates[i];
        // The strict comparison keeps the first of several candidates at the same x, so the
        // outcome depends on list order.
        if (passes(test, c, kind) && (best == NULL || c->x < best->x))
            best = c;
    }
    // Finding nothing eligible is not an error: the caller gets 1 and an empty chosen list. Zero
    // is kept for a list that could not grow.
    if (best == NULL)
        return 1;
    return chosen_list_push(&kind->chosen, best,
                            value_to_int32((double)score_of(kind, best) * variant_value(kind)));
}

int choose_leftmost(const choice_settings_t *settings, kind_state_t *kind,
                    const position_bound_t *bound)
{
    const choice_test_t test = {bound, -1, size_reached(settings)};
    return leftmost(&test, kind);
}

int choose_leftmost_in_zone(const choice_settings_t *settings, kind_state_t *kind, int mode)
{
    const choice_test_t test = {NULL, mode, size_reached(settings)};
    return leftmost(&test, kind);
}

static int smallest_threshold(const choice_test_t *test, kind_state_t *kind, int tie)
{
    kind->chosen.count = 0;
    candidate_t *best = NULL;
    for (int32_t i = 0; i < kind->candidate_count; i++) {
        candidate_t *c = &kind->candidates[i];
        if (!passes(test, c, kind))
            continue;
        if (best == NULL || c->threshold < best->threshold) {
            best = c;
        } else if (c->threshold == best->threshold) {
            // Equal thresholds are settled by the smaller x when tie is set, otherwise by the
            // higher score. Only in the second case are the tied candidates scored here; on a full
            // tie the earlier one stays.
            if (tie ? c->x < best->x : score_of(kind, c) > score_of(kind, best))
                best = c;
        }
    }
    if (best == NULL)
        return 1;
    return chosen_list_push(&kind->chosen, best,
                            value_to_int32((double)score_of(kind, best) * variant_value(kind)));
}

int choose_smallest_threshold(kind_state_t *kind, const position_bound_t *bound, int tie)
{
    const choice_test_t test = {bound, -1, INT32_MAX};
    return smallest_threshold(&test, kind, tie);
}

int choose_smallest_threshold_in_zone(kind_state_t *kind, int mode, int tie)
{
    const choice_test_t test = {NULL, mode, INT32_MAX};
    return smallest_threshold(&test, kind, tie);
}

/* Chooses the marked candidates (marks null: those passing the test) within the window. */
static int window(const choice_test_t *test, kind_state_t *kind, const int32_t *marks,
                  const choice_settings_t *settings)
{
    kind->chosen.count = 0;
    const placement_variant_t *v = kind->variant;
    /* Only the blend reads the best score of all: without it the scores outside the window
     * are never needed. */
    const int blend =
        settings != NULL && settings->blend && v != NULL && v->y_extent >= settings->blend_minimum;
    int found = 0;
    int32_t d = 0, c = 0;
    for (int32_t i = 0; i < kind->candidate_count; i++) {
        candidate_t *k = &kind->candidates[i];
        if (marks != NULL ? !marks[i] : !passes(test, k, kind))
            continue;
        // The first pass finds the leftmost eligible x in d and, when blending, the best score in
        // c. Both must be complete before the second pass can place the window or blend a value.
        if (!found || k->x < d)
            d = k->x;
        if (blend) {
            const int32_t score = score_of(kind, k);
            if (!found || score > c)
                c = score;
        }
        found = 1;
    }
    if (!found)
        return 1;
    const double vv = variant_value(kind);
    const double ratio = settings != NULL ? settings->window_ratio : 0.0;
    const int64_t span = v != NULL ? (int64_t)v->x_extent - v->limits[3] : 0;
    // With an extent of 300, limits[3] = 0, a ratio of 0.5 and d = 100, the window ends at 250
    // inclusive. Without settings the ratio is 0, and only candidates at d itself remain.
    const int64_t end = (int64_t)d + value_to_int32((double)span * ratio);
    const int32_t m = value_to_int32((double)c * vv);
    for (int32_t i = 0; i < kind->candidate_count; i++) {
        candidate_t *k = &kind->candidates[i];
        if (marks != NULL ? !marks[i] : !passes(test, k, kind))
            continue;
        if (k->x > end)
            continue;
        // The score has to be filled in before the next line copies the candidate, or the entry
        // would carry the unscored mark into its value.
        score_of(kind, k);
        chosen_entry_t entry = {*k, value_to_int32((double)k->score * vv)};
        if (blend)
            entry.value = blend_value(settings, &entry, kind, d, m);
        if (!chosen_list_push(&kind->chosen, &entry.candidate, entry.value))
            return 0;
    }
    return 1;
}

int choose_window(kind_state_t *kind, const position_bound_t *bound,
                  const choice_settings_t *settings)
{
    const choice_test_t test = {bound, -1, size_reached(settings)};
    return window(&test, kind, NULL, settings);
}

int choose_window_in_zone(kind_state_t *kind, int mode, int32_t *marks,
                          const choice_settings_t *settings)
{
    const choice_test_t test = {NULL, mode, size_reached(settings)};
    // The zone test is run once per candidate and remembered, because the window scan asks for the
    // answer in both of its passes.
    for (int32_t i = 0; i < kind->candidate_count; i++)
        marks[i] = passes(&test, &kind->candidates[i], kind);
    return window(&test, kind, marks, settings);
}

/*
 * Four pieces in g = (x - d) / E that meet at g = 0.05 and 0.2: close to the leftmost
 * position the value leans towards the best score m, beyond half an extent it is cut to 0.9 v.
 */
int32_t blend_value(const choice_settings_t *settings, const chosen_entry_t *entry,
                    const kind_state_t *kind, int32_t d, int32_t m)
{
    const double p = settings != NULL ? settings->blend_parameter : 0.0;
    const int32_t extent = kind->variant != NULL ? kind->variant->x_extent : 0;
    // The caller passes the smallest eligible x as d, so g is not negative. A missing variant or
    // zero extent gives g = 0, where h and l are both 1 and the result is m.
    const double g = extent > 0 ? ((double)entry->candidate.x - (double)d) / (double)extent : 0.0;
    double h, l;
    if (g <= 0.05) {
        h = 1.0 + 20.0 * g * (-p - 0.05);
        l = 1.0;
    } else if (g <= 0.2) {
        h = (0.16 - 0.1 * p + g * (-p - 0.35)) / 0.15;
        l = (0.1525 - 0.05 * g) / 0.15;
    } else if (g <= 0.5) {
        h = (0.24 - 0.4 * p + g * (-p - 0.3)) / 0.3;
        l = 0.97 - 0.1 * g;
    } else {
        h = 0.0;
        l = 0.9;
    }
    // h is the weight of m and l an overall reduction. With p = 0, g = 0.2, a value of 100 and m =
    // 200, h is 0.6 and l is 0.95, so the result is about 0.95 * (40 + 120) = 152.
    return value_to_int32(l * ((1.0 - h) * (double)entry->value + h * (double)m));
}
