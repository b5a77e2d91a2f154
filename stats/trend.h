#pragma once
// The long trend's store: every frame of the last hour or so, with its time, in a ring that is
// allocated once. A view draws it as the minimum and maximum of each pixel column, so what it
// hands to the chart is two points a column whatever length of time it shows.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "com232/feed.h"

struct TrendPoint {
    double time = 0;          // Timer() when the frame was decoded
    uint32_t micrometres = 0; // the measured value, calibrated
    uint16_t counts = 0;      // the measured value in position counts
};

enum class TrendUnit { COUNTS, MILLIMETRES };

// One pixel column of a decimated trend: the extremes of its frames; `frames` 0 for a column
// with none (a gap, drawn as one).
struct TrendColumn {
    double min = 0;
    double max = 0;
    int frames = 0;
};

class TrendStore : public SensorListener {
public:
    // An hour at the sensor's fastest frame rate (about 26 frames a second at 19200 baud).
    static constexpr size_t HOUR_CAPACITY = 128 * 1024;
    explicit TrendStore(size_t capacity = HOUR_CAPACITY);

    void OnFrame(const MeasuredFrame &frame) override;
    void Add(const TrendPoint &point); // the frames come in time order
    void Clear() { size_ = 0; }
    size_t Size() const { return size_; }
    size_t Capacity() const { return capacity_; }
    // The k-th frame kept, oldest first.
    const TrendPoint &At(size_t k) const { return points_[(start_ + k) % capacity_]; }

    // The frames of [from, to) in `count` columns of equal time: column k holds those of
    // [from + k w, from + (k + 1) w), w = (to - from) / count. One pass over the frames shown.
    void Decimate(double from, double to, TrendUnit unit, TrendColumn *columns, int count) const;

private:
    // The first frame (oldest first) at or after `time`.
    size_t FirstAtOrAfter(double time) const;
    const size_t capacity_;
    std::unique_ptr<TrendPoint[]> points_;
    size_t start_ = 0; // the oldest frame's place in the ring
    size_t size_ = 0;
};
