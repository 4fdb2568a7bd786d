// The widget application of the tray tests that need one: made by the first such test and ended
// before the program ends (a static one would end after its font caches are checked for leaks).
#ifndef TRAY_TESTS_WIDGET_APP_H
#define TRAY_TESTS_WIDGET_APP_H

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace tray_test
{

class WidgetApplication : public ::testing::Environment
{
  public:
    void TearDown() override
    {
        app.reset();
    }
    void make()
    {
        if (QApplication::instance() == nullptr) {
            app = std::make_unique<QApplication>(argc, argv);
            app->setQuitOnLastWindowClosed(false);
        }
    }

  private:
    int argc = 1;
    char name[32] = "tray_tests";
    char *argv[2] = {name, nullptr};
    std::unique_ptr<QApplication> app;
};

inline void EnsureWidgetApplication()
{
    static WidgetApplication *const environment = static_cast<WidgetApplication *>(
        ::testing::AddGlobalTestEnvironment(new WidgetApplication));
    environment->make();
}

} // namespace tray_test

#endif
