// The trend's store and its decimation to pixel columns, against a brute-force reference on
// random frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "stats/trend.h"

namespace {

// Column by column, every frame kept looked at anew.
std::vector<TrendColumn> BruteForce(const TrendStore &store, double from, double to, TrendUnit unit,
                                    int count) {
    std::vector<TrendColumn> columns(static_cast<size_t>(count));
    const double width = (to - from) / count;
    for (int c = 0; c < count; ++c) {
        const double begin = from + c * width, end = c == count - 1 ? to : from + (c + 1) * width;
        TrendColumn &column = columns[size_t(c)];
        for (size_t k = 0; k < store.Size(); ++k) {
            const TrendPoint &p = store.At(k);
            if (p.time < begin || p.time >= end)
                continue;
            const double v = unit == TrendUnit::COUNTS ? p.counts : p.micrometres / 1000.0;
            column.min = column.frames ? std::min(column.min, v) : v;
            column.max = column.frames ? std::max(column.max, v) : v;
            ++column.frames;
        }
    }
    return columns;
}

} // namespace

TEST(TrendStore, DecimationMatchesBruteForceOnRandomFrames) {
    std::mt19937 random(28);
    std::uniform_real_distribution<double> gap(0.0, 0.08); // irregular frame times, some gaps
    std::uniform_int_distribution<int> value(0, 65535);
    // A ring smaller than the run, so the oldest frames have gone and the ring has wrapped.
    TrendStore store(5000);
    double t = 100;
    for (int k = 0; k < 7000; ++k) {
        t += k % 500 == 0 ? 3.0 : gap(random);
        store.Add({t, uint32_t(value(random)) * 1000u + 7u, uint16_t(value(random))});
    }
    ASSERT_EQ(store.Size(), 5000u);
    const double oldest = store.At(0).time, newest = store.At(store.Size() - 1).time;
    struct View {
        double from, to;
        int columns;
    };
    const View views[] = {
        {oldest, newest + 1e-6, 800},       // everything kept
        {oldest - 50, oldest + 30, 300},    // partly before the oldest frame
        {newest - 20, newest + 40, 1366},   // more columns than frames, partly after
        {(oldest + newest) / 2, newest, 1}, // one column
        {newest + 1, newest + 2, 10},       // nothing in view
    };
    for (const View &v : views) {
        for (TrendUnit unit : {TrendUnit::COUNTS, TrendUnit::MILLIMETRES}) {
            std::vector<TrendColumn> columns(static_cast<size_t>(v.columns));
            store.Decimate(v.from, v.to, unit, columns.data(), v.columns);
            const std::vector<TrendColumn> expected =
                BruteForce(store, v.from, v.to, unit, v.columns);
            for (int c = 0; c < v.columns; ++c) {
                const TrendColumn &a = columns[size_t(c)], &e = expected[size_t(c)];
                ASSERT_EQ(a.frames, e.frames) << "view from " << v.from << ", column " << c;
                if (e.frames) {
                    ASSERT_EQ(a.min, e.min) << "column " << c;
                    ASSERT_EQ(a.max, e.max) << "column " << c;
                }
            }
        }
    }
}

TEST(TrendStore, KeepsTheNewestFramesInTimeOrder) {
    TrendStore store(3);
    for (int k = 1; k <= 5; ++k)
        store.Add({double(k), uint32_t(k), uint16_t(k)});
    ASSERT_EQ(store.Size(), 3u);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(store.At(k).counts, k + 3);
    store.Clear();
    EXPECT_EQ(store.Size(), 0u);
}
