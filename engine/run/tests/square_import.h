// One square stencil imported through the operation table, for tests that need a small run.
#pragma once

#include <stdint.h>

#include <gtest/gtest.h>

#include "operations.h"

// A square of the given side on a 150 mm marker, open or of the given length. With untuned set
// the buffer values stay as they are, so the preparation runs once. With matched set the square
// has two distinct matching points and the marker a fabric patterned along y, the one setting
// in which the import keeps such points (angle option 1, no tilt).
inline void import_square_piece(int32_t side, int32_t length = 0, bool untuned = false,
                                bool matched = false)
{
    ASSERT_EQ(begin_import(), QRV_OK);
    const int32_t square[] = {0, 0, side, 0, side, side, 0, side};
    const int32_t no_flags[3] = {0, 0, 0};
    int32_t id;
    ASSERT_EQ(add_geometric_shape_int_points(square, 4, 0, &id), QRV_OK);
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    if (length > 0) {
        ASSERT_EQ(set_main_fabric_length(length), QRV_OK);
    }
    ASSERT_EQ(begin_stencil_import(1), QRV_OK);
    ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
    ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
    if (matched) {
        ASSERT_EQ(set_instance_shape_extra_offsets(0, 0, 0, side / 2), QRV_OK);
    }
    ASSERT_EQ(
        add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, -1),
        QRV_OK);
    if (matched) {
        int32_t fabric;
        ASSERT_EQ(begin_fabric_import(3, 1, &fabric), QRV_OK);
        ASSERT_EQ(add_fabric_geometric_construction_simple(0, 0, 0, 0, 500), QRV_OK);
        ASSERT_EQ(set_angle_option(1, 0.0, 0.0), QRV_OK);
    }
    if (untuned) {
        ASSERT_EQ(set_buffer(1000, 0), QRV_OK);
    }
    ASSERT_EQ(end_import(), QRV_OK);
}
