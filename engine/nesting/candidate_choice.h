/*
 * Choice among a kind's candidate positions. The placement code computes the candidates of
 * every kind still to place; the filters here cut them to a length limit or a lower bound, and
 * the choosers pick the ones that go on to be scored: the leftmost, the one with the smallest
 * size threshold, or every one within a window behind the leftmost, each optionally restricted
 * to the section zones the kind may occupy. A chosen candidate's value is its score times the
 * variant's value, optionally blended towards the best score near the leftmost position.
 *
 * Values are computed in double precision and saturated to int32: search weights can push a
 * product past it.
 */
#ifndef QRV_CANDIDATE_CHOICE_H
#define QRV_CANDIDATE_CHOICE_H

#include <stdint.h>

#include "placement_states.h"

/* Zone tests of the in-zone forms. */
#define ZONE_TEST_BOUNDS 0 /* the cross position equals a zone's low or high bound */
#define ZONE_TEST_RANGE 1  /* it lies within a zone's range with the margin */

/* Keeps the candidates at most limit 4 + L - x extent of the kind's variant, in order. */
void candidates_cut_length(kind_state_t *kind, int32_t length);
/* Keeps the candidates at position a or beyond, in order. */
void candidates_cut_below(kind_state_t *kind, int32_t a);
/* Keeps, in order, the candidates whose box ends left of x by more than the reach of the
 * relations under the overlap distance d (3|d| + 1): nothing they lay can meet a shape that
 * starts at x or beyond. */
void candidates_cut_grid(kind_state_t *kind, int32_t x, int32_t d);
/* 1 when a position moved by the offset stays within 32 bits. */
int moved_within_range(int32_t position, int64_t offset);
/* Sets aside the candidates whose position moved by (dx, dy) leaves 32 bits, keeping the others
 * in order: the count before, to give to candidates_restore, or -1 when every candidate fits
 * (nothing is set aside). */
int32_t candidates_keep_within_range(kind_state_t *kind, int64_t dx, int64_t dy);
/* Brings back the candidates set aside by the call that answered `count`. */
void candidates_restore(kind_state_t *kind, int32_t count);

/* Each chooser first empties the kind's chosen list. 1, or 0 when the chosen list could not
 * grow (it then holds what fitted). */
int choose_leftmost(const choice_settings_t *settings, kind_state_t *kind,
                    const position_bound_t *bound);
int choose_leftmost_in_zone(const choice_settings_t *settings, kind_state_t *kind, int mode);
int choose_smallest_threshold(kind_state_t *kind, const position_bound_t *bound, int tie);
int choose_smallest_threshold_in_zone(kind_state_t *kind, int mode, int tie);
int choose_window(kind_state_t *kind, const position_bound_t *bound,
                  const choice_settings_t *settings);
/* marks: one int per candidate, written here (1 eligible, 0 not). */
int choose_window_in_zone(kind_state_t *kind, int mode, int32_t *marks,
                          const choice_settings_t *settings);

/* The entry's value blended towards m by its distance from the leftmost position d. */
int32_t blend_value(const choice_settings_t *settings, const chosen_entry_t *entry,
                    const kind_state_t *kind, int32_t d, int32_t m);

/* A double saturated into int32 (truncated toward zero; NaN gives 0). */
int32_t value_to_int32(double value);
/* Appends to the kind's chosen list, doubling it when full. 1, or 0 out of memory. */
int chosen_list_push(chosen_list_t *list, const candidate_t *candidate, int32_t value);
void chosen_list_free(chosen_list_t *list);

#endif
