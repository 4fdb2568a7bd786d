// The decomposition modules of a geometry worker for tests, and the convex parts of a ring.
#ifndef QRV_DECOMPOSITION_SUPPORT_H
#define QRV_DECOMPOSITION_SUPPORT_H

#include "contour_hull.h"
#include "convex_decomposer.h"
#include "index_list.h"

#include "random_polygons.h"

#include <gtest/gtest.h>

struct Modules {
    decomposition_modules_t m;
    Modules()
    {
        m.splitter = subcontour_splitter_create();
        m.decomposer = convex_decomposer_create();
    }
    ~Modules()
    {
        subcontour_splitter_free(m.splitter);
        convex_decomposer_free(m.decomposer);
    }
};

// A part list that frees itself.
struct Parts {
    part_list_t list;
    Parts()
    {
        part_list_init(&list);
    }
    ~Parts()
    {
        part_list_free(&list);
    }
};

// Appends the convex parts of a clockwise ring to out.
inline void decompose(const Ring &ring, Modules &modules, part_list_t *out)
{
    Contour contour(ring);
    index_list_t reflex = {nullptr, 0};
    ASSERT_EQ(1, contour_reflex_list(&contour.p, &reflex));
    modules.m.splitter->count = 0;
    ASSERT_EQ(1, contour_convex_parts(&reflex, &contour.p, &modules.m, out, nullptr));
    index_list_free(&reflex);
}

#endif
