// The one widget application a test program of windows needs, set up before its first test and
// ended after its last, on the offscreen platform unless the caller chose another. A program
// registers it once:
//     const ::testing::Environment *const widget_application =
//         ::testing::AddGlobalTestEnvironment(new WidgetApplication("program_name"));
#pragma once

#include <QApplication>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

class WidgetApplication : public ::testing::Environment
{
  public:
    explicit WidgetApplication(const char *program)
    {
        std::strncpy(name, program, sizeof name - 1);
    }
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override
    {
        app.reset();
    }

  private:
    int argc = 1;
    char name[64] = {};
    char *argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
};
