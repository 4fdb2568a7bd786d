/*
 * The window-ratio strategy: each step tries one window ratio of the weighted choice (the share
 * of the best candidate score a candidate must reach to stay in the random choice) and learns
 * which pays. Small jobs and jobs of few classes value the narrow windows more.
 */
#ifndef QRV_WINDOW_RATIO_STRATEGY_H
#define QRV_WINDOW_RATIO_STRATEGY_H

#include <stdint.h>

#include "search_strategy.h"

#define WINDOW_RATIO_OPTIONS 8

typedef struct ratio_option_t {
    strategy_option_t head;
    double window_ratio;
    double untried_value;
} ratio_option_t;

/* The tuning values of the base value, in the order the block holds them. */
typedef struct window_ratio_tuning_t {
    double t_big, t100a, t50b, t50a, t20b, t20a, t0;
    double a[4]; /* A4, A3, A2, A1 */
    double g[4]; /* G4, G3, G2, G1 */
} window_ratio_tuning_t;

struct window_ratio_strategy_t {
    search_strategy_t head;
    ratio_option_t options[WINDOW_RATIO_OPTIONS];
    double saved_window_ratio;
    uint32_t saved_alternative;
    double growth;
};

/* The tuning values from a tuning block (its defaults when NULL). */
void window_ratio_tuning_read(window_ratio_tuning_t *tuning, const int32_t *words);
/* Base value B and growth factor g for n pieces and c classes. */
void window_ratio_base(const window_ratio_tuning_t *tuning, int32_t n, int32_t c, double *base,
                       double *growth);
/* The eight options: ratios 0.8 down by repeated subtraction of 0.1, untried values B x g^k. */
void window_ratio_options_fill(window_ratio_strategy_t *strategy, double base, double growth);

#endif
