#pragma once
// Export after an acquisition (PANEL_AFTERACQ, "Export..."): the strip-chart history and the last
// video curve with its threshold as CSV files, the run's statistics and the sensor's settings as
// text, the three graphs as PNG images at the screen's device pixel ratio.

// Asks once for the files' base name, writes them and says on the status line where they went,
// or what failed. Cancelling writes nothing.
struct Sensor;
struct StripChartHistory;
struct StatisticsSummary;

void ExportAcquisition(Sensor &s, const StripChartHistory &history,
                       const StatisticsSummary &statistics);
// Writes <base>-stripchart.csv, <base>-video.csv, <base>-stats.txt (the table pdux-ka-cli stats
// prints), <base>-sensor.txt and <base>-videograph.png, <base>-bargraph.png,
// <base>-stripchart.png. Each is written under a temporary name first, and only when all are
// complete are they renamed into place: a failed write leaves no file half-written and replaces
// none.
// True on success; false with `message` (of `size` bytes) saying what failed.
bool ExportAcquisitionTo(const char *base, const Sensor &s, const StripChartHistory &history,
                         const StatisticsSummary &statistics, char *message, int size);
