// The long trend's store and its decimation to pixel columns.

#include "stats/trend.h"

#include <algorithm>

// The capacity is raised to at least 1, so the "% capacity_" in Add and At never divides by zero.
// The ring is allocated once, here.
TrendStore::TrendStore(size_t capacity)
    : capacity_(std::max<size_t>(capacity, 1)), points_(new TrendPoint[capacity_]) {}

void TrendStore::OnFrame(const MeasuredFrame &frame) {
    Add({frame.time, frame.values.umValue, frame.values.Mvalue});
}

void TrendStore::Add(const TrendPoint &point) {
    // Clear resets only size_, so start_ may be non-zero and the next free place has to wrap.
    if (size_ < capacity_) {
        points_[(start_ + size_++) % capacity_] = point;
        return;
    }
    // Full: the newest takes the oldest's place.
    points_[start_] = point;
    // For example, at capacity 4, full with start 0, a fifth point overwrites place 0 and start
    // moves to 1, so At(0) becomes the second point.
    start_ = (start_ + 1) % capacity_;
}

size_t TrendStore::FirstAtOrAfter(double time) const {
    // A binary search, correct only because Add receives frames in time order. It returns size_
    // when every frame is earlier than `time`.
    size_t low = 0, high = size_;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (At(middle).time < time)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

void TrendStore::Decimate(double from, double to, TrendUnit unit, TrendColumn *columns,
                          int count) const {
    std::fill(columns, columns + count, TrendColumn{});
    if (count <= 0 || !(to > from))
        return;
    // This is columns per second. For example, from 0 to 10 s in 100 columns gives 10, so a frame
    // at 2.37 s lands in column 23.
    const double perColumn = double(count) / (to - from);
    for (size_t k = FirstAtOrAfter(from); k < size_; ++k) {
        const TrendPoint &p = At(k);
        if (p.time >= to)
            break;
        // A time just below `to` may round up to `count`.
        const int c = std::min(int((p.time - from) * perColumn), count - 1);
        const double value = unit == TrendUnit::COUNTS ? double(p.counts) : p.micrometres / 1000.0;
        TrendColumn &column = columns[c];
        // The first frame of a column sets both extremes, since the zero-filled min and max are
        // not values.
        if (column.frames++ == 0) {
            column.min = column.max = value;
        } else {
            column.min = std::min(column.min, value);
            column.max = std::max(column.max, value);
        }
    }
}
