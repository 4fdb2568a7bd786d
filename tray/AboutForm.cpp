/*
 * Builds and drives a tabbed dialog that shows the brand's logo and version, the update and
 * document lists, and the settings. Widget signals go to Page and SettingsPage, which hold the
 * state; the methods that refill the lists and the settings block those signals, so that a refresh
 * is not taken for a user's choice. TBrandLogoLayout and TUpdaterProgress work on plain numbers
 * that the form reads from its widgets and writes back afterwards. Updater events run the event
 * loop, so a close can arrive in the middle of an updater call; done() then notes it and
 * EndUpdaterCall() carries it out. Settings are loaded and saved once AttachSettings() has
 * supplied them.
 */
#include "AboutForm.h"

#include "TesmorSettings.h"
#include "Updater.h"
#include "brand.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

// The logos live in the tray library, whose resource registration a static link would drop.
static void init_logo_resources()
{
    // The macro declares a function outside any namespace, so it has to be used from a global
    // function like this one and not from the unnamed namespace below.
    Q_INIT_RESOURCE(logos);
}

namespace
{

// Relative luminance of a colour, as contrast ratios weigh it.
double luminance(const QColor &colour)
{
    // Undoes the sRGB curve for a channel in 0..1: dark values lie on a straight segment, the
    // others on a power curve.
    auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

// The order of the two colours does not matter, as the lighter one is always divided by the
// darker. Results run from 1 for equal colours to 21 for black on white: (1 + 0.05) / (0 + 0.05).
// The added 0.05 also keeps the divisor above zero for black.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The grid lines of the update lists. A style sheet that borders the items makes the style
// paint a selected item's background its own way, so the selected colours are given with it:
// the palette's highlight, under its highlighted text where that reads clearly on it, else
// under black or white, whichever reads better (one of them always reaches 4.5:1).
QString GridLinesStyle(const QPalette &palette)
{
    // The colours are written into the style sheet as fixed names, so a later palette change does
    // not reach a list that already has its style.
    const QColor back = palette.color(QPalette::Active, QPalette::Highlight);
    QColor text = palette.color(QPalette::Active, QPalette::HighlightedText);
    // For a highlight of luminance 0.18, black gives 0.23 / 0.05 = 4.6 and white 1.05 / 0.23 =
    // 4.57, so black is taken. This is close to the worst case; a lighter or darker highlight
    // favours one of the two more strongly.
    if (contrast(text, back) < 4.5) {
        text = contrast(Qt::black, back) >= contrast(Qt::white, back) ? QColor(Qt::black)
                                                                      : QColor(Qt::white);
    }
    return QStringLiteral("QTreeView::item { border: 1px solid #d8d8d8; }"
                          "QTreeView::item:selected { background: %1; color: %2; }")
        .arg(back.name(), text.name());
}

// Where every brand's logo sits on "General info": the place of brand 1's logo.
const int LogoLeft = 20;
const int LogoTop = 20;

// Brands that carry the extra "powered" picture under their labels. Arrange() gives that picture a
// position for these brands alone and otherwise marks it hidden.
bool shows_powered(int brand)
{
    return brand == 5 || brand == 6 || brand == 7 || brand == 8 || brand == 9 || brand == 11;
}

// Limits the 64-bit amount before narrowing it, so that a large value cannot wrap to a negative
// int: with INT_MAX as maximum, 3000000000 becomes 2147483647, and -1 becomes 0.
int clamp_to(int64_t value, int maximum)
{
    return (int)std::max<int64_t>(0, std::min<int64_t>(value, maximum));
}

} // namespace

// Works out all positions on "General info" from the logo's corner and the measured sizes, without
// touching a widget. A brand outside 1..16 returns false and leaves the rectangles as they were.
// The order matters: the labels come first, Powered hangs below them, and the frame is fitted
// around the result.
bool TBrandLogoLayout::Arrange(const Input &in)
{
    if (in.brand < 1 || in.brand > 16) {
        return false;
    }
    const int L = in.logoLeft, T = in.logoTop, W = in.logoWidth, H = in.logoHeight;
    Logo = {L, T, W, H, true};
    for (int i = 0; i < 3; ++i) {
        Label[i].width = in.labelWidth[i];
        Label[i].height = in.labelHeight[i];
        Label[i].visible = in.labelText[i];
    }
    // Brand 13 has its labels to the right of the logo, level with its top; the other brands have
    // them below it. With the logo at 20,20 and 200 x 60 in size, the first label starts at 234,20
    // or at 20,94.
    if (in.brand == 13) {
        Label[0].top = T;
        Label[0].left = L + W + 14;
    } else {
        Label[0].top = T + H + 14;
        Label[0].left = L;
    }
    // A hidden label still keeps its place in the stack, so the labels below an empty one do not
    // move up.
    for (int i = 1; i < 3; ++i) {
        Label[i].top = Label[i - 1].bottom() + 6;
        Label[i].left = Label[0].left;
    }
    Powered.width = in.poweredWidth;
    Powered.height = in.poweredHeight;
    Powered.visible = shows_powered(in.brand);
    if (Powered.visible) {
        Powered.top = Label[2].bottom() + 15;
        // A logo narrower than the picture shares its left edge; otherwise the right edges line
        // up. With L = 20 and a picture 120 wide, a logo 200 wide puts it at 100, so both end at
        // 220, while a logo 80 wide leaves it at 20.
        Powered.left = W < in.poweredWidth ? L : L + W - in.poweredWidth;
    }
    Bevel.top = T - 10;
    Bevel.left = L - 10;
    // R becomes the rightmost edge among the logo and the visible parts; hidden parts must not
    // widen the frame. The width then leaves 10 pixels on both sides: with L = 20 and R = 220 the
    // frame starts at 10 and is 220 wide, so it ends at 230.
    int R = L + W;
    for (const TLayoutRect *part : {&Label[0], &Label[1], &Label[2], &Powered}) {
        if (part->visible) {
            R = std::max(R, part->right());
        }
    }
    Bevel.width = R - (L - 10) + 10;
    if (in.brand == 13) {
        Bevel.height = T + H - (T - 10) + 10;
    } else {
        // The parts are tried from the lowest upwards and the first visible one sets the bottom;
        // the first label's edge serves when none of them shows. As the frame starts at T - 10, a
        // height of B - T + 10 ends it exactly at B: T = 20 and B = 150 give a top of 10 and a
        // height of 140.
        int B = Label[0].bottom();
        for (const TLayoutRect *part : {&Powered, &Label[2], &Label[1]}) {
            if (part->visible) {
                B = part->bottom();
                break;
            }
        }
        Bevel.height = B - T + 10;
    }
    Bevel.visible = true;
    return true;
}

// Turns one updater event into bar positions, keeping them within 0 and the maximum. ueStep sets
// the scale that later amounts of kind 2 are measured on, so it has to come before them: after a
// step of 500, an amount of 700 is held at 500. Kinds not listed change nothing.
void TUpdaterProgress::Apply(int eventKind, const QString &message, int64_t amount)
{
    switch (eventKind) {
    case 1:
        CurrentPosition = 0;
        break;
    case 2:
        CurrentPosition = clamp_to(amount, CurrentMaximum);
        break;
    case 3:
        CurrentPosition = CurrentMaximum;
        break;
    case ueStep:
        Status = message;
        CurrentPosition = 0;
        CurrentMaximum = clamp_to(amount, INT_MAX);
        break;
    case ueFileDone:
        TotalPosition = std::min(TotalPosition + 1, TotalMaximum);
        break;
    default:
        break;
    }
}

TAboutForm::TAboutForm(QWidget *owner) : QDialog(owner)
{
    // Has to run before the first QPixmap below is loaded, or the ":/logos" paths would not be
    // found in a static build.
    init_logo_resources();
    setObjectName(QStringLiteral("AboutForm"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    auto *layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    layout->addWidget(PageControl);

    // The three pages are created without a parent; addTab() further down hands them to the tab
    // widget, which then owns them.
    InfoTS = new QWidget;
    InfoTS->setObjectName(QStringLiteral("InfoTS"));
    InfoTS->setMinimumSize(460, 300);
    Bevel = new QFrame(InfoTS);
    Bevel->setFrameShape(QFrame::Box);
    Bevel->setFrameShadow(QFrame::Sunken);
    // All sixteen logos are made hidden on the same spot, and ShowBrandLogo() later shows one of
    // them. No layout manages this page, so adjustSize() is what gives each label its picture's
    // size, which the placement is computed from.
    for (int i = 0; i < 16; ++i) {
        LogoImages[i] = new QLabel(InfoTS);
        LogoImages[i]->setObjectName(i == 0    ? QStringLiteral("WImage")
                                     : i == 12 ? QStringLiteral("LumImage")
                                               : QStringLiteral("Brand%1Image").arg(i + 1));
        LogoImages[i]->setPixmap(QPixmap(QStringLiteral(":/logos/brand%1.png").arg(i + 1)));
        LogoImages[i]->adjustSize();
        LogoImages[i]->move(LogoLeft, LogoTop);
        LogoImages[i]->hide();
    }
    Powered = new QLabel(InfoTS);
    Powered->setObjectName(QStringLiteral("Powered"));
    Powered->setPixmap(QPixmap(QStringLiteral(":/logos/powered.png")));
    Powered->adjustSize();
    Powered->hide();
    QLabel **brandLabels[3] = {&BrandLabel1, &BrandLabel2, &BrandLabel3};
    for (int i = 0; i < 3; ++i) {
        *brandLabels[i] = new QLabel(InfoTS);
        (*brandLabels[i])->setObjectName(QStringLiteral("BrandLabel%1").arg(i + 1));
        // The frame's bottom line runs along the lowest label's bottom edge: each label keeps a
        // strip of the line's width below its text, where the descenders would meet the line.
        (*brandLabels[i])->setContentsMargins(0, 0, 0, Bevel->frameWidth());
        (*brandLabels[i])->hide();
    }
    Label5 = new QLabel(tr("Tesmor released on"), InfoTS);
    Label1 = new QLabel(tr("Tesmor version"), InfoTS);
    ReleaseDateL = new QLabel(TesmorReleaseDate(), InfoTS);
    VersionL =
        new QLabel(QStringLiteral("%1.%2").arg(TesmorVersionMajor).arg(TesmorVersionMinor), InfoTS);

    UpdatesTS = new QWidget;
    UpdatesTS->setObjectName(QStringLiteral("UpdatesTS"));
    auto *updates = new QVBoxLayout(UpdatesTS);
    UpdateList = new QTreeWidget(UpdatesTS);
    UpdateList->setObjectName(QStringLiteral("UpdateList"));
    UpdateList->setHeaderLabels({tr("Application"), tr("Status"), tr("Installed version"),
                                 tr("Update version"), tr("Installed path")});
    DocumentsList = new QTreeWidget(UpdatesTS);
    DocumentsList->setObjectName(QStringLiteral("DocumentsList"));
    DocumentsList->setHeaderLabels(
        {tr("Document"), tr("Status"), tr("Release date"), tr("Language")});
    DocumentsList->setToolTip(
        tr("You can download and open the document by double-clicking on it."));
    for (QTreeWidget *list : {UpdateList, DocumentsList}) {
        list->setRootIsDecorated(false);
        list->setAllColumnsShowFocus(true);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->setMinimumHeight(110);
        list->setStyleSheet(GridLinesStyle(list->palette()));
    }
    UpdateList->header()->setSectionsClickable(false);
    // Clickable titles are needed for the sectionClicked connection below; the update list has no
    // such handler and keeps its titles inert.
    DocumentsList->header()->setSectionsClickable(true);
    // Empty until a check fills them, the lists show their column titles whole from the start.
    FitColumns(UpdateList);
    FitColumns(DocumentsList);
    CheckUpdates = new QPushButton(tr("Check for updates"), UpdatesTS);
    CancelCheck = new QPushButton(tr("Cancel check"), UpdatesTS);
    UpdateBtn = new QPushButton(tr("Update"), UpdatesTS);
    LangCB = new QComboBox(UpdatesTS);
    LangCB->setObjectName(QStringLiteral("LangCB"));
    LangCB->setEditable(false);
    LangCB->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    StatusL = new QLabel(tr("Status"), UpdatesTS);
    ProgressBarCurent = new QProgressBar(UpdatesTS);
    ProgressBarTotal = new QProgressBar(UpdatesTS);
    for (QProgressBar *bar : {ProgressBarCurent, ProgressBarTotal}) {
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
    }
    updates->addWidget(UpdateList, 1);
    auto *updateButtons = new QHBoxLayout;
    updateButtons->addWidget(CheckUpdates);
    updateButtons->addWidget(CancelCheck);
    updateButtons->addStretch();
    updateButtons->addWidget(UpdateBtn);
    updates->addLayout(updateButtons);
    auto *languageRow = new QHBoxLayout;
    languageRow->addWidget(new QLabel(tr("Documents language:"), UpdatesTS));
    languageRow->addWidget(LangCB);
    languageRow->addStretch();
    updates->addLayout(languageRow);
    updates->addWidget(DocumentsList, 1);
    updates->addWidget(StatusL);
    updates->addWidget(new QLabel(tr("Current"), UpdatesTS));
    updates->addWidget(ProgressBarCurent);
    updates->addWidget(new QLabel(tr("Total"), UpdatesTS));
    updates->addWidget(ProgressBarTotal);

    connect(CheckUpdates, &QPushButton::clicked, this, &TAboutForm::CheckUpdatesClick);
    connect(CancelCheck, &QPushButton::clicked, this, &TAboutForm::CancelCheckClick);
    connect(UpdateBtn, &QPushButton::clicked, this, &TAboutForm::UpdateBtnClick);
    // itemChanged also fires when code sets a text or a check box. showRows() blocks it while
    // filling the list, so what arrives here is not a refill.
    connect(UpdateList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int) {
        Page.UpdateListChange(UpdateList->indexOfTopLevelItem(item),
                              item->checkState(0) == Qt::Checked);
    });
    connect(DocumentsList, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem *item, int) {
        Page.DocumentsListChange(DocumentsList->indexOfTopLevelItem(item),
                                 item->checkState(0) == Qt::Checked);
    });
    // Keeps Page's idea of the selected row in step with the list, with -1 for no current item.
    // Refills are blocked from reaching this, which is why ShowDocumentRows() sets the row itself.
    connect(DocumentsList, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *) {
                Page.SelectedDocumentRow =
                    current != nullptr ? DocumentsList->indexOfTopLevelItem(current) : -1;
            });
    connect(DocumentsList, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item, int) {
                Page.DocumentsListDblClick(DocumentsList->indexOfTopLevelItem(item));
            });
    connect(DocumentsList->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { Page.DocumentsListColumnClick(column); });
    connect(LangCB, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { Page.LangCBChange(index); });

    SettingsTS = new QWidget;
    SettingsTS->setObjectName(QStringLiteral("SettingsTS"));
    // Creates the notify boxes and the progress controls that the rest of this constructor uses,
    // so it cannot be moved below them.
    makeSettingsPage(SettingsTS);

    PageControl->addTab(InfoTS, tr("General info"));
    PageControl->addTab(UpdatesTS, tr("Updates"));
    PageControl->addTab(SettingsTS, tr("Settings"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    OkBtn = new QPushButton(tr("Close"), this);
    OkBtn->setDefault(true);
    buttons->addWidget(OkBtn);
    layout->addLayout(buttons);
    // OkBtnClick() runs before accept(), which leads through done(); if an updater call is still
    // running, the window stays open until that call ends.
    connect(OkBtn, &QPushButton::clicked, this, [this] {
        OkBtnClick();
        accept();
    });
    // Connected after the tabs are added, because adding the first tab already emits
    // currentChanged.
    connect(PageControl, &QTabWidget::currentChanged, this, &TAboutForm::PageControlChange);

    makeUpdater();
    PageControl->setCurrentIndex(0);

    const int brand = (int)BrandSpace();
    // The indexes 1 and 2 below follow the order of the addTab() calls. UpdateNotifyAllowed is
    // kept as a member because showSettingsPage() decides that box's visibility again on each load
    // and must not bring back a box the brand has switched off.
    const TPageSwitches switches = TPageSwitches::For(brand);
    PageControl->setTabVisible(1, switches.Updates);
    PageControl->setTabVisible(2, switches.Settings);
    UpdateNotifyAllowed = DocumentsNotifyAllowed = switches.NotifyBoxes;
    UpdateNotify->setVisible(switches.NotifyBoxes);
    DocumentsNotify->setVisible(switches.NotifyBoxes);

    setWindowTitle(brand == 13 ? GetBrandDisplayName(13)
                               : GetBrandDisplayName(brand) + QStringLiteral(" Tesmor"));

    // The three texts are fetched between this call and ElibereazaBibliotecaBrand(), and are
    // copied into QStrings there, so nothing from GetTextBrand() is needed after it.
    IncarcaBibliotecaBrand();
    BrandLabel1->setText(QString::fromStdString(GetTextBrand(0, brand)));
    BrandLabel2->setText(QString::fromStdString(GetTextBrand(1, brand)));
    BrandLabel3->setText(QString::fromStdString(GetTextBrand(2, brand)));
    ElibereazaBibliotecaBrand();
    if (brand == 13) {
        Label5->setText(tr("Driver released on"));
        Label1->setText(tr("Driver version"));
    }
    // Must come after the texts are set, brand 13's captions included, since it measures the
    // labels to place them.
    ShowBrandLogo(brand);
    Backup.SetProgressControls(LProgBar, ProgBar);
    ShowControls();
}

TAboutForm::~TAboutForm()
{
    FormDestroy();
}

// Measures the widgets, lets TBrandLogoLayout compute the rectangles and moves the widgets there.
// A brand outside 1..16 is turned away first, as it would index past LogoImages; for the same
// reason Arrange() cannot fail here and its result is not checked.
void TAboutForm::ShowBrandLogo(int brand)
{
    if (brand < 1 || brand > 16) {
        return;
    }
    QLabel *logo = LogoImages[brand - 1];
    QLabel *labels[3] = {BrandLabel1, BrandLabel2, BrandLabel3};
    TBrandLogoLayout::Input in;
    in.brand = brand;
    // The first logo's position anchors every brand, whichever logo is shown.
    in.logoLeft = LogoImages[0]->x();
    in.logoTop = LogoImages[0]->y();
    in.logoWidth = logo->width();
    in.logoHeight = logo->height();
    for (int i = 0; i < 3; ++i) {
        // Each label is fitted to its current text before it is measured. A label without text is
        // still measured, because its height keeps its slot in the stack, but it is not shown.
        labels[i]->adjustSize();
        in.labelWidth[i] = labels[i]->width();
        in.labelHeight[i] = labels[i]->height();
        in.labelText[i] = !labels[i]->text().isEmpty();
    }
    in.poweredWidth = Powered->width();
    in.poweredHeight = Powered->height();
    TBrandLogoLayout layout;
    layout.Arrange(in);
    logo->move(layout.Logo.left, layout.Logo.top);
    logo->show();
    for (int i = 0; i < 3; ++i) {
        labels[i]->move(layout.Label[i].left, layout.Label[i].top);
        labels[i]->setVisible(layout.Label[i].visible);
    }
    Powered->move(layout.Powered.left, layout.Powered.top);
    Powered->setVisible(layout.Powered.visible);
    Bevel->setGeometry(layout.Bevel.left, layout.Bevel.top, layout.Bevel.width,
                       layout.Bevel.height);
    // Puts the frame behind the logo and labels, which it would otherwise be able to cover.
    Bevel->lower();
    const int linesTop = layout.Bevel.top + layout.Bevel.height + 16;
    for (QLabel *line : {Label5, Label1, ReleaseDateL, VersionL}) {
        line->adjustSize();
    }
    // Both values start 20 pixels after the wider caption, so they line up whatever the
    // translation: captions 110 and 95 wide put them at 20 + 110 + 20 = 150.
    const int valueLeft = LogoLeft + std::max(Label5->width(), Label1->width()) + 20;
    Label5->move(LogoLeft, linesTop);
    ReleaseDateL->move(valueLeft, linesTop);
    Label1->move(LogoLeft, linesTop + 24);
    VersionL->move(valueLeft, linesTop + 24);
    // The page has no layout to ask for room, so its minimum size is set by hand. A frame from 10
    // to 150 puts the lines at 166 and asks for a height of 226; the fixed values are the lower
    // limits for small logos.
    InfoTS->setMinimumSize(std::max(460, layout.Bevel.left + layout.Bevel.width + 20),
                           std::max(200, linesTop + 60));
}

// Can be called again to replace the updater. The assignment destroys the previous one, so Page is
// given the new pointer straight away; the form stays the owner.
void TAboutForm::makeUpdater()
{
    Updater = std::make_unique<TVarnelUpdater>(settings);
    Updater->OnUpdaterEvent = [this](TVarnelUpdater *sender, int kind, const QString &message,
                                     int direction, int64_t amount) {
        UpdaterEvent(sender, kind, message, direction, amount);
    };
    Page.SetUpdater(Updater.get());
}

// The form keeps the pointer without owning it and writes through it when the window closes, so
// the settings must live at least that long. During an updater call the updater is not replaced,
// since that would destroy the object the call is running in. A null pointer leaves the settings
// page as it was.
void TAboutForm::AttachSettings(TTesmorSettings *attached)
{
    settings = attached;
    Page.SetSettings(settings);
    // The updater reads the server and account from the settings it was made with; none of its
    // lists is loaded before the settings arrive, so a fresh one loses nothing.
    if (updaterCalls == 0) {
        makeUpdater();
    }
    if (settings != nullptr) {
        LoadSettingsPage();
    }
}

bool TAboutForm::UpdatesEnabled()
{
    return UpdatesEnabledFor((int)BrandSpace());
}

// Covers the first two tabs and leaves the Settings tab alone. Showing them again brings the
// Updates tab back only for brands that have it.
void TAboutForm::SetPagesVisible(bool visible)
{
    PageControl->setTabVisible(0, visible);
    PageControl->setTabVisible(1, visible && UpdatesEnabled());
}

// Called again after each refill, since the widths depend on the rows. With rows present a column
// fits its contents and title; an empty list uses the title's width alone.
void TAboutForm::FitColumns(QTreeWidget *listView)
{
    if (listView == nullptr) {
        return;
    }
    QHeaderView *header = listView->header();
    for (int column = 0; column < listView->columnCount(); ++column) {
        if (listView->topLevelItemCount() > 0) {
            listView->resizeColumnToContents(column);
        } else {
            header->resizeSection(column, header->sectionSizeHint(column));
        }
    }
    // The list is made wide enough to show every column's title; a long last column (a path)
    // still scrolls.
    const int last = listView->columnCount() - 1;
    if (last >= 0) {
        // Adds the start of the last column, its title's width and the frame on both sides: 400 +
        // 90 + 2 * 1 = 492.
        listView->setMinimumWidth(header->sectionPosition(last) + header->sectionSizeHint(last) +
                                  2 * listView->frameWidth());
    }
}

void TAboutForm::UpdaterEvent(TVarnelUpdater *, int eventKind, const QString &message, int,
                              int64_t amount)
{
    // The bars are read afresh for every event because SetCurrentBar(), SetTotalBar() and
    // StepTotalBar() change the widgets without telling Progress. A QProgressBar that has been
    // reset reports -1, which the limit at 0 turns into a usable position.
    Progress.CurrentMaximum = ProgressBarCurent->maximum();
    Progress.TotalMaximum = ProgressBarTotal->maximum();
    Progress.TotalPosition = std::max(0, ProgressBarTotal->value());
    Progress.Apply(eventKind, message, amount);
    // The new maximum has to be in place before the value is set, because QProgressBar ignores a
    // value outside its range. The status text is left alone by the other events.
    if (eventKind == ueStep) {
        StatusL->setText(Progress.Status);
        ProgressBarCurent->setMaximum(Progress.CurrentMaximum);
    }
    ProgressBarCurent->setValue(Progress.CurrentPosition);
    ProgressBarTotal->setValue(Progress.TotalPosition);
    // Keeps the window painted and its buttons (a cancel among them) answering during a transfer.
    QCoreApplication::processEvents();
}

void TAboutForm::FormDestroy()
{
    // Page gives up its pointer before the updater is destroyed, so it never holds one to a
    // deleted object.
    Page.SetUpdater(nullptr);
    Updater.reset();
}

// Marks the start of a stretch in which an updater may be using this window. Calls can nest, and
// each needs its own EndUpdaterCall(), or a close asked for in between would never be carried out.
void TAboutForm::BeginUpdaterCall()
{
    ++updaterCalls;
}

void TAboutForm::EndUpdaterCall()
{
    // Only the outermost end carries out a waiting close: with two calls open, the first end takes
    // the count from 2 to 1 and does nothing, the second reaches 0 and finishes. An end without a
    // beginning leaves the count at 0.
    if (updaterCalls > 0 && --updaterCalls == 0 && closePending) {
        closePending = false;
        finish(pendingResult);
    }
}

void TAboutForm::finish(int result)
{
    // Every way out of a shown window (the Close button, Escape, the window's own close, a
    // close that waited for the updater) ends here, once.
    FormClose();
    // Comes last, so the settings are already written when the dialog's result is reported and
    // exec() returns.
    QDialog::done(result);
}

// Closes at once when no updater call is running. Otherwise it asks the updater to stop, keeps the
// result and returns with the window still open; EndUpdaterCall() then finishes with that result.
// If several closes arrive meanwhile, the latest result counts.
void TAboutForm::done(int result)
{
    if (updaterCalls > 0) {
        // The updater call below the progress handler still uses this window.
        if (Updater) {
            Updater->Cancel = true;
        }
        Page.StoppedByUser = true;
        closePending = true;
        pendingResult = result;
        return;
    }
    finish(result);
}

void TAboutForm::reject()
{
    done(QDialog::Rejected);
}

void TAboutForm::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the window alive for the running call, while done() notes that it
    // should close afterwards.
    if (updaterCalls > 0) {
        event->ignore();
        done(QDialog::Rejected);
        return;
    }
    // For a visible window FormClose() is left out here, because QDialog::closeEvent() calls
    // reject(), which gets there through done() and finish(); calling it here too would save
    // twice.
    if (!isVisible()) {
        // A hidden window's close ends no dialog; its settings are written all the same.
        FormClose();
    }
    QDialog::closeEvent(event);
}

