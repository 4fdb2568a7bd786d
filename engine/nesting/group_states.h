/*
 * Run-time group states: one record per imported group, with its kind code, its shared flag,
 * its value and the members the job set-up adds. A shared group ties its members at placement
 * time: once one is placed the others must take the same angle or flip, follow the same
 * fabric pattern, or lie in the same section. The checks here restrict a candidate's keys by
 * the members already placed; the propagation strikes out the options a placement has made
 * impossible, hands pattern references to matching members and narrows sections.
 *
 * The placement side is read through group_view_t, which the placement context fills.
 */
#ifndef QRV_GROUP_STATES_H
#define QRV_GROUP_STATES_H

#include <stdint.h>

#include "clib_int_array.h"
#include "import_state.h"
#include "orientation_key.h"
#include "orientation_sets.h"
#include "placement.h"

struct stencil_record_t;
typedef struct group_state_set_t group_state_set_t;
struct placed_pattern_list_t;
struct pattern_ref_list_t;

#define STATE_KIND_ROTATION 0
#define STATE_KIND_ROTATION_STEP 1
#define STATE_KIND_FIRST_FLIP 2  /* 3 with the flip on */
#define STATE_KIND_SECOND_FLIP 4 /* 5 with the flip on */
#define STATE_KIND_MATCHING 6
#define STATE_KIND_SECTION 7
#define GROUP_MEMBER_CAPACITY 16

/* A key at or above this value (low three bits aside) is not usable. */
#define GROUP_KEY_INVALID 0xFFFFFFF8u

typedef struct group_member_t {
    struct stencil_record_t *stencil;
    uint32_t slot_id;
} group_member_t;

typedef struct group_state_t {
    group_member_t *members;
    int32_t count, capacity;
    int32_t kind;
    int32_t shared;
    int32_t value; /* kind 1: low half the step, high half the range */
} group_state_t;

/* A variant's zone of one section: the range with the margin, then without it. */
typedef struct section_zone_record_t {
    int32_t section;
    int32_t low_margin, high_margin;
    int32_t low, high;
} section_zone_record_t;

typedef struct section_list_t {
    int32_t *sections; /* zone positions, -1 for an id without a zone */
    int32_t count;
} section_list_t;

struct group_state_set_t {
    group_state_t *states;
    int32_t count;
    section_list_t *section_lists;
    int32_t section_list_count;
    const import_state_t *import_state;
    const struct stencil_set_t *stencil_set;
};

/* Links the set to the import and the stencil set it is built from. */
void group_state_set_link(group_state_set_t *set, const import_state_t *import_state,
                          const struct stencil_set_t *stencil_set);
/* Frees old states and lists, then the section lists and one state per imported group. 1, or 0
 * out of memory (the set is then empty). */
int group_state_set_build(group_state_set_t *set);
int section_lists_build(group_state_set_t *set);
void group_states_free(group_state_set_t *set);
void section_lists_free(group_state_set_t *set);
/* 1, or 0 out of memory. */
int group_states_copy(group_state_set_t *destination, const group_state_set_t *source);
int group_state_copy(group_state_t *destination, const group_state_t *source);
int group_state_add_member(group_state_t *state, struct stencil_record_t *stencil,
                           uint32_t slot_id);

/* The angle of a key for comparisons, tenths of a degree. */
int32_t group_key_angle(orientation_key_t key);
int group_key_valid(orientation_key_t key);

int groups_have_shared_rotation(const group_state_set_t *set, const clib_int_array_t *groups);
int groups_share_rotation(const group_state_set_t *set, const clib_int_array_t *groups_a,
                          const clib_int_array_t *groups_b);
void groups_shared_kinds(const group_state_set_t *set, const clib_int_array_t *groups_a,
                         const clib_int_array_t *groups_b, int *rotation, int *first_flip,
                         int *second_flip);

/* A member already placed, with its groups and its current key; its matching groups along x
 * and y and its shape's own key, which the key is laid with (null lists: none). */
typedef struct group_placed_member_t {
    const clib_int_array_t *groups;
    orientation_key_t key;
    const clib_int_array_t *x_matching, *y_matching;
    orientation_key_t shape_key;
} group_placed_member_t;

/* Strikes out (marks invalid) the first key of the pair that disagrees with a placed member,
 * else the second; both stay when all agree. Nothing when either key is invalid on entry. The
 * candidate is described as a placed member is, its key aside. */
void group_check_orientation(const group_placed_member_t *placed, int32_t placed_count,
                             const group_state_set_t *set, orientation_pair_t *pair,
                             const group_placed_member_t *candidate);

/* The orientation a slot lays its material in: its key in use (the second of its pair when
 * `second` and that one is valid, else the valid one, else its entry's key) with its shape's own
 * key, canonical, so that a half turn reads as both flips. GROUP_KEY_INVALID for a slot out of
 * range. */
orientation_key_t group_slot_laid_key(const struct stencil_record_t *stencil, uint32_t slot_id,
                                      int second);

/* The fabric axes along which a member of a shared matching, laid in `member`, is reflected
 * relative to the member laid in `anchor` (both from group_slot_laid_key): bit 0 x, bit 1 y. Sewn
 * at their match points, a reflected member shows the anchor's pattern mirrored, so along such
 * an axis its reference lies as far before a line as the anchor's lies after one, and moves by
 * the opposite amount when the anchor moves. Keys at different angles (modulo a half turn)
 * cannot match; a quarter turn carries the pieces' own x along the fabric's y. */
