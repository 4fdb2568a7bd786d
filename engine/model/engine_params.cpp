/*
 * Allocates, fills, reads and dumps the blocks of settings that a nesting run works with. A run is
 * prepared by copying the import's values into the linked blocks, laying built-in defaults on the
 * fields the import does not supply, and then letting the INI file override those fields that are
 * bound to keys. One binding routine serves the full read, the read of the debug switches alone
 * and the dump, so the three agree on section and key names. Blocks hang on engine_params_t by
 * pointer and may be null, so they are tested before use.
 */
#include "engine_params.h"

#include "clib_files.h"
#include "clib_params.h"
#include "debug_folder.h"
#include "os_layer.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Serves as the INI file's base name, as the name of the key set, and as the tail of a dumped
// file's name.
#define PARAMS_FILE_NAME "qrv"

/* One position of the tuning block's default listing: an int32 word, a double over two words, or
 * a 16-bit value in the low half of a word. */
typedef struct tuning_default_t {
    char kind;
    // A double holds every int32 and 16-bit default exactly, so the casts in
    // tuning_block_set_defaults lose nothing.
    double value;
} tuning_default_t;

/* Every word from 0 to 220 in order; the readers in the nesting give the positions meaning. */
static const tuning_default_t tuning_defaults[] = {
    /* words 0-13 */
    {'i', 0}, {'i', -1}, {'i', 1}, {'i', 1}, {'i', 1}, {'i', 1}, {'i', 1}, {'i', 1}, {'i', 10},
    {'i', 3}, {'d', 0.15}, {'d', 5.0},
    /* words 14-55 */
    {'d', 15.0}, {'i', 1000}, {'i', 250}, {'i', 100}, {'i', 5}, {'d', 0.5}, {'d', 90.0},
    {'d', 75.0}, {'d', 50.0}, {'d', 0.5}, {'d', 1.5}, {'d', 2.0}, {'d', 8.0}, {'d', 2.0},
    {'d', 0.0}, {'d', 10.0}, {'d', 0.1}, {'d', 0.2}, {'d', 0.15}, {'i', 120}, {'i', 90},
    {'d', 0.35}, {'d', 0.3}, {'d', 0.2},
    /* words 56-130 */
    {'d', 80.0}, {'d', 60.0}, {'d', 20.0}, {'d', 10.0}, {'d', 20.0}, {'d', 20.0}, {'d', 10.0},
    {'d', 20.0}, {'d', 80.0}, {'d', 7.0}, {'d', 3.0}, {'d', 0.0}, {'d', 9.0}, {'d', 6.0},
    {'d', 0.0}, {'d', 0.45}, {'d', 0.6}, {'d', 0.95}, {'d', 0.98}, {'d', 0.015}, {'d', 1.2},
    {'d', 2.0}, {'d', 4.0}, {'d', 0.015}, {'d', 0.05}, {'d', 6.0}, {'d', 8.0}, {'d', 4.0},
    {'d', 6.0}, {'d', 2.0}, {'d', 3.0}, {'d', 1.0}, {'d', 2.0}, {'i', 5}, {'i', 10}, {'d', 0.1},
    {'d', 0.5}, {'d', 1.0}, {'i', 5},
    /* words 131-184 */
    {'d', 0.1}, {'d', 1.0}, {'d', 0.5}, {'d', 0.79}, {'d', 0.3}, {'i', 0}, {'i', 0}, {'d', 0.2},
    {'d', 0.2}, {'d', 1.0}, {'d', 1.0}, {'d', 4.0}, {'d', 4.0}, {'d', 6.0}, {'d', 0.0},
    {'d', 1.0}, {'d', 3.0}, {'d', 4.0}, {'d', 0.7}, {'d', 0.7}, {'d', 0.8}, {'d', 0.9},
    {'d', 0.2}, {'d', 0.5}, {'h', 3}, {'d', 0.0}, {'d', 0.05}, {'h', 3}, {'d', 1.0},
    /* words 185-220 */
    {'i', 5}, {'i', 4}, {'i', 3}, {'i', 2}, {'i', 7}, {'i', 6}, {'i', 5}, {'i', 4}, {'i', 4},
    {'i', 3}, {'i', 3}, {'i', 2}, {'i', 70}, {'i', 80}, {'i', 90}, {'i', 100}, {'i', 80},
    {'i', 70}, {'i', 50}, {'i', 30}, {'i', 70}, {'i', 20}, {'i', 10}, {'i', 50}, {'i', 30},
    {'i', 20}, {'i', 20}, {'i', 40}, {'i', 40}, {'i', 10}, {'i', 40}, {'i', 50}, {'i', 0},
    {'i', 25}, {'i', 2}, {'i', 10},
};

