// Shape variants filled from rings the way the preparation leaves them for the pair computation.
#ifndef QRV_VARIANT_SUPPORT_H
#define QRV_VARIANT_SUPPORT_H

#include "contour_hull.h"
#include "pockets.h"
#include "polygon.h"
#include "shape_variants.h"

#include "decomposition_support.h"

#include <gtest/gtest.h>

/* Fills a shape variant as the preparation leaves it for the pair computation: outline with
 * its box, pockets, sorted convex parts labelled by pocket, and its size. */
inline void variant_from_ring(shape_variant_t *v, const Ring &ring, Modules &modules)
{
    polygon_init(&v->outline);
    ASSERT_EQ(1, polygon_set_points(&v->outline, (int32_t)ring.size(), ring.data()));
    polygon_update_box(&v->outline);
    pocket_list_init(&v->pockets);
    part_list_init(&v->parts);
    EXPECT_EQ(1, contour_hull_list(&v->outline, &v->hull));
    pocket_finder_t *finder = pocket_finder_create();
    finder->contour = &v->outline;
    finder->hull = &v->hull;
    finder->output = &v->pockets;
    EXPECT_EQ(1, find_pockets_by_area(finder));
    pocket_finder_free(finder);
    decompose(ring, modules, &v->parts);
    EXPECT_EQ(1, part_list_sort(&v->parts));
    label_part_edges_by_pocket(&v->pockets, &v->outline, &v->parts);
    v->measures.width = v->outline.max_x - v->outline.min_x;
    v->measures.height = v->outline.max_y - v->outline.min_y;
}

/* Frees what variant_from_ring filled. */
inline void variant_release(shape_variant_t *v)
{
    part_list_free(&v->parts);
    pocket_list_free(&v->pockets);
    hull_list_free(&v->hull);
    polygon_free(&v->outline);
}

#endif
