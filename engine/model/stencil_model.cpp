/*
 * Works out which rotations and flips stencils may take when some of them must turn together.
 * Callers fill a model with stencils, instances and shapes and then build it: each stencil gets an
 * entry, entries are gathered into sets per kind, group stencils merge their members' sets once
 * the needed turns are found to fit, and each set lists its workable option combinations. Entries,
 * sets and records point into each other, so filling drops the previous build first. Queries
 * answer from a built model. Codes are 0 done, 1 called too early, 2 out of memory, 3 bad argument
 * or no fit.
 */
#include "stencil_model.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

// Steps are in units of 15 degrees, 24 to a full turn, so step 6 means quarter turns. Each
// non-zero step divides the next larger one, so rotation_option_combine finds a winner for any
// two. The 0 belongs to the free option; at another position it would keep the angle loop in
// stencil_model_create from advancing.
static const int32_t option_steps[ROTATION_OPTION_COUNT] = {0, 1, 3, 6, 12, 24};

/* ---- small helpers ---- */

/* Appends a pointer; the capacity grows to the next multiple of 16. Returns 0 when the heap is
 * exhausted (the array is unchanged). */
static int ptr_push(ptr_array_t *array, void *item)
{
    if (array->count == array->capacity && !ptr_array_reserve16(array->count, array))
        return 0;
    array->items[array->count++] = item;
    return 1;
}

// Removes the first match and closes the gap, so the rest keeps its order, which the sorted keyed
// sets depend on. An item that is not there changes nothing, and the item itself is not freed.
static void ptr_remove(ptr_array_t *array, const void *item)
{
    for (int32_t i = 0; i < array->count; i++) {
        if (array->items[i] == item) {
            memmove(&array->items[i], &array->items[i + 1],
                    (size_t)(array->count - i - 1) * sizeof(void *));
            array->count--;
            return;
        }
    }
}

/* Makes room for one more record in an {items, count, capacity} block; the capacity doubles
 * (4 on first use) and new slots are zero-filled. Returns 0 when the heap is exhausted. */
template <typename T> static int records_grow(T **items, int32_t count, int32_t *capacity)
{
    if (count < *capacity)
        return 1;
    // Doubling beyond INT32_MAX / 2 would overflow the 32-bit capacity, so growth stops there as
    // if memory had run out.
    if (*capacity > INT32_MAX / 2)
        return 0;
    int32_t grown = *capacity ? *capacity * 2 : 4;
    // The block may move, so pointers to its records do not survive a growth. When realloc fails,
    // the old block stays in place and *items still owns it.
    T *p = static_cast<T *>(realloc(static_cast<void *>(*items), (size_t)grown * sizeof(T)));
    if (p == nullptr)
        return 0;
    // Callers count on zeroed slots: a new column or combination starts with empty lists that can
    // be grown or freed at once.
    memset(static_cast<void *>(p + *capacity), 0, (size_t)(grown - *capacity) * sizeof(T));
    *items = p;
    *capacity = grown;
    return 1;
}

/* Brings an angle into [0, 360). fmod keeps this bounded for any finite input, where stepping
 * by 360 would not be. */
static double angle_normalize(double angle)
{
    double r = fmod(angle, 360.0);
    if (r < 0.0)
        r += 360.0;
    // Adding 360 to a tiny negative remainder such as -1e-20 rounds to exactly 360, which lies
    // outside the half-open range.
    if (r >= 360.0)
        r -= 360.0;
    return r;
}

/* Rounds half up (truncation of v + 0.5); callers pass values of normalized angles only. */
static int32_t round_index(double v)
{
    return (int32_t)trunc(v + 0.5);
}

static int angle_is_step_multiple(double angle)
{
    return fabs(round_index(angle / 15.0) * 15.0 - angle) < 0.1;
}

/* Two normalized angles agree when they are within 0.1 degree, across 0 as well. */
static int angles_agree(double a, double b)
{
    double d = fabs(a - b);
    return d < 0.1 || 360.0 - d < 0.1;
}

// The C++ remainder takes the sign of the dividend, so a negative one is lifted: -12 gives 12, and
// so does 36.
static int32_t mod24(int32_t v)
{
    int32_t r = v % 24;
    return r < 0 ? r + 24 : r;
}

/* ---- rotation options ---- */

const rotation_option_t *rotation_option_for_code(const stencil_model_t *model, int32_t code)
{
    // Indexed by rotation code, from a single position (code 0) through half, quarter and eighth
    // turns to free. rotation_option_code has to stay the inverse of this table.
    static const int32_t positions[5] = {ROTATION_OPTION_STEP_24, ROTATION_OPTION_STEP_12,
                                         ROTATION_OPTION_STEP_6, ROTATION_OPTION_STEP_3,
                                         ROTATION_OPTION_FREE};
    if (model == nullptr || code < 0 || code > 4)
        return nullptr;
    return &model->options[positions[code]];
}

int32_t rotation_option_code(const rotation_option_t *option)
{
    if (option == nullptr)
        return 0;
    if (option->free)
        return 4;
    if (option->step <= 0 || 24 % option->step != 0)
        return 0;
    // The number of positions in a turn picks the code: step 6 gives 24 / 6 = 4 positions and code
    // 2. Step 24 and step 1 both reach the default, so 0 is returned for the strictest rule and
    // also for a step that has no code.
    switch (24 / option->step) {
    case 2:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    default:
        return 0;
    }
}

// Bit `which` of flip_value says whether that flip is allowed. Flips use the rotation scale with
// 12 for flipped, so step 12 accepts 0 and 12 while step 24 accepts just 0. With flip_value 1,
// which 0 gives step 12 and which 1 gives step 24.
const rotation_option_t *rotation_option_for_flip(const stencil_model_t *model,
                                                  int32_t flip_value, int32_t which)
{
    if (model == nullptr || flip_value < 0 || flip_value > 3 || which < 0 || which > 1)
        return nullptr;
    return &model->options[(flip_value >> which) & 1 ? ROTATION_OPTION_STEP_12
                                                      : ROTATION_OPTION_STEP_24];
}

// Intersects two rules. Null means incompatible and carries through further combinations, and free
// gives way to the other side. Otherwise the larger step wins if the smaller divides it: the
// positions of step 12 (0 and 12) are all among those of step 6 (0, 6, 12, 18). Steps such as 6
// and 4 would yield null.
const rotation_option_t *rotation_option_combine(const rotation_option_t *a,
                                                 const rotation_option_t *b)
{
    if (a == nullptr || b == nullptr)
        return nullptr;
    if (a->free)
        return b;
    if (b->free)
        return a;
    if (a->step <= 0 || b->step <= 0)
        return nullptr;
    if (a->step % b->step == 0)
        return a;
    if (b->step % a->step == 0)
        return b;
    return nullptr;
}

// index is the turn in 15-degree steps. For rotations the angle is tested too, because the index
// hides the rounding: 50 degrees has index 3 and would otherwise pass step 3. Flips are judged by
// the index alone.
int rotation_option_accepts(const rotation_option_t *option, int32_t kind, double angle,
                            int32_t index)
{
    if (option == nullptr)
        return 0;
    if (option->free)
        return 1;
    if (kind == STENCIL_KIND_ROTATION && !angle_is_step_multiple(angle))
        return 0;
    return option->step > 0 && index % option->step == 0;
}

/* The combination of the current options of all columns of a set. */
static const rotation_option_t *columns_combined(const option_set_t *set)
{
    // A set without columns yields null, the same as an incompatible one. A single null option
    // among the columns also makes the result null.
    if (set->columns.count == 0)
        return nullptr;
    const rotation_option_t *combined = set->columns.items[0].current;
    for (int32_t i = 1; i < set->columns.count; i++)
        combined = rotation_option_combine(combined, set->columns.items[i].current);
    return combined;
}

/* ---- the odometer ---- */

