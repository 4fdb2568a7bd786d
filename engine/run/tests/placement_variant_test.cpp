// Placement variants: member records in every mode, measures and area extremes of the table,
// and variants set up from a job imported through the operations with pattern references.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine_import_fixture.h"

#include "engine_context.h"
#include "engine_params.h"
#include "group_states.h"
#include "model.h"
#include "manager.h"
#include "placement_measures.h"
#include "placement_variant.h"
#include "shape_classes.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

namespace
{

// The cast comes before the shift so that products such as 140 * MB stay 64-bit. The expected
// member areas below are plain numbers counted in this unit.
const int64_t MB = (int64_t)1 << 20;

// Shape variants with measures and derived areas, and a variant whose members use them.
struct Members {
    // One shape, one pair list and one entry are pushed per member, so the same index names a
    // member in all three vectors. The model and the variant only borrow pointers into them. The
    // order of use is therefore add, then any filling of pairs, then bind, and only then the calls
    // under test; adding after bind could move the storage. A copy would share further with the
    // original, so a Members object is not to be copied.
    std::vector<shape_variant_t> shapes;
    std::vector<std::vector<pair_data_entry_t>> pairs;
    std::vector<instance_list_entry_t> entries;
    std::vector<instance_list_entry_t *> mains;
    model_t model = {};
    placement_variant_t variant = {};

    // area, grown area, reach area, outline box min; counting member or not.
    void add(int64_t area, int64_t grown, int64_t reach, bool counts = true)
    {
        shape_variant_t s = {};
        s.measures.area = area;
        s.grown_area = grown;
        s.reach_area = reach;
        // A fixed box minimum of (100, 200) with the entry at (150, 260) makes every member's
        // offset (50, 60), the entry's position less the box minimum. The tests check exactly
        // these two numbers.
        s.outline.min_x = 100;
        s.outline.min_y = 200;
        shapes.push_back(s);
        pairs.emplace_back();
        instance_list_entry_t e = {};
        // The entry refers to the shape pushed just above by its index. That index stays valid
        // because bind hands the shapes vector itself to the model as its variants.
        e.variant = (int32_t)shapes.size() - 1;
        e.x = 150;
        e.y = 260;
        // A zero outline marks an entry that does not count. It still goes into the list of mains,
        // but variant_pair_slots reserves no record for it.
        e.outline = counts ? 1 : 0;
        entries.push_back(e);
    }
    void bind()
    {
        // The addresses are taken here and not in add, since each push_back may reallocate its
        // vector and leave earlier pointers behind. A test can also replace a pair list between
        // add and bind, and its new length is picked up here.
        for (size_t i = 0; i < shapes.size(); i++) {
            shapes[i].pairs = pairs[i].data();
            shapes[i].pair_count = (int32_t)pairs[i].size();
        }
        model.variants = shapes.data();
        model.variant_count = (int32_t)shapes.size();
        mains.clear();
        for (auto &e : entries)
            mains.push_back(&e);
        variant.members.mains = mains.data();
        variant.members.main_count = (int32_t)mains.size();
        // This call lays out the member records: the first counting member uses variant.first and
        // the others go to the further array. It has to run after the mains are linked, as it
        // counts them.
        ASSERT_EQ(variant_pair_slots(&variant), 1);
    }
    ~Members()
    {
        // The further array comes from variant_pair_slots and is released with free, not delete.
        // With a single counting member it is still null, and free accepts that.
        free(variant.further);
    }
};

TEST(PlacementVariant, OneCountingMemberHasNoFurtherRecords)
{
    Members m;
    m.add(100 * MB, 140 * MB, 110 * MB);
    m.add(10 * MB, 20 * MB, 15 * MB, false); // not counting
    m.bind();
    // Two members were added but only one counts, and its record is the embedded first one, so
    // nothing is allocated.
    EXPECT_EQ(m.variant.further_count, 0);
    EXPECT_EQ(m.variant.further, nullptr);
    variant_member_data(&m.variant, &m.model, VARIANT_MODE_PLAIN);
    EXPECT_EQ(m.variant.first.match, 0);
    EXPECT_EQ(m.variant.first.x, 50);
    EXPECT_EQ(m.variant.first.y, 60);
    // The grown area less the shape's own area, in MB: 140 - 100 = 40. The member that does not
    // count would have added 10 to the sum, so 40 in area_sum also shows that it was left out.
    EXPECT_DOUBLE_EQ(m.variant.first.area, 40.0);
    EXPECT_DOUBLE_EQ(m.variant.area_sum, 40.0);
    // The fill is the share of the growth that the reach area covers: (110 - 100) / (140 - 100) =
    // 0.25. With one member the base value is the same number.
    EXPECT_DOUBLE_EQ(m.variant.first.fill, 0.25);
    EXPECT_DOUBLE_EQ(m.variant.base_value, 0.25);
    EXPECT_DOUBLE_EQ(m.variant.weight, 1.0);
    EXPECT_DOUBLE_EQ(m.variant.value, 0.25);
}

TEST(PlacementVariant, ModesLookUpPairDataAtTheShiftedSteps)
{
    Members m;
    m.add(100 * MB, 140 * MB, 110 * MB);
    m.add(50 * MB, 60 * MB, 58 * MB);
    m.add(0, 0, 0); // an open piece: growth 0 gives the fill ratio 1
    // Each pair entry holds an x step, a y step and the area found for that pair. The own area is
    // taken off again, so the first member gives 130 - 100 = 30 at step 10000 and 120 - 100 = 20
    // at 5000, and the second gives 51 - 50 = 1 at 5000.
    m.pairs[0] = {{{}, 10000, 0, 130 * MB}, {{}, 5000, 0, 120 * MB}};
    m.pairs[1] = {{{}, 5000, 0, 51 * MB}};
    m.bind();
    // Three members count, growth or not, so two records lie beyond the first.
    ASSERT_EQ(m.variant.further_count, 2);
    // The mode is the number of bits the steps are shifted right before the lookup: 40000 in mode
    // 3 becomes 5000, in mode 2 it becomes 10000. A match is the one-based position in the
    // member's own pair list, so 5000 is match 2 for the first member and 1 for the second. With
    // match 0 the area falls back to the grown area less the own area, which is 40, 10 and 0.
    struct Case {
        int32_t x_step, y_step, mode;
        int32_t match[3];
        double area[3];
    } cases[] = {
        {40000, 0, 3, {2, 1, 0}, {20, 1, 0}},  // looks up (5000, 0); none for the third
        {40000, 0, 2, {1, 0, 0}, {30, 10, 0}}, // (10000, 0): only the first has it
        {40000, 0, 32, {0, 0, 0}, {40, 10, 0}},
        {0, 0, 0, {0, 0, 0}, {40, 10, 0}}, // steps 0: plain in every mode
        {0, 0, 3, {0, 0, 0}, {40, 10, 0}},
        {0, 0, 31, {0, 0, 0}, {40, 10, 0}},
        {1, 0, 31, {0, 0, 0}, {40, 10, 0}}, // shifted to 0
    };
    // All cases run on the same records, so each call has to overwrite every match and area. A
    // value left over from the case before would show up here, because the first row finds matches
    // and the later ones find fewer or none.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x_step << " mode " << c.mode);
        m.variant.x_step = c.x_step;
        m.variant.y_step = c.y_step;
        variant_member_data(&m.variant, &m.model, c.mode);
        for (int32_t i = 0; i < 3; i++) {
            const variant_member_t *r = variant_member(&m.variant, i);
            EXPECT_EQ(r->match, c.match[i]) << i;
            EXPECT_DOUBLE_EQ(r->area, c.area[i]) << i;
        }
        EXPECT_DOUBLE_EQ(m.variant.area_sum, c.area[0] + c.area[1] + c.area[2]);
        // The fill ratios come from the shapes' own measures and not from the pair data, so base
        // value and fill stay the same in every mode.
        EXPECT_DOUBLE_EQ(m.variant.base_value, 0.25);
        EXPECT_DOUBLE_EQ(variant_member(&m.variant, 2)->fill, 1.0);
    }
    // Offsets only: no match computed.
    Members o;
    // In offsets mode the match is -1, which keeps "not looked up" apart from 0, "looked up and
    // nothing found". The offsets themselves are filled as in the other modes.
    o.add(100 * MB, 140 * MB, 110 * MB);
    o.bind();
    variant_member_data(&o.variant, &o.model, VARIANT_MODE_OFFSETS);
    EXPECT_EQ(o.variant.first.match, -1);
    EXPECT_EQ(o.variant.first.x, 50);
}