// Entries 19 and 21 only keep the later positions in place: model_tuning_set_defaults skips them,
// and params_prepare_run writes those two words itself.
static const int32_t model_tuning_defaults[MODEL_TUNING_WORDS] = {
    0, 40000, 1, 0, 1, 0, 1, 9000, 5000, 10000, 500, 100, -1, -1, 0, 0, 1, 1, 0, -1, 10000, -1, 12};

/* Words of the model tuning record that only the preparation sets. */
#define MODEL_TUNING_PREPARED_A 19
#define MODEL_TUNING_PREPARED_B 21

// Returns null, with nothing left allocated, when one of the three allocations fails. Only the
// overlap and debug blocks are made here; the other links start as null, and the functions below
// pass over those blocks until they are linked.
engine_params_t *engine_params_create(void)
{
    engine_params_t *params = (engine_params_t *)calloc(1, sizeof(engine_params_t));
    if (params == NULL)
        return NULL;
    params->overlap = (overlap_parameters_t *)calloc(1, sizeof(overlap_parameters_t));
    params->debug = (qrv_debug_params_t *)calloc(1, sizeof(qrv_debug_params_t));
    if (params->overlap == NULL || params->debug == NULL) {
        // A half-built record can be handed over because calloc left its pointers null, and free
        // does nothing on null.
        engine_params_free(params);
        return NULL;
    }
    overlap_params_set_defaults(params->overlap);
    return params;
}

// Frees the record and the two blocks that engine_params_create made. The marker, tilt, classes,
// options, model tuning and import state are not freed here, so they stay with whoever linked
// them.
void engine_params_free(engine_params_t *params)
{
    if (params == NULL)
        return;
    free(params->overlap);
    free(params->debug);
    free(params);
}

// Gives the record four zeroed buffers, or returns 0 with all four pointers null. The memset drops
// whatever pointers the record held, so one that already has buffers must go through
// marker_params_release first or they leak.
int marker_params_init(marker_params_t *marker)
{
    memset(marker, 0, sizeof(*marker));
    marker->search_block = (search_block_t *)calloc(1, sizeof(search_block_t));
    marker->tuning_block = (int32_t *)calloc(TUNING_BLOCK_WORDS, sizeof(int32_t));
    marker->time_block = (time_block_t *)calloc(1, sizeof(time_block_t));
    marker->note_text = (char *)calloc(MARKER_NOTE_SIZE, 1);
    if (marker->search_block == NULL || marker->tuning_block == NULL ||
        marker->time_block == NULL || marker->note_text == NULL) {
        marker_params_release(marker);
        return 0;
    }
    return 1;
}

// Setting the pointers to null makes a second release harmless and lets marker_params_set_defaults
// skip the missing buffers. The record itself is not freed.
void marker_params_release(marker_params_t *marker)
{
    free(marker->search_block);
    free(marker->tuning_block);
    free(marker->time_block);
    free(marker->note_text);
    marker->search_block = NULL;
    marker->tuning_block = NULL;
    marker->time_block = NULL;
    marker->note_text = NULL;
}

static int32_t round_half_up_sqrt(double square)
{
    return (int32_t)std::floor(std::sqrt(square) + 0.5);
}

