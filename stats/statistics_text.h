#pragma once
// The statistics of a run as people read them: the same lines on the terminal and in a file.

#include <string>

#include "stats/run_statistics.h"

// A table of the figures in millimetres and in position counts, the shares in and out of
// tolerance, the band, Cp and Cpk; "-" for a figure the frames do not give (a deviation needs
// two frames, Cp and Cpk a deviation above 0).
std::string StatisticsText(const StatisticsSummary &summary);
