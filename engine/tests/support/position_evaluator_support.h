// A marker of rectangles for the position evaluator: pair relations of rectangle kinds built by
// hand (the no-fit rectangle of two rectangles), scoring rings, one evaluation record per kind,
// and random placements at kept candidates, with the brute-force overlap of the placed
// rectangles beside it.
#ifndef QRV_POSITION_EVALUATOR_SUPPORT_H
#define QRV_POSITION_EVALUATOR_SUPPORT_H

#include "position_evaluator.h"

#include "edge_ring.h"
#include "polygon.h"

#include "chain_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

inline std::vector<point_t> rect_points(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return {pt(x0, y0), pt(x0, y1), pt(x1, y1), pt(x1, y0)};
}

// A pair shape whose outline box starts at the origin (no holes, no bands).
struct PairShape {
    nfp_shape_t shape;
    chain_builder_t builder;
    PairShape(const std::vector<point_t> &points, int32_t clearance)
    {
        std::memset(&shape, 0, sizeof(shape));
        chain_builder_init(&builder, 0);
        shape.outline.point_count = (int16_t)points.size();
        shape.outline.points = (point_t *)std::malloc(points.size() * sizeof(point_t));
        std::memcpy(shape.outline.points, points.data(), points.size() * sizeof(point_t));
        builder.target = &shape.outline;
        builder.record_extents = true;
        chain_set_build(&builder);
        shape.outline.limit_x = shape.outline.extent_x - clearance;
        shape.outline.limit_y = shape.outline.extent_y - clearance;
        inner_box_set(&shape);
    }
    ~PairShape()
    {
        chain_set_free(&shape.outline);
        chain_builder_free(&builder);
    }
    PairShape(const PairShape &) = delete;
};

inline pair_relation_t single_relation(nfp_shape_t *shape)
{
    pair_relation_t r;
    std::memset(&r, 0, sizeof(r));
    r.shape = shape;
    r.part_count = 1;
    r.single = 1;
    r.computed = 1;
    return r;
}

// A scoring shape of a w x h rectangle with its reference point at the lower left corner.
struct RingShape {
    scoring_shape_t shape{};
    RingShape(int32_t w, int32_t h)
    {
        polygon_t polygon;
        polygon_init(&polygon);
        const std::vector<point_t> points = rect_points(0, 0, w, h);
        polygon_set_points(&polygon, (int32_t)points.size(), points.data());
        polygon_update_box(&polygon);
        EXPECT_EQ(1, edge_ring_from_polygon(&shape.ring, &polygon));
        polygon_free(&polygon);
        shape.max_x = w;
        shape.max_y = h;
    }
    ~RingShape() { edge_ring_free(&shape.ring); }
    RingShape(const RingShape &) = delete;
};

struct RectMarker {
    static constexpr int32_t d = 30;
    int32_t width;
    struct Kind {
        int32_t w, h;
        placement_variant_t variant{};
        std::unique_ptr<RingShape> ring;
        const edge_ring_t *rings[1];
        kind_state_t state{};
        eval_piece_t piece{};
    };
    std::vector<std::unique_ptr<Kind>> kinds;
    std::vector<std::unique_ptr<PairShape>> shapes;
    std::vector<pair_relation_t> relations; // [placed][moving]
    evaluation_frame_t frame{};
    std::vector<position_evaluator_t> evaluators;
    struct Placed {
        int32_t kind, x, y;
    };
    std::vector<Placed> placed;
    std::vector<eval_piece_t *> list;
    // Every relation asked for comes back null, as one the pair cache could not make.
    bool relations_fail = false;

