/*
 * engine_params: the engine's tunable parameter blocks, their defaults and their keys in
 * "qrv.ini".
 *
 * Each block is a plain record. The fields a support engineer may override are bound to keys
 * made of the block's pointer name, an arrow and the field name ("cp->diam_factor") in a section
 * named after the block's type ("class_params_t"). Before every preparation run and every
 * nesting run the blocks are filled from the import and from the defaults here, then "qrv.ini"
 * beside the host program is read over them.
 *
 * engine_params_t owns the overlap block and the debug block. The other blocks belong to the
 * modules that use them (the manager holds the marker block, the model the tuning record, the
 * tilt block and the option flags, the piece classes the class block); those modules link them
 * in when they are built. Every operation here skips a block whose link is null.
 */
#ifndef QRV_ENGINE_PARAMS_H
#define QRV_ENGINE_PARAMS_H

#include "import_state.h"

#include <cstdint>

/* Words of the tuning block (each double takes two words) and of the model tuning record. */
#define TUNING_BLOCK_WORDS 221
#define MODEL_TUNING_WORDS 23
#define MARKER_NOTE_SIZE 260

/* The import's base distance is always this; the derived values below assume it fits. */
#define OVERLAP_BASE_DISTANCE 30

/* Engine units (micrometres). */
typedef struct overlap_parameters_t {
    int32_t base_distance;
    int32_t base_plus_1;
    int32_t minus_base;
    int32_t minus_base_plus_1;
    int32_t base_squared;
    int32_t twice_base;
    int32_t diag_half;   /* round(sqrt(base^2 / 2)) */
    int32_t diag_eighth; /* round(sqrt(base^2 / 8)) */
    int32_t simplif_convex[3];
    int32_t simplif_concave[3];
} overlap_parameters_t;

typedef struct tilt_params_t {
    int32_t att;  /* tilt attribute 0..3 of the import */
    int32_t step; /* tenths of a degree */
    int32_t max;  /* <= 0: no maximum */
} tilt_params_t;

typedef struct class_params_t {
    double diam_factor;
    double hard_percent;
    double medium_percent;
} class_params_t;

typedef struct nfp_params_t {
    int32_t nfp_option_0;
    int32_t build_nfp_holes; /* pair shapes get their holes when nonzero */
    int32_t nfp_option_2;
    int32_t nfp_option_3;
} nfp_params_t;

typedef struct qrv_debug_params_t {
    int32_t dump_ini_file; /* write the parameter dump at every nesting start */
    int32_t dump_dat_file; /* write the import dump at the end of an import */
} qrv_debug_params_t;

/* The first sub-block of the marker block, read by the placement and the searches. */
typedef struct search_block_t {
    int32_t max_candidates;
    double window_ratio;
    int32_t alt_ratio_on;
    double alt_ratio;
    int32_t alt_probability;
    double spread_factor;
    int32_t front_filter_on;
    double weight_exponent;
    int32_t reserved[4];
    double second_angle; /* of the import's angle option, degrees */
} search_block_t;

typedef struct time_block_t {
    int32_t pool_switch; /* the layout pool keeps layouts only when 1 */
    double time_value_a;
    double time_value_b;
} time_block_t;

typedef struct marker_params_t {
    int32_t marker_width;
    int32_t width_plus_base;
    double width_factor; /* marker width / 100 */
    int32_t length_fixed;
    double length_area; /* marker length x width factor */
    int32_t marker_length; /* 0: open */
    int32_t fabric_limit_1;
    int32_t fabric_limit_2;
    int32_t efficiency_first;
    double eff_area_factor;
    double eff_area_factor_max;
    int32_t free_rotation_angle; /* tenths of a degree */
    int32_t free_rotation_angle_hard;
    int32_t free_rotation_angle_medium;
    int32_t free_rotation_angle_easy;
    int32_t free_rotation_strategy;
    int32_t run_draft;
    int32_t run_mode;
    double run_seconds;
    int32_t run_improve;
    int32_t run_length_limited;
    int32_t run_length_limit;
    int32_t run_length_option;
    nfp_params_t nfp;
    int32_t nesting_words[3];
    double nesting_ratio;
    int32_t multi_context;
    search_block_t *search_block;
    int32_t *tuning_block; /* TUNING_BLOCK_WORDS words; see tuning_block_double */
    time_block_t *time_block;
    char *note_text; /* MARKER_NOTE_SIZE bytes */
} marker_params_t;

