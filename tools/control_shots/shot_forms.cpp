#include "shot_forms.h"

#include "form_refresh.h"
#include "form_translation.h"
#include "numeric_edit.h"
#include "open_save_panel.h"
#include "performance_graph.h"
#include "platform_paths.h"
#include "setari_generale.h"
#include "spinex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <ctime>
#include <fstream>
#include <utime.h>

using namespace components;

namespace
{

TLabel *label_at(TWinControl *parent, int left, int top, int width)
{
    TLabel *label = new TLabel(parent);
    label->SetParent(parent);
    label->SetBounds(left, top, width, 14);
    return label;
}

// Ten minutes of a nesting run: the efficiency climbs fast at first, then levels off. The marker
// line stands at the layout chosen at seven minutes.
std::unique_ptr<TForm> performance_graph_form()
{
    auto form = std::make_unique<TForm>(nullptr);
    form->SetCaption("Performance");
    form->SetBounds(0, 0, 424, 240);

    TGraficPerformanta *graph = new TGraficPerformanta(form.get());
    graph->SetParent(form.get());
    graph->SetBounds(12, 12, 400, 200);
    graph->OraStart = 14;
    graph->MinutStart = 5;
    graph->DurataTimp = 600;
    graph->TimpMarker = 420;
    const struct {
        int time;
        double efficiency;
    } samples[] = {{0, 71.0},   {12, 72.4},  {25, 73.1},  {41, 74.6},  {60, 75.2},
                   {84, 76.8},  {110, 77.5}, {140, 78.1}, {175, 79.0}, {210, 79.6},
                   {250, 80.4}, {290, 81.0}, {335, 81.7}, {380, 82.3}, {420, 83.0},
                   {460, 83.4}, {500, 84.1}, {540, 84.5}, {575, 84.8}, {600, 85.0}};
    for (const auto &s : samples) {
        graph->Puncte.emplace_back(new TPerformanta{s.time, s.efficiency, 0});
    }
    // The range beside the plot, in the margin the graph keeps free; the times below it.
    graph->SetLabelEficientaMaxima(label_at(graph, 362, 4, 36));
    graph->SetLabelEficientaMinima(label_at(graph, 362, 182, 36));
    graph->SetLabelTimpMinim(label_at(form.get(), 12, 216, 40));
    graph->SetLabelTimpMaxim(label_at(form.get(), 334, 216, 40));
    return form;
}

// A form that takes its fixture folder with it.
class FixtureForm : public TForm
{
  public:
    FixtureForm() : TForm(nullptr) {}
    QTemporaryDir fixture;
};

// An open panel on a folder of markers, their job lists and results, showing the markers, one
// of them chosen; in English and in the colours of the profile. The folder's times are fixed so
// that every picture is the same.
std::unique_ptr<TForm> open_save_panel_form()
{
    auto form = std::make_unique<FixtureForm>();
    form->SetCaption("Open");
    form->SetBounds(0, 0, 640, 400);
    const std::string root = form->fixture.path().toStdString() + "/";
    const std::string folder = root + "Markers";
    // A program folder of the fixture's: the text table for the panel's texts, and the
    // translation table that translating the form fills.
    QDir().mkpath(QString::fromStdString(root + "Translations"));
    QFile::copy(QStringLiteral(SUITE_TRANSLATIONS_DIR "TextComponents.db"),
                QString::fromStdString(root + "Translations/TextComponents.db"));
    platform::SetProgramPathForTests(root + "control_shots");
    SetariVarnel()->IndexLimba = 1;

    struct tm when = {};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 10;
    when.tm_mday = 2;
    when.tm_hour = 10;
    when.tm_min = 30;
    when.tm_isdst = -1;
    struct utimbuf times;
    times.actime = times.modtime = mktime(&when);
    const char *const folders[] = {"Archive", "Fabric", "Leather"};
    for (const char *name : folders) {
        QDir().mkpath(QString::fromStdString(folder + "/" + name));
    }
    for (const char *name : {"Shirt front.mrk", "Trousers.mrk", "Cut list.txt", "Notes.txt",
                             "Shirt front_Res.xml", "Trousers_Res.xml", "Leather/Bag panel.mrk",
                             "Leather/Belt.mrk", "Leather/Jacket back.mrk"}) {
        std::ofstream(folder + "/" + name) << "<Marker/>\n";
        utime((folder + "/" + name).c_str(), &times);
    }
    // After their files: a new file moves its folder's time.
    for (const char *name : folders) {
        utime((folder + "/" + name).c_str(), &times);
    }

    TOpenSavePanel *panel = new TOpenSavePanel(form.get());
    panel->Name = "OpenSavePanel1";
    panel->SetParent(form.get());
    panel->SetAlign(alClient);
    panel->SetFolositLaOpen(true);
    panel->Arbore()->SetRootDir(folder);
    panel->SetDirectorCurent(folder + "/");
    panel->Arbore()->Open(panel->Arbore()->Root());
    panel->SetFiltru("Marker (*.mrk)|*.mrk|All (*.*)|*.*");
    panel->Lista()->SelectItem(panel->Lista()->Find("Trousers.mrk"));
    TraducereaInLimbajulSetat(form.get(), true, nullptr);
    RefreshCulori(form.get());
    platform::SetProgramPathForTests("");
    return form;
}

// The new-folder button of the open panel's shot.
TControl *new_folder_button(TForm &form)
{
    return static_cast<TOpenSavePanel *>(form.FindComponent("OpenSavePanel1"))->ButonDirectorNou();
}

// A spin edit of a step of 0.5 between 0 and 10, and one shown whole.
std::unique_ptr<TForm> spin_edit_form()
{
    auto form = std::make_unique<TForm>(nullptr);
    form->SetCaption("Spin edit");
    form->SetBounds(0, 0, 240, 90);
    const struct {
        const char *caption;
        double value, increment;
        bool whole;
    } rows[] = {{"Gap:", 2.5, 0.5, false}, {"Plies:", 12, 1, true}};
    int top = 14;
    for (const auto &row : rows) {
        label_at(form.get(), 12, top + 4, 60)->SetCaption(row.caption);
        TSpinEx *spin = new TSpinEx(form.get());
        spin->SetParent(form.get());
        spin->SetBounds(72, top, 100, 24);
        spin->MinValue = 0;
        spin->MaxValue = row.whole ? 500 : 10;
        spin->Increment = row.increment;
        spin->SetTruncate(row.whole);
        spin->SetValue(row.value);
        top += 34;
    }
    return form;
}

// A numeric field that was given a formula it cannot work out: its popup shows under it.
std::unique_ptr<TForm> numeric_edit_form()
{
    auto form = std::make_unique<TForm>(nullptr);
    form->SetCaption("Numeric edit");
    form->SetBounds(0, 0, 240, 80);
    TLabel *label = label_at(form.get(), 12, 16, 60);
    label->SetCaption("Width:");
    TEditNumericT *edit = new TEditNumericT(form.get());
    edit->SetParent(form.get());
    edit->SetBounds(72, 12, 100, 21);
    edit->SetValoare(12.5);
    edit->SetFocus();
    edit->SetText("12.5*(2+");
    edit->Perform(WM_KEYDOWN, VK_RETURN);
    edit->Perform(WM_KEYUP, VK_RETURN);
    return form;
}

// A save panel on a folder 14 levels down: the tree scrolled sideways to the deepest name.
std::unique_ptr<TForm> deep_folder_form()
{
    auto form = std::make_unique<FixtureForm>();
    form->SetCaption("Save");
    form->SetBounds(0, 0, 640, 400);
    const std::string root = form->fixture.path().toStdString() + "/Markers";
    std::string deep = root;
    for (int level = 1; level <= 14; ++level) {
        deep += "/Season " + std::to_string(level);
    }
    QDir().mkpath(QString::fromStdString(deep));
    std::ofstream(deep + "/Coat.mrk") << "<Marker/>\n";
    TOpenSavePanel *panel = new TOpenSavePanel(form.get());
    panel->SetParent(form.get());
    panel->SetAlign(alClient);
    panel->Arbore()->SetRootDir(root);
    panel->SetDirectorCurent(deep + "/");
    return form;
}

// Right-to-left edits, as a Farsi form has them, holding a number and a name; a left-to-right
// one above them to compare.
std::unique_ptr<TForm> right_to_left_edit_form()
{
    auto form = std::make_unique<TForm>(nullptr);
    form->SetCaption("Right to left");
    form->SetBounds(0, 0, 240, 110);
    const char *const texts[] = {"12.5", "12.5", "Coat 42"};
    int top = 12;
    for (int i = 0; i < 3; ++i) {
        TEdit *edit = new TEdit(form.get());
        edit->SetParent(form.get());
        edit->SetBounds(72, top, 150, 21);
        edit->SetText(texts[i]);
        edit->BiDiMode = i == 0 ? bdLeftToRight : bdRightToLeft;
        top += 30;
    }
    return form;
}

} // namespace

const std::vector<ControlShot> &ControlShots()
{
    static const std::vector<ControlShot> shots = {
        {"performance_graph.png", performance_graph_form},
        {"open_save_panel.png", open_save_panel_form},
        {"numeric_edit_popup.png", numeric_edit_form},
        {"spin_edit.png", spin_edit_form},
        {"open_save_panel_new_folder.png", open_save_panel_form, new_folder_button},
        {"open_save_panel_deep.png", deep_folder_form},
        {"right_to_left_edit.png", right_to_left_edit_form},
    };
    return shots;
}
