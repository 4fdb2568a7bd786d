// The piece-class module over an imported job: numbering of the orientation entries into
// placement variants, kind records with their occurrence lists, and what preparing again keeps.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine_context.h"
#include "engine_import_fixture.h"
#include "engine_params.h"
#include "model.h"
#include "piece_classes.h"
#include "placement_variant.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

namespace
{

// The helpers work on the global engine_context, so a test must call them in import order: the
// fabric, then shapes and rotation groups, whose ids the stencils take, then the stencils, and
// prepare() last.
class PieceClassesTest : public EngineImportTest
{
  protected:
    // The list holds x and y in turn, so 12 numbers make 6 points. The helper returns a value,
    // which rules out the ASSERT macros: a failed call is recorded, the test runs on, and the id
    // handed back may still be -1.
    static int32_t add_shape(const std::vector<int32_t> &xy)
    {
        int32_t id = -1;
        EXPECT_EQ(add_geometric_shape_int_points(xy.data(), (int32_t)xy.size() / 2, 0, &id),
                  QRV_OK);
        return id;
    }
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
        ASSERT_EQ(begin_instance_import((int32_t)shapes.size(), 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(set_instance_groups(&group, 1), QRV_OK);
        // Each shape opens an instance shape of its own, so a shape's place in the list is its
        // index in instances[0].shapes later on.
        for (int32_t shape : shapes) {
            ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                                1, 0, 0, -1),
                      QRV_OK);
        }
    }
    // Closes the import and then prepares the stencil set, the model and the piece classes, in
    // that order. A failing step is recorded but does not stop the ones after it, so the first
    // failure reported is the one to look at.
    static piece_classes_t *prepare()
    {
        piece_classes_t *classes = engine_context.piece_classes;
        EXPECT_EQ(end_import(), QRV_OK);
        EXPECT_EQ(stencil_set_prepare(engine_context.stencil_set), QRV_OK);
        EXPECT_EQ(model_prepare(engine_context.model), 1);
        EXPECT_EQ(piece_classes_prepare(classes), QRV_OK);
        return classes;
    }
    static stencil_record_t &stencil(int32_t i)
    {
        return engine_context.stencil_set->stencils[i];
    }
};

