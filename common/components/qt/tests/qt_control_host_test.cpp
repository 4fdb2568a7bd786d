/*
 * Builds a small model form, mirrors it in a control host and compares both the widgets'
 * properties and the pixels of a grabbed image with the model. The test then changes the model,
 * synchronises and grabs again. One panel writes to the model while it paints, so the order of
 * painting and taking over is checked too.
 */
#include "qt_control_host.h"

#include <QApplication>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

#include "widget_application.h"

using namespace components;

namespace
{

// Registered during static initialisation, so the QApplication exists before a test makes its
// first widget; gtest takes ownership of the environment.
const ::testing::Environment *const widget_application =
    ::testing::AddGlobalTestEnvironment(new WidgetApplication("common_components_qt_tests"));

// Writes its caption into a label while it paints, as the library's graphs do.
class CaptionPanel : public TPanel
{
  public:
    using TPanel::TPanel;
    TLabel *label = nullptr;
    int paints = 0;
    void Paint(TCanvas &canvas) override
    {
        TPanel::Paint(canvas);
        ++paints;
        // A new text at each paint, so a label that kept the caption of an earlier synchronisation
        // would differ.
        label->SetCaption("paint " + std::to_string(paints));
    }
};

class ControlHostTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        form.SetBounds(0, 0, 200, 100);
        form.Color = RGB(200, 200, 200);
        panel = new CaptionPanel(&form);
        panel->SetParent(&form);
        panel->SetBounds(10, 10, 120, 60);
        panel->Color = clRed;
        panel->BevelOuter = bvNone;
        label = new TLabel(&form);
        label->SetParent(panel);
        label->SetBounds(5, 5, 100, 30);
        label->Color = RGB(0, 255, 0);
        label->Font.Color = clBlue;
        label->Font.Bold = true;
        panel->label = label;
        hidden = new TPanel(&form);
        hidden->SetParent(&form);
        hidden->SetBounds(140, 10, 50, 50);
        hidden->Color = clYellow;
        hidden->Hide();
    }

    TForm form{nullptr};
    CaptionPanel *panel = nullptr;
    TLabel *label = nullptr;
    TPanel *hidden = nullptr;
};

TEST_F(ControlHostTest, ShowsTheTreeAsTheModelHasIt)
{
    // Destroyed before the fixture's form, so the controls outlive the widgets that mirror them.
    TQtControlHost host(form);
    EXPECT_EQ(host.size(), QSize(200, 100));
    QLabel *shown = qobject_cast<QLabel *>(host.WidgetOf(label));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->parentWidget(), host.WidgetOf(panel));
    // The geometry is relative to the panel's widget, hence (5, 5) and not the form's (15, 15).
    EXPECT_EQ(shown->geometry(), QRect(5, 5, 100, 30));
    EXPECT_EQ(shown->font().pixelSize(), 11);
    EXPECT_TRUE(shown->font().bold());
    EXPECT_EQ(shown->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(host.WidgetOf(&form), &host);
    EXPECT_EQ(host.WidgetOf(nullptr), nullptr);

    QImage image = host.grab().toImage();
    ASSERT_EQ(image.size(), QSize(200, 100));
    EXPECT_EQ(image.pixelColor(190, 90), QColor(200, 200, 200)); // the form
    EXPECT_EQ(image.pixelColor(12, 60), QColor(255, 0, 0));      // the panel's Paint
    // The label covers x 15 to 114 and y 15 to 44 of the form; this point is near its right end.
    EXPECT_EQ(image.pixelColor(112, 32), QColor(0, 255, 0));     // the label's background
    EXPECT_EQ(image.pixelColor(160, 30), QColor(200, 200, 200)); // the hidden panel
    EXPECT_GT(panel->paints, 0);
    // The caption written while the panel painted is what the label shows.
    EXPECT_EQ(shown->text().toStdString(), label->Caption());

    // Changes of the model show at the next synchronisation.
    panel->SetBounds(20, 30, 60, 40);
    hidden->Show();
    label->Transparent = true;
    host.Synchronise();
    EXPECT_EQ(host.WidgetOf(panel)->geometry(), QRect(20, 30, 60, 40));
    image = host.grab().toImage();
    // Was inside the panel until it moved to (20, 30).
    EXPECT_EQ(image.pixelColor(12, 12), QColor(200, 200, 200));
    EXPECT_EQ(image.pixelColor(160, 30), QColor(255, 255, 0));
    EXPECT_EQ(image.pixelColor(78, 68), QColor(255, 0, 0)); // no label background now
}

} // namespace
