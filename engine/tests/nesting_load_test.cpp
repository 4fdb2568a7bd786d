// Nesting runs through the operation table of the built engine, bound with dlopen as the
// auto-marker program binds it: starting, refusing while a run goes on, stopping from outside
// and from inside a callback, and unloading an engine that still runs.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "callback_words.h"
#include "qrv_interface.h"

namespace
{

// What the callbacks saw, and whether word 0 stops the run from inside its callback.
struct Words : CallbackWords {
    const qrv_interface_t *qrv = nullptr;
    bool stop_in_word0 = false;
};

Words record;

void word0()
{
    record.note(0);
    if (record.stop_in_word0)
        record.qrv->stop_nesting();
}
void word7()
{
    record.note(7);
}
void word8()
{
    record.note(8);
}

class NestingThroughTheTable : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        library = dlopen(QRV_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto get_interface = (qrv_get_interface_fn)dlsym(library, "qrv_get_interface");
        ASSERT_NE(get_interface, nullptr);
        qrv = get_interface();
        record.qrv = qrv;
        record.stop_in_word0 = false;
        record.clear();
        ASSERT_EQ(qrv->init_engine(), QRV_OK);
        ASSERT_EQ(qrv->set_callbacks((qrv_callback_word_t)word0, 0, 0, 0, 0, 0, 0,
                                     (qrv_callback_word_t)word7, (qrv_callback_word_t)word8),
                  QRV_OK);
    }
    void TearDown() override
    {
        if (qrv != nullptr && deinit)
            qrv->deinit_engine();
        if (library != nullptr)
            dlclose(library);
    }
    void import_one_piece()
    {
        ASSERT_EQ(qrv->begin_import(), QRV_OK);
        const int32_t square[] = {0, 0, 10000, 0, 10000, 10000, 0, 10000};
        const int32_t no_flags[3] = {0, 0, 0};
        int32_t id;
        ASSERT_EQ(qrv->add_geometric_shape_int_points(square, 4, 0, &id), QRV_OK);
        ASSERT_EQ(qrv->set_main_fabric(150000), QRV_OK);
        ASSERT_EQ(qrv->begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(qrv->begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(qrv->begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(qrv->add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                                 0, 0, -1),
                  QRV_OK);
        ASSERT_EQ(qrv->end_import(), QRV_OK);
    }
    std::vector<std::thread::id> threads()
    {
        return record.senders();
    }
    void *library = nullptr;
    const qrv_interface_t *qrv = nullptr;
    bool deinit = true;
};

TEST_F(NestingThroughTheTable, RunsStartStopAndRefuseMeanwhile)
{
    EXPECT_EQ(qrv->start_nesting_timed(2, 30.0), QRV_WRONG_STATE) << "before end_import";
    EXPECT_EQ(qrv->stop_nesting(), QRV_WRONG_STATE) << "before end_import";
    import_one_piece();

    // A stop with no run going on does not cut the next run short.
    EXPECT_EQ(qrv->stop_nesting(), QRV_OK);
    ASSERT_EQ(qrv->start_nesting_timed(2, 30.0), QRV_OK);
    ASSERT_TRUE(record.wait_for(0, 1));
    EXPECT_NE(threads()[0], std::this_thread::get_id()) << "the run has a thread of its own";

    // Meanwhile what the run reads stays as it is; reading is allowed.
    EXPECT_EQ(qrv->start_nesting_timed(2, 30.0), QRV_WRONG_STATE);
    EXPECT_EQ(qrv->begin_import(), QRV_WRONG_STATE);
    EXPECT_EQ(qrv->end_import(), QRV_WRONG_STATE);
    EXPECT_EQ(qrv->set_result_stencil_free(0), QRV_WRONG_STATE);
    EXPECT_EQ(qrv->clear_callbacks(), QRV_WRONG_STATE);
    EXPECT_EQ(qrv->check_import_state(), QRV_OK);
    EXPECT_EQ(record.seen(), std::vector<int>{0}) << "no word 7 before the stop";

    EXPECT_EQ(qrv->stop_nesting(), QRV_OK);
    ASSERT_TRUE(record.wait_for(8, 1));
    EXPECT_EQ(record.seen(), (std::vector<int>{0, 7, 8}));
    std::vector<std::thread::id> ids = threads();
    EXPECT_EQ(ids[1], ids[0]);
    EXPECT_EQ(ids[2], ids[0]);

    // Word 8 is the end: the next run may start at once. A stop inside word 0 ends it.
    record.stop_in_word0 = true;
    ASSERT_EQ(qrv->start_nesting_timed(2, 30.0), QRV_OK);
    ASSERT_TRUE(record.wait_for(8, 2));
    EXPECT_EQ(record.seen(), (std::vector<int>{0, 7, 8, 0, 7, 8}));
    EXPECT_EQ(qrv->check_import_state(), QRV_OK);
    EXPECT_EQ(qrv->set_result_stencil_free(0), QRV_OK);
}

// An import call made during a run is refused and latches its error; the run must still stop
// when asked, or it would hold the engine until its time is up.
TEST_F(NestingThroughTheTable, StopEndsARunAfterARefusedImportCall)
{
    import_one_piece();
    ASSERT_EQ(qrv->start_nesting_timed(2, 600.0), QRV_OK);
    ASSERT_TRUE(record.wait_for(0, 1));
    const int32_t square[] = {0, 0, 10000, 0, 10000, 10000, 0, 10000};
    int32_t id;
    EXPECT_EQ(qrv->add_geometric_shape_int_points(square, 4, 0, &id), QRV_WRONG_STATE);
    EXPECT_EQ(qrv->check_import_state(), QRV_WRONG_STATE) << "the refusal is latched";
    EXPECT_EQ(qrv->stop_nesting(), QRV_OK);
    ASSERT_TRUE(record.wait_for(8, 1)) << "the stop reached the run";
    EXPECT_EQ(record.seen(), (std::vector<int>{0, 7, 8}));
    EXPECT_EQ(qrv->stop_nesting(), QRV_WRONG_STATE) << "with no run, the latch answers";
}

TEST_F(NestingThroughTheTable, UnloadingARunningEngine)
{
    import_one_piece();
    ASSERT_EQ(qrv->start_nesting_timed(2, 30.0), QRV_OK);
    ASSERT_TRUE(record.wait_for(0, 1));
    // Never de-initialised: the unload hook stops the run, waits for it and frees the engine.
    deinit = false;
    dlclose(library);
    library = nullptr;
    qrv = nullptr;
    EXPECT_EQ(record.seen(), (std::vector<int>{0, 7, 8})) << "the run ended before the unload";
}

} // namespace
