// A draft run places on the main context only: four threads (or as many as the machine has) give
// the rows of one.
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

TEST(DraftRunThreads, FourThreadsGiveTheRowsOfOne)
{
    for (const char *name : job_names()) {
        SCOPED_TRACE(name);
        const Job job = read_job(job_path(name));
        Engine engine;
        ASSERT_TRUE(engine.open());
        ASSERT_EQ(engine.import(job), QRV_OK);
        std::vector<int> words;
        Result one, four;
        ASSERT_TRUE(engine.draft(0, 1, words, one));
        ASSERT_TRUE(engine.draft(0, 4, words, four));
        EXPECT_EQ(one.instances, four.instances);
        EXPECT_EQ(one.rows, four.rows);
        EXPECT_EQ(one.length, four.length);
        EXPECT_EQ(one.placed, four.placed);
    }
}

} // namespace
