// The import of a marker job file's pieces with the calls of the marker conversion, for tests
// that lay out a test job inside the engine (the import must be open).
#pragma once

#include <gtest/gtest.h>

#include "operations.h"

#include "marker_job_reader.h"

/* before_end adds what the job file does not hold. */
inline void import_marker_job(const draft_run::Job &job,
                              void (*before_end)(double width) = nullptr)
{
    const int32_t margins[3] = {0, 0, 0};
    ASSERT_EQ(reserve_stencils((int32_t)job.pieces.size()), QRV_OK);
    for (const draft_run::JobPiece &piece : job.pieces) {
        int32_t shape = -1, rotation = -1, first = -1, second = -1;
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(add_geometric_shape_double_points(piece.outline.data(),
                                                    (int32_t)piece.outline.size() / 2, 0, &shape),
                  QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(1, margins, margins, 0.0, 0, 0), QRV_OK);
        ASSERT_EQ(set_instance_shape_offset(0, 0), QRV_OK);
        ASSERT_EQ(add_instance_shape_geometric_construction(
                      shape, 0, 0, 0.0, 0, 0, 0, 0, (int32_t)job.gap, 1.0, 1.0, 0.0, 0.0, -1),
                  QRV_OK);
        ASSERT_EQ(add_rotation_group(0, piece.rotation_code, &rotation), QRV_OK);
        ASSERT_EQ(add_first_flip_group(0, piece.first_flip ? 1 : 0, &first), QRV_OK);
        ASSERT_EQ(add_second_flip_group(0, piece.second_flip ? 1 : 0, &second), QRV_OK);
        const int32_t groups[3] = {rotation, first, second};
        ASSERT_EQ(set_instance_groups(groups, 3), QRV_OK);
    }
    ASSERT_EQ(set_main_fabric((int32_t)job.width), QRV_OK);
    ASSERT_EQ(set_import_options(1, 0, -1), QRV_OK);
    set_overlap(0);
    if (before_end != nullptr) {
        ASSERT_NO_FATAL_FAILURE(before_end(job.width));
    }
    ASSERT_EQ(end_import(), QRV_OK);
    for (int32_t row = 0; row < (int32_t)job.pieces.size(); row++)
        ASSERT_EQ(set_result_stencil_free(row), QRV_OK);
}