TEST(PlacementVariant, MeasuresAndAreaExtremes)
{
    std::vector<placement_variant_t> records(4);
    for (auto &r : records)
        r = {};
    variant_table_t table = {};
    table.primary = records.data();
    table.primary_count = 4;
    // Only three of the four records are in use. The fourth gets a large measure below so that it
    // would spoil the scaling if it were read as one of the used ones.
    table.primary_used = 3;
    records[0].measure = 0.0004;
    records[1].measure = -0.0008;
    records[2].measure = 0.0002;
    records[3].measure = 7.0;
    // The largest magnitude among the used records is 0.0008, too small to divide by, so their
    // values stay. The unused record is still set to 0, and its 7.0 plays no part in finding the
    // largest.
    variant_measures_normalise(&table);
    EXPECT_DOUBLE_EQ(records[1].measure, -0.0008); // below 0.001: as computed
    EXPECT_DOUBLE_EQ(records[3].measure, 0.0);
    records[0].measure = 2.0;
    records[1].measure = 8.0;
    records[2].measure = 4.0;
    // Now the largest is 8.0, so the measures become 2 / 8 = 0.25 and 8 / 8 = 1. The divisor is
    // kept in largest_measure, where the pool scaling picks it up.
    variant_measures_normalise(&table);
    EXPECT_DOUBLE_EQ(records[0].measure, 0.25);
    EXPECT_DOUBLE_EQ(records[1].measure, 1.0);
    EXPECT_DOUBLE_EQ(table.largest_measure, 8.0);
    placement_variant_t pool[2] = {};
    pool[0].measure = 4.0;
    pool[1].measure = 16.0;
    table.pool = pool;
    table.pool_used = 2;
    // Pool records are divided by the primary records' largest measure, not by their own, so this
    // must come after variant_measures_normalise. 4 / 8 gives 0.5, while 16 / 8 would give 2 and
    // is held at 1.
    variant_pool_measures_normalise(&table);
    EXPECT_DOUBLE_EQ(pool[0].measure, 0.5);
    EXPECT_DOUBLE_EQ(pool[1].measure, 1.0); // capped

    // These areas need more than 32 bits, and the low 32 bits of 5 << 33 are all zero. If an area
    // were cut to 32 bits on the way, the first record would seem the smallest with 0 and the
    // second the largest with 3.
    records[0].total_area = (int64_t)5 << 33;
    records[1].total_area = 3;
    records[2].total_area = ((int64_t)5 << 33) + 1;
    variant_area_extremes(&table);
    EXPECT_EQ(table.smallest_area, 3);
    EXPECT_EQ(table.largest_area, ((int64_t)5 << 33) + 1);
    EXPECT_EQ(records[0].current_area, records[0].total_area);
    // The unused record gets -1 as its current area, and its total area of 0 does not become the
    // smallest.
    EXPECT_EQ(records[3].current_area, -1);
    placement_variant_t *index[3] = {&records[0], &records[1], &records[2]};
    table.index = index;
    table.total_used = 3;
    // The numbers are zero-based places in the index. 7 lies outside the three used ones and adds
    // nothing, so the sum is 3 + (5 << 33) + 1.
    const int32_t numbers[3] = {1, 2, 7};
    EXPECT_EQ(variants_total_area(numbers, 3, &table), ((int64_t)5 << 33) + 4);
}

