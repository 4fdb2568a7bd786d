/*
 * Operations whose modules have not landed yet. Each answers QRV_WRONG_STATE ("the operation is
 * not available") so that the table is complete and a caller gets a clean refusal instead of a
 * NULL slot. Every module that lands moves its operations out of this file.
 */
#include <stdint.h>

#include "call_log.h"
#include "operations.h"

/* Slots 69-71: Overlap check and marking. */
int32_t check_layout_overlaps(int32_t a, int32_t b, int32_t distance, int32_t c, int32_t d,
                              int32_t e, int32_t f)
{
    // The arguments go to the call log before the refusal, in parameter order, so a refused call
    // is still handed over with its values.
    call_log_header(check_layout_overlaps);
    call_log_int(a);
    call_log_int(b);
    call_log_int(distance);
    call_log_int(c);
    call_log_int(d);
    call_log_int(e);
    call_log_int(f);
    return QRV_WRONG_STATE;
}

// The parameter order differs from the plain check: here g and d come before distance, and c after
// it. The log calls follow this signature, so the two bodies cannot be swapped.
int32_t check_layout_overlaps_ex(int32_t reference_x, int32_t reference_y, int32_t g, int32_t d,
                                 int32_t distance, int32_t c, int32_t e, int32_t f)
{
    call_log_header(check_layout_overlaps_ex);
    call_log_int(reference_x);
    call_log_int(reference_y);
    call_log_int(g);
    call_log_int(d);
    call_log_int(distance);
    call_log_int(c);
    call_log_int(e);
    call_log_int(f);
    return QRV_WRONG_STATE;
}

// The value is passed to the log unchecked; no layout is read or marked.
int32_t mark_layout_overlaps(int32_t value)
{
    call_log_header(mark_layout_overlaps);
    call_log_int(value);
    return QRV_WRONG_STATE;
}

/* Slots 77-88: Compaction and piece subsets. */
int32_t compact_layout_pass0(void)
{
    // The pass number is part of the function name, so the header call alone tells the three
    // unlimited forms apart in the log.
    call_log_header(compact_layout_pass0);
    return QRV_WRONG_STATE;
}

int32_t compact_layout_pass1(void)
{
    call_log_header(compact_layout_pass1);
    return QRV_WRONG_STATE;
}

int32_t compact_layout_pass2(void)
{
    call_log_header(compact_layout_pass2);
    return QRV_WRONG_STATE;
}

// The limited forms add length and option to the log, in that order, and accept whatever numbers
// they are given.
int32_t compact_layout_pass0_limited(int32_t length, int32_t option)
{
    call_log_header(compact_layout_pass0_limited);
    call_log_int(length);
    call_log_int(option);
    return QRV_WRONG_STATE;
}

int32_t compact_layout_pass1_limited(int32_t length, int32_t option)
{
    call_log_header(compact_layout_pass1_limited);
    call_log_int(length);
    call_log_int(option);
    return QRV_WRONG_STATE;
}

int32_t compact_layout_pass2_limited(int32_t length, int32_t option)
{
    call_log_header(compact_layout_pass2_limited);
    call_log_int(length);
    call_log_int(option);
    return QRV_WRONG_STATE;
}

// The middle argument is a double and needs call_log_double; the integers around it go through
// call_log_int.
int32_t compact_layout_timed(int32_t timed, double value, int32_t seconds)
{
    call_log_header(compact_layout_timed);
    call_log_int(timed);
    call_log_double(value);
    call_log_int(seconds);
    return QRV_WRONG_STATE;
}

// Logs the three arguments of the timed form first, then the length and option of the limited
// form.
int32_t compact_layout_timed_limited(int32_t timed, double value, int32_t seconds, int32_t length,
                                     int32_t option)
{
    call_log_header(compact_layout_timed_limited);
    call_log_int(timed);
    call_log_double(value);
    call_log_int(seconds);
    call_log_int(length);
    call_log_int(option);
    return QRV_WRONG_STATE;
}

// Has no double argument, so the log gets two integers here where the timed form hands over three
// values.
int32_t compact_layout_timed_default(int32_t timed, int32_t seconds)
{
    call_log_header(compact_layout_timed_default);
    call_log_int(timed);
    call_log_int(seconds);
    return QRV_WRONG_STATE;
}

int32_t compact_layout_timed_default_limited(int32_t timed, int32_t seconds, int32_t length,
                                             int32_t option)
{
    call_log_header(compact_layout_timed_default_limited);
    call_log_int(timed);
    call_log_int(seconds);
    call_log_int(length);
    call_log_int(option);
    return QRV_WRONG_STATE;
}

// The parameters are unnamed because none is used: the arrays are not read, so null pointers do no
// harm, and nothing is logged.
int32_t optimise_piece_subset(const int32_t *, const int32_t *, const int32_t *, const int32_t *,
                              int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

// The output is left unwritten, so a caller must look at the return value before reading it.
int32_t get_piece_subset_status(int32_t *)
{
    return QRV_WRONG_STATE;
}