// Recomputes the values that depend on base_distance, and must run after each change to it, or the
// squares and diagonals still belong to the old distance. A base below 1 or above the limit is
// replaced by the default in the record as well, so later readers of base_distance see the
// replacement.
void overlap_params_derive(overlap_parameters_t *op)
{
    int32_t base = op->base_distance;
    if (base < 1 || base > OVERLAP_BASE_LIMIT)
        base = op->base_distance = OVERLAP_BASE_DISTANCE;
    op->base_plus_1 = base + 1;
    op->minus_base = -base;
    op->minus_base_plus_1 = -(base + 1);
    // This product is computed in int32, so OVERLAP_BASE_LIMIT may not exceed 46340, whose square
    // 2147395600 is the last that fits.
    op->base_squared = base * base;
    op->twice_base = 2 * base;
    // These are the base divided by the square roots of 2 and of 8, rounded to the nearest
    // integer. A base of 100 gives sqrt(5000) = 70.7, stored as 71, and sqrt(1250) = 35.4, stored
    // as 35. The cast comes first so that the product is formed in double.
    op->diag_half = round_half_up_sqrt((double)base * base * 0.5);
    op->diag_eighth = round_half_up_sqrt((double)base * base * 0.125);
}

void overlap_params_set_defaults(overlap_parameters_t *op)
{
    op->base_distance = OVERLAP_BASE_DISTANCE;
    for (int i = 0; i < 3; i++) {
        op->simplif_convex[i] = 85;
        op->simplif_concave[i] = 1000;
    }
    overlap_params_derive(op);
}

// The value takes words index and index + 1. It is copied with memcpy because the words are int32
// objects, and an odd index need not be aligned for a double. The range is checked by assert
// alone, so a build with NDEBUG relies on the caller.
void tuning_block_set_double(int32_t *words, int32_t index, double value)
{
    assert(index >= 0 && index + 1 < TUNING_BLOCK_WORDS);
    memcpy(words + index, &value, sizeof(value));
}

double tuning_block_double(const int32_t *words, int32_t index)
{
    assert(index >= 0 && index + 1 < TUNING_BLOCK_WORDS);
    double value;
    memcpy(&value, words + index, sizeof(value));
    return value;
}

// Reads the first two bytes of the word, the same two that tuning_block_set_defaults writes for an
// 'h' entry; on a little-endian machine they are its low half.
int16_t tuning_block_int16(const int32_t *words, int32_t index)
{
    assert(index >= 0 && index < TUNING_BLOCK_WORDS);
    int16_t value;
    memcpy(&value, words + index, sizeof(value));
    return value;
}

void tuning_block_set_defaults(int32_t *words)
{
    // Clearing first matters for the 'h' entries, which write only two of their word's four bytes.
    memset(words, 0, TUNING_BLOCK_WORDS * sizeof(int32_t));
    int32_t index = 0;
    // Positions follow from the entries' sizes alone: the first ten integers fill words 0 to 9,
    // 0.15 takes 10 and 11, 5.0 takes 12 and 13, and so 15.0 starts at 14. Adding, removing or
    // retyping an entry moves everything after it, and readers that use fixed word numbers would
    // then get other values.
    for (const tuning_default_t &d : tuning_defaults) {
        if (d.kind == 'd') {
            tuning_block_set_double(words, index, d.value);
            index += 2;
        } else if (d.kind == 'h') {
            int16_t half = (int16_t)d.value;
            memcpy(words + index, &half, sizeof(half));
            index++;
        } else {
            words[index++] = (int32_t)d.value;
        }
    }
    // Catches a table whose total size is off, but not two changes that cancel out, such as a
    // double replaced by two integers.
    assert(index == TUNING_BLOCK_WORDS);
}

static void search_block_set_defaults(search_block_t *sb)
{
    // The angle comes from the import, and params_prepare_run stores it before the defaults are
    // laid. It is carried across the memset, otherwise the run would see 0.
    double second_angle = sb->second_angle;
    memset(sb, 0, sizeof(*sb));
    sb->max_candidates = 10;
    sb->window_ratio = 0.9;
    sb->alt_ratio_on = 0;
    sb->alt_ratio = 0.7;
    sb->alt_probability = 10;
    sb->spread_factor = 0.5;
    sb->front_filter_on = 1;
    sb->weight_exponent = 5.0;
    sb->second_angle = second_angle;
}

