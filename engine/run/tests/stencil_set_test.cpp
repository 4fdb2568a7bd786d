// The stencil set after an import through the operations: stencil records with their
// orientation entries and slots, fabric items and zones, identical stencils sharing a master,
// the dynamic entries of a chosen angle, and the section slot of the result presets.
#include <gtest/gtest.h>

#include <vector>

#include "engine_import_fixture.h"

#include "engine_context.h"
#include "instance_shapes.h"
#include "model.h"
#include "operations.h"
#include "placement_context.h"
#include "shape_variants.h"
#include "stencil_set.h"

namespace
{

struct StencilPiece {
    std::vector<int32_t> groups;
    float tilt_cw = 0.0f, tilt_ccw = 0.0f;
    int32_t shape = 0;
    int32_t offset = 0;            // offset distance of the construction
    point_t third_offset = {0, 0}; // the instance shape's third offset point
};

class StencilSetTest : public EngineImportTest
{
  protected:
    static int32_t add_shape(const std::vector<int32_t> &xy, int32_t kind = 0)
    {
        int32_t id = -1;
        EXPECT_EQ(add_geometric_shape_int_points(xy.data(), (int32_t)xy.size() / 2, kind, &id),
                  QRV_OK);
        return id;
    }
    static int32_t add_rectangle(int32_t w, int32_t h)
    {
        return add_shape({0, 0, w, 0, w, h, 0, h});
    }
    static void add_piece(const StencilPiece &p)
    {
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, p.tilt_cw, p.tilt_ccw), QRV_OK);
        if (!p.groups.empty()) {
            ASSERT_EQ(set_instance_groups(p.groups.data(), (int32_t)p.groups.size()), QRV_OK);
        }
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        if (p.third_offset.x != 0 || p.third_offset.y != 0) {
            ASSERT_EQ(set_instance_shape_extra_offsets(0, 0, p.third_offset.x, p.third_offset.y),
                      QRV_OK);
        }
        ASSERT_EQ(add_instance_shape_geometric_construction(p.shape, 0, 0, 0, 0, 0, 0, 0, p.offset,
                                                            1, 1, 0, 0, -1),
                  QRV_OK);
    }
    // The end of import builds the stencil set and prepares what it marks in the model.
    static void end_and_prepare()
    {
        ASSERT_EQ(end_import(), QRV_OK);
    }
    static stencil_set_t *set()
    {
        return engine_context.stencil_set;
    }
    static const instance_shape_t &shape_of(int32_t stencil)
    {
        return set()->stencils[stencil].instances[0].shapes[0];
    }
    static int32_t group(int32_t (*add)(int32_t, int32_t, int32_t *), int32_t mode, int32_t value)
    {
        int32_t id = -1;
        EXPECT_EQ(add(mode, value, &id), QRV_OK);
        return id;
    }
};

TEST_F(StencilSetTest, QuarterTurnsWithBothFlipsGiveTwelveSlots)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    const int32_t s = add_rectangle(10000, 4000);
    StencilPiece p;
    p.shape = s;
    p.groups = {group(add_rotation_group, 0, 2), group(add_first_flip_group, 0, 1),
                group(add_second_flip_group, 0, 1)};
    add_piece(p);
    p.groups = {};
    p.tilt_cw = 100.0f; // 1000 tenths: cut below a quarter turn
    add_piece(p);
    end_and_prepare();

    EXPECT_EQ(set()->item_count, 0);
    EXPECT_EQ(set()->record_count, 2);
    EXPECT_EQ(set()->stencils[0].id, 0);
    EXPECT_EQ(set()->stencils[1].id, 1);
    const instance_shape_t &turned = shape_of(0);
    EXPECT_EQ(turned.entry_count, 8);
    EXPECT_EQ(turned.slot_count, 12);
    const stencil_record_t &r = set()->stencils[0];
    ASSERT_EQ(r.slot_count, 12);
    for (int32_t k = 0; k < 12; k++)
        EXPECT_EQ(r.slots[k], (uint32_t)k);
    // Every orientation found its contour record and the preparation gave it a variant.
    const model_t *model = engine_context.model;
    for (int32_t e = 0; e < turned.entry_count; e++) {
        const int32_t c = turned.entries[e].constructions[0].contour;
        ASSERT_GE(c, 0);
        ASSERT_LT(c, model->contour_count);
        EXPECT_TRUE(model->contour_flags[c] & MODEL_CONTOUR_VARIANT) << "entry " << e;
        for (int32_t f = 0; f < e; f++)
            EXPECT_NE(turned.entries[e].key, turned.entries[f].key);
    }
    // Four distinct outlines at most: the rectangle upright and lying, with equal mirrors.
    EXPECT_EQ(set()->smallest_piece_area, (int64_t)10000 * 4000);
    EXPECT_EQ(set()->largest_piece_width, 10000);

    const instance_shape_t &tilted = shape_of(1);
    EXPECT_EQ(tilted.rotation_kind, 0);
    EXPECT_EQ(tilted.tilt_clockwise, 1000);
    EXPECT_EQ(tilted.entry_count, 1); // the default tilt mode adds no keys
    EXPECT_EQ(tilted.slot_count, 2);
    EXPECT_EQ(set()->largest_slot_count, 12);
    EXPECT_EQ(set()->slot_total, 2);
}

