// Sequences of operation-table calls that the operation campaign (tools/op_campaign) once found
// faulty, replayed by the campaign itself: a stop right after a timed start on outlines at the
// ends of the coordinate range, while the pair plan builds their pair shapes; drafts beside
// stacked step-and-repeat copies (a 1 um step, a column of whole-range copies) ended by a stop
// or deinit_engine; a sectioned timed run on a pattern fabric whose pieces have thousands of
// pattern positions; outlines spanning the whole range imported with offset options; turned
// variants matched to a striped fabric as wide as the range. Each must replay with no fault:
// every return code documented, end_import within its bound, word 8 within the campaign's bound
// of its stop, limit or deinit_engine, deinit_engine in time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

struct Seed {
    const char *seed;
    bool threads; // replayed with the campaign's stopping thread
    const char *what;
    bool tangled = false; // found with tangled outlines among the draws
};

// The campaign's output and exit status.
struct Outcome {
    std::string output;
    int status;
};

Outcome run_campaign(const std::string &arguments)
{
    const std::string command = std::string(OP_CAMPAIGN_PATH) + " " + arguments + " 2>&1";
    Outcome outcome{"", -1};
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return outcome;
    char line[4096];
    while (fgets(line, sizeof line, pipe) != nullptr)
        outcome.output += line;
    outcome.status = pclose(pipe);
    return outcome;
}

TEST(CampaignSeeds, ReplayWithoutAFault)
{
    const Seed seeds[] = {
        {"2640700635894096523", false, "stop right after a timed start, range-end outlines"},
        {"2640700635894096523", true, "the same seed with the stopping thread"},
        {"6798889184098932447", false, "pair shapes of range-end outlines"},
        {"6798889184098932447", true, "the same seed with the stopping thread"},
        {"11363439881703975890", false, "pair shapes; a draft beside copies 1 um apart"},
        {"11363439881703975890", true, "the same seed with the stopping thread"},
        {"2018123286200509727", false, "pair shapes of range-end outlines"},
        {"2018123286200509727", true, "the same seed with the stopping thread"},
        {"2667476652042406522", false, "a draft beside a column of whole-range copies"},
        {"2667476652042406522", true, "the same seed with the stopping thread"},
        // Outlines spanning the whole range imported with offset options: end_import took
        // minutes and gigabytes, and deinit_engine seconds freeing the workers' buffers.
        {"18408327806531278975", false, "a whole-range strip with offset options", true},
        {"11738734514963843410", true, "whole-range outlines with offset options", true},
        {"9881548897022962614", true, "whole-range outlines with offset options", true},
        {"5226250709405042294", false, "a 3-point outline 1.4e9 wide, options (1, 1, 2)", true},
        {"2162233246796236646", true, "whole-range outlines with offset options", true},
        // A draft beside an item moved past the range's right end, on a fabric as wide as the
        // range: the item came back at the marker's left end and its copies, a column at every
        // unit, ran past the bound and took gigabytes.
        {"6073599215327967554", false, "a draft beside an item moved past the range's end", true},
        {"12801466434553555201", false, "a 10-point whole-range outline, options (1, 1, 6)", true},
        // Six hundred turned variants matched to a fabric as wide as the range, striped every
        // 9490 units: each started on 65,536 stripes, and end_import took over 30 s and 2.6 GB.
        {"8044049647587581854", false, "turned variants on a range-wide striped fabric", true},
    };
    for (const Seed &s : seeds) {
        SCOPED_TRACE(std::string(s.seed) + ": " + s.what);
        const Outcome outcome = run_campaign(std::string(s.tangled ? "" : "--no-tangled") +
                                             (s.threads ? " --threads" : "") + " --replay " +
                                             s.seed);
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        EXPECT_NE(outcome.output.find("faults 0"), std::string::npos) << outcome.output;
    }
}

// A campaign that cannot go on still gives its counts: here the memory bound, which any process
// exceeds, ends it at the watchdog's first look.
TEST(CampaignSeeds, CountsPrintedWhenTheCampaignEndsEarly)
{
    const Outcome outcome = run_campaign("--seconds 60 --memory 0.001");
    EXPECT_NE(outcome.output.find("FAULT: resident size"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("faults 1"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.status, 0) << outcome.output;
}

} // namespace