// Does not touch the marker's sizes, free_rotation_angle or the run fields, which is why
// params_prepare_run can call it after filling them. A field added here that the import also
// supplies would lose the import's value.
void marker_params_set_defaults(marker_params_t *mp)
{
    mp->eff_area_factor = 1.0;
    mp->eff_area_factor_max = -1.0;
    // Here -1 means not set, a value that is_rotation_step_or_unset also accepts from the file.
    mp->free_rotation_angle_hard = -1;
    mp->free_rotation_angle_medium = -1;
    mp->free_rotation_angle_easy = -1;
    mp->free_rotation_strategy = -1;
    mp->nfp.nfp_option_0 = 1;
    mp->nfp.build_nfp_holes = 1;
    mp->nfp.nfp_option_2 = 1;
    mp->nfp.nfp_option_3 = 1;
    mp->nesting_words[0] = 0;
    mp->nesting_words[1] = 1;
    mp->nesting_words[2] = 1;
    mp->nesting_ratio = 0.9;
    if (mp->search_block != NULL)
        search_block_set_defaults(mp->search_block);
    if (mp->tuning_block != NULL)
        tuning_block_set_defaults(mp->tuning_block);
    if (mp->time_block != NULL) {
        mp->time_block->pool_switch = 1;
        mp->time_block->time_value_a = 60.0;
        mp->time_block->time_value_b = 0.5;
    }
    if (mp->note_text != NULL)
        mp->note_text[0] = 0;
}

// The att field is left alone because params_prepare_run has already taken it from the import.
void tilt_params_set_defaults(tilt_params_t *tp)
{
    tp->step = 10;
    tp->max = 5;
}

void class_params_set_defaults(class_params_t *cp)
{
    cp->diam_factor = 0.2;
    cp->hard_percent = 0.85;
    cp->medium_percent = 0.6;
}

void model_tuning_set_defaults(model_tuning_t *mt)
{
    for (int i = 0; i < MODEL_TUNING_WORDS; i++) {
        if (i != MODEL_TUNING_PREPARED_A && i != MODEL_TUNING_PREPARED_B)
            mt->words[i] = model_tuning_defaults[i];
    }
}

// The result is in tenths of a degree: level 3 gives 100, or 10 degrees, and a level outside 0 to
// 10 gives 450, or 45 degrees. Each entry divides 3600 without remainder. A new entry must do so
// too, since params_read_ini tests only values that the file changed.
int32_t free_rotation_angle_for_level(int32_t level)
{
    static const int32_t tenths[11] = {450, 300, 150, 100, 60, 50, 40, 30, 25, 20, 10};
    return level >= 0 && level <= 10 ? tenths[level] : tenths[0];
}

static int32_t limit_int(int32_t value, int32_t low, int32_t high)
{
    return value < low ? low : value > high ? high : value;
}

// The sum is formed in 64 bits and then limited, so INT32_MAX plus 40 stays INT32_MAX instead of
// overflowing, which is undefined for signed integers.
static int32_t saturated_sum(int32_t a, int32_t b)
{
    int64_t sum = (int64_t)a + b;
    return sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : (int32_t)sum;
}