int32_t combination_odometer_init(combination_odometer_t *odometer, const int32_t *radix,
                                  int32_t count, int64_t limit)
{
    // radix is borrowed and must outlive the odometer. Everything is zeroed before the first exit,
    // so combination_odometer_free may be called and truncated read after any outcome, running out
    // of memory included.
    memset(odometer, 0, sizeof(*odometer));
    odometer->radix = radix;
    odometer->count = count;
    odometer->limit = limit;
    if (count <= 0 || radix == nullptr) {
        odometer->done = 1;
        return 0;
    }
    for (int32_t i = 0; i < count; i++) {
        // A digit with no values leaves no combination at all, so the odometer starts out
        // finished. That is not reported as an error.
        if (radix[i] < 1)
            odometer->done = 1;
    }
    odometer->digits = static_cast<int32_t *>(calloc((size_t)count, sizeof(int32_t)));
    if (odometer->digits == nullptr) {
        odometer->done = 1;
        return 2;
    }
    return 0;
}

// Steps to the next combination, last digit fastest, and returns 0 at the end. Radix 2, 3 visits
// 00, 01, 02, 10, 11, 12. The next call overwrites digits, so a caller that keeps a combination
// has to copy it.
int combination_odometer_next(combination_odometer_t *odometer)
{
    if (odometer->done)
        return 0;
    // The first call leaves the zeroed digits alone, so all zeros counts as a combination.
    if (odometer->started) {
        int32_t i = odometer->count - 1;
        while (i >= 0) {
            if (++odometer->digits[i] < odometer->radix[i])
                break;
            odometer->digits[i] = 0;
            i--;
        }
        if (i < 0) {
            odometer->done = 1;
            return 0;
        }
    }
    odometer->started = 1;
    // The limit is tested after the advance, so truncated is set only when a further combination
    // exists. Six combinations with a limit of 6 end through the carry above; with a limit of 5
    // the sixth sets the mark.
    if (odometer->visited >= odometer->limit) {
        odometer->truncated = 1;
        odometer->done = 1;
        return 0;
    }
    odometer->visited++;
    return 1;
}

// done is set so that a later combination_odometer_next returns before it touches the freed
// digits.
void combination_odometer_free(combination_odometer_t *odometer)
{
    free(odometer->digits);
    odometer->digits = nullptr;
    odometer->done = 1;
}

/* ---- stencils ---- */

TStencil::TStencil()
    : rotation_group(-1), second_key(-1), kind(STENCIL_PLAIN), current_instance(nullptr),
      instances(), further{-1, -1, -1, -1}
{
}

// A stencil owns its instances and their shapes. Pointers to those shapes held elsewhere, such as
// in a group's members, dangle from here on.
TStencil::~TStencil()
{
    for (int32_t i = 0; i < instances.count; i++) {
        stencil_instance_t *instance = static_cast<stencil_instance_t *>(instances.items[i]);
        for (int32_t j = 0; j < instance->shapes.count; j++)
            free(instance->shapes.items[j]);
        ptr_array_free(&instance->shapes);
        free(instance);
    }
    ptr_array_free(&instances);
}

TGroupStencil::TGroupStencil() : members(), member_data()
{
    // The base constructor has already set STENCIL_PLAIN; this body runs after it and overrides
    // the kind.
    kind = STENCIL_GROUP;
}

// The member shapes belong to the plain stencils they came from, so just the pointer array and the
// member data are freed. The base destructor then frees the group's own instance.
TGroupStencil::~TGroupStencil()
{
    ptr_array_free(&members);
    free(member_data.items);
}

// The array holds void pointers made from TStencil pointers, group stencils included, which makes
// the cast back valid. An index out of range gives null, and the two lookups below pass null on,
// so a chain of them needs one check at its end.
static TStencil *model_stencil(const stencil_model_t *model, int32_t index)
{
    if (index < 0 || index >= model->stencils.count)
        return nullptr;
    return static_cast<TStencil *>(model->stencils.items[index]);
}

static stencil_instance_t *stencil_instance(const TStencil *stencil, int32_t index)
{
    if (stencil == nullptr || index < 0 || index >= stencil->instances.count)
        return nullptr;
    return static_cast<stencil_instance_t *>(stencil->instances.items[index]);
}

static stencil_model_shape_t *instance_shape(const stencil_instance_t *instance, int32_t index)
{
    if (instance == nullptr || index < 0 || index >= instance->shapes.count)
        return nullptr;
    return static_cast<stencil_model_shape_t *>(instance->shapes.items[index]);
}

/* ---- sets and entries: release ---- */

static void bucket_list_free(option_bucket_list_t *list)
{
    for (int32_t i = 0; i < list->count; i++)
        free(list->items[i].items);
    free(list->items);
    memset(list, 0, sizeof(*list));
}

static void column_list_free(option_column_list_t *columns)
{
    for (int32_t i = 0; i < columns->count; i++) {
        ptr_array_free(&columns->items[i].members);
        free(columns->items[i].options.items);
    }
    free(columns->items);
    memset(columns, 0, sizeof(*columns));
}

static void combination_list_free(option_combination_list_t *combinations)
{
    for (int32_t i = 0; i < combinations->count; i++)
        clib_int_array_free(&combinations->items[i].indexes);
    free(combinations->items);
    memset(combinations, 0, sizeof(*combinations));
}

// Members and records point into the entries and are not freed with the set. Null is accepted, so
// callers may pass slots that were not filled.
static void option_set_destroy(option_set_t *set)
{
    if (set == nullptr)
        return;
    ptr_array_free(&set->members);
    column_list_free(&set->columns);
    bucket_list_free(&set->buckets);
    ptr_array_free(&set->records);
    combination_list_free(&set->combinations);
    free(set);
}

// The caller owns the set until it stores it in the model. serial orders sets independently of
// their addresses, which compare_requirements uses. The keys stay -1 unless model_keyed_set fills
// them in.
static option_set_t *option_set_create(stencil_model_t *model, int32_t kind)
{
    option_set_t *set = static_cast<option_set_t *>(calloc(1, sizeof(option_set_t)));
    if (set == nullptr)
        return nullptr;
    set->kind = kind;
    set->options = model->options;
    set->second_key = -1;
    set->group_id = -1;
    set->serial = model->next_serial++;
    return set;
}

/* Drops everything a build made; the stencils stay and forget their entries. */
static void model_release_build(stencil_model_t *model)
{
    /* Filling calls this for every record it adds; with nothing built it must cost nothing. */
    if (model->entries == nullptr && model->default_set[0] == nullptr && model->sets[0].count == 0)
        return;
    for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++) {
        for (int32_t i = 0; i < model->sets[k].count; i++)
            option_set_destroy(static_cast<option_set_t *>(model->sets[k].items[i]));
        ptr_array_free(&model->sets[k]);
        option_set_destroy(model->default_set[k]);
        model->default_set[k] = nullptr;
    }
    for (int32_t i = 0; i < model->entry_count; i++) {
        stencil_entry_t *entry = &model->entries[i];
        for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++) {
            free(entry->records[k].items);
            bucket_list_free(&entry->options[k]);
        }
    }
    free(model->entries);
    model->entries = nullptr;
    model->entry_count = 0;
    model->has_groups = 0;
    model->built = 0;
    model->truncated_sets = 0;
    for (int32_t s = 0; s < model->stencils.count; s++) {
        TStencil *stencil = model_stencil(model, s);
        for (int32_t i = 0; i < stencil->instances.count; i++) {
            stencil_instance_t *instance = stencil_instance(stencil, i);
            for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++)
                instance->position[k] = -1;
            for (int32_t j = 0; j < instance->shapes.count; j++) {
                stencil_model_shape_t *shape = instance_shape(instance, j);
                shape->entry_index = -1;
                for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++)
                    shape->position[k] = -1;
            }
        }
    }
}

