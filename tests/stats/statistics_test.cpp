// The statistics of a run against sequences whose figures are known, Cp and Cpk worked out by
// hand, the histogram's bins, and Record's lines read back.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "com232/measurement_text.h"
#include "stats/record_reader.h"
#include "stats/run_statistics.h"
#include "stats/statistics_text.h"

namespace {

MeasuredFrame Frame(uint16_t px, uint32_t um, uint16_t setpoint, uint16_t tolerance) {
    MeasuredFrame f;
    f.values.Mvalue = px;
    f.values.umValue = um;
    f.values.tol = tolerance;
    f.setpoint = setpoint;
    f.inTolerance = std::abs(int(px) - int(setpoint)) <= tolerance;
    return f;
}

// Expects `actual` to be `expected`, both NaN meaning "not known".
void ExpectFigure(double actual, double expected, double within, const std::string &what) {
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << what << ": " << actual;
    else
        EXPECT_NEAR(actual, expected, within) << what;
}

constexpr double NONE = std::nan("");

} // namespace

TEST(RunStatistics, KnownSequences) {
    struct Case {
        const char *name;
        std::vector<uint16_t> px; // micrometres: 10 x px + 5
        uint16_t setpoint, tolerance;
        double mean, sigma, min, max, cp, cpk;
        long long inTolerance;
    };
    const double ramp = std::sqrt(100.0 * 101.0 / 12.0); // 1 .. 100
    std::vector<uint16_t> ramp100;
    for (uint16_t k = 1; k <= 100; ++k)
        ramp100.push_back(k);
    const Case cases[] = {
        {"no frames", {}, 50, 5, NONE, NONE, NONE, NONE, NONE, NONE, 0},
        {"one frame", {42}, 50, 10, 42, NONE, 42, 42, NONE, NONE, 1},
        {"constant", {1000, 1000, 1000, 1000}, 1000, 3, 1000, 0, 1000, 1000, NONE, NONE, 4},
        {"ramp", ramp100, 50, 25, 50.5, ramp, 1, 100, 50.0 / (6 * ramp), 24.5 / (3 * ramp), 51},
        {"known mean and sigma",
         {2, 4, 4, 4, 5, 5, 7, 9},
         5,
         2,
         5,
         std::sqrt(32.0 / 7),
         2,
         9,
         4.0 / (6 * std::sqrt(32.0 / 7)),
         2.0 / (3 * std::sqrt(32.0 / 7)),
         6},
        // A band of 0: Cp is 0, and Cpk 0 for a process centred on the setpoint.
        {"tolerance 0", {4, 6}, 5, 0, 5, std::sqrt(2.0), 4, 6, 0, 0, 0},
    };
    for (const Case &c : cases) {
        RunStatistics run;
        for (uint16_t px : c.px)
            run.OnFrame(Frame(px, 10u * px + 5, c.setpoint, c.tolerance));
        const StatisticsSummary &s = run.Summary();
        EXPECT_EQ(s.count, (long long)c.px.size()) << c.name;
        ExpectFigure(s.counts.Mean(), c.mean, 1e-12, std::string(c.name) + " mean");
        ExpectFigure(s.counts.SampleDeviation(), c.sigma, 1e-12, std::string(c.name) + " sigma");
        ExpectFigure(s.counts.Min(), c.min, 0, std::string(c.name) + " min");
        ExpectFigure(s.counts.Max(), c.max, 0, std::string(c.name) + " max");
        ExpectFigure(s.Cp(), c.cp, 1e-12, std::string(c.name) + " Cp");
        ExpectFigure(s.Cpk(), c.cpk, 1e-12, std::string(c.name) + " Cpk");
        EXPECT_EQ(s.inTolerance, c.inTolerance) << c.name;
        // The calibrated value is 10 µm per count plus 5 µm: the same figures, scaled.
        ExpectFigure(s.millimetres.Mean(), std::isnan(c.mean) ? NONE : (10 * c.mean + 5) / 1000,
                     1e-12, std::string(c.name) + " mean mm");
        ExpectFigure(s.millimetres.SampleDeviation(), c.sigma / 100, 1e-12,
                     std::string(c.name) + " sigma mm");
        ExpectFigure(s.millimetres.Range(), std::isnan(c.max) ? NONE : (c.max - c.min) / 100, 1e-12,
                     std::string(c.name) + " range mm");
    }
}

