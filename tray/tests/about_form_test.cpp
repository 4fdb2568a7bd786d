// The main window's frame: pages, caption and brand texts for the build's brand, the logo layout
// and the updater's progress mapping (both without a window), and a close during an update call.
#include "AboutForm.h"
#include "TesmorSettings.h"
#include "Updater.h"
#include "brand.h"
#include "platform_paths.h"
#include "tray_test_env.h"
#include "widget_app.h"

#include <QCoreApplication>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QSet>
#include <QTabWidget>
#include <QTreeWidget>

#include <cmath>
#include <map>

#include <gtest/gtest.h>

namespace
{

using tray_test::TrayEnvironment;

// gtest builds a new fixture for each test, so env is ready before SetUp runs and is destroyed
// only after the windows local to the test body are gone. SetUp must come before any form is made,
// because Qt aborts when a widget is created without a QApplication.
class AboutFormWindow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        tray_test::EnsureWidgetApplication();
    }
    TrayEnvironment env;
};

TEST_F(AboutFormWindow, BuildsForTheBrand)
{
    // The test programs have no brand strings library beside them: the window opens without texts.
    TAboutForm form;
    // Brands count from 1 and LogoImages from 0, hence the brand - 1 below.
    const int brand = (int)BrandSpace();
    const QLabel *logo = form.LogoImages[brand - 1];
    const int L = logo->x(), T = logo->y(), W = logo->width(), H = logo->height();
    // The form is not shown in this test, so isVisible() would be false for every child.
    // isVisibleTo(&form) tells whether a child would appear if the form were shown.
    EXPECT_TRUE(logo->isVisibleTo(&form));
    EXPECT_FALSE(form.BrandLabel1->isVisibleTo(&form));
    EXPECT_FALSE(form.BrandLabel2->isVisibleTo(&form));
    EXPECT_FALSE(form.BrandLabel3->isVisibleTo(&form));
    EXPECT_TRUE(form.PageControl->isTabVisible(0));
    EXPECT_EQ(0, form.PageControl->currentIndex());
    // The brand's logo sits where the first logo sits, so the expected positions below can be
    // measured from whichever logo is in use.
    EXPECT_EQ(form.LogoImages[0]->pos(), logo->pos());
    if (brand == 13) {
        EXPECT_EQ(QStringLiteral("Lum Tivora Driver"), form.windowTitle());
        EXPECT_FALSE(form.PageControl->isTabVisible(1));
        EXPECT_FALSE(form.PageControl->isTabVisible(2));
        EXPECT_EQ(QStringLiteral("Driver released on"), form.Label5->text());
        EXPECT_EQ(QStringLiteral("Driver version"), form.Label1->text());
        // For this brand the texts stand to the right of the logo, 14 pixels from it and level
        // with its top. The frame needs only the logo's height plus 10 above and 10 below.
        EXPECT_EQ(L + W + 14, form.BrandLabel1->x());
        EXPECT_EQ(T, form.BrandLabel1->y());
        EXPECT_EQ(H + 20, form.Bevel->height());
    } else {
        // Expectations exist for brands 13 and 1 only; a build for another brand stops here.
        ASSERT_EQ(1, brand);
        EXPECT_EQ(GetBrandDisplayName(1) + QStringLiteral(" Tesmor"), form.windowTitle());
        EXPECT_TRUE(form.PageControl->isTabVisible(1));
        EXPECT_TRUE(form.PageControl->isTabVisible(2));
        EXPECT_EQ(QStringLiteral("Tesmor released on"), form.Label5->text());
        EXPECT_EQ(L, form.BrandLabel1->x());
        // Here the texts stand under the logo, aligned with its left edge and 14 pixels below it.
        EXPECT_EQ(T + H + 14, form.BrandLabel1->y());
        // A picture, not a stand-in box of a colour or two.
        const QImage picture = logo->pixmap().toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                colours.insert(picture.pixel(x, y));
            }
        }
        EXPECT_GE(colours.size(), 16);
    }
    EXPECT_EQ(T - 10, form.Bevel->y());
    EXPECT_EQ(L - 10, form.Bevel->x());
    EXPECT_FALSE(form.ProgBar->isVisibleTo(&form));
    EXPECT_FALSE(form.Powered->isVisibleTo(&form));

    form.SetPagesVisible(false);
    EXPECT_FALSE(form.PageControl->isTabVisible(0));
    EXPECT_FALSE(form.PageControl->isTabVisible(1));
    form.SetPagesVisible(true);
    // Showing the pages again must not reveal a page the brand lacks, so page 1 is compared with
    // UpdatesEnabled() and not simply with true.
    EXPECT_EQ(TAboutForm::UpdatesEnabled(), form.PageControl->isTabVisible(1));
}