/* ---- model life ---- */

stencil_model_t *stencil_model_create(void)
{
    stencil_model_t *model = static_cast<stencil_model_t *>(calloc(1, sizeof(stencil_model_t)));
    if (model == nullptr)
        return nullptr;
    model->reserved = -1;
    for (int32_t i = 0; i < ROTATION_OPTION_COUNT; i++) {
        rotation_option_t *option = &model->options[i];
        option->free = i == ROTATION_OPTION_FREE;
        option->step = option_steps[i];
        option->position = i;
        if (option->free)
            continue;
        // Angles are kept in 15-degree steps, so step 6 lists 0, 6, 12, 18. The free option has no
        // list.
        for (int32_t a = 0; a < 24; a += option->step) {
            int_array_push(&option->angles, a);
            // A null array after the push is the sign of exhausted memory. stencil_model_free can
            // take the half-made model because calloc zeroed the options not reached yet.
            if (option->angles.items == nullptr) {
                stencil_model_free(model);
                return nullptr;
            }
        }
    }
    return model;
}

void stencil_model_clear_stencils(stencil_model_t *model)
{
    if (model == nullptr)
        return;
    // The build has to go while the stencils still exist, because releasing it walks their
    // instances and shapes.
    model_release_build(model);
    for (int32_t i = 0; i < model->stencils.count; i++)
        delete model_stencil(model, i);
    ptr_array_free(&model->stencils);
    model->current_stencil = nullptr;
    model->current_instance = nullptr;
    model->current_shape = nullptr;
    model->current_group = nullptr;
}

// The options survive clearing and releasing a build, so their angle lists are freed here,
// together with the model.
void stencil_model_free(stencil_model_t *model)
{
    if (model == nullptr)
        return;
    stencil_model_clear_stencils(model);
    for (int32_t i = 0; i < ROTATION_OPTION_COUNT; i++)
        clib_int_array_free(&model->options[i].angles);
    free(model);
}

/* ---- filling ---- */

/* Appends a stencil created by the caller; it is deleted when it cannot be stored. */
static int32_t model_append_stencil(stencil_model_t *model, TStencil *stencil)
{
    // Null arrives here when a caller's nothrow new failed.
    if (stencil == nullptr)
        return 2;
    if (!ptr_push(&model->stencils, stencil)) {
        delete stencil;
        return 2;
    }
    // The new stencil receives the next instance. Instance and shape are cleared so that a shape
    // cannot land in the previous stencil. current_group stays as it is, so plain stencils may be
    // added while a group is being filled.
    model->current_stencil = stencil;
    model->current_instance = nullptr;
    model->current_shape = nullptr;
    return 0;
}

int32_t stencil_model_add_stencil(stencil_model_t *model)
{
    if (model == nullptr)
        return 3;
    model_release_build(model);
    return model_append_stencil(model, new (std::nothrow) TStencil());
}

// The keys choose the rotation set: plain stencils whose first shape is shared and whose
// second_key and rotation_group both match start in one set. They go to the current stencil, which
// group_stencil_add_member and stencil_model_get_orientation also change.
int32_t stencil_model_set_stencil_keys(stencil_model_t *model, int32_t rotation_group,
                                       int32_t second_key)
{
    if (model == nullptr)
        return 3;
    if (model->current_stencil == nullptr)
        return 1;
    model_release_build(model);
    model->current_stencil->rotation_group = rotation_group;
    model->current_stencil->second_key = second_key;
    return 0;
}

int32_t stencil_instance_add(stencil_model_t *model)
{
    if (model == nullptr)
        return 3;
    if (model->current_stencil == nullptr)
        return 1;
    model_release_build(model);
    stencil_instance_t *instance =
        static_cast<stencil_instance_t *>(calloc(1, sizeof(stencil_instance_t)));
    if (instance == nullptr)
        return 2;
    // calloc gives 0, which is a valid position, so "not known yet" has to be written as -1.
    for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++)
        instance->position[k] = -1;
    if (!ptr_push(&model->current_stencil->instances, instance)) {
        free(instance);
        return 2;
    }
    model->current_stencil->current_instance = instance;
    model->current_instance = instance;
    model->current_shape = nullptr;
    return 0;
}

// The ranges are checked here, so the option lookups of a build find an option for every stored
// shape. shared takes effect through the first shape of a stencil's first instance alone.
int32_t stencil_shape_add(stencil_model_t *model, int32_t rotation_code, int32_t flip_value,
                          int32_t shared)
{
    if (model == nullptr || rotation_code < 0 || rotation_code > 4 || flip_value < 0 ||
        flip_value > 3)
        return 3;
    if (model->current_instance == nullptr)
        return 1;
    model_release_build(model);
    stencil_model_shape_t *shape =
        static_cast<stencil_model_shape_t *>(calloc(1, sizeof(stencil_model_shape_t)));
    if (shape == nullptr)
        return 2;
    shape->rotation_code = rotation_code;
    shape->flip_value = flip_value;
    shape->shared = shared != 0;
    shape->entry_index = -1;
    for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++)
        shape->position[k] = -1;
    if (!ptr_push(&model->current_instance->shapes, shape)) {
        free(shape);
        return 2;
    }
    model->current_shape = shape;
    return 0;
}

// A group stencil gets one instance with one shape, free to rotate and allowed both flips (code 4,
// flip value 3), so it brings no restriction of its own into the sets it joins. fit_group may
// still take its flips away.
int32_t stencil_model_add_group_stencil(stencil_model_t *model)
{
    if (model == nullptr)
        return 3;
    model_release_build(model);
    TGroupStencil *group = new (std::nothrow) TGroupStencil();
    int32_t rc = model_append_stencil(model, group);
    if (rc != 0)
        return rc;
    model->current_group = group;
    rc = stencil_instance_add(model);
    if (rc == 0)
        rc = stencil_shape_add(model, 4, 3, 0);
    return rc;
}

// Adds a shape of a plain stencil to the current group. The member's stencil, instance and shape
// become the current ones, so a following stencil_instance_add extends the member's stencil and
// not the group.
int32_t group_stencil_add_member(stencil_model_t *model, int32_t stencil, int32_t instance,
                                 int32_t shape, const group_member_data_t *data)
{
    if (model == nullptr || data == nullptr)
        return 3;
    if (model->current_group == nullptr)
        return 1;
    TStencil *owner = model_stencil(model, stencil);
    stencil_instance_t *member_instance = stencil_instance(owner, instance);
    // Null covers any index out of range, and the test below then stops before owner is read. The
    // angles must be finite because fmod of an infinity is NaN, which would spread into the
    // entries' offsets.
    stencil_model_shape_t *member = instance_shape(member_instance, shape);
    /* Clusters are made of pieces; a cluster inside a cluster is not a thing the import makes. */
    if (member == nullptr || owner->kind != STENCIL_PLAIN || !std::isfinite(data->angle_1) ||
        !std::isfinite(data->angle_2))
        return 3;
    model_release_build(model);
    model->current_stencil = owner;
    model->current_instance = member_instance;
    model->current_shape = member;
    TGroupStencil *group = model->current_group;
    // members and member_data are parallel arrays. Room for the data is secured before the member
    // is pushed, and after the push nothing can fail, so their counts stay equal.
    if (!records_grow(&group->member_data.items, group->member_data.count,
                      &group->member_data.capacity) ||
        !ptr_push(&group->members, member))
        return 2;
    group->member_data.items[group->member_data.count++] = *data;
    return 0;
}

/* ---- building: entries ---- */

