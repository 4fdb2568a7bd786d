// Drafts through the operation table of pieces in one shared section group of two zones across
// the marker's width. On a marker of fixed length the first piece placed narrows the group to its
// zone, and once that zone is full the others go to the group's other zone, never between the
// two. Beside a step-and-repeat item that fills the zones, the pieces leave their sections for
// the free fabric rather than be left out.
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

// The group's zones across the width: [0, kLowTop] and [kHighBottom, kWidth]; between them the
// fabric belongs to no zone of the group.
const int32_t kLowTop = 60000, kHighBottom = 120000;
const int32_t kPieceW = 40000, kPieceH = 50000;
// Two pieces side by side along the fixed length, never three.
const int32_t kLength = 95000;
const int32_t kPieces = 4;

// The job of kPieces pieces in the shared group: on the fixed length kLength, or, given bands of
// the width, on an open length beside a fixed item over each band repeated along the marker
// (columns kColumnW wide every kColumnStep, too close for a piece between two).
const int32_t kColumnW = 30000, kColumnStep = 40000;
struct Band {
    int32_t bottom, top;
};

int32_t import_shared_sections(const qrv_interface_t *qrv, const std::vector<Band> &columns = {})
{
    int32_t rc = qrv->begin_import();
    if (rc == QRV_OK)
        rc = qrv->set_main_fabric(kWidth);
    if (rc == QRV_OK && columns.empty())
        rc = qrv->set_main_fabric_length(kLength);
    for (const Band &b : columns) {
        const int32_t column[] = {0, b.bottom, kColumnW, b.bottom, kColumnW, b.top, 0, b.top};
        int32_t shape = -1, item = -1;
        if (rc == QRV_OK)
            rc = qrv->add_geometric_shape_int_points(column, 4, 0, &shape);
        if (rc == QRV_OK)
            rc = qrv->begin_fabric_import(0, 1, &item);
        if (rc == QRV_OK)
            rc = qrv->add_fabric_geometric_construction_simple(shape, 0, 0, kColumnStep, 0);
    }
    /* a zone runs from the first point of its first construction's shape to that of its second */
    const int32_t edges[4] = {0, kLowTop, kHighBottom, kWidth};
    int32_t marks[4] = {-1, -1, -1, -1};
    for (int32_t k = 0; k < 4 && rc == QRV_OK; k++) {
        const int32_t y = edges[k];
        const int32_t mark[] = {0, y, 10, y, 10, y + 10, 0, y + 10};
        rc = qrv->add_geometric_shape_int_points(mark, 4, 0, &marks[k]);
    }
    int32_t zones[2] = {-1, -1};
    for (int32_t k = 0; k < 2 && rc == QRV_OK; k++) {
        rc = qrv->begin_fabric_import(6, 2, &zones[k]);
        if (rc == QRV_OK)
            rc = qrv->add_fabric_geometric_construction_simple(marks[2 * k], 0, 0, 0, 0);
        if (rc == QRV_OK)
            rc = qrv->add_fabric_geometric_construction_simple(marks[2 * k + 1], 0, 0, 0, 0);
    }
    int32_t group = -1;
    if (rc == QRV_OK)
        rc = qrv->add_section_group(1, zones, 2, &group);
    for (int32_t i = 0; i < kPieces && rc == QRV_OK; i++)
        rc = import_rectangle_stencil(qrv, kPieceW, kPieceH, group);
    if (rc == QRV_OK)
        qrv->set_overlap(0);
    const int32_t end = qrv->end_import();
    for (int32_t row = 0; row < kPieces && rc == QRV_OK && end == QRV_OK; row++)
        rc = qrv->set_result_stencil_free(row);
    return rc != QRV_OK ? rc : end;
}

TEST(SectionGroupRun, AFullZoneSendsThePiecesToTheGroupsOtherZone)
{
    Engine engine;
    ASSERT_TRUE(engine.open()) << dlerror();
    ASSERT_EQ(import_shared_sections(engine.qrv), QRV_OK);
    for (int32_t threads : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        std::vector<int> words;
        Result draft;
        ASSERT_TRUE(engine.draft(0, threads, words, draft));
        ASSERT_EQ(draft.rows.size(), (size_t)kPieces);
        int32_t low = 0, high = 0;
        for (int32_t row = 0; row < kPieces; row++) {
            ASSERT_FALSE(draft.rows[(size_t)row].empty());
            const Placement &p = draft.rows[(size_t)row][0];
            ASSERT_EQ(p.placed, 1) << "row " << row;
            EXPECT_EQ(p.angle, 0.0);
            const int32_t bottom = p.y, top = p.y + kPieceH;
            const bool in_low = bottom >= -kOverlapValue && top <= kLowTop + kOverlapValue;
            const bool in_high =
                bottom >= kHighBottom - kOverlapValue && top <= kWidth + kOverlapValue;
            EXPECT_TRUE(in_low || in_high)
                << "row " << row << " from y " << bottom << " to " << top;
            low += in_low;
            high += in_high;
            EXPECT_LE(p.x + kPieceW, kLength + kOverlapValue) << "row " << row;
        }
        EXPECT_EQ(low, 2);
        EXPECT_EQ(high, 2);
    }
}

/* The columns hold every zone of the group, and the length rule's limit follows the layout with
 * more of them: a piece kept to its sections is pushed on past the columns at every try. Once it
 * is past the rule's tolerance the step lets every piece out of its sections, and the pieces are
 * laid on the free band between the zones, near the start. With columns across the whole width
 * no piece fits anywhere, and the pieces are left out as before. */
TEST(SectionGroupRun, PiecesPushedPastTheLengthRuleLeaveTheirSections)
{
    const int32_t free_bottom = kLowTop + 2000, free_top = kHighBottom - 2000;
    struct Case {
        const char *name;
        std::vector<Band> columns;
        int32_t placed;
    };
    const Case cases[] = {
        {"columns over the zones, a free band between", {{0, free_bottom}, {free_top, kWidth}},
         kPieces},
        {"columns across the whole width", {{0, kWidth}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        ASSERT_EQ(import_shared_sections(engine.qrv, c.columns), QRV_OK);
        std::vector<int> words;
        Result draft;
        ASSERT_TRUE(engine.draft(0, 1, words, draft));
        EXPECT_EQ(draft.placed, c.placed);
        for (int32_t row = 0; row < (int32_t)draft.rows.size(); row++) {
            for (const Placement &p : draft.rows[(size_t)row]) {
                if (!p.placed)
                    continue;
                EXPECT_GE(p.y, free_bottom - kOverlapValue) << "row " << row;
                EXPECT_LE(p.y + kPieceH, free_top + kOverlapValue) << "row " << row;
                EXPECT_LT(p.x, kPieces * kPieceW) << "row " << row << " apart from the start";
            }
        }
    }
}

} // namespace