// Can also run without an import state: the fields that come from the import then keep what they
// held, while the run fields, the defaults and the file's values are still set.
void params_prepare_run(engine_params_t *params)
{
    const import_state_t *is = params->import_state;
    if (is != NULL && params->overlap != NULL) {
        overlap_parameters_t *op = params->overlap;
        op->base_distance = is->base_distance;
        for (int i = 0; i < 3; i++) {
            // The import interleaves the two kinds, convex at even and concave at odd positions,
            // so i = 1 reads values 2 and 3. Out-of-range values are limited, not refused: a
            // convex 3 becomes 5 and a concave 20 becomes 50.
            op->simplif_convex[i] = limit_int(is->overlap_values[2 * i], 5, 10000);
            op->simplif_concave[i] = limit_int(is->overlap_values[2 * i + 1], 50, 10000);
        }
        overlap_params_derive(op);
    }
    marker_params_t *mp = params->marker;
    if (mp != NULL) {
        if (is != NULL) {
            // Read from the overlap block rather than the import, because overlap_params_derive
            // above may have replaced an unusable base.
            int32_t base = params->overlap != NULL ? params->overlap->base_distance
                                                   : OVERLAP_BASE_DISTANCE;
            mp->marker_width = is->marker_width;
            mp->marker_length = is->marker_length;
            mp->fabric_limit_1 = is->fabric_limit_1;
            mp->fabric_limit_2 = is->fabric_limit_2;
            mp->free_rotation_angle = free_rotation_angle_for_level(is->free_rotation_level);
            mp->width_plus_base = saturated_sum(mp->marker_width, base);
            // The factor is a hundredth of the width, so length_area is length times width divided
            // by 100: a width of 1500 and a length of 5000 give 15.0 and 75000. Dividing by a
            // double keeps the fraction and makes the product below a double too.
            mp->width_factor = mp->marker_width / 100.0;
            mp->length_area = mp->marker_length * mp->width_factor;
            if (mp->search_block != NULL)
                mp->search_block->second_angle = is->second_angle;
        }
        mp->run_draft = 0;
        mp->run_seconds = 120.0;
        mp->run_length_limited = 0;
        mp->run_length_limit = 0;
        mp->run_length_option = 0;
        mp->multi_context = 1;
        mp->length_fixed = mp->marker_length;
    }
    if (params->model_tuning != NULL) {
        model_tuning_set_defaults(params->model_tuning);
        // These two words survive the second filling in params_set_defaults, which skips them.
        params->model_tuning->words[MODEL_TUNING_PREPARED_A] = -1;
        params->model_tuning->words[MODEL_TUNING_PREPARED_B] = -1;
    }
    if (params->tilt != NULL && is != NULL)
        params->tilt->att = is->tilt_attribute;
    if (params->options != NULL) {
        memset(params->options->unset, 0, sizeof(params->options->unset));
        if (is != NULL) {
            params->options->option_a = is->option_a != 0;
            params->options->option_b = is->option_b != 0;
        }
    }
    if (params->classes != NULL)
        class_params_set_defaults(params->classes);
    if (params->debug != NULL) {
        params->debug->dump_ini_file = 0;
        if (is != NULL)
            params->debug->dump_dat_file = (int32_t)is->dump_flag;
    }
    // The order of these two calls matters: defaults laid after the file would wipe out its
    // values, and params_read_ini falls back on whatever the fields hold when it starts.
    params_set_defaults(params);
    params_read_ini(params);
}

// The overlap and class blocks are not reset here; params_prepare_run fills them separately, so
// calling this alone leaves them as they were.
void params_set_defaults(engine_params_t *params)
{
    if (params->marker != NULL)
        marker_params_set_defaults(params->marker);
    if (params->tilt != NULL)
        tilt_params_set_defaults(params->tilt);
    if (params->model_tuning != NULL)
        model_tuning_set_defaults(params->model_tuning);
    if (params->debug != NULL)
        params->debug->dump_ini_file = 0;
}

