// Where the piece-subset operation puts its block, measured as the engine measures pieces: by the
// boxes of their placement variants, which hold each piece's margins. The block's first box
// starts where the last box of the rest ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine_context.h"
#include "engine_import_fixture.h"
#include "manager.h"
#include "marker_job_import.h"
#include "placement_measures.h"
#include "placement_variant.h"
#include "stencil_set.h"

namespace
{

// Positions are whole numbers, 1000 to the millimetre: the job width of 1500 * kMm is 1500000.
constexpr int32_t kMm = 1000;

class PieceSubsetMeasure : public EngineImportTest
{
  protected:
    // Piece i becomes stencil row i and is placed at rows[i]. The first four pieces are 100 by 50
    // mm, the others 80 by 80 mm.
    void lay_out(const std::vector<std::pair<int32_t, int32_t>> &rows)
    {
        draft_run::Job job;
        job.width = 1500 * kMm;
        job.gap = 100;
        for (size_t i = 0; i < rows.size(); i++) {
            draft_run::JobPiece piece;
            const double w = (i < 4 ? 100 : 80) * kMm, h = (i < 4 ? 50 : 80) * kMm;
            piece.outline = {0, 0, w, 0, w, h, 0, h};
            piece.rotation_code = 1;
            job.pieces.push_back(piece);
        }
        // A fatal failure inside a helper ends only that helper, so it has to be passed on here.
        ASSERT_NO_FATAL_FAILURE(import_marker_job(job));
        for (size_t i = 0; i < rows.size(); i++) {
            ASSERT_EQ(set_result_stencil_instance((int32_t)i, 0), QRV_OK);
            ASSERT_EQ(set_result_placement((int32_t)i, 0, 1, 1, rows[i].first, rows[i].second, 0.0,
                                           0.0, 0, 0, 0, 1),
                      QRV_OK);
        }
    }

    // The box ends of the best list's pieces of the given rows (or of the other rows).
    static void box_ends(const std::vector<int32_t> &rows, bool of_rows, int64_t *first_start,
                         int64_t *last_end)
    {
        const manager_t *manager = engine_context.manager;
        const placement_list_t *list = &manager->best_list;
        *first_start = INT64_MAX;
        *last_end = INT64_MIN;
        // If no piece matches, the start stays at INT64_MAX and the end at INT64_MIN.
        for (int32_t k = 0; k < list->count; k++) {
            const placement_t *p = &list->items[k];
            const bool listed =
                std::find(rows.begin(), rows.end(), p->stencil->index) != rows.end();
            if (listed != of_rows)
                continue;
            // The end comes from the variant's extent, which includes the margins, so it may lie
            // beyond the bare outline. The sum is made in 64 bits.
            const placement_variant_t *v =
                placement_variant_of(p, engine_context.stencil_set->variants);
            ASSERT_NE(v, nullptr);
            *first_start = std::min(*first_start, (int64_t)p->x);
            *last_end = std::max(*last_end, (int64_t)p->x + v->x_extent);
        }
    }
};

TEST_F(PieceSubsetMeasure, TheBlockStartsWhereTheRestEnds)
{
    // The third case has the targets of the second in reverse order.
    struct Case {
        std::vector<int32_t> templates, targets;
    } cases[] = {{{1}, {2}}, {{0, 1}, {2, 3}}, {{0, 1}, {3, 2}}};
    // Laid out once, so each case starts from the list the previous one left. The last row is
    // never a target and reaches furthest of the rest, to 780 mm plus margins.
    ASSERT_NO_FATAL_FAILURE(lay_out({{10 * kMm, 10 * kMm},
                                     {115 * kMm, 30 * kMm},
                                     {300 * kMm, 400 * kMm},
                                     {-300 * kMm, 500 * kMm},
                                     {500 * kMm, 10 * kMm},
                                     {700 * kMm, 10 * kMm}}));
    for (const Case &c : cases) {
        // Serves templates and targets alike, as both lists have the same length in each case.
        const std::vector<int32_t> zeros(c.templates.size(), 0);
        ASSERT_EQ(optimise_piece_subset(c.templates.data(), zeros.data(), c.targets.data(),
                                        zeros.data(), (int32_t)c.targets.size(), 0, 0, 0, 0),
                  QRV_OK);
        int64_t block_start = 0, block_end = 0, rest_start = 0, rest_end = 0;
        ASSERT_NO_FATAL_FAILURE(box_ends(c.targets, true, &block_start, &block_end));
        ASSERT_NO_FATAL_FAILURE(box_ends(c.targets, false, &rest_start, &rest_end));
        EXPECT_EQ(block_start, rest_end) << c.targets.size() << " targets";
        // The operation moves pieces and adds none, and the list's limit must follow the block,
        // which now ends furthest out.
        EXPECT_EQ(engine_context.manager->best_list.count, 6);
        EXPECT_EQ(engine_context.manager->best_list.limit, block_end);
    }
}

} // namespace