void TAboutForm::keyPressEvent(QKeyEvent *event)
{
    // Escape belongs to the Close button: its handler runs and the window ends with OK.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        OkBtn->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TDropDownComboBox::showPopup()
{
    // The hook runs before the list opens, so it still sees the selection from before the user's
    // choice. A box without a hook simply opens.
    if (OnDropDown) {
        OnDropDown();
    }
    QComboBox::showPopup();
}

// Builds the page and ties its widgets to SettingsPage. For the combo boxes, a change first stores
// the new index or text there and then calls the matching change method, so that method finds the
// new value in place. The opposite direction, from SettingsPage to the widgets, is
// showSettingsPage().
void TAboutForm::makeSettingsPage(QWidget *page)
{
    auto *layout = new QVBoxLayout(page);
    UpdateNotify = new QCheckBox(tr("Notify me of available updates."), page);
    UpdateNotify->setObjectName(QStringLiteral("UpdateNotify"));
    DocumentsNotify = new QCheckBox(tr("Notify me of available documents."), page);
    DocumentsNotify->setObjectName(QStringLiteral("DocumentsNotify"));
    CBNotifyTime = new QCheckBox(tr("Notify me of time changes"), page);
    CBNotifyTime->setObjectName(QStringLiteral("CBNotifyTime"));
    layout->addWidget(UpdateNotify);
    layout->addWidget(DocumentsNotify);
    layout->addWidget(CBNotifyTime);
    connect(UpdateNotify, &QCheckBox::toggled, this,
            [this](bool on) { SettingsPage.UpdateNotify = on; });
    connect(DocumentsNotify, &QCheckBox::toggled, this,
            [this](bool on) { SettingsPage.DocumentsNotify = on; });
    connect(CBNotifyTime, &QCheckBox::toggled, this,
            [this](bool on) { SettingsPage.NotifyTime = on; });

    auto *choices = new QGridLayout;
    CBLimba = new TDropDownComboBox(page);
    CBLimba->setObjectName(QStringLiteral("CBLimba"));
    choices->addWidget(new QLabel(tr("Please select application language"), page), 0, 0);
    choices->addWidget(CBLimba, 0, 1);
    CBLimba->OnDropDown = [this] { SettingsPage.CBLimbaDropDown(); };
    connect(CBLimba, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
        SettingsPage.LanguageIndex = index;
        SettingsPage.CBLimbaChange();
    });
    LReleasePack = new QLabel(tr("Release pack"), page);
    LReleasePack->setObjectName(QStringLiteral("LReleasePack"));
    CBReleasePack = new TDropDownComboBox(page);
    CBReleasePack->setObjectName(QStringLiteral("CBReleasePack"));
    CBReleasePack->addItems(TSettingsPage::ReleasePackItems());
    // Adding items to an empty combo box selects the first one, so the choice is cleared again.
    // This happens before the connection below, so neither step is reported as a change.
    CBReleasePack->setCurrentIndex(-1);
    choices->addWidget(LReleasePack, 1, 0);
    choices->addWidget(CBReleasePack, 1, 1);
    // Hidden until showSettingsPage() shows both according to ReleasePackVisible.
    LReleasePack->hide();
    CBReleasePack->hide();
    CBReleasePack->OnDropDown = [this] { SettingsPage.CBReleasePackDropDown(); };
    connect(CBReleasePack, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) {
                SettingsPage.ReleasePackIndex = index;
                SettingsPage.CBReleasePackChange();
            });
    choices->setColumnStretch(2, 1);
    layout->addLayout(choices);

    auto *groups = new QHBoxLayout;
    auto *units = new QGroupBox(tr("Measure units"), page);
    auto *unitGrid = new QGridLayout(units);
    // Rows as the form shows them; the boxes are kept in the order the page loads them.
    const struct {
        TUnitBox box;
        const char *label;
        const char *name;
    } unitRows[UnitBoxCount] = {
        {ubPieceDimension, QT_TR_NOOP("Dimension"), "CB_MUPDim"},
        {ubPieceArea, QT_TR_NOOP("Piece area"), "CB_MUPArea"},
        {ubMarkerLength, QT_TR_NOOP("Length"), "CB_MUMrkLength"},
        {ubMarkerWidth, QT_TR_NOOP("Width"), "CB_MUMrkWidth"},
        {ubMarkerArea, QT_TR_NOOP("Area"), "CB_MUMrkArea"},
        {ubProductWeight, QT_TR_NOOP("Product weight"), "CB_MUProdWeight"},
        {ubTotalWeight, QT_TR_NOOP("Total weight"), "CB_MUTtlWeight"},
        {ubSpecificWeight, QT_TR_NOOP("Specific weight"), "CB_MUSpecificWeight"},
    };
    for (int row = 0; row < UnitBoxCount; ++row) {
        const TUnitBox box = unitRows[row].box;
        auto *combo = new TDropDownComboBox(units);
        combo->setObjectName(QString::fromLatin1(unitRows[row].name));
        combo->addItems(TSettingsPage::UnitItems(box));
        // Stored by its TUnitBox value and not by its row, so the rows can be reordered on screen
        // without mixing up the units.
        UnitBoxes[box] = combo;
        // The labels in the table are merely marked for translation by QT_TR_NOOP; tr() looks them
        // up here.
        unitGrid->addWidget(new QLabel(tr(unitRows[row].label), units), row, 0);
        unitGrid->addWidget(combo, row, 1);
        combo->OnDropDown = [this, box] { SettingsPage.UnitDropDown(box); };
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                [this, box](int index) {
                    SettingsPage.UnitIndex[box] = index;
                    SettingsPage.UnitChange(box);
                });
    }
    auto *decimals = new QGroupBox(tr("Measure units decimal numbers"), page);
    auto *decimalGrid = new QGridLayout(decimals);
    const char *const precisionLabels[PrecisionBoxCount] = {
        QT_TR_NOOP("Millimeters"), QT_TR_NOOP("Centimeters"), QT_TR_NOOP("Meters"),
        QT_TR_NOOP("Inches"),      QT_TR_NOOP("Yards"),       QT_TR_NOOP("Feet"),
        QT_TR_NOOP("Grams"),       QT_TR_NOOP("Kilograms")};
    for (int box = 0; box < PrecisionBoxCount; ++box) {
        auto *combo = new QComboBox(decimals);
        combo->setObjectName(QStringLiteral("CB_Precision") +
                             QString::fromLatin1(TSettingsPage::PrecisionWord(box)));
        // The user may also type a value. NoInsert keeps typed text out of the list, and as
        // currentTextChanged reports each edit, PrecisionText can hold half-typed or empty text
        // for a while.
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        for (int places = 0; places <= 10; ++places) {
            combo->addItem(QString::number(places));
        }
        PrecisionBoxes[box] = combo;
        decimalGrid->addWidget(new QLabel(tr(precisionLabels[box]), decimals), box, 0);
        decimalGrid->addWidget(combo, box, 1);
        connect(combo, &QComboBox::currentTextChanged, this, [this, box](const QString &text) {
            SettingsPage.PrecisionText[box] = text;
            SettingsPage.PrecisionChange(box);
        });
    }
    groups->addWidget(units);
    groups->addWidget(decimals);
    layout->addLayout(groups);

    auto *backupRow = new QHBoxLayout;
    BBackup = new QPushButton(tr("Create system settings backup"), page);
    BBackup->setObjectName(QStringLiteral("BBackup"));
    BRestore = new QPushButton(tr("Restore system settings"), page);
    BRestore->setObjectName(QStringLiteral("BRestore"));
    BRestore->hide();
    backupRow->addWidget(BBackup);
    backupRow->addWidget(BRestore);
    backupRow->addStretch();
    layout->addLayout(backupRow);
    connect(BBackup, &QPushButton::clicked, this, &TAboutForm::BBackupClick);
    connect(BRestore, &QPushButton::clicked, this, &TAboutForm::BRestoreClick);
    // These hooks let SettingsPage reach the buttons and the backup object without knowing the
    // form. They capture this, so they are usable only as long as the form exists.
    SettingsPage.ShowBackupButtons = [this](bool enabled) {
        BBackup->setEnabled(enabled);
        BRestore->setEnabled(enabled);
    };
    SettingsPage.Backup = [this](const QString &fileName) { return Backup.Backup(fileName); };
    SettingsPage.Restore = [this](const QString &fileName) { return Backup.Restore(fileName); };

    layout->addStretch();
    LProgBar = new QLabel(tr("Saving"), page);
    ProgBar = new QProgressBar(page);
    layout->addWidget(LProgBar);
    layout->addWidget(ProgBar);
    LProgBar->hide();
    ProgBar->hide();
}