TEST_F(AboutFormWindow, BrandTextsComeFromTheLibraryBesideTheProgram)
{
    // The program path is shared by the whole process. It must be set before the form is built,
    // since the form takes its brand texts while it is being constructed, and set back afterwards
    // so that later tests find no library again.
    platform::SetProgramPathForTests(TESMOR_PATH);
    TAboutForm form;
    // GetTextBrand is called between these two library calls, and its text is copied into a
    // QString there, so the comparisons below no longer need the library.
    IncarcaBibliotecaBrand();
    const QString title = QString::fromStdString(GetTextBrand(0, (int)BrandSpace()));
    ElibereazaBibliotecaBrand();
    platform::SetProgramPathForTests("");
    EXPECT_FALSE(title.isEmpty());
    EXPECT_EQ(title, form.BrandLabel1->text());
    EXPECT_EQ(!title.isEmpty(), form.BrandLabel1->isVisibleTo(&form));
    // The frame has to reach at least as far right as the first text's right edge.
    EXPECT_GE(form.Bevel->x() + form.Bevel->width(),
              form.BrandLabel1->x() + form.BrandLabel1->width());
}

// The frame around the logo ends along the lowest text's edge: every text stays clear of the
// frame's lines, descenders included.
TEST_F(AboutFormWindow, BrandTextsStayInsideTheFrame)
{
    platform::SetProgramPathForTests(TESMOR_PATH);
    TAboutForm form;
    platform::SetProgramPathForTests("");
    // The area within the frame's lines: the geometry shrunk on all four sides by the line width.
    const QRect inside = form.Bevel->geometry().adjusted(
        form.Bevel->frameWidth(), form.Bevel->frameWidth(), -form.Bevel->frameWidth(),
        -form.Bevel->frameWidth());
    int shown = 0;
    for (const QLabel *label : {form.BrandLabel1, form.BrandLabel2, form.BrandLabel3}) {
        if (!label->isVisibleTo(&form)) {
            continue;
        }
        ++shown;
        // contentsRect() is relative to the label itself; adding the label's position brings it
        // into the coordinates used by the frame's geometry.
        const QRect text = label->contentsRect().translated(label->pos());
        EXPECT_TRUE(inside.contains(text)) << label->objectName().toStdString();
    }
    // Hidden labels are skipped above, so without this the test would pass even if no text had
    // been loaded.
    EXPECT_GE(shown, 1);
}

// The update lists show every column's title without scrolling; only a long last column scrolls.
TEST_F(AboutFormWindow, UpdateListsShowEveryColumnTitle)
{
    if (!TAboutForm::UpdatesEnabled()) {
        return;
    }
    TAboutForm form;
    // Column widths and the viewport are only settled once the page is current, the window is
    // shown and the pending layout events have run.
    form.PageControl->setCurrentWidget(form.UpdatesTS);
    form.show();
    QCoreApplication::processEvents();
    for (QTreeWidget *list : {form.UpdateList, form.DocumentsList}) {
        SCOPED_TRACE(list->objectName().toStdString());
        const QHeaderView *header = list->header();
        const int last = list->columnCount() - 1;
        for (int column = 0; column <= last; ++column) {
            EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << column;
        }
        // Only the last column's title has to fit, not its whole width. If it starts at 380, its
        // title needs 60 and the viewport is 450 wide, 440 fits, even when the column itself runs
        // on to 600.
        EXPECT_LE(header->sectionPosition(last) + header->sectionSizeHint(last),
                  list->viewport()->width());
    }
}

