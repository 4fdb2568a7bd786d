// A fixture for tests that work on an initialised engine with an open import.
#ifndef QRV_ENGINE_IMPORT_FIXTURE_H
#define QRV_ENGINE_IMPORT_FIXTURE_H

#include <gtest/gtest.h>

#include "engine_context.h"
#include "operations.h"

// No construction flags, for every word of an instance shape's flag arguments.
inline const int32_t no_flags[3] = {0, 0, 0};

class EngineImportTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        engine_library_attach();
        ASSERT_EQ(init_engine(), QRV_OK);
        ASSERT_EQ(begin_import(), QRV_OK);
    }
    void TearDown() override
    {
        deinit_engine();
        engine_library_detach();
    }
    static import_state_t *state()
    {
        return engine_context.import_state;
    }
    // The operation table, for tests whose calls go through it as the caller's do.
    static const qrv_interface_t &api()
    {
        static qrv_interface_t table;
        static const bool filled = (operation_table_fill(&table), true);
        (void)filled;
        return table;
    }
};

#endif