// The length rule's step (how far the step-and-repeat grid is laid past the layout) is the
// widest variant that can be laid at all: a piece longer than the position limit, the same piece
// turned (narrow but far taller than the marker) and an upright piece taller than the marker
// would lay the grid out to the end of the range.
TEST_F(StencilSetTest, TheLimitStepComesFromTheVariantsThatFitAcrossTheMarker)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    StencilPiece fits;
    fits.shape = add_rectangle(10000, 4000);
    add_piece(fits);
    StencilPiece across_the_range;
    across_the_range.shape = add_rectangle(2000000000, 1000);
    across_the_range.groups = {group(add_rotation_group, 0, 2)};
    add_piece(across_the_range);
    StencilPiece too_tall;
    too_tall.shape = add_rectangle(50000, 150001);
    add_piece(too_tall);
    end_and_prepare();

    EXPECT_EQ(set()->largest_piece_width, 2000000000);
    EXPECT_EQ(set()->widest_fitting_width, 10000);
    const placement_context_t *context = engine_context.manager->main_context;
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->limit_step, 10000);
}

TEST_F(StencilSetTest, TiltCutBelowTheRotationStep)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    ASSERT_EQ(set_tilt_attribute(2), QRV_OK);
    StencilPiece p;
    p.shape = add_rectangle(10000, 4000);
    p.groups = {group(add_rotation_group, 0, 2)};
    p.tilt_cw = 100.0f;
    p.tilt_ccw = 7.3f;
    add_piece(p);
    end_and_prepare();
    const instance_shape_t &shape = shape_of(0);
    EXPECT_EQ(shape.tilt_clockwise, 890);
    EXPECT_EQ(shape.tilt_counter_clockwise, 73);
    const tilt_params_t *tp = engine_context.model->tilt;
    ASSERT_EQ(tp->att, 2);
    if (tp->step == 10 && tp->max == 5) {
        // 5 keys a side per base key: 4 x 11 entries, 1 x 11 + 44 slots.
        EXPECT_EQ(shape.entry_count, 44);
        EXPECT_EQ(shape.slot_count, 55);
        const orientation_entry_t &e = shape.entries[1];
        EXPECT_EQ(e.base_key, 0u);
        EXPECT_EQ(e.key, make_orientation_key(0, 0, -178));
    }
}