// A main shape with two inner records that reach past it on every side; limits, offset point,
// extents and measure worked out by hand.
TEST(PlacementVariant, LimitsOfAnInstanceShapeWithInnerEntries)
{
    std::unique_ptr<model_t> model(new model_t());
    model_contour_t contours[3] = {};
    // Contours and shape variants refer to each other by index, 0 to 2 on both sides. Setup goes
    // from the construction's contour to its variant, so the two numberings have to agree.
    contours[0].variant = 0;
    contours[0].outline.max_x = 1000;
    contours[0].outline.max_y = 2000;
    contours[0].measures.area = 2000000;
    contours[1].variant = 1;
    contours[2].variant = 2;
    shape_variant_t shapes[3] = {};
    shapes[0].contour = 0;
    // The box reaches past the contour by 10 at the low x side, 20 at the low y side, 10 at the
    // high x side and 30 at the high y side. Each of these comes back as the first number of one
    // of the limits below.
    shapes[0].outline = {nullptr, 0, 0, -10, -20, 1010, 2030};
    shapes[0].measures.area = 2000000;
    shapes[0].measures.width = 1020;
    shapes[0].measures.height = 2050;
    shapes[0].hull.reference_area = 2100000;
    // These name the variants 1 and 2 as inner records laid at the same place as the main shape.
    // Placed at (500, 700), the first sets the low corner (400, 650) and the second the high
    // corner (1700, 3200).
    shapes[0].inner_first = 1;
    shapes[0].inner_second = 2;
    shapes[1].contour = 1;
    shapes[1].outline = {nullptr, 0, 0, -100, -50, 500, 300};
    shapes[2].contour = 2;
    shapes[2].outline = {nullptr, 0, 0, 0, 0, 1200, 2500};
    model->contours = contours;
    model->contour_count = 3;
    model->variants = shapes;
    model->variant_count = 3;

    construction_record_t source = {};
    source.flag = 1;
    entry_construction_t construction = {};
    construction.contour = 0;
    construction.x = 500;
    construction.y = 700;
    construction.data_offsets[0] = 5;  // axis 1: the first triple's flag only
    construction.grow_offsets[1] = 60; // axis 2: both flags, the second triple wins
    construction.data_offsets[1] = 6;
    construction.data_offsets[2] = 7; // axis 3: no flag
    orientation_entry_t entry = {};
    entry.construction_count = 1;
    entry.constructions = &construction;
    entry.source = &source;
    // The three bits switch on data_offsets[0], data_offsets[1] and grow_offsets[1]. Where both
    // triples are switched on, the 60 replaces the 6 instead of adding to it. The 7 has no bit,
    // which is why limits[2] is expected with a 0 in its place.
    entry.flags = 0x01 | 0x02 | 0x20;
    entry.offsets[0] = {11, 12};
    instance_shape_t shape = {};
    shape.layer = 3;
    piece_record_t record = {};
    record.entry = &entry;
    record.shape = &shape;
    marker_params_t marker = {};
    marker.marker_width = 150000;
    // The two limits enter in crossed order: fabric_limit_2 is the start of limits[0], on the y
    // side, and fabric_limit_1 the start of limits[1], on the x side.
    marker.fabric_limit_1 = 1000;
    marker.fabric_limit_2 = 2000;
    piece_class_links_t links = {};
    links.model = model.get();
    links.marker = &marker;
    placement_variant_t v = {};
    // The links carry no stencil set or group states and the record has no stencil or instance.
    // Setup has to do with the model, the marker and the entry here, and looks for no pattern
    // references.
    ASSERT_EQ(variant_setup(&links, &v, &record), QRV_OK);
    // Corners of the list with the inner entries: (400, 650) to (1700, 3200); the main
    // entries' box (490, 680) to (1510, 2730) lies 90, 30, 190 and 470 inside.
    EXPECT_EQ(v.x_extent, 1300);
    EXPECT_EQ(v.y_extent, 2550);
    // Each limit combines three parts: how far the box passes the contour, the offset on that
    // axis, and how far the inner entries pass the main box. Here that is 20 + 5 + 30 = 55, so
    // 1945 remains. The first two limits subtract the sum from a fabric limit, while the third
    // adds it to the width left over beside the piece.
    EXPECT_EQ(v.limits[0], 2000 - (20 + 5 + 30));
    EXPECT_EQ(v.limits[1], 1000 - (10 + 60 + 90));
    EXPECT_EQ(v.limits[2], 150000 - 2550 + (30 + 0 + 470));
    EXPECT_EQ(v.limits[3], 10 + 190);
    // The entry's offset point moves with the rebasing: the construction lies at (500, 700) and
    // the list's corner at (400, 650), so (100, 50) is added. An offset that was not set stays 0.
    EXPECT_EQ(v.offsets[0].x, 11 + 100);
    EXPECT_EQ(v.offsets[0].y, 12 + 50);
    EXPECT_EQ(v.offsets[1].x, 0);
    EXPECT_EQ(v.total_area, 2000000);
    // The reference area of the hull counts 1.25 times, less a quarter of the own area, plus the
    // box of width times height: 2625000 - 500000 + 2091000 = 4216000.
    EXPECT_DOUBLE_EQ(v.measure, 1.25 * 2100000 - 0.25 * 2000000 + 1020.0 * 2050);
    EXPECT_EQ(v.layer, 3);
    EXPECT_EQ(v.further_count, 0);
    // Rebased: every entry at its variant's box minimum less the list's corner.
    EXPECT_EQ(v.members.entries[0].x, 500 - 10 - 400);
    EXPECT_EQ(v.members.entries[0].y, 700 - 20 - 650);
    variant_free_data(&v);
}

