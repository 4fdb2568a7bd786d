// The piece-class module over an imported job: numbering of the orientation entries into
// placement variants, kind records with their occurrence lists, and what preparing again keeps.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine_context.h"
#include "engine_import_fixture.h"
#include "engine_params.h"
#include "model.h"
#include "pair_caches.h"
#include "pair_relation.h"
#include "piece_classes.h"
#include "placement_variant.h"
#include "run_reporting.h"
#include "manager.h"
#include "placement.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

namespace
{

// Builds small jobs through the import calls and looks into the resulting piece classes. A test
// adds its shapes, groups and stencils first and calls prepare once, because prepare ends the
// import.
class PieceClassesTest : public EngineImportTest
{
  protected:
    // Takes a flat list of x, y pairs, so the number of points is half its size: the twelve
    // numbers of the L-shaped piece are 6 points.
    static int32_t add_shape(const std::vector<int32_t> &xy, int32_t kind = 0)
    {
        int32_t id = -1;
        EXPECT_EQ(add_geometric_shape_int_points(xy.data(), (int32_t)xy.size() / 2, kind, &id),
                  QRV_OK);
        return id;
    }
    // Each call adds another group. A test whose stencils are to share one calls this once and
    // passes the id on.
    static int32_t quarter_turns()
    {
        int32_t id = -1;
        EXPECT_EQ(add_rotation_group(0, 2, &id), QRV_OK);
        return id;
    }
    /* A stencil of one instance whose instance shapes are the given shapes. */
    static void add_stencil(const std::vector<int32_t> &shapes, int32_t group)
    {
        const int32_t no_flags[3] = {0, 0, 0};
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        // The instance is announced with the number of shapes to come, and the loop below adds
        // exactly that many.
        ASSERT_EQ(begin_instance_import((int32_t)shapes.size(), 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(set_instance_groups(&group, 1), QRV_OK);
        for (int32_t shape : shapes) {
            ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                                1, 0, 0, -1),
                      QRV_OK);
        }
    }
    // The same for an instance with several groups, such as a rotation group and a section group.
    // A plain id as second argument selects the overload above, a braced list of two ids this one.
    static void add_stencil(const std::vector<int32_t> &shapes, std::vector<int32_t> groups)
    {
        const int32_t no_flags[3] = {0, 0, 0};
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import((int32_t)shapes.size(), 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(set_instance_groups(groups.data(), (int32_t)groups.size()), QRV_OK);
        for (int32_t shape : shapes) {
            ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                                1, 0, 0, -1),
                      QRV_OK);
        }
    }
    // Ends the import and prepares the stencil set, the model and the piece classes in this order,
    // each step after the data it builds on. model_prepare reports success as 1, the others as
    // QRV_OK.
    static piece_classes_t *prepare()
    {
        piece_classes_t *classes = engine_context.piece_classes;
        EXPECT_EQ(end_import(), QRV_OK);
        EXPECT_EQ(stencil_set_prepare(engine_context.stencil_set), QRV_OK);
        EXPECT_EQ(model_prepare(engine_context.model), 1);
        EXPECT_EQ(piece_classes_prepare(classes), QRV_OK);
        return classes;
    }
    // Returns a reference into the set's array. The tests take it only after prepare, when no
    // further import can move the array.
    static stencil_record_t &stencil(int32_t i)
    {
        return engine_context.stencil_set->stencils[i];
    }
};

