// Draft runs through the operation table on a fabric with pattern lines that pieces are matched
// to: each piece's start copies the lines it must keep to, and every run, and deinit_engine,
// gives those copies back (the leak check of the sanitizer build counts them).
#include <string>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

// A fabric of column lines (type 2) without repeat, a matching group of the given mode on it,
// and rectangles in the group, one of them in a cluster with a loose one.
int32_t import_pattern_job(const qrv_interface_t *qrv, int32_t matching_mode, bool cluster)
{
    int32_t rc = qrv->begin_import();
    const double line[] = {0, 0, 0, 100000};
    int32_t line_shape = -1, fabric = -1, group = -1;
    if (rc == QRV_OK)
        rc = qrv->add_geometric_shape_double_points(line, 2, 1, &line_shape);
    if (rc == QRV_OK)
        rc = qrv->begin_fabric_import(2, 3, &fabric);
    for (int32_t x : {0, 1000, 2500})
        if (rc == QRV_OK)
            rc = qrv->add_fabric_geometric_construction_simple(line_shape, x, 0, 0, 0);
    if (rc == QRV_OK)
        rc = qrv->add_matching_group(matching_mode, fabric, &group);
    const int32_t margins[3] = {0, 0, 0};
    const int pieces = 4;
    if (rc == QRV_OK)
        rc = qrv->reserve_stencils(pieces);
    for (int i = 0; i < pieces && rc == QRV_OK; i++) {
        const double w = 40000 + 10000 * i, h = 30000;
        const double outline[] = {0, 0, w, 0, w, h, 0, h};
        int32_t shape = -1, rotation = -1;
        rc = qrv->begin_stencil_import(1);
        if (rc == QRV_OK)
            rc = qrv->begin_instance_import(1, 0.0f, 0.0f);
        if (rc == QRV_OK)
            rc = qrv->add_geometric_shape_double_points(outline, 4, 0, &shape);
        if (rc == QRV_OK)
            rc = qrv->begin_instance_shape_import(1, margins, margins, 0.0, 0, 0);
        if (rc == QRV_OK)
            rc = qrv->set_instance_shape_offset(0, 0);
        if (rc == QRV_OK)
            rc = qrv->add_instance_shape_geometric_construction(
                shape, 0, 0, 0.0, 0, 0, 0, 0, 500, 1.0, 1.0, 0.0, 0.0, -1);
        if (rc == QRV_OK)
            rc = qrv->add_rotation_group(0, 1, &rotation);
        const int32_t groups[2] = {rotation, group};
        if (rc == QRV_OK)
            rc = qrv->set_instance_groups(groups, i < 3 ? 2 : 1);
    }
    if (cluster) {
        if (rc == QRV_OK)
            rc = qrv->begin_cluster_import(2);
        if (rc == QRV_OK)
            rc = qrv->add_cluster_member(0, 0, 0, 0, 0, 0.0, 0.0, 0, 0);
        if (rc == QRV_OK)
            rc = qrv->add_cluster_member(3, 0, 0, 100000, 0, 0.0, 0.0, 0, 0);
    }
    if (rc == QRV_OK)
        rc = qrv->set_main_fabric(300000);
    if (rc == QRV_OK)
        rc = qrv->set_import_options(1, 0, -1);
    if (rc == QRV_OK)
        rc = qrv->end_import();
    for (int32_t row = 0; row < pieces && rc == QRV_OK; row++)
        rc = qrv->set_result_stencil_free(row);
    return rc;
}

// Two drafts of each mode on the matched pieces, with and without a cluster, then
// deinit_engine: each piece's start must give back the line copies of the start before it.
TEST(PatternFabricRun, DraftsOnMatchedPiecesLeaveNoLineCopies)
{
    for (int32_t matching_mode : {0, 1})
        for (bool cluster : {false, true}) {
            SCOPED_TRACE("matching mode " + std::to_string(matching_mode) +
                         (cluster ? ", cluster" : ""));
            Engine engine;
            ASSERT_TRUE(engine.open()) << dlerror();
            ASSERT_EQ(import_pattern_job(engine.qrv, matching_mode, cluster), QRV_OK);
            for (int32_t mode : {0, 1, 0}) {
                std::vector<int> words;
                Result result;
                ASSERT_TRUE(engine.draft(mode, 2, words, result));
                EXPECT_GT(result.placed, 0);
            }
        }
}

} // namespace