class PlacementVariantJobTest : public EngineImportTest
{
  protected:
    // Variants and group states were built from the imported job, so they are released before the
    // base fixture takes its turn. A test that stops before prepare leaves the vector empty and
    // groups null.
    void TearDown() override
    {
        for (auto &v : variants)
            variant_free_data(&v);
        group_state_set_free(groups);
        EngineImportTest::TearDown();
    }
    // The points are a flat list of x and y in turn, so the point count is half the length. Closed
    // outlines use the default kind, and the two-point pattern lines pass 1. The check is an
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    static int32_t add_shape(const std::vector<int32_t> &xy, int32_t kind = 0)
    {
        int32_t id = -1;
        EXPECT_EQ(add_geometric_shape_int_points(xy.data(), (int32_t)xy.size() / 2, kind, &id),
                  QRV_OK);
        return id;
    }
    // Each import call works on what the one before it began: stencil, instance, shape, then
    // construction. The groups belong to the instance and so are set before its shape is begun.
    // Every piece has one instance with one shape.
    static void add_piece(int32_t shape, const std::vector<int32_t> &groups)
    {
        const int32_t no_flags[3] = {0, 0, 0};
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        if (!groups.empty()) {
            ASSERT_EQ(set_instance_groups(groups.data(), (int32_t)groups.size()), QRV_OK);
        }
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                                            0, -1),
                  QRV_OK);
    }
    // This ends the import, so every piece, fabric item and offset has to be added before. The
    // steps build on each other: the stencil set and the model are prepared first, then the group
    // states are built over them, and the variants need all three.
    void prepare()
    {
        ASSERT_EQ(end_import(), QRV_OK);
        stencil_set_t *set = engine_context.stencil_set;
        ASSERT_EQ(stencil_set_prepare(set), QRV_OK);
        ASSERT_EQ(model_prepare(engine_context.model), 1);
        fabric_items_bounds(set);
        groups = group_state_set_create();
        group_state_set_link(groups, state(), set);
        ASSERT_EQ(group_state_set_build(groups), 1);
        marker.marker_width = 150000;
        marker.fabric_limit_1 = 0;
        marker.fabric_limit_2 = 0;
        links.model = engine_context.model;
        links.stencil_set = set;
        links.group_states = groups;
        links.marker = &marker;
        // The vector gets its full size at once, in stencil order, so that variants[s] belongs to
        // the piece added as number s. Tests that append another variant take addresses only after
        // that.
        variants.resize(set->stencil_count);
        for (int32_t s = 0; s < set->stencil_count; s++) {
            stencil_record_t *r = &set->stencils[s];
            piece_record_t p = {};
            p.stencil = r;
            p.instance = &r->instances[0];
            p.shape = &r->instances[0].shapes[0];
            // Only the first entry of each shape is set up here. Tests that need the further
            // entries of turned pieces build variants for them on their own.
            p.entry = &p.shape->entries[0];
            variants[s] = {};
            ASSERT_EQ(variant_setup(&links, &variants[s], &p), QRV_OK) << s;
        }
    }
    group_state_set_t *groups = nullptr;
    marker_params_t marker = {};
    // The links stay a member because tests reuse them after prepare, for the variant of a fixed
    // item or for the class builder. They point to the fixture's own marker and group states.
    piece_class_links_t links = {};
    std::vector<placement_variant_t> variants;
};