TEST_F(StencilSetTest, FabricItemsAndZones)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    const int32_t a = add_rectangle(1000, 1000);
    const int32_t line = add_shape({0, 700, 5000, 700}, 1);
    int32_t id;
    ASSERT_EQ(begin_fabric_import(0, 1, &id), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(a, 0, 0, 0, 0), QRV_OK);
    ASSERT_EQ(begin_fabric_import(5, 1, &id), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(a, 0, 0, 300, 0), QRV_OK);
    ASSERT_EQ(begin_fabric_import(6, 1, &id), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(line, 0, 0, 0, 0), QRV_OK);
    ASSERT_EQ(begin_fabric_import(5, 1, &id), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(a, 0, 0, 700, 0), QRV_OK);
    StencilPiece p;
    p.shape = a;
    add_piece(p);
    ASSERT_EQ(end_import(), QRV_OK);
    // The import takes one construction for a fixed item; a state that holds three anyway
    // still gives the item one.
    import_fabric_t *fixed = &state()->fabrics[0];
    geometric_construction_t *three =
        (geometric_construction_t *)realloc(fixed->constructions, 3 * sizeof(*three));
    ASSERT_NE(three, nullptr);
    three[1] = three[2] = three[0];
    fixed->constructions = three;
    fixed->construction_count = 3;
    ASSERT_EQ(stencil_set_prepare(set()), QRV_OK);
    ASSERT_EQ(model_prepare(engine_context.model), 1);

    ASSERT_EQ(set()->item_count, 3);
    EXPECT_EQ(set()->fixed.count, 3);
    EXPECT_EQ(set()->items[0].record.instances[0].shapes[0].construction_count, 1);
    EXPECT_EQ(set()->type5_repeat, 700);
    ASSERT_EQ(set()->zone_count, 1);
    EXPECT_EQ(set()->zones[0].start, 700);
    EXPECT_EQ(set()->zones[0].end, 700);
    EXPECT_EQ(set()->zones[0].fabric, 2);
    for (int32_t i = 0; i < 3; i++) {
        const instance_shape_t &s = set()->items[i].record.instances[0].shapes[0];
        ASSERT_EQ(s.entry_count, 1);
        EXPECT_EQ(s.entries[0].key, 0u);
        EXPECT_EQ(set()->items[i].record.id, i);
        EXPECT_EQ(set()->items[i].record.index, -1);
    }
    EXPECT_EQ(set()->stencils[0].id, 3);
    EXPECT_EQ(set()->record_count, 4);
}

// Pairs of stencils (0 and 1, 2 and 3, ...) and whether the second becomes a copy of the first.
TEST_F(StencilSetTest, IdenticalStencilsShareTheirMaster)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    int32_t stripes;
    const int32_t line = add_shape({0, 0, 100000, 0}, 1);
    ASSERT_EQ(begin_fabric_import(1, 1, &stripes), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(line, 0, 0, 500, 0), QRV_OK);
    // The third offset points are kept only for fabrics patterned along y under angle option 1.
    int32_t rows;
    ASSERT_EQ(begin_fabric_import(3, 1, &rows), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(line, 0, 0, 0, 400), QRV_OK);
    ASSERT_EQ(set_angle_option(1, 2.0, 1.0), QRV_OK);
    const int32_t sections[2][2] = {{1, 0}, {1, 1}};
    int32_t section_a, section_b;
    ASSERT_EQ(add_section_group(1, sections[0], 2, &section_a), QRV_OK);
    ASSERT_EQ(add_section_group(1, sections[1], 2, &section_b), QRV_OK);
    const int32_t quarter = group(add_rotation_group, 0, 2), half = group(add_rotation_group, 0, 1);
    const int32_t flip = group(add_first_flip_group, 0, 1);
    const int32_t second_flip = group(add_second_flip_group, 0, 1);
    struct Case {
        StencilPiece first, second;
        bool identical;
    };
    std::vector<Case> cases;
    int32_t size = 1000;
    auto piece = [&](std::vector<int32_t> groups, point_t third = {0, 0}) {
        StencilPiece p;
        p.shape = -1;
        p.groups = groups;
        p.third_offset = third;
        return p;
    };
    // Copies of different sections would swap zones: a class is laid in all its copies' zones.
    cases.push_back({piece({quarter, section_a}), piece({quarter, section_b}), false});
    cases.push_back({piece({quarter, flip, second_flip}), piece({quarter}), false});
    cases.push_back({piece({quarter, flip}), piece({half}), false});
    cases.push_back({piece({quarter}, {0, 5}), piece({quarter}, {0, 6}), false});
    cases.push_back({piece({group(add_matching_group, 1, stripes)}),
                     piece({group(add_matching_group, 1, stripes)}), false});
    cases.push_back({piece({group(add_matching_group, 0, stripes)}),
                     piece({group(add_matching_group, 0, stripes)}), true});
    cases.push_back({piece({quarter, section_b}), piece({quarter, section_b}), true});
    for (Case &c : cases) {
        // A shape of its own per pair: pairs never match one another.
        c.first.shape = c.second.shape = add_rectangle(size, 3000);
        size += 100;
        add_piece(c.first);
        add_piece(c.second);
    }
    end_and_prepare();
    for (size_t k = 0; k < cases.size(); k++) {
        const stencil_record_t &a = set()->stencils[2 * k], &b = set()->stencils[2 * k + 1];
        SCOPED_TRACE(testing::Message() << "pair " << k);
        EXPECT_FALSE(a.is_copy);
        EXPECT_EQ(b.is_copy, cases[k].identical);
        EXPECT_EQ(b.master_id, cases[k].identical ? a.id : b.id);
        EXPECT_EQ(b.instances == a.instances, cases[k].identical);
        EXPECT_NE(b.states, a.states);
    }
    EXPECT_EQ(set()->stencils[0].states[0][0].section_group, section_a);
    EXPECT_EQ(set()->stencils[1].states[0][0].section_group, section_b);
    // A copy keeps states of its own, its section group among them.
    const size_t copy = 2 * cases.size() - 1;
    EXPECT_EQ(set()->stencils[copy].states[0][0].section_group, section_b);
    EXPECT_EQ(set()->stencils[1].index, 1);
    EXPECT_EQ(set()->stencils[1].id, 3); // after the two pattern items
    // Differing extra offsets take their tilt keys from the alternative set (step 20).
    const instance_shape_t &tilted = shape_of(6);
    EXPECT_EQ(tilted.alternative, 1);
    EXPECT_EQ(tilted.tilt_clockwise, 20);
}