TEST_F(PieceClassesTest, SamePieceSharesItsVariantsAcrossStencilsAndCopies)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    // An L looks different after every quarter turn, while the rectangle below looks the same
    // again after a half turn.
    const int32_t ell = add_shape({0, 0, 0, 6000, 2000, 6000, 2000, 2000, 4000, 2000, 4000, 0});
    const int32_t bar = add_shape({0, 0, 9000, 0, 9000, 1000, 0, 1000});
    const int32_t quarter = quarter_turns();
    add_stencil({ell}, quarter);
    add_stencil({bar, ell}, quarter); /* the same piece beside another one */
    add_stencil({ell}, quarter);      /* an identical copy of the first */
    piece_classes_t *classes = prepare();
    // The checks below rely on this: a copy has to appear among the occurrences although it adds
    // no piece records.
    ASSERT_TRUE(stencil(2).is_copy);

    const instance_shape_t &first = stencil(0).instances[0].shapes[0];
    // Index 1, because the bar was added to this stencil before the L.
    const instance_shape_t &beside = stencil(1).instances[0].shapes[1];
    const instance_shape_t &other = stencil(1).instances[0].shapes[0];
    ASSERT_GT(first.entry_count, 1);
    ASSERT_EQ(first.entry_count, beside.entry_count);
    std::set<int32_t> numbers;
    // Both stencils use the same shape and the same group, so their entries come in the same order
    // and can be compared index by index.
    for (int32_t e = 0; e < first.entry_count; e++) {
        SCOPED_TRACE(e);
        EXPECT_GE(first.entries[e].variant, 0);
        EXPECT_EQ(first.entries[e].variant, beside.entries[e].variant);
        numbers.insert(first.entries[e].variant);
    }
    /* Every orientation of the asymmetric piece is a variant of its own. */
    EXPECT_EQ((int32_t)numbers.size(), first.entry_count);
    // The bar must not share a number with the L, even though the two lie in one instance.
    for (int32_t e = 0; e < other.entry_count; e++)
        EXPECT_EQ(numbers.count(other.entries[e].variant), 0u);
    EXPECT_EQ(classes->kinds.primary_count, classes->links.variants.primary_count);

    // Preparing numbers the variants; the checks of classes, links and occurrence lists come after
    // this second step.
    ASSERT_EQ(piece_classes_classify(classes), QRV_OK);
    EXPECT_GE(classes->links.class_count, 1);
    const variant_table_t &table = classes->links.variants;
    // Variant and kind record must point at each other. The two counts are equal because no
    // records have been added since the classification.
    for (int32_t v = 0; v < table.primary_count; v++) {
        const variant_kind_t *kind = table.primary[v].kind;
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind->variant, &table.primary[v]);
        EXPECT_EQ(kind->linked, 1);
        EXPECT_EQ(kind->classified_count, kind->occurrence_count);
    }
    /* The first orientation of the piece occurs in all three stencils, the copy included. */
    const variant_kind_t *kind = table.primary[first.entries[0].variant].kind;
    // A set, because one stencil may occur more than once in the list.
    std::set<const stencil_record_t *> where;
    for (int32_t i = 0; i < kind->occurrence_count; i++) {
        where.insert(kind->occurrences[i].stencil);
        // Goes back from the slot of each occurrence to its variant, to show that the lists and
        // the numbering agree.
        EXPECT_EQ(placement_variant_get(*kind->occurrences[i].slot, kind->occurrences[i].stencil)
                      ->variant,
                  first.entries[0].variant);
    }
    EXPECT_EQ(where, (std::set<const stencil_record_t *>{&stencil(0), &stencil(1), &stencil(2)}));
    /* Six outline points for every record of the piece, four for the bar's. */
    const int32_t records = classes->pieces.count;
    // The L lies in three stencils but counts only twice here, since the copy has no piece records
    // of its own.
    ASSERT_EQ(records, 2 * first.entry_count + other.entry_count);
    // The mean is a whole number, rounded down. If both pieces had 4 entries, it would be (6 * 8 +
    // 4 * 4) / 12 = 64 / 12 = 5.
    EXPECT_EQ(piece_classes_mean_shape_count(classes),
              (6 * 2 * first.entry_count + 4 * other.entry_count) / records);

    /* Weights: reset, per class (an index outside the classes keeps 1.0), and back. */
    std::vector<placement_variant_t *> all(table.index, table.index + table.total_used);
    // One weight per class, so the valid indices run from 0 to class_count - 1.
    std::vector<double> weights((size_t)classes->links.class_count, 2.0);
    // Exactly one past the last weight, the case that a comparison wrong by one would let through.
    // The index is not put back, so the later checks look at all[1].
    all[0]->class_index = classes->links.class_count; /* outside */
    piece_classes_apply_class_weights(all.data(), (int32_t)all.size(), weights.data(),
                                      (int32_t)weights.size());
    EXPECT_EQ(all[0]->weight, 1.0);
    EXPECT_EQ(all[1]->weight, 2.0);
    // The value is worked out from base_value and the weight, so a reset has to restore both.
    EXPECT_DOUBLE_EQ(all[1]->value, 2.0 * all[1]->base_value);
    piece_classes_weights_reset(classes);
    EXPECT_EQ(all[1]->weight, 1.0);
    EXPECT_EQ(all[1]->value, all[1]->base_value);
}

