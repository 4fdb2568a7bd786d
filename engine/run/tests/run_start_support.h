// The start of a placement step as a run makes it, for tests that step a context themselves:
// the kinds' first positions, the context's start, and the placements a step leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine_context.h"
#include "layout_check.h"
#include "manager.h"
#include "manager_solutions.h"
#include "model.h"
#include "placement_context.h"
#include "placement_states.h"
#include "placement_step.h"
#include "placement_variant.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

/* Every active kind of the context gets its first positions, as a run's start makes them. */
inline void prepare_kinds(placement_context_t *context)
{
    context_states_t &states = context->states;
    states.prepare_candidates = position_prepare_candidates;
    for (int32_t i = 0; i < states.kinds.active_count; i++) {
        states.current = states.kinds.active[i];
        kind_state_prepare_candidates(&states);
    }
    states.current = nullptr;
}

/* The working solution loaded as the run's start, the kinds' first positions, and the main
 * context started on them: the context is ready for a step. */
inline placement_context_t *start_main_context(manager_t *manager)
{
    manager_load_solution(manager, &manager->working_solution);
    placement_context_t *context = manager->main_context;
    prepare_kinds(context);
    placement_context_start(context);
    return context;
}

/* One placement step on the main context from the run's start. */
inline int step_from_start(manager_t *manager)
{
    return place_candidates(start_main_context(manager));
}

/* A placement as a step left it, to compare layouts. */
struct Placed {
    const void *stencil;
    uint32_t slot;
    int32_t x, y;
    bool operator==(const Placed &o) const
    {
        return stencil == o.stencil && slot == o.slot && x == o.x && y == o.y;
    }
};

inline std::vector<Placed> placements(const placement_list_t &list)
{
    std::vector<Placed> out;
    for (int32_t i = 0; i < list.count; i++)
        out.push_back(
            {list.items[i].stencil, list.items[i].slot_id, list.items[i].x, list.items[i].y});
    return out;
}

/* The engine's own outline of a placement where it placed it; grown: the piece grown by its
 * offset, as its area counts in the efficiency. */
inline void placed_outline(const placement_t &p, layout_check::Piece *piece, bool grown = false)
{
    const model_t *model = engine_context.model;
    const orientation_entry_t *entry = placement_variant_get(p.slot_id, p.stencil);
    const variant_table_t *table = engine_context.stencil_set->variants;
    ASSERT_TRUE(entry->variant >= 0 && entry->variant < table->total_used);
    const instance_shape_list_t &members = table->index[entry->variant]->members;
    /* The first member is the piece grown by its offset (the gap); when it has one, the entry
     * after it is its duplicate, the piece itself, which the duplicate pairing lets come within
     * the other piece's offset. */
    const instance_list_entry_t &member =
        members.entries[!grown && members.entries[0].offset_link != 0 && members.count > 1 ? 1
                                                                                          : 0];
    const shape_variant_t &sv = model->variants[member.variant];
    /* the member's contour, in the frame of its variant's outline */
    ASSERT_TRUE(sv.contour >= 0 && sv.contour < model->contour_count);
    const polygon_t &contour = model->contours[sv.contour].outline;
    piece->placed = true;
    for (int32_t k = 0; k < contour.count; k++)
        piece->outline.boundary.push_back(
            {(double)p.x + member.x - sv.outline.min_x + contour.points[k].x,
             (double)p.y + member.y - sv.outline.min_y + contour.points[k].y});
}
