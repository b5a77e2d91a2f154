#pragma once
// Frames per second of the running acquisition loop, on PANEL_FPS beside the status line: it
// listens to the sensor's feed.

#include "com232/feed.h"

class FrameRateLabel : public SensorListener {
public:
    void OnFrame(const MeasuredFrame &frame) override { CountFrame(frame.time); }
    void OnAcquisitionEnded() override { ShowIdle(); }
    // One drawn frame at Timer() value `now`. The label changes at most twice a second; the
    // first frame after the idle state only starts the count.
    void CountFrame(double now);
    // No loop runs: the label shows "— fps" and the next frame starts a new count.
    void ShowIdle();

private:
    bool counting_ = false;
    double since_ = 0; // Timer() of the frame that opened the current interval
    long frames_ = 0;  // frames drawn since then
};
