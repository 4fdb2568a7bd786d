/*
 * The grouping run: cluster stencils, the stencil model's verdict on the pieces' rotation and
 * flip rules, and the rewrite of the import's groups.
 */
#include "cluster_grouping.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "failure_note.h"
#include "import_state.h"
#include "polygon.h"
#include "qrv_interface.h"

/* Built-in groups: rotation codes 0-4, then first flip allowed / not, second flip allowed /
 * not. Every instance leaves the grouping with both flips off (6 and 8). */
enum { BUILTIN_FIRST_FLIP_OFF = 6, BUILTIN_SECOND_FLIP_OFF = 8, GROUP_LIST_FIRST_CAPACITY = 32 };

// Frees the outline storage that is kept between clusters and runs, together with the order list
// that indexes it.
static void member_outlines_release(cluster_grouping_t *g)
{
    // The loops go by capacity, not count: cluster_grouping_reset sets member_count to 0 but keeps
    // the contours, so entries beyond the count can still own points.
    for (int32_t m = 0; m < g->member_capacity; m++) {
        group_member_outlines_t *member = &g->members[m];
        for (int32_t k = 0; k < member->capacity; k++)
            polygon_free(&member->items[k].contour);
        free(member->items);
    }
    free(g->members);
    g->members = NULL;
    g->member_count = 0;
    g->member_capacity = 0;
    free(g->order);
    g->order = NULL;
    g->order_capacity = 0;
}

// Drops the records that give clusters their formula ids. Going by count is enough here, because a
// record is counted only once both its arrays are filled.
static void formula_groups_release(cluster_grouping_t *g)
{
    for (int32_t i = 0; i < g->formula_group_count; i++) {
        clib_int_array_free(&g->formula_groups[i].formula_ids);
        clib_int_array_free(&g->formula_groups[i].outline_counts);
    }
    free(g->formula_groups);
    g->formula_groups = NULL;
    g->formula_group_count = 0;
    g->formula_group_capacity = 0;
}

// Returns 0 when the model or the parser cannot be set up. Everything is zeroed first, so a
// half-built grouping can still go through cluster_grouping_release, as cluster_grouping_create
// does on failure.
int cluster_grouping_init(cluster_grouping_t *grouping)
{
    memset(grouping, 0, sizeof(*grouping));
    // For the index -1 means no cluster. For the two largest words it is the value just below the
    // first usable one, so next_word hands out 0 if no stencil has a higher word.
    grouping->current_cluster_index = -1;
    grouping->largest_second_word = -1;
    grouping->largest_group_word = -1;
    grouping->model = stencil_model_create();
    return grouping->model != NULL && formula_object_init(&grouping->parser);
}

// Frees what the grouping owns but not the struct itself, which cluster_grouping_free does. The
// import state and the caller's record are only pointed to, so they are left alone.
void cluster_grouping_release(cluster_grouping_t *grouping)
{
    member_outlines_release(grouping);
    formula_groups_release(grouping);
    int_array_pair_free(&grouping->key);
    formula_object_release(&grouping->parser);
    clib_string_free(&grouping->combined);
    clib_string_free(&grouping->printed);
    clib_int_array_free(&grouping->id_map);
    clib_int_array_free(&grouping->scratch_ids);
    stencil_model_free(grouping->model);
    result_free(grouping->view);
    // Zeroing leaves no pointer to freed memory and clears done, so cluster_grouping_active then
    // answers no.
    memset(grouping, 0, sizeof(*grouping));
}

cluster_grouping_t *cluster_grouping_create(void)
{
    cluster_grouping_t *grouping = (cluster_grouping_t *)calloc(1, sizeof(cluster_grouping_t));
    if (grouping == NULL)
        return NULL;
    if (!cluster_grouping_init(grouping)) {
        cluster_grouping_release(grouping);
        free(grouping);
        return NULL;
    }
    return grouping;
}

// Accepts null, so an owner need not check whether a grouping was ever created.
void cluster_grouping_free(cluster_grouping_t *grouping)
{
    if (grouping == NULL)
        return;
    cluster_grouping_release(grouping);
    free(grouping);
}

// Prepares for a new run. The member outlines, key, strings and id lists keep their memory for
// reuse; the formula groups and the model are rebuilt from nothing. Returns 0 when no new model
// could be made, and the run must then stop.
int cluster_grouping_reset(cluster_grouping_t *g)
{
    formula_groups_release(g);
    // Cleared first, so the results of an earlier run stop counting even if the new run fails.
    g->done = 0;
    g->id_map.count = 0;
    g->scratch_ids.count = 0;
    g->current_cluster = NULL;
    g->current_cluster_index = -1;
    g->member_count = 0;
    g->state = NULL;
    g->plain_count = 0;
    g->cluster_count = 0;
    g->largest_second_word = -1;
    g->largest_group_word = -1;
    g->view_source = NULL;
    if (g->view != NULL)
        result_head_clear(&g->view->head);
    stencil_model_free(g->model);
    g->model = stencil_model_create();
    return g->model != NULL;
}