/* The options of one instance per kind. */
static void instance_options(const stencil_model_t *model, const TStencil *stencil,
                             const stencil_instance_t *instance,
                             const rotation_option_t *out[STENCIL_KIND_COUNT])
{
    // A group stencil keeps these starting rules whatever its shape says, and so does an instance
    // without shapes.
    out[STENCIL_KIND_ROTATION] = &model->options[ROTATION_OPTION_FREE];
    out[STENCIL_KIND_FLIP_A] = &model->options[ROTATION_OPTION_STEP_12];
    out[STENCIL_KIND_FLIP_B] = &model->options[ROTATION_OPTION_STEP_12];
    if (stencil->kind == STENCIL_GROUP)
        return;
    /* Free and flip-allowed are the neutral elements of the combination, so an instance takes
     * the strictest rule that all its shapes accept. */
    for (int32_t j = 0; j < instance->shapes.count; j++) {
        const stencil_model_shape_t *shape = instance_shape(instance, j);
        // Shapes with codes 1 and 3 take free to step 12, which then stays because 12 is a
        // multiple of 3. The slots 0, 1 and 2 are the three kinds in order, as flip_offset[kind -
        // 1] assumes too.
        out[0] = rotation_option_combine(out[0],
                                         rotation_option_for_code(model, shape->rotation_code));
        out[1] = rotation_option_combine(out[1],
                                         rotation_option_for_flip(model, shape->flip_value, 0));
        out[2] = rotation_option_combine(out[2],
                                         rotation_option_for_flip(model, shape->flip_value, 1));
    }
}

static int entry_init(stencil_model_t *model, stencil_entry_t *entry, TStencil *stencil)
{
    memset(entry, 0, sizeof(*entry));
    entry->stencil = stencil;
    entry->kind = stencil->kind;
    memcpy(entry->further, stencil->further, sizeof(entry->further));
    int32_t n = stencil->instances.count;
    for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++) {
        entry->current_index[k] = -1;
        // calloc of zero records may return null, so at least one is requested and null is left to
        // mean exhausted memory.
        entry->records[k].items =
            static_cast<option_record_t *>(calloc(n > 0 ? (size_t)n : 1, sizeof(option_record_t)));
        if (entry->records[k].items == nullptr)
            return 0;
        entry->records[k].count = n;
    }
    for (int32_t j = 0; j < n; j++) {
        stencil_instance_t *instance = stencil_instance(stencil, j);
        const rotation_option_t *options[STENCIL_KIND_COUNT];
        instance_options(model, stencil, instance, options);
        for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++) {
            option_record_t *record = &entry->records[k].items[j];
            // The records point back at their entry. This holds because model_build allocates all
            // entries in one block that is not resized.
            record->instance = instance;
            record->option = options[k];
            record->entry = entry;
        }
    }
    const stencil_model_shape_t *first = instance_shape(stencil_instance(stencil, 0), 0);
    // The flip keys stay 0 from the memset, so before groups are fitted only rotation has sets
    // outside the default ones. Flip sets come from merge_kind.
    entry->set_key[STENCIL_KIND_ROTATION] = first != nullptr && first->shared;
    stencil->current_instance = stencil_instance(stencil, 0);
    return 1;
}

/* Files a record under the bucket of its option, keeping the buckets ascending by step. */
static int bucket_list_add(option_bucket_list_t *list, option_record_t *record)
{
    // Options are compared by address, which works because they all come from the model's one
    // table.
    const rotation_option_t *option = record->option;
    int32_t at = -1;
    for (int32_t i = 0; i < list->count && at < 0; i++) {
        if (list->items[i].option == option)
            at = i;
    }
    if (at < 0) {
        // The new bucket goes behind every bucket with a smaller or equal step, and free, with
        // step 0, comes first. Positions therefore rise with strictness, which set_refresh and
        // entry_first_combination depend on.
        at = 0;
        while (at < list->count && list->items[at].option->step <= option->step)
            at++;
        if (!records_grow(&list->items, list->count, &list->capacity))
            return 0;
        memmove(static_cast<void *>(&list->items[at + 1]), &list->items[at],
                (size_t)(list->count - at) * sizeof(option_bucket_t));
        // The shift can leave a copy of the old bucket in this slot. Clearing it keeps two buckets
        // from owning the same record array.
        memset(static_cast<void *>(&list->items[at]), 0, sizeof(option_bucket_t));
        list->items[at].option = option;
        list->count++;
    }
    option_bucket_t *bucket = &list->items[at];
    if (!records_grow(&bucket->items, bucket->count, &bucket->capacity))
        return 0;
    bucket->items[bucket->count++] = record;
    return 1;
}

/* The entry's sorted list of distinct options of one kind; every instance learns the position
 * of its option there (-1 for an instance without one). */
static int entry_build_options(stencil_entry_t *entry, int32_t kind)
{
    option_bucket_list_t *list = &entry->options[kind];
    bucket_list_free(list);
    option_record_list_t *records = &entry->records[kind];
    for (int32_t j = 0; j < records->count; j++) {
        records->items[j].bucket = nullptr;
        records->items[j].instance->position[kind] = -1;
        if (records->items[j].option != nullptr && !bucket_list_add(list, &records->items[j]))
            return 0;
    }
    // Bucket addresses and positions are taken after all records are filed, since an insertion
    // shifts later buckets and a growth may move the whole list.
    for (int32_t b = 0; b < list->count; b++) {
        for (int32_t r = 0; r < list->items[b].count; r++) {
            list->items[b].items[r]->bucket = &list->items[b];
            list->items[b].items[r]->instance->position[kind] = b;
        }
    }
    return 1;
}

// Copies the instance positions of all kinds into the shapes, so it has to run after
// entry_build_options. fit_group and the queries find a shape's entry through entry_index.
static void entry_mark_shapes(stencil_entry_t *entry, int32_t entry_index)
{
    const TStencil *stencil = entry->stencil;
    for (int32_t i = 0; i < stencil->instances.count; i++) {
        stencil_instance_t *instance = stencil_instance(stencil, i);
        for (int32_t j = 0; j < instance->shapes.count; j++) {
            stencil_model_shape_t *shape = instance_shape(instance, j);
            shape->entry_index = entry_index;
            memcpy(shape->position, instance->position, sizeof(shape->position));
        }
    }
}

/* The entry's current option of a kind is that of its current (first) instance. */
static void entry_take_current(stencil_entry_t *entry, int32_t kind)
{
    // An entry without instances keeps a null option and index -1, which set_refresh reads as
    // incompatible.
    entry->current[kind] = nullptr;
    entry->current_index[kind] = -1;
    if (entry->records[kind].count > 0) {
        entry->current[kind] = entry->records[kind].items[0].option;
        entry->current_index[kind] = entry->records[kind].items[0].instance->position[kind];
    }
}

/* ---- building: sets ---- */

static int set_collect_buckets(option_set_t *set)
{
    bucket_list_free(&set->buckets);
    // The array is kept and only its count reset, so a repeated call refills it. The pointers lead
    // into the entries' record arrays, which keep their size.
    set->records.count = 0;
    for (int32_t m = 0; m < set->members.count; m++) {
        stencil_entry_t *entry = static_cast<stencil_entry_t *>(set->members.items[m]);
        option_record_list_t *records = &entry->records[set->kind];
        for (int32_t j = 0; j < records->count; j++) {
            if (!ptr_push(&set->records, &records->items[j]))
                return 0;
            if (records->items[j].option != nullptr &&
                !bucket_list_add(&set->buckets, &records->items[j]))
                return 0;
        }
    }
    return 1;
}

static int column_matches(const option_column_t *column, const stencil_entry_t *entry)
{
    const option_bucket_list_t *list = &entry->options[column->kind];
    if (list->count != column->options.count)
        return 0;
    for (int32_t i = 0; i < list->count; i++) {
        if (list->items[i].option != column->options.items[i])
            return 0;
    }
    // The angle may be off by less than 0.1 degree from that of the entry which opened the column.
    // Flips are whole steps and must be equal.
    if (column->kind == STENCIL_KIND_ROTATION)
        return angles_agree(column->angle, entry->angle_offset);
    return column->value == entry->flip_offset[column->kind - 1];
}

