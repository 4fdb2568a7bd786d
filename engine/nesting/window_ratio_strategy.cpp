/*
 * The window-ratio strategy: eight window ratios from 0.8 down to 0.1, valued first by the size
 * of the job and its class count, then by what their steps scored.
 */
#include "window_ratio_strategy.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "engine_params.h"
#include "piece_classes.h"
#include "search.h"

/* Tuning-block words of the base value: the seven T values from the largest jobs down, then the
 * additions and growth factors from four classes down to one. */
enum {
    WINDOW_WORD_ENABLED = STRATEGY_WORD_FIRST_ENABLED + STRATEGY_WINDOW_RATIO,
    // Each value is a double spread over two words, so the blocks follow one another: seven T
    // values fill 143 to 156, four additions 157 to 164, four growth factors 165 to 172.
    WINDOW_WORD_T = 143,
    WINDOW_WORD_A = 157,
    WINDOW_WORD_G = 165
};

void window_ratio_tuning_read(window_ratio_tuning_t *tuning, const int32_t *words)
{
    int32_t defaults[TUNING_BLOCK_WORDS];
    // The defaults go into a local block that words then points to, so it has to stay in scope
    // until the last read below.
    if (words == NULL) {
        tuning_block_set_defaults(defaults);
        words = defaults;
    }
    // The order of this table is the order in the tuning block: t_big is read at word 143, t100a
    // at 145 and t0 at 155. Reordering it would load values into the wrong fields.
    double *t[7] = {&tuning->t_big, &tuning->t100a, &tuning->t50b, &tuning->t50a,
                    &tuning->t20b,  &tuning->t20a,  &tuning->t0};
    for (int32_t i = 0; i < 7; i++)
        *t[i] = tuning_block_double(words, WINDOW_WORD_T + 2 * i);
    for (int32_t i = 0; i < 4; i++) {
        tuning->a[i] = tuning_block_double(words, WINDOW_WORD_A + 2 * i);
        tuning->g[i] = tuning_block_double(words, WINDOW_WORD_G + 2 * i);
    }
}

// Draws straight lines between the T values: from t0 at n = 0 to t20a at 20, from t20b to t50a at
// 50, from t50b to t100a at 100, then t_big throughout. For example, n = 75 gives the mean of t50b
// and t100a. The a and b values let the base jump at 20 and 50; n = 50 itself still takes t50a.
void window_ratio_base(const window_ratio_tuning_t *t, int32_t n, int32_t c, double *base,
                       double *growth)
{
    double b;
    if (n > 100)
        b = t->t_big;
    else if (n > 50)
        b = (t->t50b - t->t100a) * -0.02 * n + (2.0 * t->t50b - t->t100a);
    else if (n > 20)
        b = (5.0 * t->t20b - 2.0 * t->t50a) * (1.0 / 3.0) + (t->t20b - t->t50a) * (-1.0 / 30.0) * n;
    else
        b = t->t0 + (t->t0 - t->t20a) * -0.05 * n;
    // Index 0 serves four or more classes and index 3 serves one; a count of 0, as when there are
    // no piece classes, also lands on 3.
    int32_t k = c > 3 ? 0 : c == 3 ? 1 : c == 2 ? 2 : 3;
    *base = b + t->a[k];
    *growth = t->g[k];
}

// The untried value is the base times growth to the power k: base 10 and growth 1.1 give 10, 11,
// 12.1 and so on as the ratio falls. Scores and uses are zeroed too, so filling again forgets what
// earlier steps scored.
void window_ratio_options_fill(window_ratio_strategy_t *strategy, double base, double growth)
{
    double ratio = 0.8;
    for (int32_t k = 0; k < WINDOW_RATIO_OPTIONS; k++) {
        ratio_option_t *o = &strategy->options[k];
        o->window_ratio = ratio;
        o->untried_value = base * pow(growth, (double)k);
        o->head.mean_score = 0.0;
        o->head.uses = 0;
        o->head.gain = 0.0;
        // Repeated subtraction gathers rounding, so the later ratios are only close to 0.2 and 0.1
        // and should not be compared exactly.
        ratio -= 0.1;
    }
}

static void window_ratio_options_clear(window_ratio_strategy_t *strategy)
{
    for (int32_t k = 0; k < WINDOW_RATIO_OPTIONS; k++)
        strategy_option_reset(&strategy->options[k].head);
}

static void window_ratio_begin(search_strategy_t *head)
{
    window_ratio_strategy_t *strategy = (window_ratio_strategy_t *)head;
    strategy_begin_common(head);
    const int32_t *words = head->search != NULL && head->search->manager != NULL
                               ? head->search->manager->params.tuning_block
                               : NULL;
    // Without a search, a manager or a tuning block the strategy stays enabled; otherwise a zero
    // word turns it off.
    head->enabled = words == NULL || words[WINDOW_WORD_ENABLED] != 0;
    window_ratio_options_clear(strategy);
}