TEST_F(StencilSetTest, DynamicKeyAddsOnlyNewRecords)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    int32_t step;
    ASSERT_EQ(add_rotation_step_group(0, 90.0, 360.0, &step), QRV_OK);
    StencilPiece p;
    p.shape = add_shape({0, 0, 10000, 0, 10000, 3000, 4000, 6000, 0, 3000});
    p.groups = {step};
    add_piece(p);
    end_and_prepare();
    model_t *model = engine_context.model;
    stencil_builder_t *builder = set()->builder;
    stencil_record_t &r = set()->stencils[0];
    builder->shape = &r.instances[0].shapes[0];
    builder->state = &r.states[0][0];
    builder->angle = 37.0;
    const int32_t contours = model->contour_count, variants = model->variant_count;
    ASSERT_EQ(orientation_entries_for_key(builder), 1);
    ASSERT_EQ(builder->state->dynamic_count, 1);
    EXPECT_EQ(builder->state->dynamic[0].key, make_orientation_key(0, 0, 370));
    EXPECT_EQ(model->contour_count, contours + 1);
    EXPECT_EQ(model->variant_count, variants + 1);
    const int32_t c = builder->state->dynamic[0].constructions[0].contour;
    EXPECT_EQ(c, contours);
    EXPECT_TRUE(model->contour_flags[c] & MODEL_CONTOUR_VARIANT);

    ASSERT_EQ(orientation_entries_for_key(builder), 1);
    EXPECT_EQ(builder->state->dynamic_count, 1);
    EXPECT_EQ(model->contour_count, contours + 1);
    EXPECT_EQ(model->variant_count, variants + 1);
    EXPECT_EQ(builder->state->dynamic[0].constructions[0].contour, c);
}

// A caller's orientation reaches the layout as a canonical key, where a turn of half a turn or
// more reads as both flips. Whatever flips a free-rotating shape allows, the dynamic entries
// built for such a key carry it, and a mirror the shape may not take gets no entry.
TEST_F(StencilSetTest, DynamicEntriesCarryTurnsOfHalfATurnAndMore)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    const int32_t shape = add_shape({0, 0, 10000, 0, 10000, 3000, 4000, 6000, 0, 3000});
    int32_t step;
    ASSERT_EQ(add_rotation_step_group(0, 90.0, 360.0, &step), QRV_OK);
    for (int32_t flip_type = 0; flip_type < 4; flip_type++) {
        StencilPiece p;
        p.shape = shape;
        p.groups = {step};
        if (flip_type & 1)
            p.groups.push_back(group(add_first_flip_group, 0, 1));
        if (flip_type & 2)
            p.groups.push_back(group(add_second_flip_group, 0, 1));
        add_piece(p);
    }
    end_and_prepare();
    stencil_builder_t *builder = set()->builder;
    for (int32_t flip_type = 0; flip_type < 4; flip_type++) {
        stencil_record_t &r = set()->stencils[flip_type];
        ASSERT_EQ(r.instances[0].shapes[0].flip_type, flip_type);
        for (const int32_t turn : {370, 1800, 2000, 3599, -900}) {
            for (int a = 0; a < 2; a++) {
                for (int b = 0; b < 2; b++) {
                    const orientation_key_t key = make_orientation_key(a, b, turn);
                    // A mirror needs one allowed flip; a turn needs none.
                    const bool takes = a == b || flip_type != 0;
                    builder->shape = &r.instances[0].shapes[0];
                    builder->state = &r.states[0][0];
                    builder->angle = orientation_entries_angle(builder->shape, key);
                    ASSERT_EQ(orientation_entries_for_key(builder), 1);
                    bool found = false;
                    for (int32_t d = 0; d < builder->state->dynamic_count; d++)
                        found = found || builder->state->dynamic[d].key == key;
                    EXPECT_EQ(found, takes) << "flip type " << flip_type << " turn " << turn
                                            << " flips " << a << b;
                    EXPECT_LE(builder->state->dynamic_count,
                              flip_type == 0 ? 1 : flip_type == 3 ? 4 : 2);
                }
            }
        }
    }
}