// All entries lie in one array in stencil order, so sorting by address gives the members of a
// column in stencil order.
static int compare_entry_address(const void *a, const void *b)
{
    const stencil_entry_t *x = *static_cast<stencil_entry_t *const *>(a);
    const stencil_entry_t *y = *static_cast<stencil_entry_t *const *>(b);
    return (x > y) - (x < y);
}

/* Entries with the same orientation and the same option list share a column. */
static int set_build_columns(option_set_t *set)
{
    column_list_free(&set->columns);
    int32_t kind = set->kind;
    for (int32_t m = 0; m < set->members.count; m++) {
        stencil_entry_t *entry = static_cast<stencil_entry_t *>(set->members.items[m]);
        option_column_t *column = nullptr;
        for (int32_t c = 0; c < set->columns.count && column == nullptr; c++) {
            if (column_matches(&set->columns.items[c], entry))
                column = &set->columns.items[c];
        }
        if (column == nullptr) {
            if (!records_grow(&set->columns.items, set->columns.count, &set->columns.capacity))
                return 0;
            // Counting the column before it is filled lets column_list_free release it when a
            // later allocation fails.
            column = &set->columns.items[set->columns.count++];
            column->kind = kind;
            const option_bucket_list_t *list = &entry->options[kind];
            if (list->count > 0) {
                column->options.items = static_cast<const rotation_option_t **>(
                    malloc((size_t)list->count * sizeof(rotation_option_t *)));
                if (column->options.items == nullptr)
                    return 0;
                // The column keeps its own list of option pointers, so rebuilding the entry's
                // buckets later does not disturb it.
                for (int32_t i = 0; i < list->count; i++)
                    column->options.items[i] = list->items[i].option;
                column->options.count = list->count;
            }
            if (kind == STENCIL_KIND_ROTATION) {
                column->angle = entry->angle_offset;
                // value is the angle in 15-degree steps: 90 degrees gives 6.
                column->value = round_index(column->angle / 15.0);
            } else {
                column->value = entry->flip_offset[kind - 1];
            }
        }
        if (!ptr_push(&column->members, entry))
            return 0;
    }
    for (int32_t c = 0; c < set->columns.count; c++) {
        ptr_array_t *members = &set->columns.items[c].members;
        qsort(members->items, (size_t)members->count, sizeof(void *), compare_entry_address);
    }
    set->column_count = set->columns.count;
    return 1;
}

/* Each column takes the strictest current option of its members; the set's combined option
 * follows. A member without an option makes the whole set incompatible. */
static void set_refresh(option_set_t *set)
{
    for (int32_t c = 0; c < set->columns.count; c++) {
        option_column_t *column = &set->columns.items[c];
        int32_t best = -1;
        for (int32_t m = 0; m < column->members.count; m++) {
            const stencil_entry_t *entry =
                static_cast<const stencil_entry_t *>(column->members.items[m]);
            // Members share the column's option list, so their indices can be compared, and the
            // largest is the strictest. With options of step 3 and step 12 and members at 0 and 1,
            // the column takes step 12.
            int32_t index = entry->current_index[set->kind];
            if (index < 0 || index >= column->options.count) {
                set->combined = nullptr;
                return;
            }
            if (index > best)
                best = index;
        }
        if (best < 0) {
            set->combined = nullptr;
            return;
        }
        column->current = column->options.items[best];
    }
    set->combined = columns_combined(set);
}

/* Steps 3-6 and the refresh for one set whose membership is final. */
static int set_rebuild(stencil_model_t *model, option_set_t *set)
{
    // Merging can change a record's option, so the entries' lists are built anew before the set
    // gathers them. Each step feeds the next: positions, then marks and current options, then
    // buckets and columns, then the refresh.
    for (int32_t m = 0; m < set->members.count; m++) {
        stencil_entry_t *entry = static_cast<stencil_entry_t *>(set->members.items[m]);
        if (!entry_build_options(entry, set->kind))
            return 0;
        entry_mark_shapes(entry, (int32_t)(entry - model->entries));
        entry_take_current(entry, set->kind);
    }
    if (!set_collect_buckets(set) || !set_build_columns(set))
        return 0;
    set_refresh(set);
    return 1;
}

/* The keyed set of a kind for (second key, rotation group), created in key order when missing. */
static option_set_t *model_keyed_set(stencil_model_t *model, int32_t kind, int32_t second_key,
                                     int32_t group_id)
{
    ptr_array_t *sets = &model->sets[kind];
    // Keyed sets are sorted by second_key and then group_id, and the scan stops at the first
    // larger key, which is where a new set belongs. Merged sets are appended in a later phase,
    // when no keyed set is looked up any more.
    int32_t at = 0;
    for (; at < sets->count; at++) {
        option_set_t *set = static_cast<option_set_t *>(sets->items[at]);
        if (set->second_key == second_key && set->group_id == group_id)
            return set;
        if (set->second_key > second_key ||
            (set->second_key == second_key && set->group_id > group_id))
            break;
    }
    option_set_t *set = option_set_create(model, kind);
    if (set == nullptr)
        return nullptr;
    set->keyed = 1;
    set->second_key = second_key;
    set->group_id = group_id;
    if (!ptr_push(sets, set)) {
        option_set_destroy(set);
        return nullptr;
    }
    // The push only lengthened the array; shifting the tail by one opens slot `at`. With three
    // sets before the push and `at` 1, two pointers move and the new set is written to slot 1.
    memmove(&sets->items[at + 1], &sets->items[at], (size_t)(sets->count - 1 - at) * sizeof(void *));
    sets->items[at] = set;
    return set;
}

static int model_build_sets(stencil_model_t *model)
{
    for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++) {
        model->default_set[k] = option_set_create(model, k);
        if (model->default_set[k] == nullptr)
            return 0;
        for (int32_t i = 0; i < model->entry_count; i++) {
            stencil_entry_t *entry = &model->entries[i];
            option_set_t *set;
            // Entries of the default set keep a null set pointer. That null makes fit_group treat
            // them one by one and tells set_adopt to take them off the default list.
            if (entry->kind == STENCIL_GROUP || entry->set_key[k] == 0) {
                model->has_groups |= entry->kind == STENCIL_GROUP;
                set = model->default_set[k];
            } else {
                set = model_keyed_set(model, k, entry->stencil->second_key,
                                      entry->stencil->rotation_group);
                if (set == nullptr)
                    return 0;
                entry->set[k] = set;
            }
            if (!ptr_push(&set->members, entry))
                return 0;
        }
    }
    return 1;
}

/* ---- fitting a cluster ---- */

typedef struct fit_requirement_t {
    // Null while the entry is in the default set.
    option_set_t *set;
    stencil_entry_t *entry;
    // The further turn the holder needs, in [0, 360); 0 for flips.
    double angle;
    // The same turn in 15-degree steps, 0 to 23; for flips 0 or 12.
    int32_t index;
    // Place in the group. As the last sort key it gives otherwise equal requirements a fixed
    // order, which qsort alone does not promise.
    int32_t member;
} fit_requirement_t;

// Brings the requirements of one holder next to each other: first those outside sets, grouped by
// entry, then those of each set by its serial. requirements_fit and merge_kind walk these runs and
// would split a holder in any other order.
static int compare_requirements(const void *a, const void *b)
{
    const fit_requirement_t *x = static_cast<const fit_requirement_t *>(a);
    const fit_requirement_t *y = static_cast<const fit_requirement_t *>(b);
    int32_t sx = x->set ? x->set->serial : -1;
    int32_t sy = y->set ? y->set->serial : -1;
    if (sx != sy)
        return sx < sy ? -1 : 1;
    if (x->entry != y->entry)
        return x->entry < y->entry ? -1 : 1;
    return (x->member > y->member) - (x->member < y->member);
}

