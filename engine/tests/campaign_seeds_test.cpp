// Sequences of operation-table calls that the operation campaign (tools/op_campaign) once found
// faulty, replayed by the campaign itself: a stop right after a timed start on outlines at the
// ends of the coordinate range, while the pair plan builds their pair shapes; drafts beside
// stacked step-and-repeat copies (a 1 um step, a column of whole-range copies) ended by a stop
// or deinit_engine; a sectioned timed run on a pattern fabric whose pieces have thousands of
// pattern positions. Each must replay with no fault: every return code documented, word 8
// within the campaign's bound of its stop, limit or deinit_engine, deinit_engine in time.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

struct Seed {
    const char *seed;
    bool threads; // replayed with the campaign's stopping thread
    const char *what;
};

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
    };
    for (const Seed &s : seeds) {
        SCOPED_TRACE(std::string(s.seed) + ": " + s.what);
        const std::string command = std::string(OP_CAMPAIGN_PATH) + " --no-tangled" +
                                    (s.threads ? " --threads" : "") + " --replay " + s.seed +
                                    " 2>&1";
        FILE *pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char line[4096];
        while (fgets(line, sizeof line, pipe) != nullptr)
            output += line;
        const int status = pclose(pipe);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find("faults 0"), std::string::npos) << output;
    }
}

} // namespace
