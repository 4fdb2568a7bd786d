/*
 * The strategy head, the offer rule, the ratio matrix and the round-hook table.
 */
#include "search_strategy.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "search.h"

/* ---- head ---- */

int strategy_head_init(search_strategy_t *head, int32_t index, search_t *search)
{
    head->index = index;
    head->search = search;
    head->choice_count = STRATEGY_CHOICE_COUNT;
    // The zeroed array offers nothing until strategy_begin_common fills it. Its pointers are
    // borrowed: the choice records lie in the search's move groups, and strategy_head_free
    // releases just the array.
    head->choices =
        (strategy_choice_t **)calloc(STRATEGY_CHOICE_COUNT, sizeof(strategy_choice_t *));
    return head->choices != NULL;
}

void strategy_head_free(search_strategy_t *head)
{
    free(head->choices);
    head->choices = NULL;
}

void strategy_begin_common(search_strategy_t *strategy)
{
    search_t *search = strategy->search;
    for (int32_t i = 0; i < STRATEGY_CHOICE_COUNT && strategy->choices != NULL; i++) {
        // These pointers lead into the groups array, so they hold as long as that array stays
        // where it is. A move group that does not exist gives NULL, which the offer functions
        // skip.
        strategy->choices[i] =
            search != NULL && i < search->groups.count && search->groups.items != NULL
                ? &search->groups.items[i].choices[strategy->index].choice
                : NULL;
    }
    strategy->tail_gain_mean = 0.0;
    strategy->tail_gain_count = 0;
    strategy->enabled = 0;
}

void strategy_offer_nothing(search_strategy_t *strategy)
{
    for (int32_t i = 0; i < strategy->choice_count && strategy->choices != NULL; i++) {
        if (strategy->choices[i] != NULL) {
            strategy->choices[i]->option = NULL;
            strategy->choices[i]->value = 0.0;
        }
    }
}

strategy_option_t *strategy_pick_revisit(search_t *search, strategy_option_t *const *options,
                                         int32_t count, double bound, double *value)
{
    strategy_option_t *best = NULL;
    double best_ratio = bound;
    double best_value = 0.0;
    // Example with bound 3.0: an option with 3 uses and value 1.5 has ratio 2.0 and qualifies,
    // while one with 1 use and value 0.25 has ratio 4.0 and does not. Untried options are left
    // out, as choice 0 covers them.
    for (int32_t i = 0; i < count; i++) {
        strategy_option_t *option = options[i];
        double v = 0.0;
        if (option == NULL || option->uses <= 0 || !option_value(search, option, &v))
            continue;
        double ratio = (double)option->uses / v;
        if (ratio < best_ratio) {
            best_ratio = ratio;
            best = option;
            best_value = v;
        }
    }
    if (value != NULL)
        *value = best_value;
    return best;
}

void strategy_option_score(strategy_option_t *option, double score)
{
    // The mean must be computed before uses goes up, since it weighs the old mean with the old
    // count: mean 0.6 after 2 uses and a new score of 0.9 give (1.2 + 0.9) / 3 = 0.7.
    option->mean_score =
        ((double)option->uses * option->mean_score + score) / (double)(option->uses + 1);
    option->uses++;
}

void strategy_option_reset(strategy_option_t *option)
{
    option->mean_score = 0.0;
    option->uses = 0;
    option->gain = 0.0;
    option->last_step = 0;
    // The owned data goes through plain free, so it must be a single heap block without further
    // allocations of its own. The strategy index and the owner stay, and the option can be used
    // again.
    free(option->owned);
    option->owned = NULL;
}

/* ---- ratio matrix ---- */

int ratio_matrix_init(int32_t n, ratio_matrix_t *matrix)
{
    memset(matrix, 0, sizeof(*matrix));
    // 46340 is the largest n whose square fits in an int32. Zero classes succeed with an empty
    // matrix; a negative or larger n fails.
    if (n <= 0 || n > 46340)
        return n == 0;
    matrix->class_bytes = (uint8_t *)calloc((size_t)n * (size_t)n, 1);
    matrix->rows = (int32_t **)calloc((size_t)n, sizeof(int32_t *));
    if (matrix->class_bytes == NULL || matrix->rows == NULL) {
        ratio_matrix_free(matrix);
        return 0;
    }
    // n is set before the rows are allocated so that ratio_matrix_free visits them if a later one
    // fails; rows not reached yet are NULL from calloc, which free accepts.
    matrix->n = n;
    for (int32_t i = 0; i < n; i++) {
        matrix->rows[i] = (int32_t *)calloc((size_t)n, sizeof(int32_t));
        if (matrix->rows[i] == NULL) {
            ratio_matrix_free(matrix);
            return 0;
        }
    }
    return 1;
}