// Tells whether the last run succeeded on exactly this import and the import still has the shape
// that run left.
int cluster_grouping_active(const cluster_grouping_t *g, const import_state_t *state)
{
    // The run appends one stencil per cluster, so 5 plain stencils and 2 clusters must still make
    // 7. The sum is taken in 64 bits so that it cannot overflow. An import without clusters is
    // never active, because the run returns before setting done.
    return g != NULL && g->done && state != NULL && g->state == state && state->import_closed &&
           !state->latched && state->cluster_count == g->cluster_count &&
           (int64_t)state->stencil_count == (int64_t)g->plain_count + g->cluster_count;
}

/* ---- checks of what the import does not check itself ---- */

static const import_instance_shape_t *member_shape(const import_state_t *s, int32_t plain_count,
                                                   const cluster_member_t *m)
{
    // Each index is checked against its owner before the next level is read. The limit is
    // plain_count rather than stencil_count, so a cluster can never have another cluster's stencil
    // as a member.
    if (m->stencil_index < 0 || m->stencil_index >= plain_count || s->stencils == NULL)
        return NULL;
    const import_stencil_t *stencil = &s->stencils[m->stencil_index];
    if (m->instance_index < 0 || m->instance_index >= stencil->instance_count ||
        stencil->instances == NULL)
        return NULL;
    const import_instance_t *instance = &stencil->instances[m->instance_index];
    if (m->shape_index < 0 || m->shape_index >= instance->shape_count || instance->shapes == NULL)
        return NULL;
    return &instance->shapes[m->shape_index];
}

// A shape without points would give an empty outline, so at least one point is required.
static int shape_usable(const import_state_t *s, int32_t shape_id)
{
    return shape_id >= 0 && shape_id < s->shape_count && s->shapes[shape_id].points != NULL &&
           s->shapes[shape_id].count >= 1;
}

/* Every member must name an instance shape of a plain stencil whose constructions all name a
 * shape with points; a cluster needs at least one member. The check level of the import may
 * have let any of this through. */
static int32_t clusters_check(const import_state_t *s, int32_t plain_count)
{
    // Counted in 64 bits, so that the sum itself cannot wrap before it is compared with the 32-bit
    // limits below.
    int64_t outlines = 0;
    for (int32_t c = 0; c < s->cluster_count; c++) {
        const import_cluster_t *cluster = &s->clusters[c];
        if (cluster->count < 1 || cluster->members == NULL) {
            failure_note("a cluster without members");
            return QRV_INVALID_ARGUMENT;
        }
        // cluster_stencil_add later calls member_shape again and uses the result without a null
        // test, relying on this loop having passed every member.
        for (int32_t m = 0; m < cluster->count; m++) {
            const cluster_member_t *member = &cluster->members[m];
            const import_instance_shape_t *shape = member_shape(s, plain_count, member);
            if (shape == NULL || shape->construction_count < 1 || shape->constructions == NULL) {
                failure_note("a cluster member names no instance shape of an imported stencil");
                return QRV_INVALID_ARGUMENT;
            }
            for (int32_t k = 0; k < shape->construction_count; k++) {
                if (!shape_usable(s, shape->constructions[k].shape_id)) {
                    failure_note("a cluster member's construction names no shape");
                    return QRV_INVALID_ARGUMENT;
                }
            }
            // A NaN or infinite angle is turned away here, before the angles go to the model in
            // model_fill.
            if (!isfinite(member->angle_a) || !isfinite(member->angle_b)) {
                failure_note("a cluster member's angle is not a number");
                return QRV_INVALID_ARGUMENT;
            }
            outlines += shape->construction_count;
        }
    }
    /* Every outline becomes a shape of the import and a contour number of a formula. */
    if (outlines > INT32_MAX / 2 || (int64_t)s->shape_count + outlines > INT32_MAX) {
        // The first limit keeps the contour shifts in side_of within 32 bits; the second keeps
        // shape ids in range once shape_add_outline has added one shape per outline.
        failure_note("the clusters have too many outlines");
        return QRV_INVALID_ARGUMENT;
    }
    return QRV_OK;
}

/* Group ids of the plain instances must exist, and rotation groups must carry a code. */
static int32_t instance_groups_check(const import_state_t *s, int32_t plain_count)
{
    // The later steps index s->groups with these ids without checking them again, so this has to
    // pass before model_fill runs.
    for (int32_t i = 0; i < plain_count; i++) {
        const import_stencil_t *stencil = &s->stencils[i];
        for (int32_t j = 0; j < stencil->instance_count; j++) {
            const import_instance_t *instance = &stencil->instances[j];
            for (int32_t k = 0; k < instance->group_count; k++) {
                int32_t id = instance->group_ids[k];
                if (id < 0 || id >= s->group_count) {
                    failure_note("an instance names a group that does not exist");
                    return QRV_INVALID_ARGUMENT;
                }
                const import_group_t *group = &s->groups[id];
                // Codes run from 0 to 4 and double as the ids of the built-in rotation groups,
                // which instance_rotation_group relies on.
                if (group->kind == GROUP_KIND_ROTATION && (group->value < 0 || group->value > 4)) {
                    failure_note("a rotation group without a rotation code");
                    return QRV_INVALID_ARGUMENT;
                }
            }
        }
    }
    return QRV_OK;
}