/* 23 words read by the model and the stencil set; their meaning is their readers'. */
typedef struct model_tuning_t {
    int32_t words[MODEL_TUNING_WORDS];
} model_tuning_t;

typedef struct option_flags_t {
    int32_t unset[3]; /* no operation sets them */
    int32_t option_a;
    int32_t option_b;
} option_flags_t;

/* The set of parameter blocks, in the engine's order. Links 2-6 are not owned. */
typedef struct engine_params_t {
    overlap_parameters_t *overlap; /* owned */
    marker_params_t *marker;
    model_tuning_t *model_tuning;
    tilt_params_t *tilt;
    option_flags_t *options;
    class_params_t *classes;
    import_state_t *import_state;
    qrv_debug_params_t *debug; /* owned */
} engine_params_t;

/* Allocates the set with its overlap block, which gets its defaults at once, and its debug block
 * (zeroed); every other link is null. Returns null when out of memory. */
engine_params_t *engine_params_create(void);

/* Frees the owned blocks and the set; a null set is ignored. */
void engine_params_free(engine_params_t *params);

/* Zero-fills marker and allocates its four sub-blocks zeroed. Returns 0 when out of memory (the
 * sub-blocks are then released again). */
int marker_params_init(marker_params_t *marker);

/* Frees the four sub-blocks of marker and clears their links. */
void marker_params_release(marker_params_t *marker);

/* Base 30, convex tolerances 85, concave tolerances 1000, derived values computed. */
void overlap_params_set_defaults(overlap_parameters_t *op);

/* Recomputes the six values derived from the base distance. A base outside
 * 1..OVERLAP_BASE_LIMIT would overflow them and is replaced by 30. */
#define OVERLAP_BASE_LIMIT 46340
void overlap_params_derive(overlap_parameters_t *op);

/* The defaults of the fields that do not come from the import. */
void marker_params_set_defaults(marker_params_t *mp);
void tilt_params_set_defaults(tilt_params_t *tp);
void class_params_set_defaults(class_params_t *cp);
/* Words 19 and 21 are left as they are: only the preparation sets them. */
void model_tuning_set_defaults(model_tuning_t *mt);
void tuning_block_set_defaults(int32_t *words);

/* Doubles and 16-bit values of the tuning block, at a word index. */
double tuning_block_double(const int32_t *words, int32_t index);
void tuning_block_set_double(int32_t *words, int32_t index, double value);
int16_t tuning_block_int16(const int32_t *words, int32_t index);

/* Tenths of a degree for the import's free-rotation level (0..10; any other value as 0). */
int32_t free_rotation_angle_for_level(int32_t level);

/* Fills every linked block for a preparation run from the import state, then
 * params_set_defaults and params_read_ini. */
void params_prepare_run(engine_params_t *params);

/* Resets every field that does not come from the import to its default. */
void params_set_defaults(engine_params_t *params);

/* Reads "qrv.ini" from the host program's folder over the linked blocks. A missing file,
 * section or key leaves the value as it is; a value that would make a division by zero or an
 * index out of range keeps the value it had and is reported on standard error. Returns 1 only
 * when the file was read completely with the expected version. */
int params_read_ini(engine_params_t *params);

/* Sets dump_ini_file to 0 and dump_dat_file to the import's dump flag, reads the debug section
 * of "qrv.ini" over them and returns dump_dat_file. */
int32_t read_debug_params(engine_params_t *params);

/* When dump_ini_file is set: writes every linked block into "<run_stamp>_qrv.ini" in the
 * subfolder "ini" of the debug folder, replacing an older file of that name, in the readable
 * layout. Returns 1 when the file was written; 0 when not asked for or when the folder or file
 * cannot be made. */
int params_dump_ini(const engine_params_t *params, const char *run_stamp);

#endif