/* Requirements that must agree: those of one set, or, outside sets, those of one entry. */
static int same_holder(const fit_requirement_t *a, const fit_requirement_t *b)
{
    if (a->set != nullptr || b->set != nullptr)
        return a->set == b->set;
    return a->entry == b->entry;
}

// For flips both angles are 0, so the index decides.
static int requirements_agree(const fit_requirement_t *a, const fit_requirement_t *b)
{
    return angles_agree(a->angle, b->angle) && a->index == b->index;
}

// The turn is added to what earlier groups have already given the entry. A flip offset of 12
// turned by 12 makes 24 and wraps to 0.
static void entry_turn(stencil_entry_t *entry, int32_t kind, const fit_requirement_t *r)
{
    if (kind == STENCIL_KIND_ROTATION)
        entry->angle_offset = angle_normalize(entry->angle_offset + r->angle);
    else
        entry->flip_offset[kind - 1] = mod24(entry->flip_offset[kind - 1] + r->index);
}

static void column_turn(option_column_t *column, int32_t kind, const fit_requirement_t *r)
{
    if (kind == STENCIL_KIND_ROTATION) {
        column->angle = angle_normalize(column->angle + r->angle);
        column->value = round_index(column->angle / 15.0);
    } else {
        column->value = mod24(column->value + r->index);
    }
    for (int32_t m = 0; m < column->members.count; m++)
        entry_turn(static_cast<stencil_entry_t *>(column->members.items[m]), kind, r);
}

/* Moves an entry into a new set of a kind, out of the default set. */
static int set_adopt(stencil_model_t *model, option_set_t *set, stencil_entry_t *entry)
{
    if (!ptr_push(&set->members, entry))
        return 0;
    // An entry that already has a set is not taken off that set's list: merge_kind is walking the
    // list at this moment, and fit_group destroys the old set afterwards.
    if (entry->set[set->kind] == nullptr)
        ptr_remove(&model->default_set[set->kind]->members, entry);
    entry->set[set->kind] = set;
    return 1;
}

/* Whether the requirements of one kind can all be met without breaking a set or an entry's own
 * rule. */
static int requirements_fit(const fit_requirement_t *reqs, int32_t n, int32_t kind)
{
    // Takes one holder's run at a time. A holder can turn by one amount only, so all its
    // requirements must agree with the first. That turn must then be allowed by the set's combined
    // option or, outside sets, by the entry's current one. A set whose combined option is null
    // refuses even a turn of 0.
    for (int32_t i = 0; i < n;) {
        int32_t end = i + 1;
        while (end < n && same_holder(&reqs[i], &reqs[end])) {
            if (!requirements_agree(&reqs[i], &reqs[end]))
                return 0;
            end++;
        }
        const rotation_option_t *option =
            reqs[i].set ? reqs[i].set->combined : reqs[i].entry->current[kind];
        if (!rotation_option_accepts(option, kind, reqs[i].angle, reqs[i].index))
            return 0;
        i = end;
    }
    return 1;
}

/* Builds the merged set of one kind from sorted requirements; the touched old sets are appended
 * to `old` for the caller to destroy. Returns the new set, null when the heap is exhausted. */
static option_set_t *merge_kind(stencil_model_t *model, stencil_entry_t *group,
                                const fit_requirement_t *reqs, int32_t n, int32_t kind,
                                ptr_array_t *old)
{
    option_set_t *merged = option_set_create(model, kind);
    if (merged == nullptr)
        return nullptr;
    for (int32_t i = 0; i < n;) {
        int32_t end = i + 1;
        while (end < n && same_holder(&reqs[i], &reqs[end]))
            end++;
        // The run has been found to agree, so one requirement speaks for all of it, and an entry
        // named by several members is turned and adopted once.
        const fit_requirement_t *last = &reqs[end - 1];
        if (last->set == nullptr) {
            entry_turn(last->entry, kind, last);
            if (!set_adopt(model, merged, last->entry))
                goto fail;
        } else {
            option_set_t *set = last->set;
            // Each entry of a set lies in exactly one of its columns, so turning every column
            // turns each entry once, including entries that are not in this group.
            for (int32_t c = 0; c < set->columns.count; c++)
                column_turn(&set->columns.items[c], kind, last);
            for (int32_t m = 0; m < set->members.count; m++) {
                if (!set_adopt(model, merged, static_cast<stencil_entry_t *>(set->members.items[m])))
                    goto fail;
            }
            // The old set stays in the model's list until every kind is merged; here it is only
            // noted.
            if (!ptr_push(old, set))
                goto fail;
        }
        i = end;
    }
    // The group itself is not turned, since its members were turned to suit it.
    if (!set_adopt(model, merged, group))
        goto fail;
    return merged;
fail:
    option_set_destroy(merged);
    return nullptr;
}

/* Fits one group stencil into the sets of its members' entries. Returns 1 when it fitted, 0
 * when it did not (nothing changed), -1 when the heap is exhausted. */
static int fit_group(stencil_model_t *model, stencil_entry_t *group_entry)
{
    TGroupStencil *group = static_cast<TGroupStencil *>(group_entry->stencil);
    int32_t n = group->members.count;
    int result = -1;
    ptr_array_t old = {nullptr, 0, 0};
    option_set_t *merged[STENCIL_KIND_COUNT] = {nullptr, nullptr, nullptr};
    fit_requirement_t *reqs[STENCIL_KIND_COUNT] = {nullptr, nullptr, nullptr};
    int all_half_turns = 1;

    for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++) {
        reqs[k] = static_cast<fit_requirement_t *>(
            calloc(n > 0 ? (size_t)n : 1, sizeof(fit_requirement_t)));
        if (reqs[k] == nullptr)
            goto done;
    }
    for (int32_t m = 0; m < n; m++) {
        const stencil_model_shape_t *shape =
            static_cast<const stencil_model_shape_t *>(group->members.items[m]);
        const group_member_data_t *data = &group->member_data.items[m];
        // entry_index comes from entry_mark_shapes, which model_build runs before it fits any
        // group.
        assert(shape->entry_index >= 0 && shape->entry_index < model->entry_count);
        stencil_entry_t *entry = &model->entries[shape->entry_index];
        // The turn still needed is the wanted one less what the entry already has. With angle_1
        // 10, angle_2 40 and an offset of 300 it is -330, normalized to 30, index 2. An angle of
        // 359.95 rounds to 24, which the remainder below brings to 0.
        double angle = angle_normalize(data->angle_1 - data->angle_2 - entry->angle_offset);
        reqs[0][m] = {entry->set[0], entry, angle, round_index(angle / 15.0) % 24, m};
        // Wanted flip less present flip: 0 wanted with 12 present gives -12, hence 12, which turns
        // the entry back to 0.
        reqs[1][m] = {entry->set[1], entry, 0.0,
                      mod24((data->flip_a ? 12 : 0) - entry->flip_offset[0]), m};
        reqs[2][m] = {entry->set[2], entry, 0.0,
                      mod24((data->flip_b ? 12 : 0) - entry->flip_offset[1]), m};
        // Half turns are judged on angle_1 alone: 180 has index 12 and passes, 90 has index 6 and
        // does not.
        double first = angle_normalize(data->angle_1);
        if (!angle_is_step_multiple(first) || round_index(first / 15.0) % 12 != 0)
            all_half_turns = 0;
    }
    for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++)
        qsort(reqs[k], (size_t)n, sizeof(fit_requirement_t), compare_requirements);
    // All kinds are checked before the first one is merged, because merge_kind turns entries as it
    // goes and has no way back. This is what lets a result of 0 mean that nothing changed.
    for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++) {
        if (!requirements_fit(reqs[k], n, k)) {
            result = 0;
            goto done;
        }
    }

    for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++) {
        merged[k] = merge_kind(model, group_entry, reqs[k], n, k, &old);
        if (merged[k] == nullptr)
            goto done;
    }
    /* A cluster turned by other than half turns would not keep its members' flips aligned
     * with the fabric, so it is not flipped at all. */
    if (!all_half_turns) {
        // This has to come before set_rebuild, which files the records under their new option and
        // so carries step 24 into the combined option of the flip sets.
        for (int32_t k = STENCIL_KIND_FLIP_A; k <= STENCIL_KIND_FLIP_B; k++) {
            for (int32_t j = 0; j < group_entry->records[k].count; j++)
                group_entry->records[k].items[j].option = &model->options[ROTATION_OPTION_STEP_24];
        }
    }
    // Each old set was noted once, under its own kind, and its entries already point at the merged
    // set, so it can be unlisted and freed.
    for (int32_t i = 0; i < old.count; i++) {
        option_set_t *set = static_cast<option_set_t *>(old.items[i]);
        ptr_remove(&model->sets[set->kind], set);
        option_set_destroy(set);
    }
    old.count = 0;
    for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++) {
        option_set_t *set = merged[k];
        // From here the model owns the set or it is destroyed on the spot. The cleared slot keeps
        // the exit path from freeing it a second time.
        merged[k] = nullptr;
        if (!ptr_push(&model->sets[k], set)) {
            option_set_destroy(set);
            goto done;
        }
        if (!set_rebuild(model, set))
            goto done;
    }
    result = 1;