TEST_F(StencilSetTest, SectionSlotWritesTheStencilGroup)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    StencilPiece p;
    p.shape = add_rectangle(1000, 1000);
    add_piece(p);
    add_piece(p);
    qrv_interface_t table;
    memset(&table, 0, sizeof(table));
    operation_table_fill(&table);
    ASSERT_NE(table.set_result_stencil_section, nullptr);
    EXPECT_EQ(table.set_result_stencil_section(0, 4), QRV_WRONG_STATE); // no records yet
    ASSERT_EQ(end_import(), QRV_OK);
    const int32_t limit = engine_context.result->head.row_limit;
    EXPECT_EQ(table.set_result_stencil_section(1, 4), QRV_OK);
    EXPECT_EQ(set()->stencils[1].group, 4);
    EXPECT_EQ(table.set_result_stencil_section(limit, 4), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(table.set_result_stencil_section(0, -1), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(set()->stencils[0].group, set()->stencils[0].initial_group);
    set()->stencils[1].current_group = 9;
    set()->stencils[0].current_group = 9;
    // the section reaches the group-wise placement: the reset takes the group the slot wrote
    stencil_set_reset_groups(set());
    EXPECT_EQ(set()->stencils[1].current_group, 4);
    EXPECT_EQ(set()->stencils[0].current_group, set()->stencils[0].initial_group);
}

// The list of an entry with an offset construction, its duplicate and a second shape; the
// outline of a placed list and two placed lists merged into one.
TEST_F(StencilSetTest, ShapeListsAndPlacedShapes)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    ASSERT_EQ(set_import_options(1, 0, 0), QRV_OK);
    const int32_t big = add_rectangle(10000, 4000), small = add_rectangle(2000, 1000);
    ASSERT_EQ(begin_stencil_import(1), QRV_OK);
    ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
    ASSERT_EQ(begin_instance_shape_import(2, no_flags, no_flags, 0, 0, 0), QRV_OK);
    ASSERT_EQ(
        add_instance_shape_geometric_construction(big, 0, 0, 0, 0, 0, 0, 0, 50, 1, 1, 0, 0, -1),
        QRV_OK);
    ASSERT_EQ(add_instance_shape_geometric_construction(small, 20000, 500, 0, 0, 0, 0, 0, 0, 1, 1,
                                                        0, 0, -1),
              QRV_OK);
    end_and_prepare();
    // Prepared again without the formula table, the offset construction's shape has no inner
    // records: the list holds the constructions alone.
    formula_table_free(engine_context.formulas);
    ASSERT_EQ(model_prepare(engine_context.model), 1);
    const model_t *model = engine_context.model;
    const instance_shape_t &shape = shape_of(0);
    ASSERT_EQ(shape.construction_count, 3);
    EXPECT_EQ(shape.constructions[1].duplicate, 1);
    EXPECT_EQ(shape.constructions[1].counts[2], 0);
    const orientation_entry_t &entry = shape.entries[0];

    instance_shape_list_t list;
    memset(&list, 0, sizeof(list));
    ASSERT_EQ(instance_build_shape_list(&list, model, &entry), QRV_OK);
    ASSERT_EQ(list.count, 3);
    ASSERT_EQ(list.main_count, 2);
    EXPECT_EQ(list.mains[0], &list.entries[0]);
    EXPECT_EQ(list.mains[1], &list.entries[2]);
    EXPECT_EQ(list.entries[0].offset_link, 50);
    EXPECT_EQ(list.entries[2].offset_link, 0);
    EXPECT_EQ(list.largest, &list.entries[0]);
    EXPECT_EQ(instance_find_largest_shape(model, &entry), 0);
    EXPECT_EQ(list.flag, 1);
    EXPECT_EQ(list.entries[0].outline, 1);
    EXPECT_EQ(list.entries[2].outline, 0);
    EXPECT_EQ(list.entries[0].mark, INSTANCE_MARK_CONSTRUCTION);
    // The corners hold every entry; the main box lies inside them.
    for (int32_t i = 0; i < list.count; i++) {
        const shape_variant_t &v = model->variants[list.entries[i].variant];
        EXPECT_LE(list.min_x, list.entries[i].x + v.outline.min_x);
        EXPECT_GE(list.max_y, list.entries[i].y + v.outline.max_y);
    }
    EXPECT_GE(list.main_min_x, 0);
    EXPECT_GE(list.main_min_y, 0);
    EXPECT_LE(list.main_max_x, 0);
    EXPECT_LE(list.main_max_y, 0);
    int32_t margins[4] = {-1, -1, -1, -1};
    instance_box_margins(model, &list, margins);
    EXPECT_EQ(margins[0] | margins[1] | margins[2] | margins[3], 0);
    const shape_variant_t &outline_variant = model->variants[list.entries[0].variant];
    EXPECT_EQ(instance_sum_shape_areas(&list, model),
              model->contours[outline_variant.contour].measures.area);

    placement_group_t group;
    memset(&group, 0, sizeof(group));
    group.capacity = 3;
    group.items = (placement_record_t *)calloc(3, sizeof(placement_record_t));
    ASSERT_NE(group.items, nullptr);
    group.count = 2;
    for (int32_t r = 0; r < 2; r++) {
        placement_record_t &rec = group.items[r];
        rec.list = &list;
        rec.x = 1000 + 50000 * r;
        rec.y = 2000;
        ASSERT_EQ(placement_sync_outline(model, &rec), 1);
        EXPECT_EQ(rec.outline.count, outline_variant.outline.count);
        EXPECT_EQ(rec.outline.capacity % 32, 0);
        EXPECT_EQ(rec.outline.min_x, rec.x + list.largest->x);
        EXPECT_EQ(rec.outline.min_y, rec.y + list.largest->y);
        EXPECT_EQ(rec.outline.max_x - rec.outline.min_x,
                  outline_variant.outline.max_x - outline_variant.outline.min_x);
    }
    ASSERT_EQ(placement_sync_outline(model, &group.items[0]), 1); // already in place
    EXPECT_EQ(group.items[0].outline.min_x, 1000 + list.largest->x);
    group.min_x = 1000;
    group.min_y = 2000;
    instance_shape_list_t merged;
    memset(&merged, 0, sizeof(merged));
    ASSERT_EQ(overlap_items_merge(&merged, &group), QRV_OK);
    ASSERT_EQ(merged.count, 6);
    ASSERT_EQ(merged.main_count, 4);
    EXPECT_EQ(merged.mains[2], &merged.entries[3]);
    EXPECT_EQ(merged.mains[3], &merged.entries[5]);
    EXPECT_EQ(merged.entries[3].x, list.entries[0].x + 50000);
    EXPECT_EQ(merged.entries[3].y, list.entries[0].y);
    EXPECT_EQ(merged.entries[3].mark, INSTANCE_MARK_CONSTRUCTION);
    EXPECT_EQ(merged.largest, list.largest);
    EXPECT_EQ(merged.flag, 0);
    instance_shape_list_free(&merged);
    placed_shapes_free(&group);

    instance_shape_list_rebase(&list, model);
    for (int32_t i = 0; i < list.count; i++)
        EXPECT_GE(list.entries[i].x, 0);
    instance_shape_list_free(&list);
}

