// Seeded imports for the shape-variant preparation: closed and open pieces, copies of them in
// turned orientations with the relation records the instance-shape set-up would append, holes
// that receive pieces, a marking that stands in for the stencil set's, and a fingerprint of
// every variant to compare preparations with.
#ifndef QRV_VARIANT_TEST_SUPPORT_H
#define QRV_VARIANT_TEST_SUPPORT_H

#include "model_test_support.h"

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "model_workers.h"
#include "orientation_key.h"
#include "shape_variants.h"

namespace
{

// Marks every contour record with a variant of its own and answers which ones receive pieces.
struct TestMarking {
    std::vector<uint8_t> receives; // per contour record
    std::vector<uint8_t> skip;     // records left unmarked
    int32_t pair_rows = 0;
    model_prepare_hooks_t hooks;

    explicit TestMarking(model_t *model)
    {
        hooks.mark_shapes = mark;
        hooks.rescan_pieces = [](model_t *, void *) {};
        hooks.part_receives = part_receives;
        hooks.pair_cache_rows = [](model_t *, void *c) { return ((TestMarking *)c)->pair_rows; };
        hooks.resize_pair_cache = [](model_t *, int32_t rows, void *c) {
            ((TestMarking *)c)->pair_rows = rows;
            return 1;
        };
        hooks.context = this;
        model->prepare_hooks = &hooks;
    }
    static void mark(model_t *model, void *context)
    {
        TestMarking *self = (TestMarking *)context;
        const int32_t n = model->contour_count;
        for (int32_t c = 0; c < n; c++) {
            if (c < (int32_t)self->skip.size() && self->skip[c])
                continue;
            model_construction_t construction = {c, 0};
            model_construction_list_t list = {&construction, 1, c};
            model_mark_needed_shapes(&list, model);
        }
    }
    static int part_receives(model_t *, int32_t id, int32_t number, void *context)
    {
        TestMarking *self = (TestMarking *)context;
        return number == 0 && id >= 0 && id < (int32_t)self->receives.size() && self->receives[id];
    }
};

// The points of an outline turned by a key about the origin, as the model turns a variant.
inline Outline turned(const Outline &points, orientation_key_t key)
{
    polygon_t p;
    polygon_init(&p);
    polygon_set_points(&p, (int32_t)points.size(), points.data());
    orientation_transform_t t;
    memset(&t, 0, sizeof(t));
    transform_from_orientation_key(key, &t);
    if (t.flip_x || t.flip_y)
        polygon_mirror(&p, &t);
    if (t.angle == 900)
        transform_quarter_turn(&t, &p);
    else if (t.angle != 0)
        polygon_rotate(&t, &p);
    Outline out(p.points, p.points + p.count);
    polygon_free(&p);
    return out;
}

// A random walk of n points: an open polyline.
inline Outline random_polyline(std::mt19937 &rng, int32_t x, int32_t y, int n)
{
    std::uniform_int_distribution<int32_t> step(-40000, 40000);
    Outline points;
    for (int i = 0; i < n; i++) {
        points.push_back({x, y});
        x += 30000 + step(rng) / 4;
        y += step(rng);
    }
    return points;
}

// Pieces, turned copies related to them, and receiving holes, from one seed. Keys of the turns
// follow the relations: the copy's record is the base record turned by the key and moved.
struct SeededImport {
    ModelImport import;
    TestMarking marking;
    struct Relation {
        int32_t a, b; // shapes
        orientation_key_t key;
    };
    std::vector<Relation> relations;
    std::vector<uint8_t> shape_receives;