TEST_F(PieceClassesTest, SamePieceSharesItsVariantsAcrossStencilsAndCopies)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    // The L has six outline points and the bar four; the mean shape count checked further down
    // depends on these two numbers.
    const int32_t ell = add_shape({0, 0, 0, 6000, 2000, 6000, 2000, 2000, 4000, 2000, 4000, 0});
    const int32_t bar = add_shape({0, 0, 9000, 0, 9000, 1000, 0, 1000});
    const int32_t quarter = quarter_turns();
    add_stencil({ell}, quarter);
    add_stencil({bar, ell}, quarter); /* the same piece beside another one */
    add_stencil({ell}, quarter);      /* an identical copy of the first */
    piece_classes_t *classes = prepare();
    // The third stencil repeats the shape and group of the first. Without the copy mark, the
    // record count below would include its entries too.
    ASSERT_TRUE(stencil(2).is_copy);

    const instance_shape_t &first = stencil(0).instances[0].shapes[0];
    // The second stencil was given the bar first, so its L is at index 1 and its bar at index 0.
    const instance_shape_t &beside = stencil(1).instances[0].shapes[1];
    const instance_shape_t &other = stencil(1).instances[0].shapes[0];
    ASSERT_GT(first.entry_count, 1);
    ASSERT_EQ(first.entry_count, beside.entry_count);
    std::set<int32_t> numbers;
    for (int32_t e = 0; e < first.entry_count; e++) {
        SCOPED_TRACE(e);
        EXPECT_GE(first.entries[e].variant, 0);
        // Both shapes use the same rotation group, so entry e is the same turn in both and must
        // carry the same variant number.
        EXPECT_EQ(first.entries[e].variant, beside.entries[e].variant);
        numbers.insert(first.entries[e].variant);
    }
    /* Every orientation of the asymmetric piece is a variant of its own. */
    EXPECT_EQ((int32_t)numbers.size(), first.entry_count);
    for (int32_t e = 0; e < other.entry_count; e++)
        EXPECT_EQ(numbers.count(other.entries[e].variant), 0u);
    // Before classifying there is already one kind for each primary variant; the links between the
    // two are checked after the classification.
    EXPECT_EQ(classes->kinds.primary_count, classes->links.variants.primary_count);

    ASSERT_EQ(piece_classes_classify(classes), QRV_OK);
    EXPECT_GE(classes->links.class_count, 1);
    const variant_table_t &table = classes->links.variants;
    for (int32_t v = 0; v < table.primary_count; v++) {
        const variant_kind_t *kind = table.primary[v].kind;
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(kind->variant, &table.primary[v]);
        EXPECT_EQ(kind->linked, 1);
        // Equal counts mean that no occurrence of the kind was left out by the classification.
        EXPECT_EQ(kind->classified_count, kind->occurrence_count);
    }
    /* The first orientation of the piece occurs in all three stencils, the copy included. */
    const variant_kind_t *kind = table.primary[first.entries[0].variant].kind;
    // A set of stencils, because what matters is where the kind occurs and not how often it is
    // listed for one stencil.
    std::set<const stencil_record_t *> where;
    for (int32_t i = 0; i < kind->occurrence_count; i++) {
        where.insert(kind->occurrences[i].stencil);
        // The way back must also hold: the slot and stencil stored in an occurrence lead to an
        // entry with the variant the kind stands for.
        EXPECT_EQ(placement_variant_get(*kind->occurrences[i].slot, kind->occurrences[i].stencil)
                      ->variant,
                  first.entries[0].variant);
    }
    EXPECT_EQ(where, (std::set<const stencil_record_t *>{&stencil(0), &stencil(1), &stencil(2)}));
    /* Six outline points for every record of the piece, four for the bar's. */
    const int32_t records = classes->pieces.count;
    // The L counts twice, for the first two stencils, and the copy adds no records. If both pieces
    // had 4 entries, there would be 12 records and the mean would be (6 * 8 + 4 * 4) / 12 = 64 /
    // 12, cut to 5 by the integer division.
    ASSERT_EQ(records, 2 * first.entry_count + other.entry_count);
    EXPECT_EQ(piece_classes_mean_shape_count(classes),
              (6 * 2 * first.entry_count + 4 * other.entry_count) / records);

    /* Weights: reset, per class (an index outside the classes keeps 1.0), and back. */
    std::vector<placement_variant_t *> all(table.index, table.index + table.total_used);
    std::vector<double> weights((size_t)classes->links.class_count, 2.0);
    // Valid class indices end at class_count - 1, so this is the first one past the weights. The
    // all[1] used below exists because the L alone has more than one variant.
    all[0]->class_index = classes->links.class_count; /* outside */
    piece_classes_apply_class_weights(all.data(), (int32_t)all.size(), weights.data(),
                                      (int32_t)weights.size());
    EXPECT_EQ(all[0]->weight, 1.0);
    EXPECT_EQ(all[1]->weight, 2.0);
    EXPECT_DOUBLE_EQ(all[1]->value, 2.0 * all[1]->base_value);
    piece_classes_weights_reset(classes);
    EXPECT_EQ(all[1]->weight, 1.0);
    EXPECT_EQ(all[1]->value, all[1]->base_value);
}

TEST_F(PieceClassesTest, PreparingAgainKeepsCapacitiesBelowTheirLimits)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    add_stencil({add_shape({0, 0, 3000, 0, 3000, 1000, 0, 1000})}, quarter_turns());
    piece_classes_t *classes = prepare();
    // The first preparation has to leave an allocated array, so that the realloc below enlarges a
    // block the module already holds.
    ASSERT_GT(classes->pieces.capacity, 0);
    /* An array grown within its limit keeps its size; one grown past it goes back. */
    piece_record_t *kept = (piece_record_t *)realloc(classes->pieces.items,
                                                     2048 * sizeof(piece_record_t));
    ASSERT_NE(kept, nullptr);
    // realloc may have moved the block, so the new pointer must go back into the module before it
    // touches the array again. The capacity is set along with it, as the preparation judges by
    // that field.
    classes->pieces.items = kept;
    classes->pieces.capacity = 2048;
    piece_record_t *grown = (piece_record_t *)realloc(classes->added.items,
                                                      257 * sizeof(piece_record_t));
    ASSERT_NE(grown, nullptr);
    classes->added.items = grown;
    classes->added.capacity = 257;
    ASSERT_EQ(piece_classes_prepare(classes), QRV_OK);
    EXPECT_EQ(classes->pieces.capacity, 2048);
    // 257 entries are past the limit of this array, so it returns to 64, while the 2048 of the
    // pieces array stayed within its own limit.
    EXPECT_EQ(classes->added.capacity, 64);
    EXPECT_EQ(classes->fixed.capacity, 128);
    EXPECT_GT(classes->links.variants.primary_count, 0);
    // The stencil set points into the classes' own table, and that link must still hold after
    // preparing again, since variants are looked up through it.
    EXPECT_EQ(engine_context.stencil_set->variants, &classes->links.variants);
}

} // namespace