// More instance shapes than a slot id can number fail the set instead of aliasing ids.
TEST_F(StencilSetTest, SlotIdsThatDoNotFitFail)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    const int32_t s = add_rectangle(1000, 1000);
    ASSERT_EQ(begin_stencil_import(1), QRV_OK);
    ASSERT_EQ(begin_instance_import(257, 0.0f, 0.0f), QRV_OK);
    for (int32_t k = 0; k < 257; k++) {
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(
            add_instance_shape_geometric_construction(s, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, -1),
            QRV_OK);
    }
    // The end of import refuses it; what was made is freed with the set (checked by the
    // sanitizer at the end).
    EXPECT_EQ(end_import(), QRV_WRONG_STATE);
    EXPECT_EQ(stencil_set_prepare(set()), QRV_INVALID_ARGUMENT);
}

TEST_F(StencilSetTest, ScaleBelowAThousandthIsRefused)
{
    const int32_t s = add_rectangle(1000, 1000);
    ASSERT_EQ(begin_stencil_import(1), QRV_OK);
    ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
    ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
    EXPECT_EQ(
        add_instance_shape_geometric_construction(s, 0, 0, 0, 0, 0, 0, 0, 0, 0.0005, 1, 0, 0, -1),
        QRV_INVALID_ARGUMENT);
}