TEST_F(PlacementVariantJobTest, RepeatStepsFromTheMatchedDirections)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    const int32_t line = add_shape({0, 0, 100000, 0}, 1);
    int32_t rows, columns;
    ASSERT_EQ(begin_fabric_import(3, 1, &rows), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(line, 0, 0, 0, 400), QRV_OK);
    const int32_t column = add_shape({0, 0, 0, 100000}, 1);
    // The second argument is the number of constructions that follow, three here. The columns have
    // uneven gaps and no repeat of their own, unlike the rows, which repeat every 400.
    ASSERT_EQ(begin_fabric_import(2, 3, &columns), QRV_OK);
    for (int32_t x : {0, 1000, 2500})
        ASSERT_EQ(add_fabric_geometric_construction_simple(column, x, 0, 0, 0), QRV_OK);
    int32_t y_match, x_match;
    ASSERT_EQ(add_matching_group(1, rows, &y_match), QRV_OK);
    ASSERT_EQ(add_matching_group(1, columns, &x_match), QRV_OK);
    const int32_t square = add_shape({0, 0, 2000, 0, 2000, 3000, 0, 3000});
    add_piece(square, {y_match});
    add_piece(add_shape({0, 0, 2100, 0, 2100, 3000, 0, 3000}), {x_match, y_match});
    add_piece(add_shape({0, 0, 2200, 0, 2200, 3000, 0, 3000}), {});
    prepare();

    EXPECT_EQ(variants[0].x_step, 0); // matched only in y
    EXPECT_EQ(variants[0].y_step, 400);
    ASSERT_EQ(variants[0].y_refs.count, 1);
    EXPECT_EQ(variants[0].y_refs.items[0].periodic, 1);
    EXPECT_EQ(variants[0].y_refs.items[0].shared, 1);
    EXPECT_EQ(variants[1].y_step, 400);
    ASSERT_EQ(variants[1].x_refs.count, 1);
    EXPECT_EQ(variants[1].x_refs.items[0].line_count, 3);
    // Lines at 0, 1000 and 2500 have gaps of 1000 and 1500. The step is their mean, 2500 / 2 =
    // 1250.
    EXPECT_EQ(variants[1].x_step, 1250);
    EXPECT_EQ(variants[2].x_step, 0);
    EXPECT_EQ(variants[2].y_step, 0);
    for (int s = 0; s < 3; s++) {
        EXPECT_EQ(variants[s].x_extent, 2000 + 100 * s);
        EXPECT_EQ(variants[s].y_extent, 3000);
        EXPECT_EQ(variants[s].total_area, (int64_t)(2000 + 100 * s) * 3000);
        EXPECT_EQ(variants[s].further_count, 0);
        EXPECT_EQ(variants[s].limits[2], 150000 - 3000);
    }

    // Two placed pieces handled as one: references re-phased by the pieces' positions.
    const placement_variant_t *pieces[2] = {&variants[0], &variants[1]};
    // The group's origin is the smallest x and the smallest y taken separately, (400, 500), which
    // is neither piece's position. The second piece thus lies at (0, 300) in the group, and only
    // its y references shift.
    const point_t positions[2] = {{1000, 500}, {400, 800}};
    placement_variant_t merged = {};
    ASSERT_EQ(pattern_refs_merge(&merged, engine_context.stencil_set, pieces, positions, 2), 1);
    ASSERT_EQ(merged.x_refs.count, 1);
    // Both pieces refer to the same row item, yet the references are not joined, since each has a
    // phase of its own. The x reference comes from the second piece alone.
    ASSERT_EQ(merged.y_refs.count, 2);
    const fabric_item_t *row_item = variants[0].y_refs.items[0].item;
    EXPECT_EQ(merged.y_refs.items[0].phase,
              pattern_phase(row_item->min_y, 400, variants[0].offsets[0].y));
    EXPECT_EQ(merged.y_refs.items[1].phase,
              pattern_phase(row_item->min_y, 400, variants[1].offsets[0].y + 300));
    const pattern_ref_t &own = variants[1].x_refs.items[0], &moved = merged.x_refs.items[0];
    ASSERT_EQ(moved.line_count, 3);
    for (int32_t k = 0; k < 3; k++) {
        EXPECT_EQ(moved.lines[k].points[0].x, own.lines[k].points[0].x);
        EXPECT_EQ(moved.lines[k].points[0].y, own.lines[k].points[0].y - 300);
    }
    // The merged variant holds its own copy of the moved lines and is not in the fixture's vector,
    // so it is released here.
    variant_free_data(&merged);
}

// A matched piece whose offset point lies at the low end of the coordinate range: the lines of
// its line item are moved by the offset's negation, which 32 bits cannot hold, so they lie
// clamped at the far end (a fault before: the negation overflowed).
TEST_F(PlacementVariantJobTest, LineReferencesOfAPieceOffsetToTheRangeEnd)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    const int32_t column = add_shape({0, 0, 0, 100000}, 1);
    int32_t columns;
    ASSERT_EQ(begin_fabric_import(2, 2, &columns), QRV_OK);
    for (int32_t x : {0, 1000})
        ASSERT_EQ(add_fabric_geometric_construction_simple(column, x, 0, 0, 0), QRV_OK);
    int32_t x_match;
    ASSERT_EQ(add_matching_group(1, columns, &x_match), QRV_OK);
    add_piece(add_shape({0, 0, 2000, 0, 2000, 3000, 0, 3000}), {x_match});
    // The offset goes to the shape begun last, so it has to follow add_piece and come before
    // prepare ends the import.
    ASSERT_EQ(set_instance_shape_offset(INT32_MIN, INT32_MIN), QRV_OK);
    prepare();

    ASSERT_EQ(variants.size(), 1u);
    EXPECT_EQ(variants[0].offsets[0].x, INT32_MIN);
    ASSERT_EQ(variants[0].x_refs.count, 1);
    const pattern_ref_t &ref = variants[0].x_refs.items[0];
    ASSERT_EQ(ref.line_count, 2);
    // Negating INT32_MIN gives 2147483648, one more than INT32_MAX. The line at 0 lands just past
    // the range and the one at 1000 farther out, so both end up at INT32_MAX.
    for (int32_t k = 0; k < 2; k++)
        EXPECT_EQ(ref.lines[k].min_x, INT32_MAX);

    // Merged as a group at the origin, its references are moved the same way.
    const placement_variant_t *pieces[1] = {&variants[0]};
    const point_t positions[1] = {{0, 0}};
    placement_variant_t merged = {};
    ASSERT_EQ(pattern_refs_merge(&merged, engine_context.stencil_set, pieces, positions, 1), 1);
    ASSERT_EQ(merged.x_refs.count, 1);
    ASSERT_EQ(merged.x_refs.items[0].line_count, 2);
    EXPECT_EQ(merged.x_refs.items[0].lines[0].min_x, INT32_MAX);
    variant_free_data(&merged);
}

