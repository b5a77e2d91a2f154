// The statistics on the main panel: counted at every frame in fixed storage, turned into text
// only when shown.
#include "gui/statistics_panel.h"

#include "layout/controls.h"
#include "platform/runtime.h"
#include "stats/statistics_text.h"

#include <string>

namespace {

// Figures that change faster than this cannot be read anyway.
constexpr double SHOW_INTERVAL = 0.25;

struct MeasureControls {
    int mm, px;
};
constexpr MeasureControls MEASURE_CONTROLS[StatisticsFigures::MEASURES] = {
    {PANEL_STATMEAN_MM, PANEL_STATMEAN_PX},   {PANEL_STATSDEV_MM, PANEL_STATSDEV_PX},
    {PANEL_STATMIN_MM, PANEL_STATMIN_PX},     {PANEL_STATMAX_MM, PANEL_STATMAX_PX},
    {PANEL_STATRANGE_MM, PANEL_STATRANGE_PX},
};

void ShowText(int control, const std::string &text) {
    SetCtrlVal(panels.pHandle, control, text.c_str());
}

// A figure with its unit, so that each label reads whole; "-" stands alone.
void ShowFigure(int control, const std::string &figure, const char *unit) {
    ShowText(control, figure == "-" ? figure : figure + " " + unit);
}

} // namespace

void StatisticsPanel::OnFrame(const MeasuredFrame &frame) {
    if (frame.video)
        return;
    statistics_.OnFrame(frame);
    unshown_ = true;
    if (held_ || frame.time - shownAt_ < SHOW_INTERVAL)
        return;
    shownAt_ = frame.time;
    Show();
}

void StatisticsPanel::OnAcquisitionEnded() {
    if (unshown_ && !held_)
        Show();
}

void StatisticsPanel::Reset() {
    statistics_.Reset();
    shownAt_ = -1e300; // the first frame shows at once
    unshown_ = true;
    if (!held_)
        Show();
}

void StatisticsPanel::Hold(bool held) {
    held_ = held;
    if (!held_ && unshown_)
        Show();
}

void StatisticsPanel::Show() {
    unshown_ = false;
    const StatisticsSummary &summary = statistics_.Summary();
    const StatisticsFigures f = FiguresOf(summary);
    ShowText(PANEL_STATFRAMES, f.frames);
    for (int k = 0; k < StatisticsFigures::MEASURES; ++k) {
        ShowFigure(MEASURE_CONTROLS[k].mm, f.measures[size_t(k)].mm, "mm");
        ShowFigure(MEASURE_CONTROLS[k].px, f.measures[size_t(k)].px, "px");
    }
    ShowText(PANEL_STATINTOL, f.inTolerance);
    ShowText(PANEL_STATOUTTOL, f.outOfTolerance);
    ShowText(PANEL_STATBAND, f.band.empty()        ? "-"
                             : summary.bandChanged ? f.band + " (changed)"
                                                   : f.band);
    ShowText(PANEL_STATCP, f.cp);
    ShowText(PANEL_STATCPK, f.cpk);
}
