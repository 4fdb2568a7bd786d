// A stop on a job whose outlines reach the ends of the 32-bit coordinate range (an outline that
// crosses itself over the whole range, and two stars): a stop asked for right after a timed start
// ends the run with its last word at once.
#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

constexpr double kLow = INT32_MIN, kHigh = INT32_MAX;

// An outline of seven points drawn from the range ends and across the range, turned in steps of
// 45 degrees, and two stars of ordinary size.
Job across_and_stars_job()
{
    Job job;
    job.width = 1500000;
    job.gap = 1172;
    JobPiece across;
    across.outline = {kLow,      -1064153371, kHigh,     0,           -973923592,
                      788845137, 1503928185,  kHigh - 1, -1722835632, -1565812289,
                      kLow + 1,  kHigh,       kHigh - 1, 453442844};
    across.rotation_code = 3;
    job.pieces.push_back(across);
    JobPiece first;
    first.outline = {
        -112505, 170810, -88388,  162127, -104669, 158287, -111826, 154818, -91174,  133002,
        -110005, 137603, -123918, 144255, -133494, 151737, -129997, 130139, -138132, 138738,
        -143212, 146937, -147230, 145444, -156869, 128778, -165465, 127137, -156875, 152004,
        -174907, 139115, -168152, 152690, -178696, 152730, -190875, 155323, -169476, 166650,
        -190329, 170810, -166072, 174431, -167479, 178695, -202496, 201017, -180674, 198027,
        -172472, 200070, -174395, 213730, -175307, 233800, -150403, 192943, -151108, 220664,
        -143212, 203746, -137645, 205961, -132077, 205081, -115729, 224748, -124158, 197036,
        -105276, 208746, -105917, 197906, -100779, 192431, -99120,  185136, -91638,  178979};
    job.pieces.push_back(first);
    JobPiece second;
    second.outline = {388770, -464183, 362043, -488870, 413772, -547240, 334054, -528325,
                      343360, -591398, 300020, -576548, 269912, -517216, 227339, -623069,
                      207624, -572069, 215551, -518544, 169143, -522362, 109409, -507190,
                      206735, -464183, 212393, -448771, 130902, -383926, 231693, -425964,
                      231192, -397119, 246789, -377885, 269912, -371144, 307174, -325120,
                      301409, -409628, 366497, -367598, 364255, -409714, 339911, -445427};
    second.rotation_code = 1;
    job.pieces.push_back(second);
    return job;
}

// Without the stop the first layout of this job takes about 0.3 s in the sanitizer build (the
// walks round the union of the crossing outline and a star once took 20 s and more), so the run
// is given a limit far beyond the bound on the processor time after the stop: a stop that went
// unheard would end it only then.
TEST(ExtremeContourStop, AStopRightAfterATimedStartEndsTheRunWithinTheBound)
{
    const Job job = across_and_stars_job();
    Engine engine;
    ASSERT_TRUE(engine.open()) << dlerror();
    const qrv_interface_t *qrv = engine.qrv;
    ASSERT_EQ(engine.import(job), QRV_OK);
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        g_record.clear();
        ASSERT_EQ(qrv->start_nesting_timed(2, 30.0), QRV_OK);
        const double asked = processor_seconds();
        ASSERT_EQ(qrv->stop_nesting(), QRV_OK);
        ASSERT_TRUE(g_record.wait_for(8)) << "no last word";
        EXPECT_LT(processor_seconds() - asked, kStopProcessorSeconds)
            << "processor seconds from the stop to the last word";
    }
}

// Step-and-repeat items whose copies are stacked, as the operation campaign met them: a star
// laid every micrometre across the marker beside a strip across the whole range laid every
// 26,754 units; or two stars reaching the ends of the range, one laid every 73,710 units across
// the marker, the other every 26,754 along it. The range-end outline and the two stars are laid
// beside them.
Job stacked_copies_job(bool whole_range_stars)
{
    Job job;
    job.width = 1500000;
    job.gap = 1000;
    JobGridItem first, second;
    if (whole_range_stars) {
        first.outline = {1131122273,  0,           1359229707,  -654570528,  614791791,
                         -1276628309, 0,           -1309797653, -1310469396, -1643276647,
                         -1665840352, 0,           -1440912129, 1149089079,  -411543821,
                         1803091293,  786295465,   1632759357,  1597357420,  769246791};
        first.x = 449;
        first.y = 106;
        first.dy = 73710;
        second.outline = {1923342173, 0,          790133863,  538704146,  126192780,
                          1683925617, -584711838, 1012750611, -1177526238, 177483523,
                          -843618905, -782763952, 114442180,  -1527124759, 1435605966,
                          -978779575};
        second.x = 2548;
        second.y = 1654;
        second.dx = 26754;
    } else {
        first.outline = {569026, 479896, 552129, 364004, 441032, 398068, 375741,
                         439459, 269630, 571433, 425818, 628380, 538033, 578111};
        first.x = 1202;
        first.y = 3735;
        first.dx = INT32_MAX;
        first.dy = 1;
        second.outline = {0, kLow, 75991, kLow, 75991, kHigh, 0, kHigh};
        second.x = 949;
        second.y = 313;
        second.dx = INT32_MAX;
        second.dy = 26754;
    }
    job.grid_items = {first, second};
    job.pieces = across_and_stars_job().pieces;
    return job;
}

// A stop, or deinit_engine, 50 ms after the start of a timed run of 30 s on those jobs, while
// the run builds the pair shapes of the range-end outlines or fills the grids of stacked copies:
// the run ends, at its last word or deinit_engine's return, with little more work.
TEST(ExtremeContourStop, AStopOrDeinitEndsARunAtOnce)
{
    const struct {
        const char *name;
        Job job;
    } cases[] = {
        {"range-end outlines", across_and_stars_job()},
        {"copies 1 um apart beside a whole-range strip", stacked_copies_job(false)},
        {"whole-range stars in a column and a row", stacked_copies_job(true)},
    };
    for (const auto &c : cases) {
        for (const bool deinit : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (deinit ? ", deinit_engine" : ", stop"));
            Engine engine;
            ASSERT_TRUE(engine.open()) << dlerror();
            const qrv_interface_t *qrv = engine.qrv;
            ASSERT_EQ(engine.import(c.job), QRV_OK);
            g_record.clear();
            ASSERT_EQ(qrv->start_nesting_timed(2, 30.0), QRV_OK);
            expect_stop_or_deinit_in_time(qrv, deinit);
        }
    }
}

} // namespace