done:
    /* After an exhausted heap the whole build is discarded, so half-merged state is harmless. */
    for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++) {
        free(reqs[k]);
        option_set_destroy(merged[k]);
    }
    ptr_array_free(&old);
    return result;
}

/* ---- combinations ---- */

static int combination_append(option_set_t *set, const int32_t *digits, int32_t count)
{
    option_combination_list_t *list = &set->combinations;
    if (!records_grow(&list->items, list->count, &list->capacity))
        return 0;
    option_combination_t *combination = &list->items[list->count];
    clib_int_array_reserve(count, 1, &combination->indexes);
    if (combination->indexes.items == nullptr)
        return 0;
    memcpy(combination->indexes.items, digits, (size_t)count * sizeof(int32_t));
    combination->indexes.count = count;
    // Stays -1 until stencil_model_set_group_id names the combination.
    combination->group_id = -1;
    combination->reserved = -1;
    // The count is raised last, so a combination whose index array could not be allocated is not
    // listed.
    list->count++;
    return 1;
}

// digits holds one option position per column. set->combined is left as it was, so a caller that
// needs it has to compute it again.
static void set_apply_combination(option_set_t *set, const int32_t *digits)
{
    for (int32_t c = 0; c < set->columns.count; c++)
        set->columns.items[c].current = set->columns.items[c].options.items[digits[c]];
}

/* Lists, in lexicographic order, every choice of one option per column under which the set's
 * options stay compatible, then puts the columns back as they were. The enumeration is built in
 * order and filtered as it goes, so no sort is needed afterwards. */
static int set_choose_combinations(stencil_model_t *model, option_set_t *set)
{
    int32_t n = set->columns.count;
    combination_list_free(&set->combinations);
    set->truncated = 0;
    if (n == 0)
        return 1;
    int32_t *radix = static_cast<int32_t *>(malloc((size_t)n * sizeof(int32_t)));
    if (radix == nullptr)
        return 0;
    for (int32_t c = 0; c < n; c++) {
        option_column_t *column = &set->columns.items[c];
        column->saved_option = column->current;
        column->saved_angle = column->angle;
        column->saved_value = column->value;
        radix[c] = column->options.count;
    }
    combination_odometer_t odometer;
    int ok = combination_odometer_init(&odometer, radix, n, STENCIL_MODEL_COMBINATION_LIMIT) == 0;
    while (ok && combination_odometer_next(&odometer)) {
        set_apply_combination(set, odometer.digits);
        // With one column offering steps 3 and 12 and another offering step 6, the choices are 00,
        // which combines to step 6, and 10, which combines to step 12. Both are kept; a choice
        // that combines to null is dropped.
        if (columns_combined(set) != nullptr && !combination_append(set, odometer.digits, n))
            ok = 0;
    }
    // The list then holds what the choices up to the limit gave. The mark on the set and the
    // model's counter tell the caller that more exist.
    if (odometer.truncated) {
        set->truncated = 1;
        model->truncated_sets++;
    }
    combination_odometer_free(&odometer);
    free(radix);
    for (int32_t c = 0; c < n; c++) {
        option_column_t *column = &set->columns.items[c];
        column->current = column->saved_option;
        column->angle = column->saved_angle;
        column->value = column->saved_value;
        for (int32_t m = 0; m < column->members.count; m++) {
            stencil_entry_t *entry = static_cast<stencil_entry_t *>(column->members.items[m]);
            // Members matched the column within 0.1 degree for rotation; here they all take its
            // exact angle.
            if (set->kind == STENCIL_KIND_ROTATION)
                entry->angle_offset = column->saved_angle;
            else
                entry->flip_offset[set->kind - 1] = column->saved_value;
        }
    }
    set_refresh(set);
    return ok;
}

/* ---- build ---- */

static int32_t model_build(stencil_model_t *model, clib_int_array_t *failures)
{
    int32_t n = model->stencils.count;
    model->entries =
        static_cast<stencil_entry_t *>(calloc(n > 0 ? (size_t)n : 1, sizeof(stencil_entry_t)));
    if (model->entries == nullptr)
        return 2;
    for (int32_t i = 0; i < n; i++) {
        // Raised before entry_init so that model_release_build also covers an entry whose setup
        // fails midway.
        model->entry_count = i + 1;
        if (!entry_init(model, &model->entries[i], model_stencil(model, i)))
            return 2;
    }
    if (!model_build_sets(model))
        return 2;
    // The order of these passes matters: columns compare the entries' option lists, marks and
    // current options need the positions found with those lists, and a refresh needs both columns
    // and current options. The default sets are left out and remain plain member lists.
    for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++) {
        for (int32_t s = 0; s < model->sets[k].count; s++) {
            if (!set_collect_buckets(static_cast<option_set_t *>(model->sets[k].items[s])))
                return 2;
        }
    }
    for (int32_t i = 0; i < n; i++) {
        for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++) {
            if (!entry_build_options(&model->entries[i], k))
                return 2;
        }
    }
    for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++) {
        for (int32_t s = 0; s < model->sets[k].count; s++) {
            if (!set_build_columns(static_cast<option_set_t *>(model->sets[k].items[s])))
                return 2;
        }
    }
    for (int32_t i = 0; i < n; i++) {
        entry_mark_shapes(&model->entries[i], i);
        for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++)
            entry_take_current(&model->entries[i], k);
    }
    for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++) {
        for (int32_t s = 0; s < model->sets[k].count; s++)
            set_refresh(static_cast<option_set_t *>(model->sets[k].items[s]));
    }
    int failed = 0;
    if (model->has_groups) {
        for (int32_t i = 0; i < n; i++) {
            if (model->entries[i].kind != STENCIL_GROUP)
                continue;
            // Groups are fitted in stencil order against the sets that earlier groups have merged,
            // so an earlier group can make a later one fail.
            int fitted = fit_group(model, &model->entries[i]);
            if (fitted < 0)
                return 2;
            // A group that does not fit stays in the default sets, its stencil index is reported,
            // and the build goes on with the next one.
            if (fitted == 0) {
                int_array_push(failures, i);
                if (failures->items == nullptr)
                    return 2;
                failed = 1;
            }
        }
    }
    // Combinations come last because fitting a group destroys sets and puts new ones in their
    // place.
    for (int32_t k = 0; k < STENCIL_KIND_COUNT; k++) {
        for (int32_t s = 0; s < model->sets[k].count; s++) {
            if (!set_choose_combinations(model, static_cast<option_set_t *>(model->sets[k].items[s])))
                return 2;
        }
    }
    // A return of 3 still leaves a built model that can be queried. After 2 the caller discards
    // everything.
    model->built = 1;
    return failed ? 3 : 0;
}