TEST_F(PlacementVariantJobTest, FixedItemBoundsAndLongestInstance)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    int32_t fixed_id;
    ASSERT_EQ(begin_fabric_import(0, 1, &fixed_id), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(
                  add_shape({0, 0, 1000, 0, 1000, 500, 0, 500}), 300, 40, 0, 0),
              QRV_OK);
    add_piece(add_shape({0, 0, 2000, 0, 2000, 3000, 0, 3000}), {});
    const int32_t quarter = 2; // the built-in group of quarter turns: a lying entry too
    add_piece(add_shape({0, 0, 2500, 0, 2500, 1000, 0, 1000}), {quarter});
    prepare();
    stencil_set_t *set = engine_context.stencil_set;
    // The main fabric is not counted as an item, so the fixed piece is items[0]. It has a stencil
    // record like the pieces, which lets variant_setup take it in the same way.
    ASSERT_EQ(set->item_count, 1);
    fabric_item_t *item = &set->items[0];
    orientation_entry_t *item_entry = &item->record.instances[0].shapes[0].entries[0];
    piece_record_t p = {};
    p.stencil = &item->record;
    p.instance = &item->record.instances[0];
    p.shape = &p.instance->shapes[0];
    p.entry = item_entry;
    // The fixed item's variant goes into the fixture's vector so that TearDown releases it.
    // Appending may move the others, so the reference and the index are taken only afterwards.
    variants.emplace_back();
    placement_variant_t &fixed = variants.back();
    fixed = {};
    ASSERT_EQ(variant_setup(&links, &fixed, &p), QRV_OK);

    // Number every entry: one variant per stencil (the lying entry shares the upright one's),
    // the fixed item's last.
    std::vector<placement_variant_t *> index = {&variants[0], &variants[1], &fixed};
    for (int32_t s = 0; s < 2; s++) {
        instance_shape_t &shape = set->stencils[s].instances[0].shapes[0];
        for (int32_t e = 0; e < shape.entry_count; e++)
            shape.entries[e].variant = s;
    }
    item_entry->variant = 2;
    variant_table_t table = {};
    table.index = index.data();
    table.total_used = 3;
    // The set only borrows this local table, so the link has to be cut before the test returns;
    // TearDown runs after the table is gone.
    set->variants = &table;

    const shape_variant_t &outline =
        engine_context.model->variants
            [engine_context.model->contours[item_entry->constructions[0].contour].variant];
    const int32_t x = item_entry->constructions[0].x, y = item_entry->constructions[0].y;
    // The item's box is turned into bounds for a piece's position: the low sides are taken
    // relative to the fixed variant's offset point, but the high x side less its x extent.
    fabric_items_bounds_relative(set);
    EXPECT_EQ(item->min_x, outline.outline.min_x + x - fixed.offsets[0].x);
    EXPECT_EQ(item->min_y, outline.outline.min_y + y - fixed.offsets[0].y);
    EXPECT_EQ(item->max_x, outline.outline.max_x + x - fixed.x_extent);

    EXPECT_EQ(stencil_longest_instance(&set->stencils[0], set), 2000);
    EXPECT_EQ(stencil_longest_instance(&set->stencils[1], set), 2500);
    set->variants = nullptr;
    // Without a table the entries' numbers lead nowhere, and the longest instance is 0 instead of
    // 2500.
    EXPECT_EQ(stencil_longest_instance(&set->stencils[1], set), 0);
}