/* ---- cluster stencils ---- */

static int32_t formula_group_find_or_add(cluster_grouping_t *g, const import_state_t *s,
                                         int32_t *formula_id)
{
    // Clusters with the same sequence of formula ids and outline counts share one formula id, so
    // their formulas are built once. Ids {1, 3} with counts {1, 2} match only that same pair of
    // lists; counts {2, 1} get a new id, because the contours would be numbered differently.
    const clib_int_array_t *ids = &g->key.first, *counts = &g->key.second;
    int32_t n = g->member_count;
    for (int32_t i = 0; i < g->formula_group_count; i++) {
        const formula_group_t *record = &g->formula_groups[i];
        if (record->formula_ids.count == n && record->outline_counts.count == n &&
            memcmp(record->formula_ids.items, ids->items, (size_t)n * sizeof(int32_t)) == 0 &&
            memcmp(record->outline_counts.items, counts->items, (size_t)n * sizeof(int32_t)) == 0) {
            *formula_id = record->formula_id;
            return QRV_OK;
        }
    }
    // The new id is the plain id count plus the record's index, and it must stay below INT32_MAX.
    if ((int64_t)s->formula_id_count + g->formula_group_count >= INT32_MAX)
        return QRV_INVALID_ARGUMENT;
    /* Records come two at a time, zero-filled. */
    if (g->formula_group_count == g->formula_group_capacity) {
        int32_t capacity = g->formula_group_capacity + 2;
        formula_group_t *grown = (formula_group_t *)realloc(
            g->formula_groups, (size_t)capacity * sizeof(formula_group_t));
        if (grown == NULL)
            return QRV_OUT_OF_MEMORY;
        // The arrays of a fresh record must start out empty, as realloc leaves the added memory
        // undefined.
        memset(grown + g->formula_group_capacity, 0,
               (size_t)(capacity - g->formula_group_capacity) * sizeof(formula_group_t));
        g->formula_groups = grown;
        g->formula_group_capacity = capacity;
    }
    formula_group_t *record = &g->formula_groups[g->formula_group_count];
    clib_int_array_copy(&record->formula_ids, ids);
    clib_int_array_copy(&record->outline_counts, counts);
    // A failed copy shows as null items. Both arrays are freed here because the record is not
    // counted yet, so formula_groups_release would not visit it.
    if (record->formula_ids.items == NULL || record->outline_counts.items == NULL) {
        clib_int_array_free(&record->formula_ids);
        clib_int_array_free(&record->outline_counts);
        return QRV_OUT_OF_MEMORY;
    }
    // With 4 plain ids the first record gets 4 and the second 5. formula_matrix_extend turns an id
    // back into a record by subtracting the plain count, so formula_id_count must not change until
    // all clusters have been added.
    record->formula_id = s->formula_id_count + g->formula_group_count;
    g->formula_group_count++;
    *formula_id = record->formula_id;
    return QRV_OK;
}

/* The members' formula ids and outline counts in formula-id order. */
static int32_t formula_key_build(cluster_grouping_t *g)
{
    // Needs group_outline_build to have filled members and order for the current cluster. Since
    // the key follows the order list, two clusters that list the same kinds of members in a
    // different sequence can still get equal keys.
    int_array_pair_reserve(g->member_count, &g->key);
    if (g->key.first.items == NULL || g->key.second.items == NULL)
        return QRV_OUT_OF_MEMORY;
    for (int32_t i = 0; i < g->member_count; i++) {
        const group_member_outlines_t *member = &g->members[g->order[i]];
        g->key.first.items[i] = member->formula_id;
        g->key.second.items[i] = member->count;
    }
    g->key.first.count = g->member_count;
    g->key.second.count = g->member_count;
    return QRV_OK;
}

/* A new shape of the import holding the outline's points, with the kind of the shape it was
 * made from. */
