// The draft of a test job handed back as presets, with rows moved by hand and left to the
// overlap check (fixed 0), and the layout check of what the engine made of them.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "draft_run_support.h"

namespace overlap_run
{

using namespace draft_run;

struct Drafted {
    Engine engine;
    Job job;
    Result draft;
    const qrv_interface_t *qrv = nullptr;

    void load(const char *name)
    {
        job = read_job(job_path(name));
        ASSERT_FALSE(job.pieces.empty()) << name;
        ASSERT_TRUE(engine.open()) << dlerror();
        ASSERT_EQ(engine.import(job), QRV_OK) << name;
        qrv = engine.qrv;
        std::vector<int> words;
        ASSERT_TRUE(engine.draft(0, 1, words, draft));
        ASSERT_EQ(draft.placed, draft.to_place);
        for (size_t row = 0; row < draft.rows.size(); row++)
            ASSERT_EQ(draft.instances[row], 0);
    }

    // Every row preset where the draft put it; the rows in `moved` at their new place, left to
    // the engine to position (fixed 0).
    void preset(const std::vector<std::pair<int32_t, Placement>> &moved = {})
    {
        for (int32_t row = 0; row < (int32_t)draft.rows.size(); row++)
            ASSERT_EQ(preset_row(qrv, row, draft.rows[(size_t)row][0]), QRV_OK);
        for (const auto &m : moved) {
            const Placement &p = m.second;
            ASSERT_EQ(qrv->set_result_placement(m.first, 0, 1, 0, p.x, p.y, p.angle,
                                                p.extra_angle, p.flip_a, p.flip_b, 0, 1),
                      QRV_OK);
        }
    }

    // The rows as the engine's record holds them now.
    std::vector<Placement> rows() const
    {
        std::vector<Placement> out;
        for (int32_t row = 0; row < (int32_t)draft.rows.size(); row++) {
            Placement p;
            EXPECT_EQ(qrv->get_result_placement(nullptr, row, 0, &p.placed, &p.fixed, &p.x, &p.y,
                                                &p.angle, &p.extra_angle, &p.flip_a, &p.flip_b,
                                                &p.pinned, &p.unmarked),
                      QRV_OK);
            out.push_back(p);
        }
        return out;
    }

    // The layout check of the rows, only the pairs with a listed row and those rows' marker
    // bounds counted (every row when none is listed), at the given gap. Empty when clean.
    std::string check(const std::vector<Placement> &now, const std::vector<int32_t> &only = {},
                      double gap = kConvertedOverlap)
    {
        Result r = draft;
        for (size_t i = 0; i < now.size(); i++)
            r.rows[i][0] = now[i];
        const std::vector<layout_check::Piece> pieces = posed_pieces(job, r);
        const double length = std::max<double>(draft.length, used_length(pieces)) + 1.0;
        const layout_check::Report report =
            layout_check::check_layout(pieces, {length, job.width, gap});
        auto listed = [&](int i) {
            return only.empty() || std::find(only.begin(), only.end(), i) != only.end();
        };
        std::string text;
        for (const layout_check::Overlap &o : report.overlaps)
            if (listed(o.first) || listed(o.second))
                text += "rows " + std::to_string(o.first) + " and " + std::to_string(o.second) +
                        " overlap\n";
        for (int i : report.outside)
            if (listed(i))
                text += "row " + std::to_string(i) + " leaves the marker\n";
        return text;
    }
};

inline Placement moved_to(const Placement &p, int32_t x, int32_t y)
{
    Placement q = p;
    q.x = x;
    q.y = y;
    q.fixed = 0;
    return q;
}

inline double distance(const Placement &a, const Placement &b)
{
    return std::hypot((double)a.x - b.x, (double)a.y - b.y);
}

// The row whose draft position lies nearest to the row's own.
inline int32_t nearest_row(const Result &draft, int32_t row)
{
    int32_t best = -1;
    double best_d = 0;
    for (int32_t r = 0; r < (int32_t)draft.rows.size(); r++) {
        if (r == row)
            continue;
        const double d = distance(draft.rows[(size_t)r][0], draft.rows[(size_t)row][0]);
        if (best < 0 || d < best_d) {
            best = r;
            best_d = d;
        }
    }
    return best;
}

} // namespace overlap_run