// Two values one unit apart at the top of the words' ranges, a million times: a sum of squares
// would lose every digit of the deviation; Welford's method keeps it.
TEST(RunStatistics, LargeOffsetsOverManyFrames) {
    RunStatistics run;
    const long long n = 1000000;
    for (long long k = 0; k < n; ++k) {
        const bool odd = k % 2;
        run.OnFrame(Frame(uint16_t(65534 + odd), 4294967294u + odd, 65534, 1));
    }
    const StatisticsSummary &s = run.Summary();
    const double sigma = std::sqrt(double(n) / (4.0 * double(n - 1)));
    EXPECT_EQ(s.count, n);
    EXPECT_NEAR(s.counts.Mean(), 65534.5, 1e-9);
    EXPECT_NEAR(s.counts.SampleDeviation(), sigma, 1e-9);
    EXPECT_NEAR(s.millimetres.Mean(), 4294967.2945, 1e-7);
    EXPECT_NEAR(s.millimetres.SampleDeviation(), sigma / 1000, 1e-8);
    EXPECT_NEAR(s.millimetres.Range(), 0.001, 1e-8);
}

// Worked out by hand: setpoint 1000 ± 10 px, values 1002, 1005, 1007, 1006, 1000.
// Mean 1004; deviations -2 1 3 2 -4, squares 34, variance 34/4 = 8.5, sigma 2.915476.
// Cp = 20 / (6 x 2.915476) = 1.143324; Cpk = min(1010 - 1004, 1004 - 990) / (3 x 2.915476) = 0.686.
TEST(RunStatistics, CpAndCpkByHand) {
    RunStatistics run;
    for (uint16_t px : {1002, 1005, 1007, 1006, 1000, 1011})
        run.OnFrame(Frame(px, 2u * px, 1000, 10));
    // The sixth frame is out of tolerance; take it away again for the hand-worked figures.
    EXPECT_EQ(run.Summary().count - run.Summary().inTolerance, 1);
    run.Reset();
    for (uint16_t px : {1002, 1005, 1007, 1006, 1000})
        run.OnFrame(Frame(px, 2u * px, 1000, 10));
    const StatisticsSummary &s = run.Summary();
    EXPECT_NEAR(s.counts.SampleDeviation(), 2.915476, 1e-6);
    EXPECT_NEAR(s.Cp(), 1.143324, 1e-6);
    EXPECT_NEAR(s.Cpk(), 0.685994, 1e-6);
    EXPECT_DOUBLE_EQ(s.ShareInTolerance(), 1.0);
    // 2 µm per count: the same figures in millimetres, a row each with both units.
    const std::string text = StatisticsText(s);
    const struct {
        const char *row, *mm, *px;
    } rows[] = {{"Statistics of", "5 frames", ""},
                {"Mean", "2.0080", "1004.000"},
                {"Std deviation", "0.0058", "2.915"},
                {"Minimum", "2.000", "1000"},
                {"Range", "0.014", "7"},
                {"In tolerance", "5 (100.00 %)", ""},
                {"Out of tolerance", "0 (0.00 %)", ""},
                {"Tolerance band", "1000 ± 10 px", ""},
                {"Cp ", "1.143", ""},
                {"Cpk", "0.686", ""}};
    for (const auto &r : rows) {
        const size_t at = text.find(r.row);
        ASSERT_NE(at, std::string::npos) << r.row << "\n" << text;
        const std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(line.find(std::string(" ") + r.mm), std::string::npos) << line;
        EXPECT_NE(line.find(std::string(" ") + r.px), std::string::npos) << line;
    }
    // No frames: nothing but the count is known.
    run.Reset();
    const std::string none = StatisticsText(run.Summary());
    EXPECT_NE(none.find("Statistics of 0 frames"), std::string::npos) << none;
    EXPECT_NE(none.find("Cpk                -"), std::string::npos) << none;
}

TEST(RunStatistics, BandChangedDuringTheRunIsSaid) {
    RunStatistics run;
    run.OnFrame(Frame(100, 100, 100, 5));
    run.OnFrame(Frame(100, 100, 100, 5));
    EXPECT_FALSE(run.Summary().bandChanged);
    run.OnFrame(Frame(100, 100, 120, 5));
    EXPECT_TRUE(run.Summary().bandChanged);
    EXPECT_EQ(run.Summary().setpoint, 120);
    EXPECT_NE(StatisticsText(run.Summary()).find("changed during the run"), std::string::npos);
}

