#include "shot_forms.h"

#include "performance_graph.h"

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

} // namespace

const std::vector<ControlShot> &ControlShots()
{
    static const std::vector<ControlShot> shots = {
        {"performance_graph.png", performance_graph_form},
    };
    return shots;
}