// Saves the window as a picture beside the test program for a person to look at.
TEST_F(AboutFormWindow, SavesAPicture)
{
    TAboutForm form;
    form.adjustSize();
    const QImage picture = form.grab().toImage();
    ASSERT_FALSE(picture.isNull());
    // grab() returns device pixels while size() is in logical ones: at a ratio of 2, a 400 by 300
    // form gives an 800 by 600 picture.
    EXPECT_EQ(form.size() * form.devicePixelRatio(), picture.size());
    EXPECT_GE(picture.width(), 400);
    // The brand number in the name keeps the pictures of builds for different brands apart in one
    // folder.
    const QString path = QString::fromStdString(platform::ProgramFolder()) +
                         QStringLiteral("about_brand%1.png").arg(BrandSpace());
    EXPECT_TRUE(picture.save(path));
    if (!SettingsEnabledFor((int)BrandSpace())) {
        return;
    }
    // The Settings page, filled from the store's defaults.
    TTesmorSettings settings;
    form.AttachSettings(&settings);
    form.PageControl->setCurrentWidget(form.SettingsTS);
    form.adjustSize();
    const QImage page = form.grab().toImage();
    ASSERT_FALSE(page.isNull());
    EXPECT_TRUE(page.save(QString::fromStdString(platform::ProgramFolder()) +
                          QStringLiteral("settings_brand%1.png").arg(BrandSpace())));
}

// Relative luminance of an sRGB colour, from 0 for black to 1 for white. Each channel is made
// linear before weighting, since stored values are not proportional to light: a grey of 128 comes
// out near 0.216, not 0.5.
double luminance(QRgb pixel)
{
    auto linear = [](int c) {
        const double v = c / 255.0;
        // Channel values up to 10 take the straight segment near black (10 / 255 is about 0.039);
        // from 11 on the power curve applies.
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) +
           0.0722 * linear(qBlue(pixel));
}

// A selected row of both update lists, drawn: its background is the colour most of the row
// has, its text the pixel that stands out most from it; the two read at 4.5:1 at least.
TEST_F(AboutFormWindow, SelectedRowsReadClearly)
{
    TAboutForm form;
    for (QTreeWidget *list : {form.UpdateList, form.DocumentsList}) {
        SCOPED_TRACE(list->objectName().toStdString());
        list->resize(500, 150);
        list->setColumnWidth(0, 300);
        new QTreeWidgetItem(list, {QStringLiteral("Other")});
        auto *item = new QTreeWidgetItem(list, {QStringLiteral("WMWMWMWMWM HBHBHBHB")});
        list->setCurrentItem(item);
        ASSERT_TRUE(item->isSelected());
        // The inset of 2 pixels keeps the row's border or focus line out of the colour count.
        const QRect row = list->visualItemRect(item).adjusted(2, 2, -2, -2);
        // One fixed format with opaque alpha makes equal colours equal keys in the map.
        const QImage image = list->viewport()->grab(row).toImage().convertToFormat(
            QImage::Format_RGB32);
        ASSERT_FALSE(image.isNull());
        std::map<QRgb, int> counts;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                ++counts[image.pixel(x, y)];
            }
        }
        // The entry with the highest pixel count is taken as the background, which holds as long
        // as the text covers less of the row than the background does.
        const QRgb back = std::max_element(counts.begin(), counts.end(), [](auto &a, auto &b) {
                              return a.second < b.second;
                          })->first;
        const double lb = luminance(back);
        // 1 is the lowest possible ratio, that of a colour against itself.
        double best = 1;
        for (const auto &[pixel, n] : counts) {
            const double lt = luminance(pixel);
            // The lighter luminance goes on top, so light text on dark and dark text on light are
            // measured alike. Black against white gives 1.05 / 0.05 = 21. Taking the maximum
            // ignores the blended pixels at the letters' edges.
            best = std::max(best, (std::max(lt, lb) + 0.05) / (std::min(lt, lb) + 0.05));
        }
        EXPECT_GE(best, 4.5) << "background " << QColor(back).name().toStdString();
    }
}

TEST_F(AboutFormWindow, HandlerRunsQueuedEventsAndClampsPositions)
{
    TAboutForm form;
    bool ran = false;
    // A queued call waits until events are processed, so ran can only become true below if
    // UpdaterEvent itself lets pending events run.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&ran] { ran = true; }, Qt::QueuedConnection);
    form.UpdaterEvent(form.Updater.get(), ueStep, QStringLiteral("Reading"), 0, 50);
    EXPECT_TRUE(ran);
    EXPECT_EQ(QStringLiteral("Reading"), form.StatusL->text());
    EXPECT_EQ(50, form.ProgressBarCurent->maximum());
    // 80 lies beyond the maximum of 50 set by the step before, so the bar stops at 50.
    form.UpdaterEvent(form.Updater.get(), 2, QString(), 0, 80);
    EXPECT_EQ(50, form.ProgressBarCurent->value());
    form.UpdaterEvent(form.Updater.get(), ueFileDone, QString(), 0, 0);
    EXPECT_EQ(1, form.ProgressBarTotal->value());
}

