#pragma once
// The displays of a sensor's measurement frames: the measured values, the bar picture of the CCD
// line, the strip chart of the last 100 frames (run mode) and the video curve (video mode). They
// listen to the sensor's feed and draw every frame they are handed.

#include <cstdint>
#include <string>

#include "com232/feed.h"

struct Sensor;

constexpr int HISTORY_SAMPLES = 100;
constexpr int STRIP_TRACES = 6;

// The strip chart's history, kept between runs: six traces of the last 100 frames (upper and
// lower tolerance limit, setpoint, measured value, the analog output's two traces), oldest
// first, and when each sample was drawn (Timer seconds). Only the newest `samples` exist; the
// places before them hold zeros.
struct StripChartHistory {
    double arrayNORM[HISTORY_SAMPLES * STRIP_TRACES] = {};
    double frameTime[HISTORY_SAMPLES] = {};
    int samples = 0;
    int FirstSample() const { return HISTORY_SAMPLES - samples; }
};

// Measured values and bar picture of one frame.
void PlotVIDEOBarGraph(const Sensor &s, const MeasurementFrame &frame);
// Appends the frame (drawn at Timer value `now`) to the history and draws the strip chart: the
// samples that exist, oldest at the left, newest at the right edge.
void PlotRAWGraphX8(StripChartHistory &history, const Sensor &s, const MeasurementFrame &frame,
                    double now);

// "no reply for 4 s": how old values are that were drawn `seconds` ago and are no longer live.
std::string ValueAgeText(double seconds);

class MeasurementDisplays : public SensorListener {
public:
    static constexpr int VALUE_CONTROL_COUNT = 7; // edges, measured values, analog values

    explicit MeasurementDisplays(const Sensor &sensor) : sensor_(sensor) {}
    // Run mode: values, bar picture, strip chart. Video mode: values, bar picture, video curve.
    // Values shown greyed look live again.
    void OnFrame(const MeasuredFrame &frame) override;
    // Once the sensor no longer answers (no answer, disconnected, port closed ...), the values
    // drawn last are greyed until the next frame.
    void OnState(SensorState state) override;
    // While they are greyed: their age beside them, as of Timer value `now`.
    void ShowAge(double now);
    bool Stale() const { return stale_; }
    // The frame drawn last (zeros before the first one).
    const MeasurementFrame &Last() const { return last_; }
    const StripChartHistory &History() const { return history_; }

private:
    void ShowStale(bool stale);

    const Sensor &sensor_;
    MeasurementFrame last_;
    double lastTime_ = 0; // when it was drawn; 0: none yet
    StripChartHistory history_;
    bool stale_ = false;
    std::string ageShown_;
    int liveTextColours_[VALUE_CONTROL_COUNT] = {}; // kept while they are greyed
};