void TAboutForm::showSettingsPage()
{
    const TSettingsPage &page = SettingsPage;
    QWidget *boxes[] = {UpdateNotify, DocumentsNotify, CBNotifyTime, CBLimba, CBReleasePack};
    // The blockers last until the method returns. Without them the change handlers would write
    // back into the very object being shown: CBLimba->clear() would report index -1 and overwrite
    // LanguageIndex before it is read a few lines below.
    std::vector<std::unique_ptr<QSignalBlocker>> quiet;
    for (QWidget *box : boxes) {
        quiet.push_back(std::make_unique<QSignalBlocker>(box));
    }
    for (QComboBox *box : UnitBoxes) {
        quiet.push_back(std::make_unique<QSignalBlocker>(box));
    }
    for (QComboBox *box : PrecisionBoxes) {
        quiet.push_back(std::make_unique<QSignalBlocker>(box));
    }
    // The box needs both the brand's permission and the page's own wish to be shown.
    UpdateNotify->setVisible(UpdateNotifyAllowed && page.UpdateNotifyVisible);
    UpdateNotify->setChecked(page.UpdateNotify);
    DocumentsNotify->setChecked(page.DocumentsNotify);
    CBNotifyTime->setChecked(page.NotifyTime);
    CBLimba->clear();
    CBLimba->addItems(page.LanguageItems);
    CBLimba->setCurrentIndex(page.LanguageIndex);
    LReleasePack->setVisible(page.ReleasePackVisible);
    CBReleasePack->setVisible(page.ReleasePackVisible);
    CBReleasePack->setCurrentIndex(page.ReleasePackIndex);
    for (int box = 0; box < UnitBoxCount; ++box) {
        UnitBoxes[box]->setCurrentIndex(page.UnitIndex[box]);
    }
    for (int box = 0; box < PrecisionBoxCount; ++box) {
        // As these boxes are editable, a text that is not among the listed 0 to 10 is still shown
        // as it stands.
        PrecisionBoxes[box]->setCurrentText(page.PrecisionText[box]);
    }
}