TEST_F(AboutFormWindow, AttachSettingsKeepsTheUpdaterBound)
{
    TAboutForm form;
    TTesmorSettings settings;
    // Attaching settings must leave an updater whose events still reach this form; a new updater
    // without its handler would run with a frozen status line and bars.
    form.AttachSettings(&settings);
    EXPECT_EQ(&settings, form.Settings());
    ASSERT_NE(nullptr, form.Updater);
    ASSERT_TRUE(form.Updater->OnUpdaterEvent);
    // Raised from the updater's side, to prove the whole path from Notify through OnUpdaterEvent
    // to the label.
    form.Updater->Notify(ueStep, QStringLiteral("Connecting"), 0, 10);
    EXPECT_EQ(QStringLiteral("Connecting"), form.StatusL->text());
    form.FormDestroy();
    EXPECT_EQ(nullptr, form.Updater);
}

TEST_F(AboutFormWindow, CloseDuringAnUpdaterCallWaitsForIt)
{
    TAboutForm form;
    form.show();
    // From here to EndUpdaterCall the form counts as inside an updater call. Both ways of closing,
    // reject() and close(), must leave it visible meanwhile, and reject() also sets Cancel so that
    // the updater can stop early.
    form.BeginUpdaterCall();
    form.reject();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.Updater->Cancel);
    form.close();
    EXPECT_TRUE(form.isVisible());
    // The end of the call carries out the postponed close, with the result a direct reject() would
    // have given.
    form.EndUpdaterCall();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(QDialog::Rejected, form.result());
}

TEST(AboutFormBrand, SwitchesAndNames)
{
    struct Case {
        int brand;
        bool updates, settings, notify;
    } cases[] = {
        {1, true, true, true},    {2, false, true, false},  {8, false, false, true},
        {12, false, false, true}, {13, false, false, true}, {5, true, true, true},
    };
    for (const Case &c : cases) {
        // The brand is passed in, so one build can check the switches of other brands too.
        const TPageSwitches s = TPageSwitches::For(c.brand);
        EXPECT_EQ(c.updates, s.Updates) << c.brand;
        EXPECT_EQ(c.settings, s.Settings) << c.brand;
        EXPECT_EQ(c.notify, s.NotifyBoxes) << c.brand;
    }
    EXPECT_EQ(QStringLiteral("Lum Tivora Driver"), GetBrandDisplayName(13));
    for (int brand : {0, 12, 17, -1}) {
        EXPECT_TRUE(GetBrandDisplayName(brand).isEmpty()) << brand;
    }
    // Names exist for 1 to 16 except 12; the loop above covers the values just outside that range.
    for (int brand = 1; brand <= 16; ++brand) {
        EXPECT_EQ(brand != 12, !GetBrandDisplayName(brand).isEmpty()) << brand;
    }
}

