#pragma once
// The statistics of a run as people read them: the same figures on the terminal, in a file and
// on the window's panel.

#include <array>
#include <string>

#include "stats/run_statistics.h"

// The figures of a summary as text, each with the digits the table gives it; "-" for a figure
// the frames do not give (a deviation needs two frames, Cp and Cpk a deviation above 0).
struct StatisticsFigures {
    // A figure of the measured value, in millimetres and in position counts (no units).
    struct Measure {
        const char *name;
        std::string mm, px;
    };
    enum { MEAN, DEVIATION, MINIMUM, MAXIMUM, RANGE, MEASURES };

    std::string frames;
    std::array<Measure, MEASURES> measures;
    std::string inTolerance, outOfTolerance; // "frames (share %)"
    std::string band;                        // "setpoint ± tolerance px"; empty without frames
    std::string cp, cpk;
};
StatisticsFigures FiguresOf(const StatisticsSummary &summary);

// A table of the figures in millimetres and in position counts, the shares in and out of
// tolerance, the band, Cp and Cpk.
std::string StatisticsText(const StatisticsSummary &summary);
