// The statistics of a run, frame by frame.

#include "stats/run_statistics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double NOT_KNOWN = std::numeric_limits<double>::quiet_NaN();

} // namespace

// Welford's update. Example: adding 2 and then 4 gives mean 3 and m2 0 + 2 * (4 - 3) = 2, so the
// sample deviation is sqrt(2 / 1) ≈ 1.414.
void RunningMoments::Add(double x) {
    ++n_;
    const double delta = x - mean_;
    mean_ += delta / double(n_);
    m2_ += delta * (x - mean_);
    if (n_ == 1) {
        min_ = max_ = x;
        return;
    }
    min_ = std::min(min_, x);
    max_ = std::max(max_, x);
}

double RunningMoments::Mean() const {
    return n_ ? mean_ : NOT_KNOWN;
}

// NaN below two values, since one value has no sample spread.
double RunningMoments::SampleDeviation() const {
    return n_ > 1 ? std::sqrt(m2_ / double(n_ - 1)) : NOT_KNOWN;
}

double RunningMoments::Min() const {
    return n_ ? min_ : NOT_KNOWN;
}

double RunningMoments::Max() const {
    return n_ ? max_ : NOT_KNOWN;
}

// The band is setpoint ± 2 tolerances, widened to at least MIN_SPAN. The bin width is the span
// divided by MAX_BINS, rounded up, so there are never more than MAX_BINS bins. Only the first
// frame fixes the bins, and later band changes do not move them.
void RunHistogram::FixBins(int first, int setpoint, int tolerance) {
    int low = setpoint - 2 * tolerance;
    int high = setpoint + 2 * tolerance;
    if (high - low + 1 < MIN_SPAN) {
        low = setpoint - MIN_SPAN / 2;
        high = low + MIN_SPAN - 1;
    }
    // A process far off its setpoint is still seen, with the band beside it.
    if (first < low || first > high) {
        const int margin = std::max(tolerance, MIN_SPAN / 2);
        low = std::min(low, first - margin);
        high = std::max(high, first + margin);
    }
    // Counts are unsigned, so no bin starts below zero.
    low = std::max(low, 0);
    const int span = high - low + 1;
    binWidth_ = (span + MAX_BINS - 1) / MAX_BINS;
    binCount_ = (span + binWidth_ - 1) / binWidth_;
    lowest_ = low;
}

void RunHistogram::Add(uint16_t counts, uint16_t setpoint, uint16_t tolerance) {
    if (!Fixed())
        FixBins(counts, setpoint, tolerance);
    // Values outside the fixed bins are only counted, below or above.
    if (counts < lowest_) {
        ++below_;
        return;
    }
    const int k = (counts - lowest_) / binWidth_;
    if (k >= binCount_)
        ++above_;
    else
        ++bins_[size_t(k)];
}

double StatisticsSummary::ShareInTolerance() const {
    return count ? double(inTolerance) / double(count) : NOT_KNOWN;
}

double StatisticsSummary::ShareOutOfTolerance() const {
    return count ? double(count - inTolerance) / double(count) : NOT_KNOWN;
}

double StatisticsSummary::Cp() const {
    const double sigma = counts.SampleDeviation();
    // The tolerance is the half-width of the band. With tolerance 10 and σ 2, Cp = 20 / 12 ≈ 1.67;
    // NaN when every value is the same.
    return sigma > 0 ? 2.0 * tolerance / (6.0 * sigma) : NOT_KNOWN;
}

double StatisticsSummary::Cpk() const {
    const double sigma = counts.SampleDeviation();
    if (!(sigma > 0))
        return NOT_KNOWN;
    const double mean = counts.Mean();
    // Example: setpoint 1000, tolerance 10, mean 1004, σ 2 gives upper 6 and lower 14, so Cpk = 6
    // / 6 = 1.0.
    const double upper = double(setpoint) + tolerance - mean;
    const double lower = mean - (double(setpoint) - tolerance);
    return std::min(upper, lower) / (3.0 * sigma);
}

void RunStatistics::OnFrame(const MeasuredFrame &frame) {
    StatisticsSummary &s = summary_;
    const uint16_t tolerance = frame.values.tol;
    // The summary keeps only the latest band, and Cp and Cpk use it; bandChanged flags that
    // earlier frames were judged against another band.
    if (s.count > 0 && (frame.setpoint != s.setpoint || tolerance != s.tolerance))
        s.bandChanged = true;
    ++s.count;
    s.counts.Add(frame.values.Mvalue);
    s.millimetres.Add(frame.values.umValue / 1000.0);
    // A true verdict adds one.
    s.inTolerance += frame.inTolerance;
    s.setpoint = frame.setpoint;
    s.tolerance = tolerance;
    histogram_.Add(frame.values.Mvalue, frame.setpoint, tolerance);
}

void RunStatistics::Reset() {
    summary_ = StatisticsSummary{};
    histogram_ = RunHistogram{};
}