void ratio_matrix_free(ratio_matrix_t *matrix)
{
    if (matrix->rows != NULL) {
        for (int32_t i = 0; i < matrix->n; i++)
            free(matrix->rows[i]);
    }
    free(matrix->rows);
    free(matrix->class_bytes);
    // Clearing the record makes a second call harmless and leaves it as a matrix of zero classes.
    memset(matrix, 0, sizeof(*matrix));
}

void ratio_matrix_copy(ratio_matrix_t *target, const ratio_matrix_t *source)
{
    // Copies the common upper-left part and allocates nothing; what the target has beyond it keeps
    // its values. The class bytes are copied row by row because the strides may differ: row 2
    // starts at byte 10 in a target of 5 classes and at byte 6 in a source of 3.
    int32_t n = source->n < target->n ? source->n : target->n;
    for (int32_t i = 0; i < n; i++) {
        memcpy(target->rows[i], source->rows[i], (size_t)n * sizeof(int32_t));
        memcpy(target->class_bytes + (size_t)i * (size_t)target->n,
               source->class_bytes + (size_t)i * (size_t)source->n, (size_t)n);
    }
}

uint8_t ratio_class(int32_t value)
{
    // The limits are 1.05 and about 1 / 1.05, so a ratio and its inverse fall into opposite
    // classes. The limits themselves belong to class 1.
    if (value > 1050000)
        return 0;
    if (value < 952380)
        return 2;
    return 1;
}

/* trunc of a ratio that may leave the int32 range: it stays at its end. */
static int32_t ratio_trunc(double value)
{
    // NaN is the one value unequal to itself. It becomes 0 here because casting it to an integer
    // would be undefined, as it would be for the values out of range below.
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return (int32_t)-2147483647 - 1;
    return (int32_t)value;
}

void ratio_matrix_rescale(double x, int32_t a, ratio_matrix_t *matrix)
{
    int32_t n = matrix->n;
    // An index outside the matrix or a zero factor leaves everything unchanged.
    if (a < 0 || a >= n || x == 0.0)
        return;
    for (int32_t i = 0; i < n; i++) {
        int32_t *entry = &matrix->rows[a][i];
        *entry = ratio_trunc((double)*entry / 1000000.0 / x * 1000000.0);
        matrix->class_bytes[(size_t)a * (size_t)n + (size_t)i] = ratio_class(*entry);
    }
    // With x = 1.25, a row entry of 1,000,000 becomes 800,000 (class 2) and a column entry of
    // 1,000,000 becomes 1,250,000 (class 0). The diagonal entry goes through both loops, so it
    // returns to its value apart from truncation.
    for (int32_t i = 0; i < n; i++) {
        int32_t *entry = &matrix->rows[i][a];
        *entry = ratio_trunc((double)*entry / 1000000.0 * x * 1000000.0);
        matrix->class_bytes[(size_t)i * (size_t)n + (size_t)a] = ratio_class(*entry);
    }
}

/* ---- the offer rule of a flat option list ---- */

void strategy_offer_options(search_strategy_t *strategy, strategy_option_t *const *options,
                            int32_t count, const double *untried, const uint8_t *admitted,
                            double bound)
{
    // Clearing the choices here keeps a disabled strategy from showing what it offered earlier.
    if (!strategy->enabled || strategy->choices == NULL) {
        strategy_offer_nothing(strategy);
        return;
    }
    strategy_option_t *first = NULL;
    double first_value = 0.0;
    // The order of the list decides which untried option comes first. The untried and admitted
    // arrays run parallel to options, so they need count entries when given.
    for (int32_t i = 0; i < count && first == NULL; i++) {
        if (options[i] != NULL && options[i]->uses == 0 && (admitted == NULL || admitted[i])) {
            first = options[i];
            first_value = untried != NULL ? untried[i] : 0.0;
        }
    }
    double value = 0.0;
    strategy_option_t *revisit =
        strategy_pick_revisit(strategy->search, options, count, bound, &value);
    strategy_option_t *picked[STRATEGY_CHOICE_COUNT] = {first, NULL, revisit};
    double values[STRATEGY_CHOICE_COUNT] = {first_value, 0.0, value};
    // Both limits are needed: the local arrays have STRATEGY_CHOICE_COUNT entries, and the
    // strategy states its own number of choices.
    for (int32_t i = 0; i < STRATEGY_CHOICE_COUNT && i < strategy->choice_count; i++) {
        if (strategy->choices[i] == NULL)
            continue;
        strategy->choices[i]->option = picked[i];
        strategy->choices[i]->value = picked[i] != NULL ? values[i] : 0.0;
    }
}

/* ---- options of the class-ratio strategy ---- */