// The class pipeline over a prepared job: one sample per instance shape, further entries take
// the numbers of the first.
TEST_F(PlacementVariantJobTest, ClassesOfAPreparedJob)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    const int32_t quarter = 2;
    add_piece(add_shape({0, 0, 0, 6000, 2000, 6000, 2000, 2000, 4000, 2000, 4000, 0}), {quarter});
    // The same outline as the first piece at three times the size. The next one is enlarged by
    // only 1.05, from 4000 to 4200, and so stays within the factor that makes one size class.
    add_piece(add_shape({0, 0, 0, 18000, 6000, 18000, 6000, 6000, 12000, 6000, 12000, 0}),
              {quarter});
    add_piece(add_shape({0, 0, 0, 6300, 2100, 6300, 2100, 2100, 4200, 2100, 4200, 0}), {});
    add_piece(add_shape({0, 0, 5000, 0, 5000, 1000, 0, 1000}), {});
    prepare();
    stencil_set_t *set = engine_context.stencil_set;
    // A variant for every further entry as well.
    std::vector<placement_variant_t> extra;
    std::vector<piece_record_t> records;
    for (int32_t s = 0; s < set->stencil_count; s++) {
        instance_shape_t &shape = set->stencils[s].instances[0].shapes[0];
        for (int32_t e = 0; e < shape.entry_count; e++) {
            piece_record_t p = {};
            p.stencil = &set->stencils[s];
            p.instance = &p.stencil->instances[0];
            p.shape = &shape;
            p.entry = &shape.entries[e];
            records.push_back(p);
        }
    }
    // The vector is sized once before any address goes into the index, as growing it would move
    // the variants.
    extra.resize(records.size());
    std::vector<placement_variant_t *> index;
    for (size_t i = 0; i < records.size(); i++) {
        extra[i] = {};
        ASSERT_EQ(variant_setup(&links, &extra[i], &records[i]), QRV_OK);
        // An entry's number is its place in records, and extra and index follow the same order, so
        // the number finds the variant in each of them.
        records[i].entry->variant = (int32_t)i;
        index.push_back(&extra[i]);
    }
    ASSERT_GT(set->stencils[0].instances[0].shapes[0].entry_count, 1);
    links.variants.index = index.data();
    links.variants.total_used = (int32_t)index.size();
    class_builder_t *builder = class_builder_create(&links);
    ASSERT_EQ(class_builder_run(builder), 1);
    EXPECT_EQ(builder->sample_count, 4);
    class_builder_free(builder);
    // The results are in the links and the variants and outlast the builder. Four samples give
    // three classes: the slightly enlarged outline joins the first piece, while the tripled one
    // and the bar stand apart.
    EXPECT_EQ(links.class_count, 3);
    const placement_variant_t &small = extra[0];
    // The records run stencil by stencil. The first two pieces have the same group and so the same
    // number n of entries, which puts the second at n. The last two have one entry each, at 2n and
    // 2n + 1.
    const int32_t big_first = set->stencils[0].instances[0].shapes[0].entry_count;
    const placement_variant_t &big = extra[big_first];
    const placement_variant_t &near = extra[2 * big_first];
    const placement_variant_t &bar = extra[2 * big_first + 1];
    EXPECT_EQ(small.family, big.family);
    EXPECT_EQ(small.similarity, big.similarity); // alike at any size
    EXPECT_NE(small.size_class, big.size_class);
    EXPECT_EQ(near.size_class, small.size_class); // within a factor 2
    EXPECT_NE(bar.family, small.family);
    for (int32_t e = 1; e < big_first; e++) {
        EXPECT_EQ(extra[e].class_index, small.class_index);
        EXPECT_EQ(extra[e].family, small.family);
        EXPECT_EQ(extra[big_first + e].size_class, big.size_class);
    }
    for (auto &v : extra)
        variant_free_data(&v);
}

// Two pieces of a shared matching along y, the first laid neutral or at a quarter turn: the
// layout holds the matching when the second's reference lies on the first's phase, mirrored
// about a line where the second is laid reflected along y from the first (a half turn is both
// flips; at a quarter turn the key's flip a mirrors the fabric's y), and never across a quarter
// turn.
TEST_F(PlacementVariantJobTest, SharedMatchingPhaseIsReadAsThePiecesAreSewn)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    const int32_t line = add_shape({0, 0, 100000, 0}, 1);
    int32_t rows, y_match;
    ASSERT_EQ(begin_fabric_import(3, 1, &rows), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(line, 0, 130, 0, 400), QRV_OK);
    ASSERT_EQ(add_matching_group(1, rows, &y_match), QRV_OK);
    for (int32_t w : {2000, 2100})
        add_piece(add_shape({0, 0, w, 0, w, 3000, 0, 3000}), {y_match});
    prepare();
    stencil_set_t *set = engine_context.stencil_set;
    for (int32_t s = 0; s < 2; s++) {
        ASSERT_EQ(variants[s].y_refs.count, 1);
        ASSERT_EQ(variants[s].y_refs.items[0].repeat, 400);
    }
    std::vector<placement_variant_t *> index;
    for (int32_t s = 0; s < 2; s++) {
        index.push_back(&variants[s]);
        set->stencils[s].instances[0].shapes[0].entries[0].variant = s;
    }
    variant_table_t table = {};
    table.index = index.data();
    table.total_used = 2;
    set->variants = &table;
    manager_t *manager = (manager_t *)calloc(1, sizeof(manager_t));
    manager->stencil_set = set;
    manager->group_states = groups;
    // A mirrored position 2 * m - a has the phase 400 - 270 = 130, so it cannot be mistaken for
    // the plain phase 270. With a at 0 or 200 past a line both would be equal and the cases would
    // prove nothing.
    const int32_t m = set->items[0].min_y, a = m + 1070; // 270 past a line
    const auto key = make_orientation_key;
    const orientation_key_t half = key(1, 1, 0), quarter = key(0, 0, 900);
    // The field at is the second piece's reference point along y, while the first one's stays at
    // a. For the half turn, 2 * m - a + 800 lies at m - 270, again phase 130, so it matches
    // mirrored; a + 400 keeps phase 270 and does not.
    struct Case {
        const char *name;
        orientation_key_t first, second;
        int32_t at;
        int expected;
    } cases[] = {
        {"alike, one repeat on", 0, 0, a + 400, 1},
        {"alike, off the phase", 0, 0, a + 100, 0},
        {"half a turn, mirrored about a line", 0, half, 2 * m - a + 800, 1},
        {"half a turn on the fabric's phase", 0, half, a + 400, 0},
        {"mirrored in y", 0, key(0, 1, 0), 2 * m - a, 1},
        {"mirrored in x only: y as laid alike", 0, key(1, 0, 0), a - 400, 1},
        {"...not mirrored in y", 0, key(1, 0, 0), 2 * m - a, 0},
        {"a quarter turn apart", 0, quarter, a, 0},
        {"both at a quarter turn", quarter, quarter, a + 400, 1},
        {"a quarter turn and flip a: mirrored in y", quarter, key(1, 0, 900), 2 * m - a, 1},
        {"...not on the fabric's phase", quarter, key(1, 0, 900), a, 0},
        {"three quarters: half a turn from one", quarter, key(1, 1, 900), 2 * m - a, 1},
    };
    placement_t items[2] = {};
    placement_list_t list = {};
    list.items = items;
    list.count = 2;
    for (const Case &c : cases) {
        // The case's orientation is put in as the only valid key of each stencil's first state;
        // the second key of the pair is marked invalid.
        set->stencils[0].states[0][0].key_pairs[0] = {c.first, GROUP_KEY_INVALID};
        set->stencils[1].states[0][0].key_pairs[0] = {c.second, GROUP_KEY_INVALID};
        // a placement's y is its variant's reference point less its offset
        items[0] = {PLACEMENT_KIND_STENCIL, 0, &set->stencils[0], 0, 5000,
                    a - variants[0].offsets[0].y};
        items[1] = {PLACEMENT_KIND_STENCIL, 0, &set->stencils[1], 0, 9000,
                    c.at - variants[1].offsets[0].y};
        EXPECT_EQ(placement_list_matchings_in_phase(manager, &list), c.expected) << c.name;
    }
    set->variants = nullptr;
    free(manager);
}

