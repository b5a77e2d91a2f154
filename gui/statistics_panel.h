#pragma once
// The statistics of run mode on the main panel: count, mean, deviation, minimum, maximum and
// range in mm and px, the shares in and out of tolerance, the band, Cp and Cpk. It listens to
// the sensor's feed and counts every run-mode frame; the figures on the panel change at most
// four times a second, and not at all while the display is held.

#include "com232/feed.h"
#include "stats/run_statistics.h"

class StatisticsPanel : public SensorListener {
public:
    // Counts a run-mode frame (video mode's are not counted); shows the figures when they are
    // due.
    void OnFrame(const MeasuredFrame &frame) override;
    // Shows the figures the loop ended with.
    void OnAcquisitionEnded() override;
    // Counts from the next frame on: run mode starts, or "Reset statistics".
    void Reset();
    // Held, the panel keeps the figures it shows while counting goes on; let go, it shows the
    // latest at once.
    void Hold(bool held);
    const StatisticsSummary &Summary() const { return statistics_.Summary(); }
    const RunHistogram &Histogram() const { return statistics_.Histogram(); }

private:
    void Show();
    RunStatistics statistics_;
    bool held_ = false;
    bool unshown_ = false;    // frames were counted since the figures were last shown
    double shownAt_ = -1e300; // Timer() of the frame the figures were last shown at
};