class_ratio_option_t *matrix_option_create(search_strategy_t *owner, int32_t n)
{
    class_ratio_option_t *option = (class_ratio_option_t *)calloc(1, sizeof(*option));
    if (option == NULL)
        return NULL;
    if (!ratio_matrix_init(n, &option->matrix)) {
        // A failed ratio_matrix_init has already released its own memory, so just the record is
        // left to free.
        free(option);
        return NULL;
    }
    option->head.strategy_index = owner != NULL ? owner->index : STRATEGY_CLASS_RATIO;
    option->head.owner = owner;
    return option;
}

/* ---- the nesting log's line of a step ---- */

int32_t strategy_step_describe(const search_strategy_t *strategy, const strategy_option_t *option,
                               char *text, int32_t size)
{
    if (text == NULL || size <= 0)
        return 0;
    int n;
    // The index selects the record type for the casts below, which work because every option
    // record begins with the common head. Strategy and option must therefore belong together;
    // without a strategy the index is -1 and the general line is written.
    int32_t index = strategy != NULL ? strategy->index : -1;
    int32_t uses = option != NULL ? option->uses : 0;
    if (option == NULL) {
        n = snprintf(text, (size_t)size, "strategy %d: no option", (int)index);
    } else if (index == STRATEGY_CLASS_RATIO) {
        const class_ratio_option_t *o = (const class_ratio_option_t *)option;
        if (o->parent == NULL)
            n = snprintf(text, (size_t)size, "strategy 0 class ratio: root, uses %d", (int)uses);
        else
            n = snprintf(text, (size_t)size,
                         "strategy 0 class ratio: option %d, classes %d/%d, factor %.6f, uses %d",
                         (int)o->id, (int)o->class_a, (int)o->class_b, o->factor / 1000000.0,
                         (int)uses);
    } else if (index == STRATEGY_GROUP_RELAYOUT) {
        const class_group_t *o = (const class_group_t *)option;
        const group_relayout_strategy_t *s = (const group_relayout_strategy_t *)strategy;
        // The group number is the distance from the start of the strategy's group array, so the
        // option must be an element of that array.
        n = snprintf(text, (size_t)size, "strategy 1 group relayout: group %d, classes %d, uses %d",
                     (int)(o - s->groups), (int)o->members.count, (int)uses);
    } else if (index == STRATEGY_WINDOW_RATIO) {
        const ratio_option_t *o = (const ratio_option_t *)option;
        n = snprintf(text, (size_t)size, "strategy 2 window ratio: %.2f, uses %d", o->window_ratio,
                     (int)uses);
    } else if (index == STRATEGY_EXTRA_SCORING) {
        const scoring_option_t *o = (const scoring_option_t *)option;
        n = snprintf(text, (size_t)size,
                     "strategy 3 extra scoring: top share %.3f, rank limit %.3f, uses %d",
                     o->top_share, o->rank_limit, (int)uses);
    } else {
        n = snprintf(text, (size_t)size, "strategy %d: uses %d", (int)index, (int)uses);
    }
    if (n < 0) {
        text[0] = 0;
        return 0;
    }
    // snprintf returns the length the full text would have had. A text of 50 characters in a
    // buffer of 32 is cut, and the length reported is 31.
    return n < size ? n : size - 1;
}

/* ---- round hooks ---- */

static round_hook_set_t round_hook_sets[ROUND_HOOK_SET_COUNT] = {
    {ROUND_HOOKS_COLLECTION, ROUND_HOOKS_WRITTEN, STRATEGY_GROUP_RELAYOUT, NULL, NULL, NULL},
    {ROUND_HOOKS_GROUP_EVALUATION, ROUND_HOOKS_BY_PRESET, STRATEGY_GROUP_RELAYOUT, NULL, NULL,
     NULL},
    {ROUND_HOOKS_VARIANTS_CAPPED, ROUND_HOOKS_BY_PRESET, STRATEGY_TAIL_RELAYOUT, NULL, NULL, NULL},
    {ROUND_HOOKS_VARIANTS_BUDGETED, ROUND_HOOKS_BY_PRESET, STRATEGY_TAIL_RELAYOUT, NULL, NULL,
     NULL},
};

const round_hook_set_t *round_hook_set(int32_t set)
{
    // The result points at the live table row, so functions registered later show through a
    // pointer obtained earlier.
    return set >= 0 && set < ROUND_HOOK_SET_COUNT ? &round_hook_sets[set] : NULL;
}

void round_hook_set_register(int32_t set, int (*keep_going)(placement_context_t *),
                             void (*layout_done)(placement_context_t *),
                             void (*per_placement)(placement_context_t *))
{
    if (set < 0 || set >= ROUND_HOOK_SET_COUNT)
        return;
    // Just the three functions are replaced; how the set is installed and by which strategy stays
    // as the table gives it. An unknown set is ignored.
    round_hook_sets[set].keep_going = keep_going;
    round_hook_sets[set].layout_done = layout_done;
    round_hook_sets[set].per_placement = per_placement;
}