static int32_t shape_add_outline(import_state_t *s, const polygon_t *contour, int32_t kind,
                                 int32_t *shape_id)
{
    // Growing may move s->shapes, so no pointer into that array may be held across this call; the
    // caller passes the kind by value for that reason.
    if (s->shape_count == s->shape_capacity &&
        !import_array_grow((void **)&s->shapes, &s->shape_capacity, s->shape_count,
                           sizeof(geometric_shape_t), 0))
        return QRV_OUT_OF_MEMORY;
    // The points are copied because the member outlines belong to the grouping and are used again
    // for the next cluster.
    point_t *points = (point_t *)malloc((size_t)contour->count * sizeof(point_t));
    if (points == NULL)
        return QRV_OUT_OF_MEMORY;
    memcpy(points, contour->points, (size_t)contour->count * sizeof(point_t));
    // The shape is filled and counted only after its points exist, so a failure leaves the
    // import's list as it was.
    geometric_shape_t *shape = &s->shapes[s->shape_count];
    shape->kind = kind;
    shape->points = points;
    shape->count = contour->count;
    *shape_id = s->shape_count++;
    return QRV_OK;
}

// Raises the counter and leaves the new value in it. A counter already at INT32_MAX is refused,
// since raising it would overflow.
static int32_t next_word(int32_t *largest)
{
    if (*largest == INT32_MAX)
        return QRV_INVALID_ARGUMENT;
    ++*largest;
    return QRV_OK;
}

/* The first two words of a cluster stencil: a second word of its own, and the members' common
 * group word, or a group word of its own when they have none in common. */
static int32_t cluster_stencil_words(cluster_grouping_t *g, const import_state_t *s,
                                     const import_cluster_t *cluster, int32_t words[3])
{
    // Each cluster takes a new second word above those of all plain stencils, so it matches
    // neither a plain stencil nor an earlier cluster.
    int32_t rc = next_word(&g->largest_second_word);
    if (rc != QRV_OK)
        return rc;
    words[1] = g->largest_second_word;
    words[2] = 0;
    // Members with group words 7 and 7 give the cluster 7. With 7 and 9, and 9 the largest so far,
    // it gets 10. A cluster with a single member takes that member's word.
    int32_t common = s->stencils[cluster->members[0].stencil_index].words[0];
    int shared = 1;
    for (int32_t m = 1; m < cluster->count; m++)
        shared = shared && s->stencils[cluster->members[m].stencil_index].words[0] == common;
    if (shared) {
        words[0] = common;
        return QRV_OK;
    }
    rc = next_word(&g->largest_group_word);
    words[0] = g->largest_group_word;
    return rc;
}

/*
 * Appends the stencil of cluster c: one instance with one instance shape of the cluster's
 * formula id, holding a copy of every member's constructions (formula-id order) made from the
 * member outlines, which are already in the cluster's frame.
 */
static int32_t cluster_stencil_add(cluster_grouping_t *g, import_state_t *s, int32_t c)
{
    // The outlines must be built first, because they supply the members and order that the key is
    // made from; the key in turn decides the formula id.
    int32_t rc = group_outline_build(g, c);
    if (rc == QRV_OK)
        rc = formula_key_build(g);
    int32_t formula_id = -1;
    if (rc == QRV_OK)
        rc = formula_group_find_or_add(g, s, &formula_id);
    if (rc != QRV_OK)
        return rc;
    const import_cluster_t *cluster = &s->clusters[c];

    // cluster_stencils_add has reserved room for every cluster, so this pointer stays valid. The
    // stencil is counted and zeroed at once, which means the import owns whatever has been
    // allocated so far if a later step fails.
    import_stencil_t *stencil = &s->stencils[s->stencil_count++];
    memset(stencil, 0, sizeof(*stencil));
    rc = cluster_stencil_words(g, s, cluster, stencil->words);
    if (rc != QRV_OK)
        return rc;
    stencil->instances = (import_instance_t *)calloc(1, sizeof(import_instance_t));
    if (stencil->instances == NULL)
        return QRV_OUT_OF_MEMORY;
    // The counts here are raised only after the allocation they describe, so a half-built stencil
    // never claims entries it does not have.
    stencil->instance_count = 1;
    import_instance_t *instance = &stencil->instances[0];
    instance->reserved_1 = 1;
    instance->shapes = (import_instance_shape_t *)calloc(1, sizeof(import_instance_shape_t));
    if (instance->shapes == NULL)
        return QRV_OUT_OF_MEMORY;
    instance->shape_count = 1;
    import_instance_shape_t *shape = &instance->shapes[0];
    // The layer field carries the formula id, which links this shape to its row and column in the
    // extended formula matrix.
    shape->layer = formula_id;
    shape->constructions = (geometric_construction_t *)calloc((size_t)g->outline_total,
                                                              sizeof(geometric_construction_t));
    if (shape->constructions == NULL)
        return QRV_OUT_OF_MEMORY;

    // The constructions must follow the same order as the key. With members of 1 and 2 outlines,
    // the first gets position 0 and the second 1 and 2, which agrees with the shift of 1 that
    // side_of gives the second member.
    for (int32_t i = 0; i < g->member_count; i++) {
        group_member_outlines_t *outlines = &g->members[g->order[i]];
        const cluster_member_t *member = &cluster->members[outlines->member_index];
        // This pointer survives the inner loop: shape_add_outline can move the shape array, but
        // not the stencils or their instances.
        const import_instance_shape_t *source = member_shape(s, g->plain_count, member);
        for (int32_t k = 0; k < outlines->count; k++) {
            const geometric_construction_t *original = &source->constructions[k];
            int32_t shape_id = -1;
            rc = shape_add_outline(s, &outlines->items[k].contour,
                                   s->shapes[original->shape_id].kind, &shape_id);
            if (rc != QRV_OK)
                return rc;
            // The new shape id is kept with the outline as well, so the outline can be tied to the
            // shape made from it.
            outlines->items[k].shape_id = shape_id;
            geometric_construction_t *copy = &shape->constructions[shape->construction_count++];
            *copy = *original;
            // The other fields stay as copied, but the placement is cleared: the outline's points
            // are already in the cluster's frame, and keeping the offsets, angle or flips would
            // apply them twice.
            copy->shape_id = shape_id;
            copy->dx = 0;
            copy->dy = 0;
            copy->angle = 0;
            copy->first_flip = 0;
            copy->second_flip = 0;
        }
    }
    return QRV_OK;
}