TEST(AboutFormLayout, Table)
{
    // Logo at (20, 20); labels 100x16, 80x16, 120x16; the mark 110x30.
    auto input = [](int brand, int w, int h, bool texts) {
        TBrandLogoLayout::Input in;
        in.brand = brand;
        in.logoLeft = 20;
        in.logoTop = 20;
        in.logoWidth = w;
        in.logoHeight = h;
        const int widths[3] = {100, 80, 120};
        for (int i = 0; i < 3; ++i) {
            in.labelWidth[i] = widths[i];
            in.labelHeight[i] = 16;
            in.labelText[i] = texts;
        }
        in.poweredWidth = 110;
        in.poweredHeight = 30;
        return in;
    };
    // Text tops are 22 apart, 16 of height and 6 of gap. For brand 1 the first is at 20 + 64 + 14
    // = 98 and the third at 98 + 44 = 142, ending at 158. Where the mark is shown it starts 15
    // below the third text, at 134 + 15 = 149. It is flush with the right edge of a wider logo, 20
    // + 200 - 110 = 110, but never left of the logo's own left edge at 20.
    struct Case {
        const char *what;
        TBrandLogoLayout::Input in;
        int label1Left, label1Top, label3Top;
        bool labelsShown, poweredShown;
        int poweredLeft, poweredTop;
        int bevelWidth, bevelHeight;
    } cases[] = {
        // Right of the logo; the frame ends 10 below the logo and reaches past the widest text.
        {"13", input(13, 96, 96, true), 130, 20, 64, true, false, 0, 0, 96 + 14 + 120 + 20, 116},
        // Under the logo; the frame ends 10 below the last text.
        {"1", input(1, 160, 64, true), 20, 98, 142, true, false, 0, 0, 180, 158 - 20 + 10},
        {"2", input(2, 160, 64, true), 20, 98, 142, true, false, 0, 0, 180, 148},
        {"all texts empty", input(1, 160, 64, false), 20, 98, 142, false, false, 0, 0, 180,
         114 - 20 + 10},
        {"mark wider than the logo", input(5, 50, 40, true), 20, 74, 118, true, true, 20, 149, 140,
         179 - 20 + 10},
        {"mark narrower than the logo", input(9, 200, 40, true), 20, 74, 118, true, true, 110, 149,
         220, 179 - 20 + 10},
    };
    for (const Case &c : cases) {
        TBrandLogoLayout layout;
        ASSERT_TRUE(layout.Arrange(c.in)) << c.what;
        EXPECT_EQ(c.label1Left, layout.Label[0].left) << c.what;
        EXPECT_EQ(c.label1Top, layout.Label[0].top) << c.what;
        EXPECT_EQ(c.label3Top, layout.Label[2].top) << c.what;
        EXPECT_EQ(c.label1Left, layout.Label[2].left) << c.what;
        for (int i = 0; i < 3; ++i) {
            // With all texts empty the labels are hidden but keep their places, and the frame then
            // reaches only to the first label's bottom, 98 + 16 = 114.
            EXPECT_EQ(c.labelsShown, layout.Label[i].visible) << c.what;
        }
        EXPECT_EQ(c.poweredShown, layout.Powered.visible) << c.what;
        if (c.poweredShown) {
            EXPECT_EQ(c.poweredLeft, layout.Powered.left) << c.what;
            EXPECT_EQ(c.poweredTop, layout.Powered.top) << c.what;
        }
        EXPECT_EQ(10, layout.Bevel.left) << c.what;
        EXPECT_EQ(10, layout.Bevel.top) << c.what;
        EXPECT_EQ(c.bevelWidth, layout.Bevel.width) << c.what;
        EXPECT_EQ(c.bevelHeight, layout.Bevel.height) << c.what;
    }
    TBrandLogoLayout none;
    // Arrange refuses brands outside 1 to 16, here one value on each side.
    EXPECT_FALSE(none.Arrange(input(0, 10, 10, true)));
    EXPECT_FALSE(none.Arrange(input(17, 10, 10, true)));
}

TEST(AboutFormProgress, EventTable)
{
    // The steps run in order on one object, so each row starts from the state the row before left;
    // inserting or moving a row changes what the later ones must expect. ueStep sets a new maximum
    // and returns the position to 0, kind 2 sets the position within 0 and the maximum, kind 3
    // fills the bar, kind 1 empties it, and kinds 4 and 5 change nothing. A negative maximum
    // becomes 0, and 2^40 is held at INT_MAX, where plain truncation to 32 bits would give 0.
    struct Step {
        int kind;
        int64_t amount;
        int position, maximum, total;
    } steps[] = {
        {ueStep, 40, 0, 40, 0}, {2, 10, 10, 40, 0}, {2, 41, 40, 40, 0},
        {2, -5, 0, 40, 0},      {3, 0, 40, 40, 0},  {1, 0, 0, 40, 0},
        {4, 7, 0, 40, 0},       {5, 7, 0, 40, 0},   {ueFileDone, 0, 0, 40, 1},
        {ueStep, -3, 0, 0, 1},  {2, 5, 0, 0, 1},    {ueStep, int64_t(1) << 40, 0, INT_MAX, 1},
    };
    TUpdaterProgress progress;
    progress.TotalMaximum = 2;
    for (const Step &s : steps) {
        progress.Apply(s.kind, QStringLiteral("m"), s.amount);
        EXPECT_EQ(s.position, progress.CurrentPosition) << s.kind << " " << s.amount;
        EXPECT_EQ(s.maximum, progress.CurrentMaximum) << s.kind << " " << s.amount;
        EXPECT_EQ(s.total, progress.TotalPosition) << s.kind << " " << s.amount;
    }
    // The total already stands at 1, so these two would bring it to 3; it stops at TotalMaximum,
    // 2.
    progress.Apply(ueFileDone, QString(), 0);
    progress.Apply(ueFileDone, QString(), 0);
    EXPECT_EQ(2, progress.TotalPosition);
}

} // namespace
