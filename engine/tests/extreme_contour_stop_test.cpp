// A stop on a job whose outlines reach the ends of the 32-bit coordinate range (an outline that
// crosses itself over the whole range, and two stars): a stop asked for right after a timed start
// ends the run with its last word at once.
#include <chrono>
#include <climits>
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
// is given a limit far beyond the bound: a stop that went unheard would end it only then.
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
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_EQ(qrv->stop_nesting(), QRV_OK);
        ASSERT_TRUE(g_record.wait_for(8)) << "no last word";
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        EXPECT_LT(took, 2.0) << "seconds from the stop to the last word";
    }
}

} // namespace