/* Binds the debug block, or every linked block, to its keys in a set named name, sorted. */
static void params_bind_keys(const engine_params_t *params, int debug_only, const char *name,
                             clib_param_set_t *set)
{
    // The entries receive the addresses of the fields, so a read writes straight into the linked
    // blocks even though params is const. The blocks must therefore outlive the set.
    clib_param_set_init(name, set);
    clib_param_section_t *s;
    marker_params_t *mp = params->marker;
    if (!debug_only && mp != NULL) {
        // The section and key strings are the file's format. They must stay as they are even if a
        // type or field is renamed, or existing files no longer match. If a section cannot be
        // added, its keys are left out and the others are still bound.
        s = clib_param_add_section(set, "marker_params_t");
        if (s != NULL) {
            clib_param_add_entry(s, "mp->eff_area_factor", CLIB_PARAM_DOUBLE,
                                 &mp->eff_area_factor);
            clib_param_add_entry(s, "mp->eff_area_factor_max", CLIB_PARAM_DOUBLE,
                                 &mp->eff_area_factor_max);
            clib_param_add_entry(s, "mp->free_rotation_angle", CLIB_PARAM_INT32,
                                 &mp->free_rotation_angle);
            clib_param_add_entry(s, "mp->free_rotation_angle_hard", CLIB_PARAM_INT32,
                                 &mp->free_rotation_angle_hard);
            clib_param_add_entry(s, "mp->free_rotation_angle_medium", CLIB_PARAM_INT32,
                                 &mp->free_rotation_angle_medium);
            clib_param_add_entry(s, "mp->free_rotation_angle_easy", CLIB_PARAM_INT32,
                                 &mp->free_rotation_angle_easy);
            clib_param_add_entry(s, "mp->free_rotation_strategy", CLIB_PARAM_INT32,
                                 &mp->free_rotation_strategy);
        }
        s = clib_param_add_section(set, "nfp_params_t");
        if (s != NULL)
            clib_param_add_entry(s, "nfpp->build_nfp_holes", CLIB_PARAM_INT32,
                                 &mp->nfp.build_nfp_holes);
    }
    tilt_params_t *tp = params->tilt;
    // The section is added inside the condition, after the other tests, so an unlinked block or a
    // debug-only set does not leave an empty section behind.
    if (!debug_only && tp != NULL && (s = clib_param_add_section(set, "tilt_params_t")) != NULL) {
        clib_param_add_entry(s, "tp->att", CLIB_PARAM_INT32, &tp->att);
        clib_param_add_entry(s, "tp->step", CLIB_PARAM_INT32, &tp->step);
        clib_param_add_entry(s, "tp->max", CLIB_PARAM_INT32, &tp->max);
    }
    class_params_t *cp = params->classes;
    if (!debug_only && cp != NULL && (s = clib_param_add_section(set, "class_params_t")) != NULL) {
        clib_param_add_entry(s, "cp->diam_factor", CLIB_PARAM_DOUBLE, &cp->diam_factor);
        clib_param_add_entry(s, "cp->hard_percent", CLIB_PARAM_DOUBLE, &cp->hard_percent);
        clib_param_add_entry(s, "cp->medium_percent", CLIB_PARAM_DOUBLE, &cp->medium_percent);
    }
    overlap_parameters_t *op = params->overlap;
    if (!debug_only && op != NULL &&
        (s = clib_param_add_section(set, "overlap_parameters_t")) != NULL) {
        char key[64];
        for (int i = 0; i < 3; i++) {
            snprintf(key, sizeof(key), "op->simplif_convex[%d]", i);
            clib_param_add_entry(s, key, CLIB_PARAM_INT32, &op->simplif_convex[i]);
            snprintf(key, sizeof(key), "op->simplif_concave[%d]", i);
            clib_param_add_entry(s, key, CLIB_PARAM_INT32, &op->simplif_concave[i]);
        }
    }
    qrv_debug_params_t *dbg = params->debug;
    // There is no debug_only test here: this section belongs to both kinds of set and is the only
    // one that read_debug_params binds.
    if (dbg != NULL && (s = clib_param_add_section(set, "qrv_debug_params_t")) != NULL) {
        clib_param_add_entry(s, "dbg_params->dump_ini_file", CLIB_PARAM_INT32,
                             &dbg->dump_ini_file);
        clib_param_add_entry(s, "dbg_params->dump_dat_file", CLIB_PARAM_INT32,
                             &dbg->dump_dat_file);
    }
    clib_param_sort_sections(&set->sections);
}

/* A rotation step in tenths of a degree that the orientation tables can use: whole turns of it
 * make exactly one full turn, so their entry counts stay as sized. */
static int is_rotation_step(int32_t tenths)
{
    // For example, 25 is accepted because it makes 144 steps, while 70 leaves a remainder of 30
    // and is refused. The lower bound is tested first, so the remainder is never taken by 0.
    return tenths >= 1 && tenths <= 3600 && 3600 % tenths == 0;
}

static int is_rotation_step_or_unset(int32_t tenths)
{
    return tenths == -1 || is_rotation_step(tenths);
}

static int is_tilt_step(int32_t tenths)
{
    // Unlike a rotation step, a tilt step need not divide a full turn; only zero and negative
    // values are refused.
    return tenths >= 1;
}

/* A field that "qrv.ini" may set only to a value its readers can use. */
typedef struct checked_field_t {
    const char *key;
    int32_t *field;
    int (*usable)(int32_t);
    // What the field held before the file was read, put back when the file's value is refused.
    int32_t before;
} checked_field_t;

