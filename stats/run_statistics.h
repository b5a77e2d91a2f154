#pragma once
// The statistics of a run of measured frames: count, mean, sample standard deviation, minimum,
// maximum, the share in tolerance, Cp and Cpk against setpoint +/- tolerance, and a histogram
// whose bins are fixed by the run's first frame. Everything is updated frame by frame in fixed
// storage (Welford's method for mean and deviation, stable over millions of frames at large
// offsets); nothing is allocated per frame.

#include <array>
#include <cstddef>
#include <cstdint>

#include "com232/feed.h"

// Mean and sample standard deviation by Welford's method, with minimum and maximum.
class RunningMoments {
public:
    void Add(double x);
    long long Count() const { return n_; }
    double Mean() const;            // NaN without values
    double SampleDeviation() const; // NaN with fewer than two values
    double Min() const;             // NaN without values
    double Max() const;             // NaN without values
    double Range() const { return Max() - Min(); }

private:
    long long n_ = 0;
    double mean_ = 0;
    double m2_ = 0; // sum of squared deviations from the running mean
    double min_ = 0;
    double max_ = 0;
};

// The measured value's histogram in position counts. The bins are integer counts wide and are
// fixed by the first frame: they span the tolerance band twice over around the setpoint, and
// the first value with a margin when it lies outside that, in at most MAX_BINS bins. Values
// beyond them are counted below or above.
class RunHistogram {
public:
    static constexpr int MAX_BINS = 40;
    // Fewest counts the bins span, so that a band of 0 or 1 count still shows a spread.
    static constexpr int MIN_SPAN = 20;

    void Add(uint16_t counts, uint16_t setpoint, uint16_t tolerance);
    bool Fixed() const { return binCount_ > 0; }
    int BinCount() const { return binCount_; }
    int Lowest() const { return lowest_; }     // the first bin's lowest count
    int BinWidth() const { return binWidth_; } // counts per bin
    long long Bin(int k) const { return bins_[size_t(k)]; }
    long long Below() const { return below_; }
    long long Above() const { return above_; }

private:
    void FixBins(int first, int setpoint, int tolerance);
    std::array<long long, MAX_BINS> bins_{};
    int binCount_ = 0;
    int lowest_ = 0;
    int binWidth_ = 1;
    long long below_ = 0;
    long long above_ = 0;
};

// What the statistics show at one moment; a copy is what a held display keeps.
struct StatisticsSummary {
    long long count = 0;
    RunningMoments counts;      // the measured value in position counts
    RunningMoments millimetres; // the measured value in millimetres (the calibrated value)
    long long inTolerance = 0;
    // The tolerance band of the latest frame, in position counts.
    uint16_t setpoint = 0;
    uint16_t tolerance = 0;
    bool bandChanged = false; // the band was not the same for every frame

    double ShareInTolerance() const; // 0 .. 1; NaN without frames
    double ShareOutOfTolerance() const;
    // Process capability against setpoint +/- tolerance: Cp = 2 tolerance / 6 sigma, Cpk = the
    // mean's distance to the nearer limit / 3 sigma. NaN while sigma is 0 or unknown. The
    // calibration is linear, so both are the same in millimetres.
    double Cp() const;
    double Cpk() const;
};

// The statistics of the frames since the start or since Reset. A listener of a sensor's feed.
class RunStatistics : public SensorListener {
public:
    void OnFrame(const MeasuredFrame &frame) override;
    void Reset();
    const StatisticsSummary &Summary() const { return summary_; }
    const RunHistogram &Histogram() const { return histogram_; }

private:
    StatisticsSummary summary_;
    RunHistogram histogram_;
};
