// The classification on the preparation threads: the pair tests and searches dealt out over a
// running preparation pool give the classes of one thread and of the brute-force reference.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model.h"
#include "model_workers.h"
#include "shape_classes.h"
#include "shape_classes_reference.h"
#include "shape_classes_support.h"

namespace
{

namespace ref = shape_classes_reference;
namespace sup = shape_classes_support;

// A plain copy of a builder's class numbers in sample order, so that results of two builders can
// be compared as values.
struct ClassNumbers {
    std::vector<int32_t> similarity, family, size_class;
    int32_t class_count = 0;
    bool operator==(const ClassNumbers &o) const
    {
        return similarity == o.similarity && family == o.family && size_class == o.size_class &&
               class_count == o.class_count;
    }
};

ClassNumbers numbers_of(const class_builder_t *b)
{
    ClassNumbers n;
    for (int32_t i = 0; i < b->sample_count; i++) {
        n.similarity.push_back(b->samples[i].similarity);
        n.family.push_back(b->samples[i].family);
        n.size_class.push_back(b->samples[i].size_class);
    }
    n.class_count = b->class_count;
    return n;
}

TEST(ShapeClassesThreads, PreparationThreadsGiveTheClassesOfOneThread)
{
    model_t *model = model_create();
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model_create_pool(model, 4));
    model_start_preparation(model);
    // A pool made with 4 must report 3 running threads here. Otherwise the shared builder might do
    // its work alone and the comparison below would prove nothing about threads.
    ASSERT_EQ(model_running_pool_threads(model), 3);
    std::mt19937 rng(2127);
    for (int round = 0; round < 3; round++) {
        const std::string what = "round " + std::to_string(round);
        // The same outlines twice: one builder shares the work, the other works alone.
        std::mt19937 copy = rng;
        sup::Samples shared, alone;
        sup::garment_set(rng, shared, 16, 8, 40);
        // The copy was taken before the call above drew from rng, so both sets come from the same
        // draws, while rng moves on to new outlines for the next round.
        sup::garment_set(copy, alone, 16, 8, 40);
        // Only this builder is given the model's threads, and it must get them before it
        // classifies.
        class_builder_use_threads(shared.builder, model);
        ASSERT_EQ(class_builder_classify(shared.builder), 1) << what;
        ASSERT_EQ(class_builder_classify(alone.builder), 1) << what;
        const ClassNumbers got = numbers_of(shared.builder);
        // One yes or no for the whole result; the field by field checks against the reference
        // below show which numbering differs.
        EXPECT_TRUE(got == numbers_of(alone.builder)) << what;
        const ref::Result want = ref::classify(alone.builder);
        EXPECT_EQ(got.similarity, want.similarity) << what;
        EXPECT_EQ(got.family, want.family) << what;
        EXPECT_EQ(got.size_class, want.size_class) << what;
        EXPECT_EQ(got.class_count, want.class_count) << what;
    }
    // The preparation threads work on the model, so they are waited for before it is freed.
    prep_threads_wait(model);
    model_free(model);
}

} // namespace