void TAboutForm::LoadSettingsPage()
{
    if (settings == nullptr) {
        return;
    }
    SettingsPage.LoadSettingsPage(*settings);
    showSettingsPage();
}

// Takes the values from the settings page and saves them, unless there are no settings or they
// have been handed over. The updater's temporary folder is cleared in either case.
void TAboutForm::FormClose()
{
    if (settings != nullptr && !settingsHandedOver) {
        SettingsPage.SaveSettingsPage(*settings);
        settings->Save();
    }
    if (Updater) {
        Updater->ClearTempFolder();
    }
}

// Copies the page's values into the settings one last time but does not call Save(). From then on
// FormClose() leaves the settings alone, so later changes in this window are not written, and a
// second call copies nothing.
void TAboutForm::HandOverSettings()
{
    if (settings != nullptr && !settingsHandedOver) {
        SettingsPage.SaveSettingsPage(*settings);
    }
    settingsHandedOver = true;
}

void TAboutForm::BBackupClick()
{
    SettingsPage.BBackupClick();
}

void TAboutForm::BRestoreClick()
{
    SettingsPage.BRestoreClick();
}

void TAboutForm::EnableBackupButtons(bool enabled)
{
    SettingsPage.EnableBackupButtons(enabled);
}
void TAboutForm::OkBtnClick()
{
    Page.OkBtnClick();
}