static int32_t cluster_stencils_add(cluster_grouping_t *g, import_state_t *s)
{
    // All the room is taken up front so the array does not move while a cluster stencil is being
    // filled. cluster_grouping_run has already checked that the sum does not overflow.
    if (!import_array_reserve((void **)&s->stencils, &s->stencil_capacity,
                              s->stencil_count + s->cluster_count, sizeof(import_stencil_t)))
        return QRV_OUT_OF_MEMORY;
    // The largest words must be known before the first cluster is added, because next_word counts
    // on from them.
    for (int32_t i = 0; i < g->plain_count; i++) {
        const int32_t *words = s->stencils[i].words;
        if (words[1] > g->largest_second_word)
            g->largest_second_word = words[1];
        if (words[0] > g->largest_group_word)
            g->largest_group_word = words[0];
    }
    // Clusters are appended in order, so cluster c becomes stencil plain_count + c. model_fill
    // adds its stencils in the same sequence, and the later steps use one index for both.
    for (int32_t c = 0; c < s->cluster_count; c++) {
        int32_t rc = cluster_stencil_add(g, s, c);
        if (rc != QRV_OK)
            return rc;
    }
    return QRV_OK;
}

/* ---- the stencil model ---- */

/* The first group of the given kind among the instance's groups, or -1. */
static int32_t instance_first_group(const import_state_t *s, const import_instance_t *instance,
                                    int32_t kind)
{
    // Ids are used as they stand, which is sound only after instance_groups_check.
    for (int32_t k = 0; k < instance->group_count; k++) {
        if (s->groups[instance->group_ids[k]].kind == kind)
            return instance->group_ids[k];
    }
    return -1;
}

/* Bit 0: some first-flip group of the instance allows the flip; bit 1 likewise the second. */
static int32_t instance_flip_value(const import_state_t *s, const import_instance_t *instance)
{
    // An instance with a first-flip group of value 1 and a second-flip group of value 0 gives 1;
    // with both at 1 it gives 3. An instance without flip groups gives 0, so it allows neither
    // flip.
    int32_t value = 0;
    for (int32_t k = 0; k < instance->group_count; k++) {
        const import_group_t *group = &s->groups[instance->group_ids[k]];
        if (group->kind == GROUP_KIND_FIRST_FLIP && group->value == 1)
            value |= 1;
        if (group->kind == GROUP_KIND_SECOND_FLIP && group->value == 1)
            value |= 2;
    }
    return value;
}

/*
 * Every shape record of an instance carries its instance's rotation rule and flips: the model
 * combines the records of an instance, so a record left at "no rotation, no flip" would forbid
 * what the instance allows and make every cluster with a flipped member fail.
 */
static int32_t model_add_plain_stencil(stencil_model_t *model, const import_state_t *s,
                                       const import_stencil_t *stencil)
{
    int32_t rc = stencil_model_add_stencil(model);
    for (int32_t j = 0; j < stencil->instance_count && rc == 0; j++) {
        const import_instance_t *instance = &stencil->instances[j];
        int32_t group_id = instance_first_group(s, instance, GROUP_KIND_ROTATION);
        // An instance that names no rotation group falls back to group 0, the built-in group of
        // rotation code 0.
        if (group_id < 0)
            group_id = 0;
        const import_group_t *group = &s->groups[group_id];
        // Only the first instance's rotation group goes into the stencil's keys; the other
        // instances give their rule through their shape records alone.
        if (j == 0)
            rc = stencil_model_set_stencil_keys(model, group_id, -1);
        if (rc == 0)
            rc = stencil_instance_add(model);
        int32_t flips = instance_flip_value(s, instance);
        for (int32_t k = 0; k < instance->shape_count && rc == 0; k++)
            rc = stencil_shape_add(model, group->value, flips, group->shared != 0);
    }
    return rc;
}