// Can be called again at any time; the previous build is dropped first. failures is not emptied
// here, so indices are added to what it holds. A return of 3 with a null argument leaves any
// earlier build in place.
int32_t stencil_model_build(stencil_model_t *model, clib_int_array_t *failures)
{
    if (model == nullptr || failures == nullptr)
        return 3;
    model_release_build(model);
    int32_t rc = model_build(model, failures);
    if (rc == 2)
        model_release_build(model);
    return rc;
}

/* ---- queries ---- */

/* Looks up a built model's stencil, instance and (when shape >= 0) shape. Returns 0, 1 before a
 * build, 3 for an index out of range. */
static int32_t model_lookup(const stencil_model_t *model, int32_t stencil, int32_t instance,
                            int32_t shape, stencil_instance_t **instance_out,
                            stencil_model_shape_t **shape_out)
{
    if (model == nullptr)
        return 3;
    if (!model->built)
        return 1;
    // A bad stencil index gives a null stencil and that a null instance, so one test covers both.
    stencil_instance_t *found = stencil_instance(model_stencil(model, stencil), instance);
    if (found == nullptr)
        return 3;
    *instance_out = found;
    // With a negative shape nothing is written to shape_out, so the caller may pass null for it.
    if (shape >= 0) {
        *shape_out = instance_shape(found, shape);
        if (*shape_out == nullptr)
            return 3;
    }
    return 0;
}

int32_t stencil_model_get_orientation(stencil_model_t *model, int32_t stencil, int32_t instance,
                                      int32_t shape, double *angle, int32_t *flip_a,
                                      int32_t *flip_b)
{
    stencil_instance_t *found_instance = nullptr;
    stencil_model_shape_t *found_shape = nullptr;
    if (shape < 0 || angle == nullptr || flip_a == nullptr || flip_b == nullptr)
        return 3;
    int32_t rc = model_lookup(model, stencil, instance, shape, &found_instance, &found_shape);
    if (rc != 0)
        return rc;
    // The queried shape becomes the current one, so filling calls made after this query continue
    // at its stencil and instance.
    model->current_stencil = model_stencil(model, stencil);
    model->current_instance = found_instance;
    model->current_shape = found_shape;
    // The orientation is kept per entry, so all instances and shapes of a stencil give the same
    // answer.
    const stencil_entry_t *entry = &model->entries[found_shape->entry_index];
    *angle = angle_normalize(entry->angle_offset);
    *flip_a = entry->flip_offset[0] != 0;
    *flip_b = entry->flip_offset[1] != 0;
    return 0;
}

/* The first combination of the entry's rotation set whose index in the entry's column is at
 * least `own`; null when the entry is in no set or none qualifies. */
static option_combination_t *entry_first_combination(const stencil_entry_t *entry, int32_t own)
{
    const option_set_t *set = entry->set[STENCIL_KIND_ROTATION];
    if (set == nullptr)
        return nullptr;
    int32_t column = -1;
    // Combinations store one option position per column, so the entry's column has to be found
    // before they can be read.
    for (int32_t c = 0; c < set->columns.count && column < 0; c++) {
        const ptr_array_t *members = &set->columns.items[c].members;
        for (int32_t m = 0; m < members->count; m++) {
            if (members->items[m] == entry)
                column = c;
        }
    }
    if (column < 0)
        return nullptr;
    for (int32_t i = 0; i < set->combinations.count; i++) {
        option_combination_t *combination = &set->combinations.items[i];
        // Positions rise with strictness, so at least `own` means as strict as the instance's own
        // option or stricter. With own 1, a combination holding 0 in this column is passed over;
        // with own -1 the first combination qualifies.
        if (combination->indexes.items[column] >= own)
            return combination;
    }
    return nullptr;
}

// Reports the rotation rule an instance has to follow: its own option when the stencil is in no
// set, otherwise the combined option of the first combination that suits it.
int32_t stencil_model_rotation_choice(stencil_model_t *model, int32_t stencil, int32_t instance,
                                      int32_t *group_id, int32_t *shared,
                                      int32_t *rotation_code)
{
    stencil_instance_t *found = nullptr;
    if (group_id == nullptr || shared == nullptr || rotation_code == nullptr)
        return 3;
    int32_t rc = model_lookup(model, stencil, instance, -1, &found, nullptr);
    if (rc != 0)
        return rc;
    /* Every shape of a stencil lies in the stencil's entry, so the entry serves also an
     * instance without shapes. */
    stencil_entry_t *entry = &model->entries[stencil];
    const rotation_option_t *own = entry->records[STENCIL_KIND_ROTATION].items[instance].option;
    *group_id = -1;
    *rotation_code = rotation_option_code(own);
    option_set_t *set = entry->set[STENCIL_KIND_ROTATION];
    if (set == nullptr) {
        *shared = 0;
        return 0;
    }
    *shared = 1;
    option_combination_t *combination =
        entry_first_combination(entry, found->position[STENCIL_KIND_ROTATION]);
    // Without a suitable combination the instance's own code stands, with shared 1 and group id
    // -1.
    if (combination == nullptr)
        return 0;
    // The choice is written into the set's columns and stays there until another query or a build
    // changes it, so combined reflects the latest query. An instance of step 6 has code 2 by
    // itself, but a combination that comes to step 12 reports code 1.
    set_apply_combination(set, combination->indexes.items);
    set->combined = columns_combined(set);
    *rotation_code = rotation_option_code(set->combined);
    *group_id = combination->group_id;
    return 0;
}

// Marks the combination that stencil_model_rotation_choice finds for the same instance, since a
// shape carries its instance's position. Later choices that land on this combination return the
// id, also for other stencils of the set.
int32_t stencil_model_set_group_id(stencil_model_t *model, int32_t stencil, int32_t instance,
                                   int32_t shape, int32_t group_id)
{
    stencil_instance_t *found_instance = nullptr;
    stencil_model_shape_t *found_shape = nullptr;
    if (shape < 0)
        return 3;
    int32_t rc = model_lookup(model, stencil, instance, shape, &found_instance, &found_shape);
    if (rc != 0)
        return rc;
    option_combination_t *combination =
        entry_first_combination(&model->entries[found_shape->entry_index],
                                found_shape->position[STENCIL_KIND_ROTATION]);
    // An entry in no set has no combination that could carry the id, which is reported like a bad
    // index.
    if (combination == nullptr)
        return 3;
    combination->group_id = group_id;
    return 0;
}

// Keyed and merged sets are counted, the default sets are not. A null model or unknown kind counts
// as 0, which also makes stencil_model_set_at return null for them.
int32_t stencil_model_set_count(const stencil_model_t *model, int32_t kind)
{
    if (model == nullptr || kind < 0 || kind >= STENCIL_KIND_COUNT)
        return 0;
    return model->sets[kind].count;
}

// The set belongs to the model, and the pointer dangles after the next build or filling call that
// drops the current build.
const option_set_t *stencil_model_set_at(const stencil_model_t *model, int32_t kind,
                                         int32_t index)
{
    if (index < 0 || index >= stencil_model_set_count(model, kind))
        return nullptr;
    return static_cast<const option_set_t *>(model->sets[kind].items[index]);
}

// Null stands both for a failed lookup and for an entry that is still in the default set.
const option_set_t *stencil_model_entry_set(const stencil_model_t *model, int32_t stencil,
                                            int32_t kind)
{
    if (model == nullptr || !model->built || stencil < 0 || stencil >= model->entry_count ||
        kind < 0 || kind >= STENCIL_KIND_COUNT)
        return nullptr;
    return model->entries[stencil].set[kind];
}