// A piece's class is laid in the zones of all its members' sections: the same piece in another
// section is neither a copy nor of the same class, or the two would take each other's zones.
TEST_F(PieceClassesTest, SamePieceInAnotherSectionIsAClassOfItsOwn)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    int32_t zones[2] = {-1, -1};
    for (int32_t z = 0; z < 2; z++) {
        ASSERT_EQ(begin_fabric_import(6, 2, &zones[z]), QRV_OK);
        // Zone 0 gets the edges 0 and 75000, zone 1 the edges 75000 and 150000: they meet in the
        // middle and together span 150000. Each edge is a shape of a single point, as two numbers
        // make one point.
        for (int32_t edge : {z * 75000, z * 75000 + 75000})
            ASSERT_EQ(add_fabric_geometric_construction_simple(add_shape({0, edge}, 2), 0, 0, 0, 0),
                      QRV_OK);
    }
    int32_t sections[2] = {-1, -1};
    // Each section holds one zone, so the two sections have no zone in common.
    for (int32_t z = 0; z < 2; z++)
        ASSERT_EQ(add_section_group(0, &zones[z], 1, &sections[z]), QRV_OK);
    const int32_t ell = add_shape({0, 0, 0, 6000, 2000, 6000, 2000, 2000, 4000, 2000, 4000, 0});
    const int32_t quarter = quarter_turns();
    // The first two stencils agree in everything. The third differs only in its section, so only
    // that can explain a different result.
    add_stencil({ell}, {quarter, sections[0]});
    add_stencil({ell}, {quarter, sections[0]});
    add_stencil({ell}, {quarter, sections[1]});
    prepare();
    EXPECT_TRUE(stencil(1).is_copy);
    EXPECT_FALSE(stencil(2).is_copy);
    const instance_shape_t &first = stencil(0).instances[0].shapes[0];
    const instance_shape_t &other = stencil(2).instances[0].shapes[0];
    ASSERT_GT(first.entry_count, 1);
    ASSERT_EQ(first.entry_count, other.entry_count);
    for (int32_t e = 0; e < first.entry_count; e++) {
        SCOPED_TRACE(e);
        // Rules out an unnumbered entry first: a -1 would also differ from the other number and
        // let the next check pass for the wrong reason.
        EXPECT_GE(other.entries[e].variant, 0);
        EXPECT_NE(other.entries[e].variant, first.entries[e].variant);
    }
}

TEST_F(PieceClassesTest, PreparingAgainKeepsCapacitiesBelowTheirLimits)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    add_stencil({add_shape({0, 0, 3000, 0, 3000, 1000, 0, 1000})}, quarter_turns());
    piece_classes_t *classes = prepare();
    ASSERT_GT(classes->pieces.capacity, 0);
    /* An array grown within its limit keeps its size; one grown past it goes back. */
    piece_record_t *kept = (piece_record_t *)realloc(classes->pieces.items,
                                                     2048 * sizeof(piece_record_t));
    ASSERT_NE(kept, nullptr);
    // realloc may have moved the block, so the pointer and the capacity have to be replaced
    // together before the array is used again.
    classes->pieces.items = kept;
    classes->pieces.capacity = 2048;
    piece_record_t *grown = (piece_record_t *)realloc(classes->added.items,
                                                      257 * sizeof(piece_record_t));
    ASSERT_NE(grown, nullptr);
    classes->added.items = grown;
    // 257 counts as past the limit for this array, while 2048 is within the limit of pieces: each
    // array is held to its own.
    classes->added.capacity = 257;
    // Called directly, because the prepare helper would end the import a second time.
    ASSERT_EQ(piece_classes_prepare(classes), QRV_OK);
    EXPECT_EQ(classes->pieces.capacity, 2048);
    EXPECT_EQ(classes->added.capacity, 64);
    EXPECT_EQ(classes->fixed.capacity, 128);
    // The second pass must leave a usable table behind, with its variants numbered and the stencil
    // set pointing at it.
    EXPECT_GT(classes->links.variants.primary_count, 0);
    EXPECT_EQ(engine_context.stencil_set->variants, &classes->links.variants);
}

} // namespace