static int32_t model_fill(cluster_grouping_t *g, const import_state_t *s)
{
    stencil_model_t *model = g->model;
    // The plain stencils go in before the clusters because a cluster member refers to its stencil,
    // instance and shape by index in the model.
    stencil_model_clear_stencils(model);
    int32_t rc = 0;
    for (int32_t i = 0; i < g->plain_count && rc == 0; i++)
        rc = model_add_plain_stencil(model, s, &s->stencils[i]);
    for (int32_t c = 0; c < g->cluster_count && rc == 0; c++) {
        const import_cluster_t *cluster = &s->clusters[c];
        rc = stencil_model_add_group_stencil(model);
        for (int32_t m = 0; m < cluster->count && rc == 0; m++) {
            const cluster_member_t *member = &cluster->members[m];
            group_member_data_t data;
            // Any non-zero flip value counts as flipped, so the model receives plain 0 or 1.
            data.angle_1 = member->angle_a;
            data.angle_2 = member->angle_b;
            data.flip_a = member->values_b[0] != 0;
            data.flip_b = member->values_b[1] != 0;
            rc = group_stencil_add_member(model, member->stencil_index, member->instance_index,
                                          member->shape_index, &data);
        }
    }
    // The model reports 0 for success and 2 for lack of memory; every other code becomes an
    // invalid argument.
    return rc == 2 ? QRV_OUT_OF_MEMORY : rc == 0 ? QRV_OK : QRV_INVALID_ARGUMENT;
}

static int32_t model_fill_and_build(cluster_grouping_t *g, const import_state_t *s)
{
    int32_t rc = model_fill(g, s);
    if (rc != QRV_OK)
        return rc;
    // The build wants a list to report failures in. Only the return code matters here, so the list
    // is freed unread.
    clib_int_array_t failures = {NULL, 0, 0};
    rc = stencil_model_build(g->model, &failures);
    clib_int_array_free(&failures);
    if (rc == 2)
        return QRV_OUT_OF_MEMORY;
    if (rc != 0) {
        failure_note("a cluster does not fit its members' rotation and flip rules");
        return QRV_INVALID_ARGUMENT;
    }
    return QRV_OK;
}

/* ---- groups ---- */

static void builtin_groups_fill(import_group_t *groups)
{
    // Needs a zero-filled list with at least nine entries. Groups 6 and 8 get no value and so keep
    // 0, flip not allowed. For groups 0 to 4 the id equals the rotation code.
    for (int32_t code = 0; code <= 4; code++) {
        groups[code].kind = GROUP_KIND_ROTATION;
        groups[code].value = code;
    }
    groups[5].kind = GROUP_KIND_FIRST_FLIP;
    groups[5].value = 1;
    groups[6].kind = GROUP_KIND_FIRST_FLIP;
    groups[7].kind = GROUP_KIND_SECOND_FLIP;
    groups[7].value = 1;
    groups[8].kind = GROUP_KIND_SECOND_FLIP;
}

/*
 * The new group list: the nine built-in groups, then the imported matching and section groups
 * (their data moves over); rotation, rotation-step and flip groups are dropped, since the
 * grouping gives every instance its rotation and flips anew. id_map takes old id -> new id.
 */
static int32_t groups_rebuild(cluster_grouping_t *g, import_state_t *s)
{
    int32_t capacity = GROUP_LIST_FIRST_CAPACITY;
    import_group_t *groups = (import_group_t *)calloc((size_t)capacity, sizeof(import_group_t));
    if (groups == NULL)
        return QRV_OUT_OF_MEMORY;
    builtin_groups_fill(groups);
    int32_t count = IMPORT_BUILTIN_GROUP_COUNT;
    g->id_map.count = 0;
    clib_int_array_reserve(s->group_count, 16, &g->id_map);
    // Null items are an error only when there are groups to map.
    if (g->id_map.items == NULL && s->group_count > 0) {
        free(groups);
        return QRV_OUT_OF_MEMORY;
    }
    for (int32_t id = 0; id < s->group_count; id++) {
        int32_t mapped = -1;
        // Imported built-ins map to -1 too, since the new list has its own. If id 9 is a rotation
        // group and id 10 a matching group, id_map[9] is -1 and id_map[10] is 9.
        if (id >= IMPORT_BUILTIN_GROUP_COUNT && s->groups[id].kind > GROUP_KIND_SECOND_FLIP) {
            if (count == capacity &&
                !import_array_grow((void **)&groups, &capacity, count, sizeof(import_group_t), 0)) {
                // Only the new list is freed on failure. The old one is still in place and still
                // owns all the data pointers, including those already copied.
                free(groups);
                return QRV_OUT_OF_MEMORY;
            }
            groups[count] = s->groups[id];
            mapped = count++;
        }
        g->id_map.items[g->id_map.count++] = mapped;
    }
    // Dropped groups lose their data only now, when nothing can fail any more. The data of kept
    // groups must not be freed, as the new list holds the same pointers.
    for (int32_t id = 0; id < s->group_count; id++) {
        if (g->id_map.items[id] < 0)
            free(s->groups[id].data);
    }
    free(s->groups);
    s->groups = groups;
    s->group_count = count;
    s->group_capacity = capacity;
    return QRV_OK;
}