static int window_ratio_prepare(search_strategy_t *head)
{
    window_ratio_strategy_t *strategy = (window_ratio_strategy_t *)head;
    manager_t *manager = head->search->manager;
    window_ratio_tuning_t tuning;
    window_ratio_tuning_read(&tuning, manager->params.tuning_block);
    int32_t n = manager->model != NULL ? manager->model->row_count : 0;
    int32_t c = 0;
    if (manager->piece_classes != NULL) {
        int32_t pieces = manager->piece_classes->pieces.count;
        // The job size is the smaller of rows and classified pieces, so 30 rows with 12 pieces
        // count as 12. Without a model the piece count stands alone.
        n = manager->model != NULL && n < pieces ? n : pieces;
        c = manager->piece_classes->links.class_count;
    }
    double base = 0.0;
    window_ratio_base(&tuning, n, c, &base, &strategy->growth);
    window_ratio_options_fill(strategy, base, strategy->growth);
    return 1;
}

static void window_ratio_plan(search_strategy_t *head)
{
    (void)head;
}

static void window_ratio_offer(search_strategy_t *head)
{
    window_ratio_strategy_t *strategy = (window_ratio_strategy_t *)head;
    strategy_option_t *options[WINDOW_RATIO_OPTIONS];
    double untried[WINDOW_RATIO_OPTIONS];
    for (int32_t k = 0; k < WINDOW_RATIO_OPTIONS; k++) {
        // The heads lie inside the strategy's own options, which lets the run turn the chosen head
        // back into its ratio option.
        options[k] = &strategy->options[k].head;
        untried[k] = strategy->options[k].untried_value;
    }
    strategy_offer_options(head, options, WINDOW_RATIO_OPTIONS, untried, NULL, 1e10);
}

static void contexts_collect(manager_t *manager, uint32_t on)
{
    for (int32_t i = 0; manager->contexts != NULL && i < manager->context_count; i++)
        manager->contexts[i].collect_pair_stats = on;
}

static int window_ratio_run(search_strategy_t *head)
{
    window_ratio_strategy_t *strategy = (window_ratio_strategy_t *)head;
    search_t *search = head->search;
    manager_t *manager = search->manager;
    // This cast holds only while head is the first member of ratio_option_t.
    ratio_option_t *o = (ratio_option_t *)head->chosen_option;
    search_block_t *block = manager->params.search_block;
    if (o == NULL || block == NULL)
        return 0;
    // Both settings belong to the manager's shared block, so they are saved before being
    // overwritten for this run.
    strategy->saved_window_ratio = block->window_ratio;
    strategy->saved_alternative = (uint32_t)block->alt_ratio_on;
    block->alt_ratio_on = 0;
    block->window_ratio = o->window_ratio;
    search_round_deadline(search, -1.0);
    search->budget_limit = &search->budget;
    if (manager->piece_classes != NULL)
        piece_classes_weights_reset(manager->piece_classes);
    search->flags |= SEARCH_FLAG_RECORDING | SEARCH_FLAG_MINIMUM_TIME;
    search->efficiencies.count = 0;
    search->round_limit = SEARCH_ROUND_UNLIMITED;
    contexts_collect(manager, 1);
    int ok = search_rounds(search);
    // A failed run leaves the option's score and last_score as they were.
    if (ok) {
        double score = search_estimate(search);
        head->last_score = score;
        strategy_option_score(&o->head, score);
    }
    // Restored after success and failure alike, so the chosen ratio does not leak into later
    // searches.
    block->window_ratio = strategy->saved_window_ratio;
    block->alt_ratio_on = (int32_t)strategy->saved_alternative;
    return ok;
}

static void window_ratio_destroy(search_strategy_t *head)
{
    window_ratio_options_clear((window_ratio_strategy_t *)head);
    strategy_head_free(head);
}

int window_ratio_strategy_init(window_ratio_strategy_t *strategy, search_t *search)
{
    search_strategy_t *head = &strategy->head;
    if (!strategy_head_init(head, STRATEGY_WINDOW_RATIO, search))
        return 0;
    // Each option carries its strategy's index and owner, so a bare option head can be traced back
    // to this strategy.
    for (int32_t k = 0; k < WINDOW_RATIO_OPTIONS; k++) {
        strategy->options[k].head.strategy_index = STRATEGY_WINDOW_RATIO;
        strategy->options[k].head.owner = head;
    }
    // The hooks depend on one another: prepare fills the options that offer hands out, and run
    // needs a chosen option, returning 0 without one.
    head->begin = window_ratio_begin;
    head->prepare = window_ratio_prepare;
    head->plan = window_ratio_plan;
    head->offer = window_ratio_offer;
    head->run = window_ratio_run;
    head->destroy = window_ratio_destroy;
    return 1;
}