namespace
{

// Replaces the real pair computation. Each call allocates a new relation, zeroed except for the
// two marks, and the test leaves it to the cache that asked for it.
pair_relation_t *plain_relation(pair_context_t *)
{
    pair_relation_t *relation = (pair_relation_t *)calloc(1, sizeof(pair_relation_t));
    relation->single = 1;
    relation->computed = 1;
    return relation;
}

// Adds the same two dynamic entries in two rounds. The second round shows that the pool numbers
// start again and that no relation of the first round's pool variant survives.
TEST_F(PieceClassesTest, AddedRecordsTakeEqualNumbersOrPoolNumbersAndDropStaleRelations)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    const int32_t ell = add_shape({0, 0, 0, 6000, 2000, 6000, 2000, 2000, 4000, 2000, 4000, 0});
    add_stencil({ell}, quarter_turns());
    piece_classes_t *classes = prepare();
    ASSERT_EQ(piece_classes_classify(classes), QRV_OK);
    // The primary variants have the numbers 0 to t - 1, so t is the first number a pool variant
    // can get.
    const int32_t t = classes->links.variants.primary_count;
    pair_cache_t *relations = engine_context.pair_cache;
    ASSERT_EQ(classes->relations, relations);
    ASSERT_TRUE(pair_cache_prepare(relations));

    /* Dynamic entries of the piece: one equal to its first regular entry, one whose anchor
     * differs by more than the base distance (a variant of its own). */
    stencil_record_t &s = stencil(0);
    instance_shape_t &shape = s.instances[0].shapes[0];
    instance_shape_state_t &state = s.states[0][0];
    std::vector<entry_construction_t> constructions(2, shape.entries[0].constructions[0]);
    std::vector<orientation_entry_t> dynamic(2, shape.entries[0]);
    // The copied entries still point at the constructions of the original. Without this
    // redirection the changed offset below would not reach the second entry.
    dynamic[0].constructions = &constructions[0];
    dynamic[1].constructions = &constructions[1];
    dynamic[1].flags |= 1u;
    constructions[1].data_offsets[0] = shape.entries[0].constructions[0].data_offsets[0] + 5000;
    // The state only borrows the vector's storage, so both fields are cleared at the end of the
    // test, before the vector goes away.
    state.dynamic = dynamic.data();
    state.dynamic_count = 2;
    // Appends a record for dynamic entry d. The number is set to -1 first, so one found later was
    // given in this round. The array is not grown here; the two records of a round rely on the
    // room left by the preparation.
    auto add = [&](int32_t d) {
        dynamic[(size_t)d].variant = -1;
        piece_record_t *r = &classes->added.items[classes->added.count++];
        *r = {};
        r->entry = &dynamic[(size_t)d];
        r->shape = &shape;
        r->instance = &s.instances[0];
        r->stencil = &s;
        // Comes last, when the entry, shape, instance and stencil pointers it works from are in
        // place.
        piece_record_fill(r, engine_context.model);
    };