/* A shared rotation group of the code, appended to the import's groups. */
static int32_t shared_rotation_group_add(import_state_t *s, int32_t code, int32_t *id)
{
    // Runs after groups_rebuild, so the id returned is already one of the new list and must not be
    // sent through id_map.
    if (s->group_count == s->group_capacity &&
        !import_array_grow((void **)&s->groups, &s->group_capacity, s->group_count,
                           sizeof(import_group_t), 0))
        return QRV_OUT_OF_MEMORY;
    import_group_t *group = &s->groups[s->group_count];
    memset(group, 0, sizeof(*group));
    group->kind = GROUP_KIND_ROTATION;
    group->shared = 1;
    group->value = code;
    *id = s->group_count++;
    return QRV_OK;
}

/* The rotation group under which the instance is to be nested. */
static int32_t instance_rotation_group(cluster_grouping_t *g, import_state_t *s, int32_t i,
                                       int32_t j, int32_t *rotation)
{
    int32_t group_id = -1, shared = 0, code = 0;
    // The model answers with a group id, a shared flag and a code; which of them becomes the
    // rotation group depends on the cases below.
    if (stencil_model_rotation_choice(g->model, i, j, &group_id, &shared, &code) != 0)
        return QRV_INVALID_ARGUMENT;
    // Without sharing, the code itself is the group id, since built-in groups 0 to 4 carry codes 0
    // to 4: code 3 means group 3.
    if (!shared) {
        *rotation = code;
        return QRV_OK;
    }
    // A group already noted in the model is reused, so instances of one combination end up in the
    // same group instead of each adding its own.
    if (group_id >= 0) {
        *rotation = group_id;
        return QRV_OK;
    }
    int32_t rc = shared_rotation_group_add(s, code, rotation);
    if (rc != QRV_OK)
        return rc;
    /* An instance that resolves to no combination keeps its group to itself: the model then
     * has nowhere to note it, which is harmless. */
    const import_instance_t *instance = &s->stencils[i].instances[j];
    // The new id is noted for every shape of the instance, so that a later rotation choice can
    // return it.
    for (int32_t k = 0; k < instance->shape_count; k++)
        (void)stencil_model_set_group_id(g->model, i, j, k, *rotation);
    return QRV_OK;
}

// Does nothing once the list has lost its memory, which lets instance_groups_rewrite push freely
// and test for failure once at the end.
static void scratch_push(clib_int_array_t *ids, int32_t id)
{
    if (ids->items != NULL)
        int_array_push(ids, id);
}

/* The instance's group ids: its kept (matching and section) groups, both flips off, and its
 * rotation group. */
static int32_t instance_groups_rewrite(cluster_grouping_t *g, import_state_t *s, int32_t i,
                                       int32_t j)
{
    // Must run exactly once per instance: group_ids holds old ids before and new ids after, and a
    // second pass would map the new ids again.
    import_instance_t *instance = &s->stencils[i].instances[j];
    clib_int_array_t *ids = &g->scratch_ids;
    ids->count = 0;
    // The three extra places are for the two flip groups and the rotation group.
    clib_int_array_reserve(instance->group_count + 3, 16, ids);
    for (int32_t k = 0; k < instance->group_count; k++) {
        int32_t old = instance->group_ids[k];
        int32_t mapped = old >= 0 && old < g->id_map.count ? g->id_map.items[old] : -1;
        // Dropped groups map to -1 and fail this test. Old ids {2, 6, 8, 10} with id_map[10] = 9
        // and rotation group 1 become {9, 6, 8, 1}.
        if (mapped >= IMPORT_BUILTIN_GROUP_COUNT)
            scratch_push(ids, mapped);
    }
    scratch_push(ids, BUILTIN_FIRST_FLIP_OFF);
    scratch_push(ids, BUILTIN_SECOND_FLIP_OFF);
    int32_t rotation = 0;
    int32_t rc = instance_rotation_group(g, s, i, j, &rotation);
    if (rc != QRV_OK)
        return rc;
    scratch_push(ids, rotation);
    if (ids->items == NULL)
        return QRV_OUT_OF_MEMORY;
    // The list is resized only when its length changes. The new count is at least 3, so realloc is
    // never asked for zero bytes.
    if (ids->count != instance->group_count || instance->group_ids == NULL) {
        int32_t *resized =
            (int32_t *)realloc(instance->group_ids, (size_t)ids->count * sizeof(int32_t));
        if (resized == NULL)
            return QRV_OUT_OF_MEMORY;
        instance->group_ids = resized;
    }
    // The old ids are overwritten only after every step that can fail, so an error leaves the
    // instance with its former list.
    memcpy(instance->group_ids, ids->items, (size_t)ids->count * sizeof(int32_t));
    instance->group_count = ids->count;
    return QRV_OK;
}