// Offset constructions under import option b switch the model tuning to its offset words.
TEST_F(StencilSetTest, OffsetConstructionsSetTheTuningWords)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    ASSERT_EQ(set_import_options(0, 1, 7), QRV_OK);
    StencilPiece p;
    p.shape = add_rectangle(4000, 3000);
    p.offset = 100;
    add_piece(p);
    end_and_prepare();
    const int32_t *words = engine_context.model->tuning->words;
    const int32_t expected[8] = {5000, 500, 1, 0, 2, words[17], 0, 7};
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(words[12 + k], expected[k]) << "word " << 12 + k;
    EXPECT_EQ(shape_of(0).construction_count, 2);
}

// A fabric reads the fabric-role records of its shapes, which merge differently from the
// stencil-role ones: here the second shape is the first moved by 1000 in x, so in the fabric role
// it shares the first shape's record at an offset, while in the stencil role it has a record of
// its own. Every construction, neutral or turned, must still land where its own shape, turned
// about the middle of its box and moved by the construction, lies; an offset taken from the
// other role, or applied twice, puts it 1000 off.
TEST_F(StencilSetTest, ConstructionsLandWhereTheirShapesLieInEitherRole)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    struct Box {
        int32_t min_x, min_y, max_x, max_y;
    };
    const Box shapes[2] = {{0, 0, 10000, 4000}, {1000, 0, 11000, 4000}};
    int32_t ids[2];
    for (int k = 0; k < 2; k++)
        ids[k] = add_shape({shapes[k].min_x, shapes[k].min_y, shapes[k].max_x, shapes[k].min_y,
                            shapes[k].max_x, shapes[k].max_y, shapes[k].min_x, shapes[k].max_y});
    struct Construction {
        int shape;
        int32_t dx, dy;
        double angle;
    };
    const std::vector<Construction> fabric = {{0, 0, 0, 0},
                                              {1, 0, 20000, 0},
                                              {1, 0, 40000, 180},
                                              {0, 0, 60000, 90},
                                              {1, 30000, 60000, 90}};
    const std::vector<Construction> stencil = {{1, 0, 0, 0}, {1, 0, 20000, 90}};
    int32_t id;
    ASSERT_EQ(begin_fabric_import(2, (int32_t)fabric.size(), &id), QRV_OK);
    for (const Construction &c : fabric)
        ASSERT_EQ(add_fabric_geometric_construction(ids[c.shape], c.dx, c.dy, c.angle, 0, 0, 0, 0,
                                                    0, 1.0, 1.0, 0.0, 0.0, 0, 0),
                  QRV_OK);
    ASSERT_EQ(begin_stencil_import(1), QRV_OK);
    ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
    ASSERT_EQ(begin_instance_shape_import((int32_t)stencil.size(), no_flags, no_flags, 0, 0, 0),
              QRV_OK);
    for (const Construction &c : stencil)
        ASSERT_EQ(add_instance_shape_geometric_construction(ids[c.shape], c.dx, c.dy, c.angle, 0, 0,
                                                            0, 0, 0, 1, 1, 0, 0, -1),
                  QRV_OK);
    end_and_prepare();
    fabric_items_bounds(set());
    const model_t *model = engine_context.model;
    EXPECT_EQ(model->rows[ids[1]].contour[1], model->rows[ids[0]].contour[1]);
    EXPECT_NE(model->rows[ids[1]].contour[0], model->rows[ids[0]].contour[0]);

    auto expected = [&](const Construction &c) {
        const Box &b = shapes[c.shape];
        Box e = b;
        if (c.angle == 90) { // a quarter turn about the middle of the box
            const int32_t cx = (b.min_x + b.max_x) / 2, cy = (b.min_y + b.max_y) / 2;
            const int32_t hw = (b.max_x - b.min_x) / 2, hh = (b.max_y - b.min_y) / 2;
            e = {cx - hh, cy - hw, cx + hh, cy + hw};
        }
        return Box{e.min_x + c.dx, e.min_y + c.dy, e.max_x + c.dx, e.max_y + c.dy};
    };
    auto check = [&](const char *what, const orientation_entry_t &entry,
                     const std::vector<Construction> &made, int32_t role) {
        ASSERT_EQ(entry.construction_count, (int32_t)made.size());
        for (size_t k = 0; k < made.size(); k++) {
            SCOPED_TRACE(testing::Message() << what << " construction " << k);
            const entry_construction_t &c = entry.constructions[k];
            ASSERT_GE(c.contour, 0);
            EXPECT_EQ(model->contours[c.contour].role, role);
            const shape_variant_t &v = model->variants[model->contours[c.contour].variant];
            const Box want = expected(made[k]);
            EXPECT_EQ(v.outline.min_x + c.x, want.min_x);
            EXPECT_EQ(v.outline.min_y + c.y, want.min_y);
            EXPECT_EQ(v.outline.max_x + c.x, want.max_x);
            EXPECT_EQ(v.outline.max_y + c.y, want.max_y);
        }
    };
    ASSERT_EQ(set()->item_count, 1);
    check("fabric", set()->items[0].record.instances[0].shapes[0].entries[0], fabric, 1);
    check("stencil", shape_of(0).entries[0], stencil, 0);
    // The item's bounds gather the same boxes.
    EXPECT_EQ(set()->items[0].min_x, 0);
    EXPECT_EQ(set()->items[0].min_y, 0);
    EXPECT_EQ(set()->items[0].max_x, 30000 + 8000);
}

