// Seeded garment-like pieces for the engine's benchmarks: smooth outlines of 50 to 300 points,
// each with an armhole-like bay, and a deep pocket on one piece in four. Every outline is
// star-shaped about its centre (so simple) and clockwise. Also the import-state helpers the
// benchmarks share.
#ifndef QRV_GARMENT_PIECES_H
#define QRV_GARMENT_PIECES_H

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "geometry_core.h"
#include "import_state.h"

typedef std::vector<point_t> GarmentOutline;

// A piece centred on (cx, cy), 20 to 100 cm across in each direction.
inline GarmentOutline garment_piece(std::mt19937 &rng, int32_t cx, int32_t cy)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> points(50, 300);
    const double rx = 100000 + 400000 * unit(rng), ry = 100000 + 400000 * unit(rng);
    // Gentle waves of the outline, a rounded-box profile and the bays.
    const double wave[3] = {0.04 * unit(rng), 0.03 * unit(rng), 0.02 * unit(rng)};
    const double phase[3] = {6.3 * unit(rng), 6.3 * unit(rng), 6.3 * unit(rng)};
    const double bay_at = 6.3 * unit(rng), bay_depth = 0.12 + 0.12 * unit(rng);
    const double bay_width = 0.25 + 0.2 * unit(rng);
    const bool pocket = unit(rng) < 0.25;
    const double pocket_at = bay_at + 2.0 + 2.0 * unit(rng), pocket_depth = 0.5 + 0.15 * unit(rng);
    const double pocket_width = 0.12 + 0.06 * unit(rng);
    const int n = points(rng);
    GarmentOutline out;
    for (int i = 0; i < n; i++) {
        const double a = -2 * M_PI * i / n;
        // A superellipse-like box: 1 / (|cos|^4 + |sin|^4)^(1/4).
        const double c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
        double r = 1.0 / std::pow(c * c * c * c + s * s * s * s, 0.25);
        for (int k = 0; k < 3; k++)
            r *= 1.0 + wave[k] * std::sin((k + 2) * a + phase[k]);
        const auto dip = [a](double at, double width) {
            const double d = std::remainder(a - at, 2 * M_PI) / width;
            return std::exp(-d * d);
        };
        r *= 1.0 - bay_depth * dip(bay_at, bay_width);
        if (pocket)
            r *= 1.0 - pocket_depth * dip(pocket_at, pocket_width);
        out.push_back({cx + (int32_t)std::lround(rx * r * std::cos(a)),
                       cy + (int32_t)std::lround(ry * r * std::sin(a))});
    }
    return out;
}

// Appends a closed shape with these points to the import state, growing its shape array.
inline void add_shape(import_state_t *state, const GarmentOutline &points)
{
    state->shapes = (geometric_shape_t *)realloc(state->shapes, (size_t)(state->shape_count + 1) *
                                                                    sizeof(geometric_shape_t));
    geometric_shape_t *shape = &state->shapes[state->shape_count++];
    memset(shape, 0, sizeof(*shape));
    shape->kind = SHAPE_KIND_CLOSED;
    shape->count = (int32_t)points.size();
    shape->points = (point_t *)malloc(points.size() * sizeof(point_t));
    memcpy(shape->points, points.data(), points.size() * sizeof(point_t));
}

// One stencil with one instance whose one instance shape uses every shape.
inline void use_all_in_one_stencil(import_state_t *state)
{
    state->stencils = (import_stencil_t *)calloc(1, sizeof(import_stencil_t));
    state->stencil_count = 1;
    import_stencil_t *stencil = state->stencils;
    stencil->instances = (import_instance_t *)calloc(1, sizeof(import_instance_t));
    stencil->instance_count = 1;
    stencil->instances->shapes =
        (import_instance_shape_t *)calloc(1, sizeof(import_instance_shape_t));
    stencil->instances->shape_count = 1;
    import_instance_shape_t *shape = stencil->instances->shapes;
    shape->constructions = (geometric_construction_t *)calloc((size_t)state->shape_count,
                                                              sizeof(geometric_construction_t));
    shape->construction_count = state->shape_count;
    for (int32_t i = 0; i < state->shape_count; i++)
        shape->constructions[i].shape_id = i;
}

#endif