TEST(RunHistogram, BinsAreFixedByTheFirstFrame) {
    struct Case {
        const char *name;
        uint16_t setpoint, tolerance, first;
        int lowest, width, bins;
    };
    const Case cases[] = {
        // Twice the band around the setpoint: 800 .. 1200, 401 counts in 37 bins of 11.
        {"band", 1000, 100, 1000, 800, 11, 37},
        {"band of 0: the smallest span", 1000, 0, 1000, 990, 1, 20},
        {"near 0: cut at 0", 5, 10, 5, 0, 1, 26},
        // A first value far off: 980 .. 2010 in 40 bins of 26.
        {"first value off the band", 1000, 10, 2000, 980, 26, 40},
    };
    for (const Case &c : cases) {
        RunHistogram h;
        h.Add(c.first, c.setpoint, c.tolerance);
        EXPECT_EQ(h.Lowest(), c.lowest) << c.name;
        EXPECT_EQ(h.BinWidth(), c.width) << c.name;
        EXPECT_EQ(h.BinCount(), c.bins) << c.name;
        EXPECT_LE(h.BinCount(), RunHistogram::MAX_BINS) << c.name;
    }
    // Each value in its bin, those beyond counted apart, and a new band moves nothing.
    RunHistogram h;
    h.Add(1000, 1000, 100); // 800 .. 1206 in bins of 11
    for (uint16_t v : {800, 810, 811, 799, 0, 1206, 1207, 65535})
        h.Add(v, 5000, 3);
    EXPECT_EQ(h.Lowest(), 800);
    EXPECT_EQ(h.Bin(0), 2);
    EXPECT_EQ(h.Bin(1), 1);
    EXPECT_EQ(h.Bin((1000 - 800) / 11), 1);
    EXPECT_EQ(h.Bin(36), 1);
    EXPECT_EQ(h.Below(), 2);
    EXPECT_EQ(h.Above(), 2);
}

TEST(RecordColumns, ReadsBackWhatRecordWrites) {
    RecordColumns columns;
    std::string why;
    std::string header = RECORD_HEADER;
    header.pop_back();
    ASSERT_TRUE(columns.FromHeader(header, why)) << why;
    MeasurementFrame written;
    written.Mvalue = 65535;
    written.umValue = 4294967295u;
    written.tol = 17;
    char line[RECORD_LINE_MAX];
    TimestampClock clock;
    const char *end = AppendRecordLine(line, clock, WallClockNow(), written, 60000, true);
    MeasuredFrame read;
    ASSERT_TRUE(columns.Parse(std::string_view(line, size_t(end - line - 1)), read, why)) << why;
    EXPECT_EQ(read.values.Mvalue, 65535);
    EXPECT_EQ(read.values.umValue, 4294967295u);
    EXPECT_EQ(read.values.tol, 17);
    EXPECT_EQ(read.setpoint, 60000);
    EXPECT_TRUE(read.inTolerance);

    const char *fine = "2026-01-01T00:00:00.000+00:00,1,2,768,12.5,768,20,0,3,4\r";
    ASSERT_TRUE(columns.Parse(fine, read, why)) << why;
    EXPECT_EQ(read.values.umValue, 12500u);
    EXPECT_FALSE(read.inTolerance);
    struct Bad {
        const char *line;
        const char *why;
    };
    const Bad bad[] = {
        {"t,1,2,768,12.500,768,20,0,3", "9 fields"},
        {"t,1,2,768,12.5001,768,20,0,3,4", "measured_mm"},
        {"t,1,2,768,-1.000,768,20,0,3,4", "measured_mm"},
        {"t,1,2,768,4294967.296,768,20,0,3,4", "measured_mm"},
        {"t,1,2,65536,1.000,768,20,0,3,4", "measured_px"},
        {"t,1,2,7x8,1.000,768,20,0,3,4", "measured_px"},
        {"t,1,2,768,1.000,768,,0,3,4", "tolerance_px"},
        {"t,1,2,768,1.000,768,20,2,3,4", "in_tolerance"},
    };
    for (const Bad &b : bad) {
        EXPECT_FALSE(columns.Parse(b.line, read, why)) << b.line;
        EXPECT_NE(why.find(b.why), std::string::npos) << b.line << ": " << why;
    }
    RecordColumns other;
    EXPECT_FALSE(other.FromHeader("timestamp,measured_px,measured_mm", why));
    EXPECT_NE(why.find("setpoint_px"), std::string::npos) << why;
}