    RectMarker(int32_t marker_width, const std::vector<std::pair<int32_t, int32_t>> &sizes,
               int32_t evaluator_count = 1)
        : width(marker_width)
    {
        int32_t largest = 1;
        for (auto [w, h] : sizes) {
            auto kind = std::make_unique<Kind>();
            kind->w = w;
            kind->h = h;
            kind->variant.x_extent = w;
            kind->variant.y_extent = h;
            kind->variant.members.max_x = w;
            kind->variant.members.max_y = h;
            kind->ring = std::make_unique<RingShape>(w, h);
            kind->rings[0] = &kind->ring->shape.ring;
            eval_piece_t &p = kind->piece;
            p.state = &kind->state;
            p.variant = &kind->variant;
            p.lowest_x = -d;
            p.lowest_y = -d;
            p.highest_y = marker_width - h + d;
            p.class_index = -1;
            p.shape_rings = kind->rings;
            p.shape_count = 1;
            kinds.push_back(std::move(kind));
            largest = std::max(largest, w);
        }
        const size_t n = kinds.size();
        relations.resize(n * n);
        for (size_t a = 0; a < n; a++)
            for (size_t b = 0; b < n; b++) {
                const Kind &ka = *kinds[a], &kb = *kinds[b];
                shapes.push_back(std::make_unique<PairShape>(
                    rect_points(0, 0, ka.w + kb.w, ka.h + kb.h), d + 1));
                pair_relation_t r = single_relation(&shapes.back()->shape);
                // The frame starts where the moving rectangle's far corner meets the placed
                // one's reference point (its members end at (w, h); no reference offset).
                (void)kb;
                relations[a * n + b] = r;
            }
        frame.cell_width = largest;
        frame.marker_width = marker_width;
        frame.d = d;
        frame.band_height = (marker_width + d) / 3 + 1;
        frame.relation_of = relation_of;
        evaluators.resize((size_t)evaluator_count);
        for (position_evaluator_t &e : evaluators)
            EXPECT_EQ(1, position_evaluator_init(&frame, &e, nullptr, nullptr, d));
        for (position_evaluator_t &e : evaluators)
            EXPECT_EQ(1, evaluation_frame_add(&frame, &e));
        for (auto &k : kinds)
            list.push_back(&k->piece);
        frame.pieces = list.data();
        frame.piece_count = (int32_t)list.size();
    }
    ~RectMarker()
    {
        for (auto &k : kinds) {
            eval_piece_free(&k->piece);
            free(k->state.candidates);
            free(k->state.swap);
        }
        for (position_evaluator_t &e : evaluators)
            position_evaluator_free(&e);
        evaluation_frame_free(&frame);
    }
    RectMarker(const RectMarker &) = delete;

    static const pair_relation_t *relation_of(position_evaluator_t *evaluator,
                                              placement_variant_t *placed,
                                              placement_variant_t *moving)
    {
        RectMarker *self = (RectMarker *)evaluator->frame->relation_data;
        return self->relations_fail ? nullptr : self->relation(placed, moving);
    }
    size_t index_of(const placement_variant_t *v) const
    {
        for (size_t i = 0; i < kinds.size(); i++)
            if (&kinds[i]->variant == v)
                return i;
        return 0;
    }
    const pair_relation_t *relation(const placement_variant_t *placed,
                                    const placement_variant_t *moving) const
    {
        return &relations[index_of(placed) * kinds.size() + index_of(moving)];
    }

    void begin_all()
    {
        frame.relation_data = this;
        for (auto &k : kinds) {
            evaluators[0].piece = &k->piece;
            ASSERT_EQ(1, evaluator_begin_piece(&evaluators[0]));
        }
    }
    // An empty marker again, every kind begun anew (the relations and memos stay).
    void restart()
    {
        evaluation_frame_clear(&frame);
        placed.clear();
        begin_all();
    }
    // Places kind k at (x, y) and updates every kind, on the pool when one is given.
    void place(int32_t k, int32_t x, int32_t y, clib_pool_t *pool = nullptr)
    {
        Kind &kind = *kinds[(size_t)k];
        ASSERT_EQ(1, evaluation_frame_place(&frame, &kind.variant, x, y, &kind.ring->shape, 1, -1));
        for (auto &other : kinds)
            other->piece.pending = 1;
        frame.routine = evaluator_task_place;
        evaluation_frame_run(&frame, pool);
        placed.push_back({k, x, y});
    }
    // The largest depth by which kind k at (x, y) overlaps a placed rectangle on both axes.
    int64_t overlap_depth(int32_t k, int32_t x, int32_t y) const
    {
        const Kind &m = *kinds[(size_t)k];
        int64_t worst = 0;
        for (const Placed &p : placed) {
            const Kind &f = *kinds[(size_t)p.kind];
            const int64_t dx = std::min<int64_t>(x + m.w, p.x + f.w) - std::max(x, p.x);
            const int64_t dy = std::min<int64_t>(y + m.h, p.y + f.h) - std::max(y, p.y);
            worst = std::max(worst, std::min(dx, dy));
        }
        return worst;
    }
};

#endif