    pair_context_t context = {};
    context.compute = plain_relation;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        // Without this the second round would hand over the first round's records again.
        classes->added.count = 0;
        /* The layout pass recounts a kind's slots; each call only adds its own records. */
        const int32_t before = classes->kinds.primary[shape.entries[0].variant].count;
        add(0);
        add(1);
        ASSERT_EQ(piece_classes_add_records(classes), QRV_OK);
        // The equal entry takes the number of the regular one. The shifted entry gets t in both
        // rounds, which shows that the pool was started afresh.
        EXPECT_EQ(dynamic[0].variant, shape.entries[0].variant);
        EXPECT_EQ(dynamic[1].variant, t);
        const variant_table_t &table = classes->links.variants;
        EXPECT_EQ(table.pool_used, 1);
        EXPECT_EQ(table.total_used, t + 1);
        ASSERT_NE(table.pool[0].kind, nullptr);
        EXPECT_EQ(table.pool[0].kind->count, 1);
        // The shifted entry is a variant of its own but stays in the class of its piece.
        EXPECT_EQ(table.pool[0].class_index, table.primary[shape.entries[0].variant].class_index);
        EXPECT_EQ(table.primary[shape.entries[0].variant].kind->count, before + 1);
        // The count starts from classified_count each time, so the second round does not add up to
        // 2. The dynamic slot follows the regular ones: with first_slot 0 and 4 entries it is slot
        // 4, and it counts only if the stencil has at least 5 slots.
        EXPECT_EQ(table.primary[shape.entries[0].variant].kind->occurrence_count,
                  table.primary[shape.entries[0].variant].kind->classified_count +
                      (s.slot_count > shape.first_slot + shape.entry_count ? 1 : 0));
        /* Nothing of the previous round's pool numbers is left. */
        placement_variant_t *pool = &classes->links.variants.pool[0];
        // Row numbers are one higher than variant numbers, so the rows of the primary variants end
        // at t and the pool variant has row t + 1.
        const int32_t p = pool->pair_row_number;
        EXPECT_EQ(p, t + 1);
        // A relation may stand only where both row and column are at most t. Anything beyond is
        // left over from the previous round, whose pool variant no longer exists. A variant
        // without relations may have no row at all.
        for (int32_t r = 0; r < relations->row_count; r++) {
            placement_variant_t *row_owner = pair_cache_row_variant(relations, r);
            pair_relation_t **row = (pair_relation_t **)row_owner->pair_row;
            for (int32_t c = 0; row != nullptr && c < relations->row_count; c++)
                EXPECT_TRUE(row[c] == nullptr || (r <= t && c <= t)) << r << ' ' << c;
        }
        /* Relations of this round's pool record, which the next round must drop. */
        pair_cache_get(&context, relations, pool, &classes->links.variants.primary[0]);
        // The calls fill the pool variant's row, its column and the cell where they meet, so the
        // next round tests all three. The last pair is primary only and must survive: primary 1
        // has row number 1 + 1 = 2, which is the index checked after the loop.
        pair_cache_get(&context, relations, &classes->links.variants.primary[0], pool);
        pair_cache_get(&context, relations, pool, pool);
        pair_cache_get(&context, relations, &classes->links.variants.primary[1],
                       &classes->links.variants.primary[0]);
    }
    /* The relation between primary variants stays. */
    EXPECT_NE(((pair_relation_t **)classes->links.variants.primary[0].pair_row)[2], nullptr);
    // Cleared while the variants that own the rows still exist.
    pair_cache_clear(relations);
    state.dynamic = nullptr;
    state.dynamic_count = 0;
}

} // namespace

namespace
{

TEST_F(PieceClassesTest, PosesOfAFlippedAndADynamicEntry)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    const int32_t ell = add_shape({0, 0, 0, 6000, 2000, 6000, 2000, 2000, 4000, 2000, 4000, 0});
    int32_t flip = -1;
    ASSERT_EQ(add_first_flip_group(0, 1, &flip), QRV_OK);
    add_stencil({ell}, flip);
    piece_classes_t *classes = prepare();
    ASSERT_EQ(piece_classes_classify(classes), QRV_OK);
    stencil_record_t &s = stencil(0);
    instance_shape_t &shape = s.instances[0].shapes[0];
    instance_shape_state_t &state = s.states[0][0];
    int32_t flipped = -1;
    // Takes the first entry whose lowest key bit is set, which marks the flip here; the loop ends
    // as soon as one is found.
    for (int32_t e = 0; e < shape.entry_count && flipped < 0; e++)
        if (shape.entries[e].key & 1u)
            flipped = e;
    ASSERT_GE(flipped, 0);

