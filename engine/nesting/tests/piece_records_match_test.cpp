/*
 * Checks when piece_records_match accepts two piece records as equal: sizes and offsets may differ
 * within a tolerance, while layers, construction counts and the order and length of the group
 * lists must agree. Each case builds two equal sides, changes the second, links the group lists
 * and expects 1 or 0. Tolerances and contour boxes reach the function through one links argument
 * that the cases share.
 */
#include "engine_params.h"
#include "model.h"
#include "piece_classes.h"
#include "stencil_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

/* One record on its own stencil with one instance of one instance shape, so that each side can
 * be changed without touching the other. */
struct Side {
    entry_construction_t construction = {};
    orientation_entry_t entry = {};
    instance_shape_t shape = {};
    record_instance_t instance = {};
    instance_shape_state_t state = {};
    instance_shape_state_t *states = &state;
    stencil_record_t stencil = {};
    std::vector<int32_t> x_groups{3, 5}, y_groups{7};
    piece_record_t record = {};

    // These pointers lead back into the same object, so a Side must not be copied or moved: the
    // copy's record would still point at the original's entry, shape and stencil.
    Side()
    {
        entry.construction_count = 1;
        entry.constructions = &construction;
        entry.offsets[0] = {1000, 2000};
        shape.entries = &entry;
        shape.entry_count = 1;
        shape.layer = 2;
        shape.x_matching_count = 1;
        instance.shapes = &shape;
        instance.count = 1;
        stencil.instances = &instance;
        stencil.instance_count = 1;
        stencil.states = &states;
        record.entry = &entry;
        record.shape = &shape;
        record.instance = &instance;
        record.stencil = &stencil;
        record.min_x = 100;
        record.min_y = 200;
        record.max_x = 5100;
        record.max_y = 3200;
        record.width = 5000;
        record.height = 3000;
    }
    // Call this after the last change to the group vectors. It stores their data pointers and
    // sizes, and assigning a longer list such as {7, 8} can reallocate and leave both stale.
    void link_groups()
    {
        state.x_matching = {x_groups.data(), (int32_t)x_groups.size(), (int32_t)x_groups.size()};
        state.y_matching = {y_groups.data(), (int32_t)y_groups.size(), (int32_t)y_groups.size()};
    }
};

TEST(PieceRecordsMatch, SizesOffsetsLayersAndGroupLists)
{
    model_t model = {};
    std::vector<model_contour_t> contours(2);
    contours[1].outline.min_x = 40; /* contour 1's box starts 40 / -25 from contour 0's */
    contours[1].outline.min_y = -25;
    model.contours = contours.data();
    model.contour_count = 2;
    overlap_parameters_t overlap = {};
    // Offsets may differ by up to 30 and sizes by up to 60; the cases sit on these limits and one
    // past them.
    overlap.base_distance = 30;
    overlap.twice_base = 60;
    piece_compare_links_t links = {};
    links.model = &model;
    links.overlap = &overlap;

    struct Case {
        const char *name;
        std::function<void(Side &)> change;
        int match;
    } cases[] = {
        {"same", [](Side &) {}, 1},
        {"width +60", [](Side &b) { b.record.width += 60; }, 1},
        {"width +61", [](Side &b) { b.record.width += 61; }, 0},
        {"height -60", [](Side &b) { b.record.height -= 60; }, 1},
        {"height -61", [](Side &b) { b.record.height -= 61; }, 0},
        {"layer", [](Side &b) { b.shape.layer = 3; }, 0},
        {"constructions", [](Side &b) { b.entry.construction_count = 2; }, 0},
        {"offset x +30", [](Side &b) { b.entry.offsets[0].x += 30; }, 1},
        {"offset y -31", [](Side &b) { b.entry.offsets[0].y -= 31; }, 0},
        /* The point counts from the record's box... */
        {"box moved with offset",
         [](Side &b) {
             // 1500 - 600 gives the same 900 as 1000 - 100. max_x stays put, so the match rests on
             // the stored width, not on max_x - min_x.
             b.record.min_x += 500;
             b.entry.offsets[0].x += 500;
         },
         1},
        /* ...and from the corner of its first construction's contour. */
        {"contour corner",
         [](Side &b) {
             b.construction.contour = 1;
             // With contour 1's corner added, 960 + 40 - 100 is again 900 and 2025 - 25 - 200
             // again 1800.
             b.entry.offsets[0].x -= 40;
             b.entry.offsets[0].y += 25;
         },
         1},
        {"contour corner alone", [](Side &b) { b.construction.contour = 1; }, 0},
        {"offsets compared by the numbered record's groups",
         [](Side &b) {
             // The first record keeps its count of 1, so the offsets are still compared and 900 is
             // too far.
             b.shape.x_matching_count = 0;
             b.entry.offsets[0].x += 900;
         },
         0},
        {"x groups reordered", [](Side &b) { b.x_groups = {5, 3}; }, 0},
        {"y groups longer", [](Side &b) { b.y_groups = {7, 8}; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Side a, b;
        c.change(b);
        a.link_groups();
        b.link_groups();
        EXPECT_EQ(piece_records_match(&a.record, &b.record, &links), c.match);
    }

    /* Without matching groups on the numbered record the offsets are not compared. */
    Side a, b;
    a.shape.x_matching_count = 0;
    a.x_groups = b.x_groups = {};
    a.y_groups = b.y_groups = {};
    b.entry.offsets[0].x += 900;
    a.link_groups();
    b.link_groups();
    EXPECT_EQ(piece_records_match(&a.record, &b.record, &links), 1);
}

} // namespace