void TAboutForm::PageControlChange(int index)
{
    // Compares the page itself and not its index, so the order of the tabs can change without
    // breaking this.
    if (PageControl->widget(index) == UpdatesTS) {
        Page.PageActivated();
    }
}

void TAboutForm::CheckUpdatesClick()
{
    Page.CheckForUpdates(false);
}

void TAboutForm::CancelCheckClick()
{
    Page.CancelCheckClick();
}

void TAboutForm::UpdateBtnClick()
{
    Page.UpdateBtnClick();
}

void TAboutForm::ShowStatus(const QString &text)
{
    StatusL->setText(text);
}

// Applies the enabled states that Page has decided on; it has to be called again whenever
// Page.Enabled changes, as nothing here watches it.
void TAboutForm::ShowControls()
{
    const TUpdatesControls &enabled = Page.Enabled;
    CheckUpdates->setEnabled(enabled.CheckUpdates);
    CancelCheck->setEnabled(enabled.CancelCheck);
    UpdateBtn->setEnabled(enabled.UpdateBtn);
    UpdateList->setEnabled(enabled.UpdateList);
    DocumentsList->setEnabled(enabled.DocumentsList);
    LangCB->setEnabled(enabled.LangCB);
}

namespace
{

// Rebuilds a list's items from rows (their texts and check boxes), its own notifications off.
template <class Row> void showRows(QTreeWidget *list, const std::vector<Row> &rows)
{
    const QSignalBlocker quiet(list);
    // The current row is remembered by number because clear() deletes the items. It is selected
    // again if the new list is long enough: row 4 is lost when just three rows come back.
    const int current = list->currentItem() ? list->indexOfTopLevelItem(list->currentItem()) : -1;
    list->clear();
    for (const Row &row : rows) {
        auto *item = new QTreeWidgetItem(list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        for (int column = 0; column < list->columnCount(); ++column) {
            item->setText(column, row.Text(column));
        }
        item->setCheckState(0, row.Checked ? Qt::Checked : Qt::Unchecked);
    }
    if (current >= 0 && current < list->topLevelItemCount()) {
        list->setCurrentItem(list->topLevelItem(current));
    }
}

} // namespace

void TAboutForm::ShowUpdateRows()
{
    showRows(UpdateList, Page.UpdateRows);
    FitColumns(UpdateList);
}

void TAboutForm::ShowDocumentRows()
{
    showRows(DocumentsList, Page.DocumentRows);
    // The list's signals were blocked during the refill, so the row that is current now, or -1, is
    // passed to Page by hand.
    Page.SelectedDocumentRow =
        DocumentsList->currentItem()
            ? DocumentsList->indexOfTopLevelItem(DocumentsList->currentItem())
            : -1;
    {
        // Clearing and refilling the box would otherwise call Page.LangCBChange() with passing
        // indexes before the selected language is restored.
        const QSignalBlocker quiet(LangCB);
        LangCB->clear();
        LangCB->addItems(Page.Languages);
        LangCB->setCurrentIndex(Page.SelectedLanguage);
    }
    FitColumns(DocumentsList);
}

void TAboutForm::SelectDocumentRow(int row)
{
    // topLevelItem() gives null for a row outside the list, -1 included, and the selection then
    // stays as it was.
    QTreeWidgetItem *item = DocumentsList->topLevelItem(row);
    if (item == nullptr) {
        return;
    }
    DocumentsList->setCurrentItem(item);
    DocumentsList->scrollToItem(item);
    // Set directly as well, since no change signal comes when the row was already the current one.
    Page.SelectedDocumentRow = row;
}

void TAboutForm::SetCurrentBar(int position, int maximum)
{
    // The range goes first, because a value beyond the old maximum would be ignored. With a
    // maximum of 0, QProgressBar shows a busy indicator instead of a share.
    ProgressBarCurent->setRange(0, maximum);
    ProgressBarCurent->setValue(position);
}

void TAboutForm::SetTotalBar(int position, int maximum)
{
    ProgressBarTotal->setRange(0, maximum);
    ProgressBarTotal->setValue(position);
}

void TAboutForm::StepTotalBar()
{
    // Held at the maximum, so more steps than expected leave the bar full. The step is kept in the
    // widget, where UpdaterEvent() picks it up at the next event.
    ProgressBarTotal->setValue(
        std::min(ProgressBarTotal->value() + 1, ProgressBarTotal->maximum()));
}

void TAboutForm::TotalBarToMaximum()
{
    ProgressBarTotal->setValue(ProgressBarTotal->maximum());
}

void TAboutForm::BarsToMaximum()
{
    ProgressBarCurent->setValue(ProgressBarCurent->maximum());
    TotalBarToMaximum();
}

void TAboutForm::ProcessEvents()
{
    // Clicks and closes are handled inside this call, so the form's state may have changed when it
    // returns; a caller in the middle of updater work needs BeginUpdaterCall() in force for a
    // close to be put off.
    QCoreApplication::processEvents();
}
