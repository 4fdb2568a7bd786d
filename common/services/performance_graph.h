// The performance graph: a panel that draws how a run's efficiency (percent) or length
// (millimetres) develops over time, as a step curve, and writes the start and end times and the
// bottom and top of its vertical range into four labels that the owning form places beside it.
// The owner fills the samples and the public settings and repaints; the panel only draws.
#ifndef COMMON_SERVICES_PERFORMANCE_GRAPH_H
#define COMMON_SERVICES_PERFORMANCE_GRAPH_H

#include "controls.h"
#include "unitati_masura.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum TTipGraficPerformanta : uint8_t { tgpEficienta = 0, tgpLungime = 1 };

// One sample of a run.
struct TPerformanta {
    int32_t Timp = 0;     // seconds since the start
    double Eficienta = 0; // percent
    double Lungime = 0;   // millimetres
};

class TGraficPerformanta : public components::TPanel
{
  public:
    explicit TGraficPerformanta(components::TComponent *owner);
    std::string ClassName() const override
    {
        return "TGraficPerformanta";
    }

    // Outside design time, the curve of TipGrafic over the panel's own painting. Sets the plot
    // size and writes the four label texts (those of the range only when there are samples).
    void Paint(components::TCanvas &canvas) override;

    TTipGraficPerformanta TipGrafic() const
    {
        return tip_grafic;
    }
    // Takes effect at the next paint.
    void SetTipGrafic(TTipGraficPerformanta value)
    {
        tip_grafic = value;
    }

    // The captions of the attached labels: "" to read without a label, dropped to write.
    std::string TimpMinim() const;
    void SetTimpMinim(const std::string &value);
    std::string TimpMaxim() const;
    void SetTimpMaxim(const std::string &value);
    std::string EficientaMinima() const;
    void SetEficientaMinima(const std::string &value);
    std::string EficientaMaxima() const;
    void SetEficientaMaxima(const std::string &value);

    // The labels are the form's; each must outlive the panel or be detached first.
    components::TLabel *LabelTimpMinim() const
    {
        return label_timp_minim;
    }
    void SetLabelTimpMinim(components::TLabel *label)
    {
        label_timp_minim = label;
    }
    components::TLabel *LabelTimpMaxim() const
    {
        return label_timp_maxim;
    }
    void SetLabelTimpMaxim(components::TLabel *label)
    {
        label_timp_maxim = label;
    }
    components::TLabel *LabelEficientaMinima() const
    {
        return label_eficienta_minima;
    }
    void SetLabelEficientaMinima(components::TLabel *label)
    {
        label_eficienta_minima = label;
    }
    components::TLabel *LabelEficientaMaxima() const
    {
        return label_eficienta_maxima;
    }
    void SetLabelEficientaMaxima(components::TLabel *label)
    {
        label_eficienta_maxima = label;
    }

    // The plot in pixels: its size is recomputed at every paint, its offset is the owner's.
    int LatimeGrafic = 0;
    int InaltimeGrafic = 0;
    int StangaGrafic = 0;
    int SusGrafic = 0;
    // A sample to mark, -1 for none; an index past the last sample marks none.
    int IndexEvidentiat = -1;
    // In time order; the panel owns them once appended.
    std::vector<std::unique_ptr<TPerformanta>> Puncte;
    components::TColor CuloareFundal;
    components::TColor CuloareGrafic;
    components::TColor CuloareUltimulPunct;
    components::TColor CuloareEvidentiere = components::clBlack;
    components::TColor CuloareLinieMarker = components::clBlack;
    bool ArataEvidentiere = false;
    bool ArataLinieMarker;
    // Seconds since the start of the vertical marker line; 0 draws none.
    int TimpMarker = 0;
    // The clock time of the first sample.
    uint16_t OraStart = 0, MinutStart = 0, SecundaStart = 0;
    // Seconds covered by the horizontal axis; below 1 s the scale takes 1 s.
    double DurataTimp = 60.0;
    // The unit of the length labels.
    TUnitateMasura UnitateLungime = umMM;

  private:
    typedef double (*Valoare)(const TPerformanta &sample);
    void paint_curve(components::TCanvas &canvas, Valoare valoare, bool lungime);
    TTipGraficPerformanta tip_grafic = tgpEficienta;
    components::TLabel *label_timp_minim = nullptr;
    components::TLabel *label_timp_maxim = nullptr;
    components::TLabel *label_eficienta_minima = nullptr;
    components::TLabel *label_eficienta_maxima = nullptr;
    // Kept free on the right for the range labels.
    int margine_dreapta;
};

namespace GraficPerformanta
{
// Puts TGraficPerformanta on the palette page "Varnel".
void Register();
} // namespace GraficPerformanta

#endif