// Returns 0 when the path or the read fails, or when a checked value had to be put back. A 0 does
// not undo the rest: other values that the file set stay in force.
int params_read_ini(engine_params_t *params)
{
    // Sized for the four marker angles and the tilt step; one more check needs a larger array.
    checked_field_t checks[5];
    int count = 0;
    if (params->marker != NULL) {
        marker_params_t *mp = params->marker;
        checks[count++] = {"mp->free_rotation_angle", &mp->free_rotation_angle, is_rotation_step,
                           0};
        checks[count++] = {"mp->free_rotation_angle_hard", &mp->free_rotation_angle_hard,
                           is_rotation_step_or_unset, 0};
        checks[count++] = {"mp->free_rotation_angle_medium", &mp->free_rotation_angle_medium,
                           is_rotation_step_or_unset, 0};
        checks[count++] = {"mp->free_rotation_angle_easy", &mp->free_rotation_angle_easy,
                           is_rotation_step_or_unset, 0};
    }
    if (params->tilt != NULL)
        checks[count++] = {"tp->step", &params->tilt->step, is_tilt_step, 0};
    for (int i = 0; i < count; i++)
        checks[i].before = *checks[i].field;

    clib_param_set_t set;
    params_bind_keys(params, 0, PARAMS_FILE_NAME, &set);
    char path[OS_PATH_SIZE];
    int ok = clib_ini_path(path, PARAMS_FILE_NAME) && clib_param_read_all(path, &set);
    clib_param_set_free(&set);

    for (int i = 0; i < count; i++) {
        int32_t value = *checks[i].field;
        // Only a value that the file changed is tested, so a field it left alone is neither
        // reported nor reset, whatever it holds.
        if (value != checks[i].before && !checks[i].usable(value)) {
            fprintf(stderr, "qrv: qrv.ini: %s = %d cannot be used; %d kept\n", checks[i].key,
                    value, checks[i].before);
            *checks[i].field = checks[i].before;
            ok = 0;
        }
    }
    if (params->overlap != NULL)
        overlap_params_derive(params->overlap);
    return ok;
}

// Refreshes the two debug switches and nothing else. The data dump switch starts from the import's
// flag, which the file may override; without an import state it starts from its former value. The
// result is that switch, or 0 when there is no debug block.
int32_t read_debug_params(engine_params_t *params)
{
    qrv_debug_params_t *dbg = params->debug;
    if (dbg == NULL)
        return 0;
    dbg->dump_ini_file = 0;
    if (params->import_state != NULL)
        dbg->dump_dat_file = (int32_t)params->import_state->dump_flag;
    clib_param_set_t set;
    params_bind_keys(params, 1, PARAMS_FILE_NAME, &set);
    char path[OS_PATH_SIZE];
    // When no path can be formed, the values set above simply stand.
    if (clib_ini_path(path, PARAMS_FILE_NAME))
        clib_param_read_all(path, &set);
    clib_param_set_free(&set);
    return dbg->dump_dat_file;
}

// Returns 0 both when the dump is switched off and when it fails, so 0 alone is no sign of an
// error. A stamp of "run7" gives the file run7_qrv.ini, and a null stamp gives _qrv.ini.
int params_dump_ini(const engine_params_t *params, const char *run_stamp)
{
    if (params->debug == NULL || params->debug->dump_ini_file == 0)
        return 0;
    char folder[OS_PATH_SIZE];
    if (!clib_dump_folder(folder, DEBUG_FOLDER_NAME) || !debug_subfolder_ini(folder))
        return 0;
    char name[OS_PATH_SIZE];
    char path[OS_PATH_SIZE];
    int n = snprintf(name, sizeof(name), "%s_%s", run_stamp != NULL ? run_stamp : "",
                     PARAMS_FILE_NAME);
    // snprintf returns the length it needed, so a result at or above the buffer size means the
    // name was cut; the dump is dropped rather than written under a shortened name.
    if (n < 0 || n >= (int)sizeof(name))
        return 0;
    // No separator is put between folder and name, so the folder has to end with its slash.
    n = snprintf(path, sizeof(path), "%s%s.ini", folder, name);
    if (n < 0 || n >= (int)sizeof(path))
        return 0;

    clib_param_set_t set;
    params_bind_keys(params, 0, name, &set);
    // Removes a dump of the same name left from before; the result is ignored because usually
    // there is none.
    unlink(path);
    int ok = clib_param_write_all(&set, path);
    clib_param_set_free(&set);
    // The file is reformatted only after it was written in full, and the set has been freed by
    // then in either case.
    return ok && clib_param_reformat_file(path);
}
