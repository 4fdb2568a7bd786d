// Draft runs through the operation table on a fabric with pattern lines that pieces are matched
// to: each piece's start copies the lines it must keep to, and every run, and deinit_engine,
// gives those copies back (the leak check of the sanitizer build counts them).
#include <string>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

// One rectangle stencil of w x h, unturned, in the given matching groups (none: count 0).
int32_t import_rectangle(const qrv_interface_t *qrv, double w, double h,
                         const int32_t *matching, int32_t count)
{
    const int32_t margins[3] = {0, 0, 0};
    const double outline[] = {0, 0, w, 0, w, h, 0, h};
    int32_t shape = -1, rotation = -1;
    int32_t rc = qrv->begin_stencil_import(1);
    if (rc == QRV_OK)
        rc = qrv->begin_instance_import(1, 0.0f, 0.0f);
    if (rc == QRV_OK)
        rc = qrv->add_geometric_shape_double_points(outline, 4, 0, &shape);
    if (rc == QRV_OK)
        rc = qrv->begin_instance_shape_import(1, margins, margins, 0.0, 0, 0);
    if (rc == QRV_OK)
        rc = qrv->set_instance_shape_offset(0, 0);
    if (rc == QRV_OK)
        rc = qrv->add_instance_shape_geometric_construction(shape, 0, 0, 0.0, 0, 0, 0, 0, 500,
                                                            1.0, 1.0, 0.0, 0.0, -1);
    if (rc == QRV_OK)
        rc = qrv->add_rotation_group(0, 1, &rotation);
    int32_t groups[3] = {rotation, -1, -1};
    for (int32_t k = 0; k < count && k < 2; k++)
        groups[1 + k] = matching[k];
    if (rc == QRV_OK)
        rc = qrv->set_instance_groups(groups, 1 + (count < 2 ? count : 2));
    return rc;
}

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
    const int pieces = 4;
    if (rc == QRV_OK)
        rc = qrv->reserve_stencils(pieces);
    for (int i = 0; i < pieces && rc == QRV_OK; i++)
        rc = import_rectangle(qrv, 40000 + 10000 * i, 30000, &group, i < 3 ? 1 : 0);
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

// Two fabrics of fine repeating lines, across the marker every 3 units and along it every 5,
// and rectangles matched to both: each placement gives a piece tens of thousands of pattern
// positions to test, as a campaign's sectioned run on such a fabric met them.
int32_t import_fine_pattern_job(const qrv_interface_t *qrv)
{
    int32_t rc = qrv->begin_import();
    int32_t matching[2] = {-1, -1};
    for (int32_t type : {2, 3}) {
        const double line[] = {0, 0, type == 2 ? 0.0 : 100000.0, type == 2 ? 100000.0 : 0.0};
        int32_t shape = -1, fabric = -1;
        if (rc == QRV_OK)
            rc = qrv->add_geometric_shape_double_points(line, 2, 1, &shape);
        if (rc == QRV_OK)
            rc = qrv->begin_fabric_import(type, 1, &fabric);
        if (rc == QRV_OK)
            rc = qrv->add_fabric_geometric_construction_simple(shape, 0, 0, type == 2 ? 3 : 0,
                                                               type == 3 ? 5 : 0);
        if (rc == QRV_OK)
            rc = qrv->add_matching_group(0, fabric, &matching[type - 2]);
    }
    const int pieces = 8;
    if (rc == QRV_OK)
        rc = qrv->reserve_stencils(pieces);
    for (int i = 0; i < pieces && rc == QRV_OK; i++)
        rc = import_rectangle(qrv, 200000 + 10000 * i, 150000, matching, 2);
    if (rc == QRV_OK)
        rc = qrv->set_main_fabric(1500000);
    if (rc == QRV_OK)
        rc = qrv->end_import();
    for (int32_t row = 0; row < pieces && rc == QRV_OK; row++)
        rc = qrv->set_result_stencil_free(row);
    return rc;
}

// A stop, or deinit_engine, 50 ms after the start of a draft on that fabric, while its pieces'
// pattern positions are made and tested: the run ends, at its last word or deinit_engine's
// return, with little more processor time spent. (The whole draft now takes about half a second
// of processor time in the sanitizer build, so the bound catches a stop that hangs the run
// rather than one merely heard late.)
TEST(PatternFabricRun, AStopOrDeinitEndsADraftOnAFinePatternAtOnce)
{
    for (const bool deinit : {false, true}) {
        SCOPED_TRACE(deinit ? "deinit_engine" : "stop");
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        const qrv_interface_t *qrv = engine.qrv;
        ASSERT_EQ(import_fine_pattern_job(qrv), QRV_OK);
        g_record.clear();
        ASSERT_EQ(qrv->start_draft_nesting(0), QRV_OK);
        expect_stop_or_deinit_in_time(qrv, deinit);
    }
}

// Twenty rectangles matched to a fabric as wide as the coordinate range, striped every 9490
// units: each kind starts on the lowest of its 226,000 stripes only, its share of the million
// pattern positions all kinds may hold together, not the 65,536 a lone kind may take. Six hundred turned
// variants on such a fabric held 2.6 GB of starting positions, and the import took seconds.
TEST(PatternFabricRun, RangeWideStripesGiveEachMatchingKindItsShareOfPositions)
{
    Engine engine;
    ASSERT_TRUE(engine.open()) << dlerror();
    const qrv_interface_t *qrv = engine.qrv;
    int32_t rc = qrv->begin_import();
    const double line[] = {0, 0, 100000, 0};
    int32_t shape = -1, fabric = -1, group = -1;
    if (rc == QRV_OK)
        rc = qrv->add_geometric_shape_double_points(line, 2, 1, &shape);
    if (rc == QRV_OK)
        rc = qrv->begin_fabric_import(3, 1, &fabric);
    if (rc == QRV_OK)
        rc = qrv->add_fabric_geometric_construction_simple(shape, 0, 0, 0, 9490);
    if (rc == QRV_OK)
        rc = qrv->add_matching_group(0, fabric, &group);
    const int32_t kinds = 20;
    if (rc == QRV_OK)
        rc = qrv->reserve_stencils(kinds);
    for (int32_t i = 0; i < kinds && rc == QRV_OK; i++)
        rc = import_rectangle(qrv, 40000 + 1000 * i, 30000 + 500 * i, &group, 1);
    if (rc == QRV_OK)
        rc = qrv->set_main_fabric(INT32_MAX);
    ASSERT_EQ(rc, QRV_OK);
    testing::internal::CaptureStderr();
    rc = qrv->end_import();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, QRV_OK) << log;
    // Each kind (a rectangle in each of its orientations) starts once and says where it stopped.
    const std::string said = "qrv: the pattern positions of a piece stop at ";
    std::vector<long> caps;
    for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1))
        caps.push_back(std::stol(log.substr(at + said.size())));
    ASSERT_GE((int32_t)caps.size(), kinds) << log;
    for (long cap : caps)
        ASSERT_EQ(cap, (1L << 20) / (long)caps.size()) << log;
}

} // namespace
