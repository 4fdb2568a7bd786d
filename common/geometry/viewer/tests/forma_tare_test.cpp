/*
 * Checks the viewer form in two ways: built directly, for its fixed layout and drawing canvas, and
 * opened through BagaTareInFormaTare, for the number it returns. That call keeps control until the
 * viewer closes, so those tests queue a zero-delay timer first; its callback runs inside the call,
 * finds the open form and drives it. Findings come back through locals captured by reference. A
 * Rezerva object lives across each such call and ends a viewer that stays open.
 */
#include "FormaTareSrc.h"
#include "SFigura.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "widget_application.h"

namespace
{

// Registered during static initialisation, so gtest sets it up before the first test; gtest owns
// and deletes it.
const ::testing::Environment *const widget_application =
    ::testing::AddGlobalTestEnvironment(new WidgetApplication("common_geometry_viewer_tests"));

std::unique_ptr<SFigura> Patrat(int latura)
{
    const int puncte[][2] = {{0, 0}, {latura, 0}, {latura, latura}, {0, latura}};
    return std::make_unique<SFigura>(puncte, 4);
}

// BagaTareInFormaTare hands back only a number, so the form is looked up among the application's
// top-level windows. Hidden forms are skipped; null means none is open.
TFormaTare *FormaDeschisa()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *forma = qobject_cast<TFormaTare *>(w); forma != nullptr && forma->isVisible()) {
            return forma;
        }
    }
    return nullptr;
}

// Much later than any test needs, closes a viewer still open with another result, so that a
// way of closing that does nothing fails instead of hanging.
class Rezerva
{
  public:
    Rezerva()
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [] {
            if (TFormaTare *forma = FormaDeschisa()) {
                // 7 is neither of the expected results, 1 and 2, so the caller's comparison fails.
                forma->done(7);
            }
        });
        // Destroying the timer member stops it, so it cannot close the viewer of a later test.
        timer.start(20000);
    }

  private:
    QTimer timer;
};

TEST(FormaTare, WindowAndItsParts)
{
    TFormaTare forma(nullptr);
    EXPECT_EQ(forma.windowTitle(), QStringLiteral("Forma tare de bagat chestii"));
    EXPECT_EQ(forma.size(), QSize(688, 453));
    EXPECT_EQ(forma.ImagineTare->geometry(), QRect(8, 8, 521, 441));
    EXPECT_EQ(forma.BContinuaTare->geometry(), QRect(536, 8, 145, 25));
    EXPECT_EQ(forma.BContinuaTare->text(), QStringLiteral("Continua tare"));
}

// The picture is drawn through the QPainter canvas on a white ground.
TEST(FormaTare, ImageShowsWhatWasDrawnOnItsCanvas)
{
    TFormaTare forma(nullptr);
    components::TCanvas *c = forma.ImagineTare->Canvas();
    c->Pen.Color = components::clRed;
    c->MoveTo(10, 20);
    c->LineTo(200, 20);
    const QImage imagine = forma.ImagineTare->grab().toImage();
    EXPECT_EQ(imagine.pixelColor(100, 20), QColor(Qt::red));
    EXPECT_EQ(imagine.pixelColor(100, 60), QColor(Qt::white));
}

// A timer clicks "Continua tare" while the window is up.
TEST(FormaTare, ContinuaTareClosesTheViewerWithOne)
{
    std::unique_ptr<SFigura> prima = Patrat(1000);
    std::unique_ptr<SFigura> aDoua = Patrat(500);
    size_t desenate = 0;
    bool apasat = false;
    QTimer::singleShot(0, [&] {
        TFormaTare *forma = FormaDeschisa();
        // A failed ASSERT_NE leaves just this lambda, not the test, which is still inside the
        // viewer call.
        ASSERT_NE(forma, nullptr);
        desenate = forma->ImagineTare->Desen().figures.size();
        apasat = true;
        forma->BContinuaTare->click();
    });
    Rezerva rezerva;
    EXPECT_EQ(BagaTareInFormaTare(prima.get(), aDoua.get()), 1);
    EXPECT_TRUE(apasat);
    // Four sides of each square.
    EXPECT_EQ(desenate, 8u);
}

// The close box cancels (2); Escape does nothing, as the form has no cancel button.
TEST(FormaTare, CloseBoxCancelsAndEscapeDoesNothing)
{
    enum Cum { CloseBox, EscapeThenButton };
    const struct {
        Cum cum;
        int rezultat;
    } cazuri[] = {{CloseBox, 2}, {EscapeThenButton, 1}};
    std::unique_ptr<SFigura> prima = Patrat(1000);
    for (const auto &caz : cazuri) {
        bool deschisa_dupa_escape = false;
        QTimer::singleShot(0, [&] {
            TFormaTare *forma = FormaDeschisa();
            ASSERT_NE(forma, nullptr);
            if (caz.cum == CloseBox) {
                forma->close();
                return;
            }
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            // sendEvent delivers at once, so the next line already sees what Escape did.
            QApplication::sendEvent(forma, &escape);
            deschisa_dupa_escape = forma->isVisible();
            forma->BContinuaTare->click();
        });
        Rezerva rezerva;
        EXPECT_EQ(BagaTareInFormaTare(prima.get(), prima.get()), caz.rezultat);
        // The CloseBox callback returns before setting the flag, so false is expected there.
        EXPECT_EQ(deschisa_dupa_escape, caz.cum == EscapeThenButton);
    }
}

} // namespace
