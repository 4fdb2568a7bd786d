// An import state filled by hand for the problem-model tests, a model linked to it, and seeded
// outlines: random star-shaped contours and their near-copies.
#ifndef QRV_MODEL_TEST_SUPPORT_H
#define QRV_MODEL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "geometry_test_support.h"
#include "model.h"
#include "polygon.h"
#include "qrv_interface.h"

// Test programs may share a process with other folders' helpers: these stay file-local.
namespace
{

typedef std::vector<point_t> Outline;

template <typename T> T *grow_by_one(T *items, int32_t count)
{
    T *grown = (T *)realloc(items, (size_t)(count + 1) * sizeof(T));
    if (grown == nullptr)
        abort();
    memset(&grown[count], 0, sizeof(T));
    return grown;
}

// Shapes, stencils and fabrics stored the way the import operations store them; each use gets
// a stencil (or a fabric) of its own with one construction.
class ModelImport
{
  public:
    ModelImport() : state(import_state_create(0)), model(model_create())
    {
        if (state == nullptr || model == nullptr)
            abort();
        model->import_state = state;
    }
    ~ModelImport()
    {
        model_free(model);
        import_state_free(state);
    }
    ModelImport(const ModelImport &) = delete;
    ModelImport &operator=(const ModelImport &) = delete;

    int32_t shape(const Outline &points, int32_t kind = SHAPE_KIND_CLOSED)
    {
        state->shapes = grow_by_one(state->shapes, state->shape_count);
        geometric_shape_t *s = &state->shapes[state->shape_count];
        s->kind = kind;
        s->count = (int32_t)points.size();
        s->points = (point_t *)malloc(points.size() * sizeof(point_t) + 1);
        if (!points.empty())
            memcpy(s->points, points.data(), points.size() * sizeof(point_t));
        return state->shape_count++;
    }

    void use_in_stencil(int32_t shape_id)
    {
        state->stencils = grow_by_one(state->stencils, state->stencil_count);
        import_stencil_t *stencil = &state->stencils[state->stencil_count++];
        stencil->instances = (import_instance_t *)calloc(1, sizeof(import_instance_t));
        stencil->instance_count = 1;
        import_instance_t *instance = stencil->instances;
        instance->shapes = (import_instance_shape_t *)calloc(1, sizeof(import_instance_shape_t));
        instance->shape_count = 1;
        import_instance_shape_t *shape = instance->shapes;
        shape->constructions =
            (geometric_construction_t *)calloc(1, sizeof(geometric_construction_t));
        shape->construction_count = 1;
        shape->constructions[0].shape_id = shape_id;
    }

    void use_in_fabric(int32_t shape_id)
    {
        state->fabrics = grow_by_one(state->fabrics, state->fabric_count);
        import_fabric_t *fabric = &state->fabrics[state->fabric_count++];
        fabric->type = 1;
        fabric->constructions =
            (geometric_construction_t *)calloc(1, sizeof(geometric_construction_t));
        fabric->construction_count = 1;
        fabric->constructions[0].shape_id = shape_id;
    }

    int32_t build()
    {
        model_reset(model);
        return model_build(model);
    }

    import_state_t *state;
    model_t *model;
};

inline Outline rectangle(int32_t x, int32_t y, int32_t w, int32_t h)
{
    return {{x, y}, {x, y + h}, {x + w, y + h}, {x + w, y}};
}

// A clockwise star-shaped contour around (cx, cy): n vertices at increasing angles, each at a
// radius between 0.6 and 1 of r.
inline Outline random_star_around(std::mt19937 &rng, int32_t cx, int32_t cy, int32_t r, int n)
{
    std::uniform_real_distribution<double> radius(0.6, 1.0), jitter(-0.3, 0.3);
    Outline points;
    for (int i = 0; i < n; i++) {
        const double a = -2 * M_PI * (i + 0.5 + jitter(rng)) / n;
        const double k = radius(rng) * r;
        points.push_back({cx + (int32_t)lround(k * cos(a)), cy + (int32_t)lround(k * sin(a))});
    }
    return points;
}

// Every vertex moved by up to `by` in each axis.
inline Outline jittered(std::mt19937 &rng, Outline points, int32_t by)
{
    std::uniform_int_distribution<int32_t> move(-by, by);
    for (point_t &p : points) {
        p.x += move(rng);
        p.y += move(rng);
    }
    return points;
}

// A record made from an outline as the model makes one (closed ones cleaned and clockwise),
// owning its storage.
class LooseContour
{
  public:
    LooseContour(const Outline &points, int32_t kind = SHAPE_KIND_CLOSED, int32_t role = 0)
    {
        memset(&record, 0, sizeof(record));
        vertex_filter_init(&filter);
        polygon_set_points(&record.outline, (int32_t)points.size(), points.data());
        record.kind = kind;
        if (kind == SHAPE_KIND_CLOSED) {
            contour_remove_degenerate(&record.outline, &filter, 1);
            polygon_update_box(&record.outline);
            if (polygon_is_clockwise(&record.outline) == 0)
                polygon_reverse(&record.outline);
        }
        polygon_measure(&record.measures, &record.outline);
        record.role = role;
    }
    ~LooseContour()
    {
        polygon_free(&record.outline);
        free(record.edges);
        vertex_filter_free(&filter);
    }
    LooseContour(const LooseContour &) = delete;
    LooseContour &operator=(const LooseContour &) = delete;

    model_contour_t record;
    vertex_filter_t filter;
};

} // namespace

#endif
