// Binds the built engine through dlopen, as the auto-marker program does, and checks the
// library frame: the table, the version, initialisation and the error text.
#include <dlfcn.h>
#include <string.h>

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#include "qrv_interface.h"

namespace {

// Checks the engine's library boundary by loading the built shared library at run time and calling
// it only through the table its single entry point returns. SetUp opens the library and fetches
// the table before each test but leaves the engine uninitialised, so tests that need a running
// engine call init_engine themselves. TearDown deinitialises before closing, which keeps engine
// state from leaking into the next test.
class EngineLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves every function reference here, so a missing one fails the load instead
        // of a later call.
        library = dlopen(QRV_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto get_interface = (qrv_get_interface_fn)dlsym(library, "qrv_get_interface");
        ASSERT_NE(get_interface, nullptr);
        qrv = get_interface();
        ASSERT_NE(qrv, nullptr);
        ASSERT_EQ(qrv, get_interface()) << "always the same table";
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, so either pointer may still be
        // null.
        if (qrv != nullptr)
            qrv->deinit_engine();
        if (library != nullptr)
            dlclose(library);
    }
    void *slot(int n) const
    {
        // Reads the table as an array of pointers; n is unchecked and must lie in 0 to
        // QRV_SLOT_COUNT - 1. With 8-byte pointers, slot 50 is read at byte 400.
        void *value;
        memcpy(&value, reinterpret_cast<const char *>(qrv) + n * sizeof(void *), sizeof(value));
        return value;
    }
    void *library = nullptr;
    const qrv_interface_t *qrv = nullptr;
};

TEST_F(EngineLoad, ExportsOnlyTheInterfaceEntry)
{
    EXPECT_NE(dlsym(library, "qrv_get_interface"), nullptr);
    for (const char *hidden : {"init_engine", "begin_import", "engine_library_attach",
                               "clib_int_quicksort", "_Z11init_enginev"})
        EXPECT_EQ(dlsym(library, hidden), nullptr) << hidden;
}

TEST_F(EngineLoad, TableHasItsNullSlotsAndTheSharedSlot)
{
    const int null_slots[] = {27, 28, 29, 30, 31, 52, 57, 66, 97, 98, 103};
    for (int n = 0; n < QRV_SLOT_COUNT; n++) {
        bool expect_null = std::find(std::begin(null_slots), std::end(null_slots), n) !=
                           std::end(null_slots);
        // Compares both ways: a filled slot that is listed fails, and so does an empty one that is
        // not.
        EXPECT_EQ(slot(n) == nullptr, expect_null) << "slot " << n;
    }
    EXPECT_EQ(slot(50), slot(51));
}

TEST_F(EngineLoad, VersionWorksBeforeInitialisation)
{
    int32_t version = 0;
    EXPECT_EQ(qrv->get_interface_version(&version), QRV_OK);
    EXPECT_EQ(version, 74);
    EXPECT_EQ(qrv->get_interface_version(nullptr), QRV_INVALID_ARGUMENT);
}

TEST_F(EngineLoad, OperationsNeedAnInitialisedEngine)
{
    int32_t out = -7;
    EXPECT_EQ(qrv->get_max_thread_count(&out), QRV_WRONG_STATE);
    EXPECT_EQ(out, -7) << "output untouched";
    EXPECT_EQ(qrv->clear_callbacks(), QRV_WRONG_STATE);
    // 1 is a count ThreadCounts sees accepted, so the refusal comes from the state, not the
    // argument.
    EXPECT_EQ(qrv->set_thread_count(1), QRV_WRONG_STATE);
    EXPECT_EQ(qrv->deinit_engine(), QRV_OK) << "also when not initialised";
}

TEST_F(EngineLoad, InitialiseOnceAndAgainAfterDeinit)
{
    EXPECT_EQ(qrv->init_engine(), QRV_OK);
    EXPECT_EQ(qrv->init_engine(), QRV_WRONG_STATE) << "the running context is kept";
    // Success here shows the refused second init left the engine initialised.
    EXPECT_EQ(qrv->set_callbacks(1, 2, 3, 4, 5, 6, 7, 8, 9), QRV_OK);
    EXPECT_EQ(qrv->deinit_engine(), QRV_OK);
    EXPECT_EQ(qrv->deinit_engine(), QRV_OK);
    EXPECT_EQ(qrv->init_engine(), QRV_OK);
    EXPECT_EQ(qrv->clear_callbacks(), QRV_OK);
    EXPECT_EQ(qrv->deinit_engine(), QRV_OK);
}

TEST_F(EngineLoad, ThreadCounts)
{
    ASSERT_EQ(qrv->init_engine(), QRV_OK);
    int32_t limit = 0, max = 0, current = 0;
    EXPECT_EQ(qrv->get_thread_limit(nullptr), QRV_INVALID_ARGUMENT);
    ASSERT_EQ(qrv->get_thread_limit(&limit), QRV_OK);
    ASSERT_EQ(qrv->get_max_thread_count(&max), QRV_OK);
    ASSERT_EQ(qrv->get_thread_count(&current), QRV_OK);
    EXPECT_GE(limit, 1);
    EXPECT_GE(max, 1);
    EXPECT_LE(max, limit);
    EXPECT_EQ(current, max);
    // Accepted counts run from 1 to max; both neighbours are refused.
    EXPECT_EQ(qrv->set_thread_count(0), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(qrv->set_thread_count(max + 1), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(qrv->set_thread_count(max), QRV_OK);
    EXPECT_EQ(qrv->set_thread_count(1), QRV_OK);
    ASSERT_EQ(qrv->get_thread_count(&current), QRV_OK);
    EXPECT_EQ(current, 1);
}

TEST_F(EngineLoad, ErrorTextProtocol)
{
    ASSERT_EQ(qrv->init_engine(), QRV_OK);
    int32_t size = 0;
    EXPECT_EQ(qrv->get_error_text(nullptr, nullptr), QRV_INVALID_ARGUMENT);
    ASSERT_EQ(qrv->get_error_text(nullptr, &size), QRV_OK);
    // The length leaves out the terminator: "No error." has 9 characters, so 9 bytes are too few
    // and 10 suffice.
    EXPECT_EQ(size, 9);
    char small[9];
    memset(small, 'x', sizeof(small));
    size = sizeof(small);
    EXPECT_EQ(qrv->get_error_text(small, &size), QRV_INVALID_ARGUMENT);
    EXPECT_EQ(small[0], 'x') << "nothing written";
    char text[10];
    // size carries the capacity in and may have been changed by the refused call, so it is set
    // again.
    size = sizeof(text);
    ASSERT_EQ(qrv->get_error_text(text, &size), QRV_OK);
    EXPECT_STREQ(text, "No error.");
}

} // namespace