TEST_F(PlacementVariantJobTest, PlacementListMeasures)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    int32_t fixed_id;
    ASSERT_EQ(begin_fabric_import(0, 1, &fixed_id), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(
                  add_shape({0, 0, 1000, 0, 1000, 500, 0, 500}), 0, 0, 0, 0),
              QRV_OK);
    for (int32_t w : {2000, 2100, 2200})
        add_piece(add_shape({0, 0, w, 0, w, 3000, 0, 3000}), {});
    prepare();
    stencil_set_t *set = engine_context.stencil_set;
    fabric_item_t *item = &set->items[0];
    piece_record_t p = {};
    p.stencil = &item->record;
    p.instance = &item->record.instances[0];
    p.shape = &p.instance->shapes[0];
    p.entry = &p.shape->entries[0];
    variants.emplace_back();
    ASSERT_EQ(variant_setup(&links, &variants.back(), &p), QRV_OK);
    std::vector<placement_variant_t *> index;
    for (auto &v : variants) {
        // The current areas are filled by hand because variant_area_extremes, which would copy
        // them from the total areas, is not run here.
        v.current_area = v.total_area;
        index.push_back(&v);
    }
    for (int32_t s = 0; s < 3; s++)
        set->stencils[s].instances[0].shapes[0].entries[0].variant = s;
    p.entry->variant = 3;
    variant_table_t table = {};
    table.index = index.data();
    table.total_used = 4;
    set->variants = &table;
    manager_t *manager = (manager_t *)calloc(1, sizeof(manager_t));
    manager->stencil_set = set;
    manager->model = engine_context.model;
    manager->params.width_factor = 1500.0;

    placement_list_t list = {};
    // An empty list has fixed answers: end 0, the negative of INT32_MAX for the start, and
    // efficiency 0, with no division by a length of 0.
    EXPECT_EQ(placement_list_max_end(&list, manager), 0);
    EXPECT_EQ(placement_list_min_start(&list, manager), -2147483647);
    EXPECT_EQ(placement_list_cut_efficiency(&list, manager), 0.0);
    placement_t items[4] = {};
    items[0] = {PLACEMENT_KIND_FIXED, 0, &item->record, 0, 300, 0};
    items[1] = {PLACEMENT_KIND_STENCIL, 0, &set->stencils[0], 0, 1000, 0};
    items[2] = {PLACEMENT_KIND_STENCIL, 0, &set->stencils[1], 0, 4000, 0};
    items[3] = {PLACEMENT_KIND_STENCIL, 0, &set->stencils[2], 0, 5000, 0};
    list.items = items;
    list.count = 4;
    // The third piece ends at 5000 + 2200 = 7200, past this limit, so it cannot set the cut. The
    // second ends at 6100 and does.
    list.limit = 7000;
    list.area_placed = (int64_t)(2000 + 2100 + 2200) * 3000;
    // Only the fixed item counts for this end, as the stencil pieces reach as far as 7200. The
    // start below is given with its sign turned.
    EXPECT_EQ(placement_list_max_end(&list, manager), 300 + variants[3].x_extent);
    EXPECT_EQ(placement_list_min_start(&list, manager), -300 - variants[3].members.main_min_x);
    // Cut at 6100, the end of the second piece; the third has 1100 of its 2200 before it.
    EXPECT_NEAR(placement_list_cut_efficiency(&list, manager),
                (18900000.0 - 1100.0 * 3000) / (6100 * 1500.0), 1e-9);
    // A piece of a stencil in a group does not set the cut: 3000, the rest counted out.
    set->stencils[1].current_group = 1;
    EXPECT_NEAR(placement_list_cut_efficiency(&list, manager),
                (18900000.0 - 2100.0 * 3000 - 2200.0 * 3000) / (3000 * 1500.0), 1e-9);
    // The group number and the table link were set for this test alone and are taken back before
    // the fixture releases the job.
    set->stencils[1].current_group = 0;
    set->variants = nullptr;
    free(manager);
}

} // namespace