uint32_t matching_relative_flips(orientation_key_t anchor, orientation_key_t member);

/* 1 when two keys lie at one angle, a half turn aside (either key canonical or not). Members of
 * a shared matching follow one another's pattern only so: across a quarter turn one's x stripes
 * would meet the other's y stripes. */
int matching_angles_agree(orientation_key_t a, orientation_key_t b);

/* matching_relative_flips of two placements, each read with the key its flag picks. */
uint32_t placement_matching_flips(const placement_t *anchor, const placement_t *member);

/* Where one member's placement state lives: its option byte and done mark, the open count of
 * its item, the item's placed-pattern lists and offsets, its variant's pattern references and
 * section zones. */
typedef struct group_member_access_t {
    uint8_t *option;
    uint8_t *done;
    int32_t *open; /* may be null */
    struct placed_pattern_list_t *x_patterns, *y_patterns;
    const struct pattern_ref_list_t *x_refs, *y_refs;
    int32_t offset_x, offset_y;
    int32_t third_limit; /* the item's third position limit */
    const section_zone_record_t *zones;
    int32_t zone_count;
} group_member_access_t;

/*
 * The placement context as the group evaluation sees it. Either `access` finds a member's state
 * wherever the context keeps it, or variants and items are numbered by the context and
 * `resolve` gives the variant and item of a member reference into the arrays below.
 */
typedef struct group_view_t {
    int32_t pattern_index_base;
    const int32_t *item_offset_x, *item_offset_y;          /* per item */
    int32_t *item_open;                                    /* per item: variants still open */
    uint8_t *variant_done;                                 /* per variant */
    uint8_t *option_bytes;                                 /* per variant */
    struct placed_pattern_list_t *x_patterns, *y_patterns; /* per item */
    int32_t third_limit;                                   /* the kind's third position limit */
    const section_zone_record_t *const *variant_zones;     /* per variant */
    const int32_t *variant_zone_counts;
    int32_t run_value; /* for the chain sets of interpolated lines */
    void *resolver_data;
    /* 1 when the member has a variant in the context. */
    int (*resolve)(void *data, const struct stencil_record_t *stencil, uint32_t slot_id,
                   int32_t *variant, int32_t *item);
    /* The pattern references of a variant in one direction (1 x, 0 y). */
    const struct pattern_ref_list_t *(*variant_refs)(void *data, int32_t variant, int direction);
    /* 1 when the member has a state in the context, filled in; used instead of the arrays. */
    int (*access)(void *data, const struct stencil_record_t *stencil, uint32_t slot_id,
                  group_member_access_t *out);
} group_view_t;

/* 1 when the view can find members' states, by either of its two routes. */
static inline int group_view_finds_members(const group_view_t *view)
{
    return view != NULL && (view->access != NULL || view->resolve != NULL);
}

typedef struct section_state_t {
    int32_t *closed;
    int32_t size;
    int32_t open;
} section_state_t;

typedef struct group_eval_t {
    group_view_t *view;
    const group_state_set_t *set;
    int32_t base_distance;
    int32_t group_count;
    int32_t *marks;
    section_state_t *sections;
    int32_t section_count;
    int32_t second_in_use; /* the last propagation used the second key */
} group_eval_t;

/* 1, or 0 out of memory. */
int group_eval_init(group_eval_t *eval, group_view_t *view, const group_state_set_t *set,
                    int32_t base_distance);
void group_eval_free(group_eval_t *eval);
/* Clears the marks and reopens every section. */
void group_eval_reset(group_eval_t *eval);

/* The keys, option byte and usable flags of a member. */
void variant_read_flags(const uint8_t *option_bytes, int32_t variant, const group_member_t *member,
                        orientation_pair_t *pair, uint8_t *option, int *first_usable,
                        int *second_usable);

/* 1 when a placement of the slot uses its second key: the first is not valid, or both are and
 * the option byte has struck out the first. */
int group_second_key_in_use(const struct stencil_record_t *stencil, uint32_t slot_id,
                            uint8_t option);

/* The matching groups of a member along x (direction 1) or y (0); null when the slot is out of
 * range. */
const clib_int_array_t *group_member_matchings(const struct stencil_record_t *stencil,
                                               uint32_t slot_id, int direction);

/* Propagation after a placement; 1 when the candidate's instance shape is in a section group. */
int group_eval_candidate(group_eval_t *eval, const placement_t *candidate);
void matching_group_propagate(group_eval_t *eval, const placement_t *candidate, int direction);
void section_group_narrow(group_eval_t *eval, const placement_t *candidate);
/* Items of the placement context with the section each is to lie in (-1 none) and a flag. */
typedef struct section_item_list_t {
    const int32_t *sections;
    int32_t *flags;
    int32_t count;
} section_item_list_t;

/* Per item: flag = its section is one of the section group's and still open. */
void section_group_flag_open(int32_t group, const group_eval_t *eval, section_item_list_t *items);
/* Flags every item not yet flagged whose section is still open; 1 when every item is flagged. */
int section_group_all_open(int32_t group, const group_eval_t *eval, section_item_list_t *items);

/* 1 when the variant's zone of the section has low <= position <= high (with the margin) or
 * the position equals its low or high bound without the margin. */
int section_holds_position(const group_view_t *view, int32_t variant, int32_t section,
                           int32_t position);

group_state_set_t *group_state_set_create(void);
void group_state_set_free(group_state_set_t *states);

#endif
