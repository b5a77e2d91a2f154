// The statistics of a run as text.

#include "stats/statistics_text.h"

#include <cmath>
#include <cstdio>

namespace {

std::string Figure(double value, int decimals) {
    if (!std::isfinite(value))
        return "-";
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// One row of the table: a name, the figure in millimetres and in position counts.
std::string Row(const char *name, double mm, int mmDecimals, double px, int pxDecimals) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-18s %14s %12s\n", name, Figure(mm, mmDecimals).c_str(),
                  Figure(px, pxDecimals).c_str());
    return line;
}

std::string Share(long long frames, double share) {
    return std::to_string(frames) + " (" + Figure(100.0 * share, 2) + " %)";
}

} // namespace

std::string StatisticsText(const StatisticsSummary &s) {
    const RunningMoments &mm = s.millimetres, &px = s.counts;
    std::string text =
        "Statistics of " + std::to_string(s.count) + (s.count == 1 ? " frame\n" : " frames\n");
    char line[200];
    std::snprintf(line, sizeof line, "  %-18s %14s %12s\n", "", "mm", "px");
    text += line;
    // Minimum, maximum and range are whole micrometres and counts; mean and deviation get
    // one digit more.
    text += Row("Mean", mm.Mean(), 4, px.Mean(), 3);
    text += Row("Std deviation", mm.SampleDeviation(), 4, px.SampleDeviation(), 3);
    text += Row("Minimum", mm.Min(), 3, px.Min(), 0);
    text += Row("Maximum", mm.Max(), 3, px.Max(), 0);
    text += Row("Range", mm.Range(), 3, px.Range(), 0);
    text += "  In tolerance       " + Share(s.inTolerance, s.ShareInTolerance()) + "\n";
    text +=
        "  Out of tolerance   " + Share(s.count - s.inTolerance, s.ShareOutOfTolerance()) + "\n";
    if (s.count) {
        text += "  Tolerance band     " + std::to_string(s.setpoint) + " ± " +
                std::to_string(s.tolerance) + " px" +
                (s.bandChanged ? " (the latest: it changed during the run)" : "") + "\n";
    }
    text += "  Cp                 " + Figure(s.Cp(), 3) + "\n";
    text += "  Cpk                " + Figure(s.Cpk(), 3) + "\n";
    return text;
}
