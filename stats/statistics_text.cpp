// The statistics of a run as text.

#include "stats/statistics_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// With a decimal point whatever the locale: the window runs under the user's.
std::string Figure(double value, int decimals) {
    // Infinite and NaN values, which the summary returns when there are too few frames (no mean
    // without frames, no deviation below two), print as "-" instead of "nan" or "inf".
    if (!std::isfinite(value))
        return "-";
    char text[48];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // If the fixed digits of a very large value do not fit in the 48 characters, to_chars reports
    // value_too_large and the figure becomes "-" as well.
    return error == std::errc() ? std::string(text, end) : "-";
}

// The share is a fraction from 0 to 1, shown as a percentage with two decimals. For example, 3
// frames at a share of 0.75 give "3 (75.00 %)".
std::string Share(long long frames, double share) {
    return std::to_string(frames) + " (" + Figure(100.0 * share, 2) + " %)";
}

} // namespace

StatisticsFigures FiguresOf(const StatisticsSummary &s) {
    const RunningMoments &mm = s.millimetres, &px = s.counts;
    StatisticsFigures f;
    f.frames = std::to_string(s.count);
    // Minimum, maximum and range are whole micrometres and counts; mean and deviation get
    // one digit more.
    f.measures[StatisticsFigures::MEAN] = {"Mean", Figure(mm.Mean(), 4), Figure(px.Mean(), 3)};
    f.measures[StatisticsFigures::DEVIATION] = {"Std deviation", Figure(mm.SampleDeviation(), 4),
                                                Figure(px.SampleDeviation(), 3)};
    f.measures[StatisticsFigures::MINIMUM] = {"Minimum", Figure(mm.Min(), 3), Figure(px.Min(), 0)};
    f.measures[StatisticsFigures::MAXIMUM] = {"Maximum", Figure(mm.Max(), 3), Figure(px.Max(), 0)};
    // Range is Max minus Min, so without values NaN minus NaN stays NaN and prints as "-".
    f.measures[StatisticsFigures::RANGE] = {"Range", Figure(mm.Range(), 3), Figure(px.Range(), 0)};
    f.inTolerance = Share(s.inTolerance, s.ShareInTolerance());
    // The out-of-tolerance count is derived from the other two, so the in and out counts always
    // add up to the frame count.
    f.outOfTolerance = Share(s.count - s.inTolerance, s.ShareOutOfTolerance());
    // Without frames the band stays empty: setpoint and tolerance are still 0 then and would say
    // nothing.
    if (s.count)
        f.band = std::to_string(s.setpoint) + " ± " + std::to_string(s.tolerance) + " px";
    f.cp = Figure(s.Cp(), 3);
    f.cpk = Figure(s.Cpk(), 3);
    return f;
}

std::string StatisticsText(const StatisticsSummary &s) {
    const StatisticsFigures f = FiguresOf(s);
    // Only exactly one frame takes the singular; 0 frames reads "0 frames".
    std::string text = "Statistics of " + f.frames + (s.count == 1 ? " frame\n" : " frames\n");
    char line[200];
    // Each row uses a name left-aligned in 18 columns, millimetres right-aligned in 14 and counts
    // in 12. This header row uses the same format with an empty name, so the unit headings sit
    // over the figures.
    std::snprintf(line, sizeof line, "  %-18s %14s %12s\n", "", "mm", "px");
    text += line;
    // The rows come out in the enum's order, mean to range, because the array is indexed by that
    // enum.
    for (const StatisticsFigures::Measure &m : f.measures) {
        std::snprintf(line, sizeof line, "  %-18s %14s %12s\n", m.name, m.mm.c_str(), m.px.c_str());
        text += line;
    }
    // These labels are padded by hand to 21 characters, the width of "  %-18s ", so their values
    // start in the mm column.
    text += "  In tolerance       " + f.inTolerance + "\n";
    text += "  Out of tolerance   " + f.outOfTolerance + "\n";
    if (s.count) {
        text += "  Tolerance band     " + f.band +
                (s.bandChanged ? " (the latest: it changed during the run)" : "") + "\n";
    }
    text += "  Cp                 " + f.cp + "\n";
    text += "  Cpk                " + f.cpk + "\n";
    return text;
}