/* Numbers a turn so that it stays inside the open range an instance shape's angle has. */
static double angle_within_turn(double degrees)
{
    // The ends of the range are excluded, so a result of exactly 360 or -360 after wrapping is
    // moved to 0.
    degrees = angle_wrap360(degrees);
    if (degrees >= 360.0)
        degrees -= 360.0;
    else if (degrees <= -360.0)
        degrees += 360.0;
    return degrees;
}

/* Every instance shape takes the model's angle and flips, so that what the caller sees keeps
 * the orientation it asked for while the model's sets line up. */
static int32_t instance_shapes_correct(cluster_grouping_t *g, import_state_t *s)
{
    // Covers plain and cluster stencils alike, as the model holds both under the same indices. The
    // corrections are added to the present values, so this may run only once per import.
    for (int32_t i = 0; i < s->stencil_count; i++) {
        import_stencil_t *stencil = &s->stencils[i];
        for (int32_t j = 0; j < stencil->instance_count; j++) {
            import_instance_t *instance = &stencil->instances[j];
            for (int32_t k = 0; k < instance->shape_count; k++) {
                import_instance_shape_t *shape = &instance->shapes[k];
                double angle = 0.0;
                int32_t flip_a = 0, flip_b = 0;
                if (stencil_model_get_orientation(g->model, i, j, k, &angle, &flip_a, &flip_b) != 0)
                    return QRV_INVALID_ARGUMENT;
                // Exclusive or combines two flips: a shape that is already flipped and is flipped
                // again by the model ends up unflipped.
                shape->first_flip ^= flip_a;
                shape->second_flip ^= flip_b;
                // The sum of the two angles can pass a full turn, so it is brought back into range
                // before it is stored.
                shape->angle = angle_within_turn(shape->angle + angle);
            }
        }
    }
    return QRV_OK;
}

static int32_t grouping_finish(cluster_grouping_t *g, import_state_t *s)
{
    // The model has to be filled before the groups are rebuilt, because it reads the rotation and
    // flip groups that groups_rebuild drops. The instance rewrite then needs both the built model
    // and id_map.
    int32_t rc = model_fill_and_build(g, s);
    if (rc == QRV_OK)
        rc = groups_rebuild(g, s);
    for (int32_t i = 0; i < s->stencil_count && rc == QRV_OK; i++) {
        for (int32_t j = 0; j < s->stencils[i].instance_count && rc == QRV_OK; j++)
            rc = instance_groups_rewrite(g, s, i, j);
    }
    if (rc == QRV_OK)
        rc = instance_shapes_correct(g, s);
    return rc;
}

// Runs the whole grouping and changes the import in place. The checks come before the first
// change, but a later failure does not undo what was already added; done then stays 0, so
// cluster_grouping_active reports the grouping as not in effect.
int32_t cluster_grouping_run(cluster_grouping_t *g, import_state_t *s,
                             const result_t *caller_record)
{
    if (g == NULL || s == NULL)
        return QRV_INVALID_ARGUMENT;
    if (!cluster_grouping_reset(g)) {
        failure_note("out of memory while grouping the clusters");
        return QRV_OUT_OF_MEMORY;
    }
    // Set after the reset, which does not touch this field, and before the early return, so it is
    // current even without clusters.
    g->caller_record = caller_record;
    if (s->cluster_count == 0)
        return QRV_OK;
    if (s->clusters == NULL || s->stencil_count > INT32_MAX - s->cluster_count)
        return QRV_INVALID_ARGUMENT;
    // These fields are set before the steps because the steps read them: plain_count separates
    // imported stencils from appended ones, and cluster_count bounds the loop in model_fill.
    g->state = s;
    g->plain_count = s->stencil_count;
    g->cluster_count = s->cluster_count;
    int32_t rc = clusters_check(s, g->plain_count);
    if (rc == QRV_OK)
        rc = instance_groups_check(s, g->plain_count);
    if (rc == QRV_OK)
        rc = cluster_stencils_add(g, s);
    if (rc == QRV_OK) {
        // The matrix can grow only after all cluster stencils are added, since only then is the
        // number of new formula ids known.
        rc = formula_matrix_extend(g, s);
        if (rc == QRV_INVALID_ARGUMENT)
            failure_note("a formula text of a cluster member does not parse");
    }
    if (rc == QRV_OK)
        rc = grouping_finish(g, s);
    if (rc == QRV_OUT_OF_MEMORY)
        failure_note("out of memory while grouping the clusters");
    if (rc != QRV_OK)
        return rc;
    // Set last, so that only a run in which every step succeeded counts as active.
    g->done = 1;
    return QRV_OK;
}