    /* A dynamic entry turned by 37 degrees from the first regular one, with grow values: the
     * variant's box already holds the growth, so they must not move the origin again. */
    entry_construction_t turned = shape.entries[0].constructions[0];
    turned.grow_offsets[0] = 70;
    turned.grow_offsets[1] = 300;
    orientation_entry_t dynamic = shape.entries[0];
    dynamic.constructions = &turned;
    // The key holds tenths of a degree above its three low bits: 37 degrees are 370, and 370 << 3
    // is 2960.
    dynamic.key = (orientation_key_t)(370u << 3);
    // Differs from the key, so the test can tell whether the pose mixes up the two.
    dynamic.base_key = shape.entries[0].key;
    state.dynamic = &dynamic;
    state.dynamic_count = 1;

    const model_t *model = engine_context.model;
    // The regular entries take the slots 0 to entry_count - 1 and the dynamic ones follow, so the
    // first dynamic entry has slot entry_count.
    struct Case {
        int32_t slot;
        const orientation_entry_t *entry;
    } cases[] = {{flipped, &shape.entries[flipped]}, {shape.entry_count, &dynamic}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slot);
        placement_t placement = {};
        placement.kind = 1;
        placement.stencil = &s;
        placement.slot_id = SLOT_ID(0, 0, c.slot);
        placement.x = 12345;
        placement.y = 678;
        placement_pose_t pose = {};
        ASSERT_EQ(placement_pose_lookup(engine_context.manager, &placement, &pose), 1);
        EXPECT_EQ(pose.row, s.index);
        EXPECT_EQ(pose.instance, 0);
        EXPECT_EQ(pose.shape, 0);
        EXPECT_EQ(pose.shape_count, 1);
        EXPECT_EQ(pose.max_shape_count, s.largest_shape_count);
        /* By hand: the variant's first member less its shape variant's box minimum (where the
         * imported origin lies from the box), less the first construction's offset, plus that
         * construction's transform values. */
        const placement_variant_t &v = classes->links.variants.primary[c.entry->variant];
        // The dynamic entry was never numbered itself. It keeps the variant number copied from the
        // first regular entry, and the expected position is built on that variant.
        const instance_list_entry_t &member = v.members.entries[0];
        const shape_variant_t &sv = model->variants[member.variant];
        const entry_construction_t &first = c.entry->constructions[0];
        // If member.x and first.x were 0 and the box began at -2000, the pose would lie at 12345 +
        // 2000 = 14345. The grow offsets have no part in the sum.
        EXPECT_EQ(pose.x, 12345 + member.x - sv.outline.min_x - first.x);
        EXPECT_EQ(pose.y, 678 + member.y - sv.outline.min_y - first.y);
        EXPECT_EQ(pose.base_key, c.entry->base_key);
    }
    placement_t dynamic_placement = {};
    dynamic_placement.stencil = &s;
    dynamic_placement.slot_id = SLOT_ID(0, 0, shape.entry_count);
    placement_pose_t pose = {};
    ASSERT_EQ(placement_pose_lookup(engine_context.manager, &dynamic_placement, &pose), 1);
    EXPECT_EQ(pose.key, dynamic.key);
    EXPECT_DOUBLE_EQ(orientation_key_angle(pose.key) / 10.0, 37.0);
    /* A slot past the dynamic entries has no pose. */
    dynamic_placement.slot_id = SLOT_ID(0, 0, shape.entry_count + 1);
    // There is one dynamic entry, so this slot asks for index 1 of 1; the lookup has to refuse it
    // instead of reading past the end.
    EXPECT_EQ(placement_pose_lookup(engine_context.manager, &dynamic_placement, &pose), 0);
    // The entry is a local variable, so the state must let go of it before the test returns.
    state.dynamic = nullptr;
    state.dynamic_count = 0;
}

} // namespace
