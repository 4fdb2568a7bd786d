// Shape variants of seeded garment-like pieces for the pair benchmarks, filled the way the
// preparation leaves them for the pair computation.
#ifndef QRV_BENCH_VARIANTS_H
#define QRV_BENCH_VARIANTS_H

#include "contour_hull.h"
#include "convex_decomposer.h"
#include "garment_pieces.h"
#include "index_list.h"
#include "pockets.h"
#include "polygon.h"
#include "shape_variants.h"
#include "subcontour_splitter.h"

// Fills v from the outline points: box, measures, hull, pockets and sorted convex parts
// labelled by pocket. False when a step fails.
inline bool prepare(shape_variant_t &v, const GarmentOutline &points,
                    decomposition_modules_t *modules)
{
    polygon_init(&v.outline);
    pocket_list_init(&v.pockets);
    part_list_init(&v.parts);
    if (!polygon_set_points(&v.outline, (int32_t)points.size(), points.data()))
        return false;
    polygon_update_box(&v.outline);
    polygon_measure(&v.measures, &v.outline);
    index_list_t reflex = {nullptr, 0};
    bool ok = contour_reflex_list(&v.outline, &reflex) && contour_hull_list(&v.outline, &v.hull);
    pocket_finder_t *finder = pocket_finder_create();
    if (ok && finder != nullptr) {
        finder->contour = &v.outline;
        finder->hull = &v.hull;
        finder->output = &v.pockets;
        ok = find_pockets_by_area(finder);
    }
    pocket_finder_free(finder);
    modules->splitter->count = 0;
    ok = ok && contour_convex_parts(&reflex, &v.outline, modules, &v.parts, &v.hull.indices);
    index_list_free(&reflex);
    if (ok)
        label_part_edges_by_pocket(&v.pockets, &v.outline, &v.parts);
    return ok && part_list_sort(&v.parts);
}

#endif
