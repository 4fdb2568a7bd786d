// A piece as the pair geometry sees it, for tests: clockwise outline with its box, pockets (every
// pocket large enough is accepted), convex parts sorted by min_x with their pocket labels.
#ifndef QRV_PAIR_PIECE_SUPPORT_H
#define QRV_PAIR_PIECE_SUPPORT_H

#include "contour_hull.h"
#include "pockets.h"
#include "polygon.h"

#include "decomposition_support.h"

#include <gtest/gtest.h>

struct PairPiece {
    Ring ring;
    Contour outline;
    hull_list_t hull = {{nullptr, 0}, 0};
    pocket_list_t pockets;
    part_list_t parts;
    PairPiece(const Ring &r, Modules &modules) : ring(r), outline(r)
    {
        pocket_list_init(&pockets);
        part_list_init(&parts);
        polygon_update_box(&outline.p);
        EXPECT_EQ(1, contour_hull_list(&outline.p, &hull));
        pocket_finder_t *finder = pocket_finder_create();
        finder->contour = &outline.p;
        finder->hull = &hull;
        finder->output = &pockets;
        EXPECT_EQ(1, find_pockets_by_area(finder));
        pocket_finder_free(finder);
        decompose(r, modules, &parts);
        EXPECT_EQ(1, part_list_sort(&parts));
        label_part_edges_by_pocket(&pockets, &outline.p, &parts);
    }
    ~PairPiece()
    {
        part_list_free(&parts);
        pocket_list_free(&pockets);
        hull_list_free(&hull);
    }
    PairPiece(const PairPiece &) = delete;
    PairPiece &operator=(const PairPiece &) = delete;
};

#endif