    explicit SeededImport(uint32_t seed, int pieces = 12) : marking(import.model)
    {
        std::mt19937 rng(seed);
        const orientation_key_t keys[] = {make_orientation_key(0, 0, 900),
                                          make_orientation_key(0, 0, 1800),
                                          make_orientation_key(0, 0, 300),
                                          make_orientation_key(1, 0, 0),
                                          make_orientation_key(0, 1, 900)};
        std::uniform_int_distribution<int> pick(0, 4), kind(0, 5), size(5, 40), offset(-9, 9);
        for (int i = 0; i < pieces; i++) {
            const bool open = kind(rng) == 0;
            const bool hole = !open && kind(rng) == 1;
            const int32_t cx = 2000000 * i, cy = 300000 * offset(rng);
            Outline base =
                open ? random_polyline(rng, cx, cy, size(rng) / 3 + 2)
                     : random_star_around(rng, cx, cy, 60000 + 10000 * size(rng), size(rng));
            const int32_t a = add(base, open, hole);
            for (int copies = kind(rng) % 3; copies > 0; copies--) {
                const orientation_key_t key = keys[pick(rng)];
                const Outline copy =
                    translated(turned(base, key), 700000 * offset(rng), 500000 * offset(rng));
                relations.push_back({a, add(copy, open, hole), key});
            }
        }
    }
    int32_t add(const Outline &points, bool open, bool hole)
    {
        const int32_t s = import.shape(points, open ? SHAPE_KIND_OPEN : SHAPE_KIND_CLOSED);
        import.use_in_stencil(s);
        shape_receives.push_back(hole);
        return s;
    }
    int32_t contour_of(int32_t shape) const
    {
        return import.model->rows[shape].contour[0];
    }
    // Builds the model, appends the relations and marks the receiving records.
    void build()
    {
        ASSERT_EQ(QRV_OK, import.build());
        model_t *model = import.model;
        marking.receives.assign(model->contour_count, 0);
        for (size_t s = 0; s < shape_receives.size(); s++)
            if (shape_receives[s])
                marking.receives[contour_of((int32_t)s)] = 1;
        for (const Relation &r : relations)
            ASSERT_EQ(QRV_OK, model_relation_append(model, contour_of(r.a), contour_of(r.b), 0, r.key));
    }
};

inline void append_polygon(std::vector<int64_t> &out, const polygon_t &p)
{
    out.push_back(p.count);
    for (int32_t i = 0; i < p.count; i++) {
        out.push_back(p.points[i].x);
        out.push_back(p.points[i].y);
    }
}

// Everything a preparation makes of every variant, as one list of numbers.
inline std::vector<int64_t> variant_fingerprint(const model_t *model)
{
    std::vector<int64_t> out;
    out.push_back(model->variant_count);
    out.push_back(model->contour_count);
    for (int32_t c = 0; c < model->contour_count; c++)
        append_polygon(out, model->contours[c].outline);
    for (int32_t v = 0; v < model->variant_count; v++) {
        const shape_variant_t &s = model->variants[v];
        out.insert(out.end(), {s.contour, s.kind, s.base, s.inner_first, s.inner_second});
        append_polygon(out, s.outline);
        out.insert(out.end(), {s.measures.area, s.measures.width, s.measures.height,
                               s.measures.perimeter, s.measures.max_squared_distance});
        out.push_back(s.reflex.count);
        out.insert(out.end(), s.reflex.items, s.reflex.items + s.reflex.count);
        out.push_back(s.hull.indices.count);
        out.insert(out.end(), s.hull.indices.items, s.hull.indices.items + s.hull.indices.count);
        out.push_back(s.parts.count);
        for (int32_t k = 0; k < s.parts.count; k++) {
            const convex_part_t &part = s.parts.parts[k];
            out.push_back(part.count);
            for (int32_t e = 0; e < part.count; e++)
                out.insert(out.end(), {part.edges[e].start_x, part.edges[e].start_y,
                                       (int64_t)part.edges[e].flags});
        }
        out.push_back(s.pockets.count);
        for (int32_t k = 0; k < s.pockets.count; k++)
            out.insert(out.end(), {s.pockets.pockets[k].start, s.pockets.pockets[k].span,
                                   s.pockets.pockets[k].area});
        out.push_back(s.sibling_count);
        for (int32_t k = 0; k < s.sibling_count; k++)
            out.insert(out.end(), {(int64_t)s.siblings[k].key, s.siblings[k].variant});
    }
    return out;
}

// Which worker ran which job on which thread, recorded by the job hook.
struct JobRecord {
    const worker_t *worker;
    int32_t mode;
    model_job_t job;
    std::thread::id thread;
};

struct JobRecorder {
    static std::mutex lock;
    static std::vector<JobRecord> records;
    JobRecorder()
    {
        records.clear();
        worker_job_hook = hook;
    }
    ~JobRecorder()
    {
        worker_job_hook = nullptr;
    }
    static void hook(const worker_t *worker, const model_job_t *job)
    {
        std::lock_guard<std::mutex> guard(lock);
        records.push_back({worker, worker->mode, *job, std::this_thread::get_id()});
    }
};
std::mutex JobRecorder::lock;
std::vector<JobRecord> JobRecorder::records;

} // namespace

#endif