// Each role's outlines are simplified with the buffer of its own level: stencil shapes with
// level 0, fabric shapes with level 1. The outer simplification may bridge up to the buffer
// outward, so a small square under the default buffer of 1000 gets an outline well beyond its
// own width, while under a buffer of 50 it keeps its outline.
TEST_F(StencilSetTest, OutlinesFollowTheBufferOfTheirRole)
{
    for (const int32_t tight : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "buffer 50 for role " << tight);
        if (tight == 1) {
            ASSERT_EQ(begin_import(), QRV_OK);
        }
        ASSERT_EQ(set_main_fabric(150000), QRV_OK);
        ASSERT_EQ(tight == 0 ? set_buffer_0(50, 0) : set_buffer_1(50), QRV_OK);
        // The default buffer of level 0, without the tuning that would shrink it.
        if (tight == 1) {
            ASSERT_EQ(set_buffer_0(1000, 0), QRV_OK);
        }
        const int32_t square = add_rectangle(1000, 1000);
        int32_t id;
        ASSERT_EQ(begin_fabric_import(0, 1, &id), QRV_OK);
        ASSERT_EQ(add_fabric_geometric_construction_simple(square, 0, 0, 0, 0), QRV_OK);
        StencilPiece p;
        p.shape = square;
        add_piece(p);
        end_and_prepare();
        const model_t *model = engine_context.model;
        for (int32_t role = 0; role < 2; role++) {
            const int32_t c = model->rows[square].contour[role];
            ASSERT_GE(c, 0);
            const polygon_t &outline = model->variants[model->contours[c].variant].outline;
            if (role == tight) {
                EXPECT_EQ(outline.count, 4) << "role " << role;
                EXPECT_EQ(outline.max_x - outline.min_x, 1000) << "role " << role;
                EXPECT_EQ(outline.max_y - outline.min_y, 1000) << "role " << role;
            } else {
                EXPECT_GT(outline.max_x - outline.min_x, 1000) << "role " << role;
            }
        }
    }
}

} // namespace
