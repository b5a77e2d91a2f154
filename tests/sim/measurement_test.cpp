// What the simulated line shows: measurement frames that agree with the video and the
// threshold, evaluation modes, calibrated values, averaging, extremes, teach and calibration.

#include <cmath>
#include <gtest/gtest.h>

#include "tests/sim/sim_client.h"

namespace {

// Measurement frame words.
enum {
    // Index of each word in a measurement reply. The enum counts up from 0, so LEDGE is word 0 and
    // ANAMIN is word 12.
    LEDGE,
    REDGE,
    MVALUE,
    UM_LOW,
    UM_HIGH,
    TVAL,
    TOL,
    EDCNT,
    MVSTART,
    MVEND,
    FREEVAR,
    ANAMAX,
    ANAMIN
};
// Parameter words.
enum {
    // Index of each word in the parameter set returned by rig.sensor.ram() and by order 2. Each
    // one is numbered explicitly because only some words of the set are used here.
    VTHD = 2,
    POLARITY = 4,
    EMODE = 5,
    EBEG = 6,
    EEND = 7,
    PTVAL = 8,
    TTOL = 9,
    SLOPE = 12,
    INTERSECT = 13,
    AVERAGE = 14
};

// Sends order 8 with no words. It throws when no frame comes back, so a test stops instead of
// reading an empty optional. Sync and echo are checked with EXPECT, so a mismatch is reported but
// the words are still returned for the remaining checks.
sim::Words measure(SimRig &rig) {
    auto r = rig.client->exchange(8);
    if (!r)
        throw std::runtime_error("no measurement frame");
    EXPECT_EQ(r->sync, 0x00AA);
    EXPECT_EQ(r->echo, 8);
    return r->words;
}

// Asks order 11 for 512 bytes and takes the result as 256 samples. Any other count throws, so
// callers may index samples 0 to 255 without checks.
std::vector<uint16_t> video256(SimRig &rig) {
    const auto v = rig.client->block(11, {}, 512);
    if (v.size() != 256)
        throw std::runtime_error("no video block");
    return v;
}

// Joins the two 16-bit halves, with the high word shifted up by 16. For example, UM_HIGH 1 and
// UM_LOW 2 give 65538.
uint32_t umValueOf(const sim::Words &m) {
    return uint32_t(m[UM_HIGH]) << 16 | m[UM_LOW];
}

// Positions where the video crosses the threshold, as (x before, x after) of the two samples.
std::vector<std::pair<int, int>> videoCrossings(const std::vector<uint16_t> &video, int step,
                                                int lastPosition, uint16_t threshold) {
    // Sample i stands at position i * step. A pair is added wherever two neighbouring samples lie
    // on opposite sides of the threshold, and a sample equal to the threshold counts as below it.
    // With step 6, samples 91 and 92 straddling the threshold give (546, 552). The scan stops at
    // sample 255 or at lastPosition, whichever comes first.
    std::vector<std::pair<int, int>> out;
    for (int i = 1; i < 256 && i * step <= lastPosition; ++i)
        if ((video[size_t(i - 1)] > threshold) != (video[size_t(i)] > threshold))
            out.emplace_back((i - 1) * step, i * step);
    return out;
}

} // namespace

TEST(SimMeasurement, EdgesAgreeWithVideoAndThreshold) {
    for (const char *profile : {"default", "ccd1-80", "ccd103", "ccd102-fw220"}) {
        SCOPED_TRACE(profile);
        SimRig rig(profile);
        const sim::Profile &p = rig.sensor.profile();
        // The object is centred at 0.4 of the line and is 0.2 of the line wide, so the edges are
        // expected at 0.3 and 0.5 of the line. On the 1536-count default line that is about 461
        // and 768, within 0.01 * 1536 + 2 ≈ 17 counts.
        const int v = p.ccdvirtpixel;
        const int step = sim::videoStep(v);
        rig.sensor.holdObject(0.4 * v, 0.2 * v);
        // The parameters are taken before measuring, so the threshold compared against the video
        // is the one this measurement used.
        const sim::Words params = rig.sensor.ram();

        const sim::Words m = measure(rig);
        const std::vector<uint16_t> video = video256(rig); // the line of that measurement

        EXPECT_EQ(m[EDCNT], 2);
        EXPECT_NEAR(m[LEDGE], 0.3 * v, 0.01 * v + 2);
        EXPECT_NEAR(m[REDGE], 0.5 * v, 0.01 * v + 2);
        const auto crossings = videoCrossings(video, step, v, params[VTHD]);
        ASSERT_EQ(crossings.size(), 2u);
        // Each edge must fall in the half-open interval (sample before, sample after] of its own
        // crossing, tying the reported position to the video between the two samples.
        EXPECT_GT(m[LEDGE], crossings[0].first);
        EXPECT_LE(m[LEDGE], crossings[0].second);
        EXPECT_GT(m[REDGE], crossings[1].first);
        EXPECT_LE(m[REDGE], crossings[1].second);

        const uint16_t full = sim::videoFullScale(p);
        // The brightest sample must stay within full scale but above 80 % of it. The sample at 0.4
        // of the line is the object's centre, deep in the shadow, and must lie below a tenth of
        // full scale.
        EXPECT_LE(*std::max_element(video.begin(), video.end()), full);
        EXPECT_GT(*std::max_element(video.begin(), video.end()), full * 8 / 10) << "bright";
        EXPECT_LT(video[size_t(0.4 * v / step)], full / 10) << "dark shadow";
        // The first video sample and MVSTART must be equal, which only holds if both come from the
        // same line.
        EXPECT_EQ(m[MVSTART], video[0]);
        EXPECT_GT(m[MVEND], params[VTHD]);
        EXPECT_EQ(m[TVAL], params[PTVAL]);
        EXPECT_EQ(m[TOL], params[TTOL]);
        EXPECT_NE(m[FREEVAR], 0);
    }
}

TEST(SimMeasurement, VideoBeyondTheLineIsDark) {
    SimRig rig("ccd103"); // 2360 counts, video step 10: the last 20 samples lie past the line
    const std::vector<uint16_t> video = video256(rig);
    // Samples 237 to 255 stand at positions 2370 and beyond, all past the 2360-count line.
    for (size_t i = 237; i < 256; ++i)
        EXPECT_LT(video[i], 100) << "sample " << i;
    EXPECT_GT(video[230], 500);
}

TEST(SimMeasurement, ValueByEvaluationModeWindowAndPolarity) {
    struct Case {
        const char *what;
        uint16_t eMode, eBeg, eEnd, polarity;
        bool brightObject;
        int edcnt;
        double left, right, value; // expected, position counts (0: none)
    };
    // Default profile, 1536 counts; the object covers 550 .. 850.
    const Case cases[] = {
        {"left edge", 0, 1, 1536, 1, false, 2, 550, 850, 550},
        {"right edge", 1, 1, 1536, 1, false, 2, 550, 850, 850},
        {"width", 2, 1, 1536, 1, false, 2, 550, 850, 300},
        {"centre", 3, 1, 1536, 1, false, 2, 550, 850, 700},
        {"gap", 4, 101, 1100, 1, false, 2, 550, 850, 1000 - 300},
        {"window cuts the left edge", 0, 600, 1536, 1, false, 1, 850, 850, 850},
        {"empty window", 3, 900, 800, 1, false, 0, 0, 0, 0},
        {"lit slit, polarity 0", 2, 1, 1536, 0, true, 2, 550, 850, 300},
    };
    // Every case starts from a fresh rig and changes only the evaluation mode, the window and the
    // polarity in RAM. In the gap case, the 101 to 1100 window is 1000 counts long and the object
    // covers 300, giving 700. An inverted window (900 to 800) finds no edges and reports zeros. A
    // window starting at 600, past the left edge at 550, leaves only the right edge, so both edge
    // words read 850.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sim::Options o;
        o.brightObject = c.brightObject;
        SimRig rig(o);
        rig.sensor.holdObject(700, 300);
        sim::Words params = rig.sensor.ram();
        params[EMODE] = c.eMode;
        params[EBEG] = c.eBeg;
        params[EEND] = c.eEnd;
        params[POLARITY] = c.polarity;
        rig.writeRam(params);
        const sim::Words m = measure(rig);
        EXPECT_EQ(m[EDCNT], c.edcnt);
        EXPECT_NEAR(m[LEDGE], c.left, 2);
        EXPECT_NEAR(m[REDGE], c.right, 2);
        // The value tolerance is one count wider than the edge tolerance of 2.
        EXPECT_NEAR(m[MVALUE], c.value, 3);
    }
}

TEST(SimMeasurement, CalibratedValueFromSlopeAndIntersect) {
    struct Case {
        const char *profile;
        uint16_t slope, intersect;
        double gain; // slope over the profile's scale
    };
    const Case cases[] = {
        {"default", 2048, 29000, 2.0},
        {"default", 34052, 29945, 34052 / 1024.0},
        {"default", 1024, 0, 1.0}, // offset -30000: clamped at 0
        {"ccd104-fw249", 2048, 30500, 4.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.profile) + " slope " + std::to_string(c.slope));
        SimRig rig(c.profile);
        sim::Words params = rig.sensor.ram();
        params[SLOPE] = c.slope;
        params[INTERSECT] = c.intersect;
        rig.writeRam(params);
        const sim::Words m = measure(rig);
        // The gain is the slope word over the profile's scale: 2048 gives 2.0 on the default
        // profile and 4.0 on ccd104-fw249. With slope 2048, intersect 29000 and MVALUE 700, the
        // expected value is 2 * 700 - 1000 = 400. Intersect 0 with gain 1 stays negative for any
        // MVALUE up to 1536, so it clamps to 0. The uint32_t conversion truncates any fraction.
        const double expected = std::max(0.0, c.gain * m[MVALUE] + (c.intersect - 30000.0));
        EXPECT_EQ(umValueOf(m), uint32_t(expected));
    }
}

TEST(SimMeasurement, AveragingFollowsTheAverageWord) {
    SimRig rig;
    sim::Words params = rig.sensor.ram();
    // AVERAGE 4 makes the reported value follow the last four frames. Three frames at 700 and one
    // at 900 give (3 * 700 + 900) / 4 = 750, and four frames at 900 give 900 again.
    params[AVERAGE] = 4;
    rig.writeRam(params);
    rig.sensor.holdObject(700, 300);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(measure(rig)[MVALUE], 700, 2);
    rig.sensor.holdObject(900, 300);
    EXPECT_NEAR(measure(rig)[MVALUE], (3 * 700 + 900) / 4.0, 2);
    for (int i = 0; i < 3; ++i)
        measure(rig);
    EXPECT_NEAR(measure(rig)[MVALUE], 900, 2);
}

TEST(SimMeasurement, ObjectDriftsWhenNotHeld) {
    SimRig rig;
    // No holdObject here, so the object keeps its own motion. waitUntil polls for up to 3 s until
    // MVALUE differs from the first frame by more than 20 counts.
    const uint16_t first = measure(rig)[MVALUE];
    EXPECT_TRUE(waitUntil([&] { return std::abs(measure(rig)[MVALUE] - first) > 20; }, 3000ms))
        << "the shadow moves by itself";
}

TEST(SimMeasurement, AnalogExtremesAndTheirReset) {
    SimRig rig;
    rig.sensor.holdObject(700, 300);
    const sim::Words a = measure(rig);
    // On the first frame, both extremes equal its value. After moving to 900 the maximum follows,
    // while the minimum keeps the earlier 700 frame's value.
    EXPECT_EQ(a[ANAMAX], a[MVALUE]);
    EXPECT_EQ(a[ANAMIN], a[MVALUE]);
    rig.sensor.holdObject(900, 300);
    const sim::Words b = measure(rig);
    EXPECT_EQ(b[ANAMAX], b[MVALUE]);
    EXPECT_EQ(b[ANAMIN], a[MVALUE]);

    // The reset carries pp unchanged (here the last frame's words); it is answered by a frame.
    auto reset = rig.client->exchange(11, b);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->echo, 11);
    EXPECT_EQ(reset->words[ANAMAX], reset->words[MVALUE]);
    EXPECT_EQ(reset->words[ANAMIN], reset->words[MVALUE]);
    EXPECT_EQ(rig.client->waiting(), 0u) << "a reset sends no video";

    // Without a valid measurement the extremes keep their reset values.
    rig.sensor.holdObject(-5000, 10);
    auto empty = rig.client->exchange(11, b);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->words[EDCNT], 0);
    EXPECT_EQ(empty->words[ANAMAX], 0);
    EXPECT_EQ(empty->words[ANAMIN], 1535);
}

TEST(SimMeasurement, TeachTakesTheMeasuredValue) {
    SimRig rig;
    rig.sensor.holdObject(640, 200);
    // Order 6 is sent with the current RAM set. The taught target value is read back with order 2
    // and lands near 640, the centre of the object held here.
    auto taught = rig.client->exchange(6, rig.sensor.ram());
    ASSERT_TRUE(taught);
    EXPECT_EQ(taught->sync, 0x00AA);
    EXPECT_EQ(taught->echo, 6);
    const uint16_t tVal = rig.client->exchange(2)->words[PTVAL];
    EXPECT_NEAR(tVal, 640, 2);
    EXPECT_EQ(taught->words[TVAL], tVal);
    EXPECT_EQ(measure(rig)[TVAL], tVal);
    // The EEPROM copy of PTVAL must still hold the factory value after teaching.
    EXPECT_EQ(rig.sensor.eeprom()[PTVAL], sim::factoryParameters(rig.sensor.profile())[PTVAL])
        << "teaching changes RAM only";

    rig.sensor.holdObject(-5000, 10); // nothing in the beam: nothing to teach
    // Teaching with nothing in the beam must leave PTVAL at the value taught before.
    ASSERT_TRUE(rig.client->exchange(6));
    EXPECT_EQ(rig.client->exchange(2)->words[PTVAL], tVal);
}

TEST(SimMeasurement, MeasurementRequestWordsAreNotApplied) {
    SimRig rig;
    sim::Words other = rig.sensor.ram();
    // The words sent with a measurement request differ from RAM in the target value and the
    // threshold. Neither may appear in the reply or in RAM.
    other[PTVAL] = 77;
    other[VTHD] = 900;
    rig.client->send(8, other);
    // The reply is read raw as 36 bytes and decoded, so no helper checks sync or echo here.
    auto r = rig.client->read(36);
    ASSERT_EQ(r.size(), 36u);
    EXPECT_NE(decodeReply(r).words[TVAL], 77);
    EXPECT_EQ(rig.sensor.ram(), sim::factoryParameters(rig.sensor.profile()));
}

TEST(SimVideo, FourBlocksMakeOnePicture) {
    SimRig rig("pcb100");
    rig.sensor.holdObject(700, 300);
    const sim::Words m = measure(rig);
    std::vector<uint16_t> picture;
    std::vector<uint16_t> firstBlock;
    // Blocks are requested from sample 0, 64, 64 again, 128 and 192. w[1] is set only on the block
    // starting at 192. The first 64 block is kept aside and not appended, so the picture is 0, 64,
    // 128, 192 in order: 256 samples.
    for (uint16_t start : {0, 64, 64, 128, 192}) {
        sim::Words w{};
        w[0] = start;
        w[1] = start == 192;
        const auto block = rig.client->block(9, w, 128);
        ASSERT_EQ(block.size(), 64u);
        if (start == 64 && firstBlock.empty()) {
            firstBlock = block;
            continue;
        }
        if (start == 64) {
            EXPECT_EQ(block, firstBlock) << "blocks of one picture come from one line";
        }
        picture.insert(picture.end(), block.begin(), block.end());
    }
    // The picture is the line of the measurement before it.
    const auto crossings = videoCrossings(picture, 6, 1536, rig.sensor.ram()[VTHD]);
    ASSERT_EQ(crossings.size(), 2u);
    EXPECT_GT(m[LEDGE], crossings[0].first);
    EXPECT_LE(m[LEDGE], crossings[0].second);
    EXPECT_GT(m[REDGE], crossings[1].first);
    EXPECT_LE(m[REDGE], crossings[1].second);
    EXPECT_EQ(m[MVSTART], picture[0]);
}

TEST(SimVideo, BlockPastTheLastSampleIsZeroFilled) {
    SimRig rig;
    sim::Words w{};
    // Starting at 250 leaves only samples 250 to 255 on the line. Words 0 to 5 carry data, and
    // everything from word 6 on must be zero.
    w[0] = 250;
    w[1] = 1;
    const auto block = rig.client->block(9, w, 128);
    ASSERT_EQ(block.size(), 64u);
    EXPECT_GT(block[0], 0);
    for (size_t i = 6; i < 64; ++i)
        EXPECT_EQ(block[i], 0) << "word " << i;
}

TEST(SimCalibration, ActivateWriteAndStop) {
    SimRig rig;
    rig.sensor.holdObject(700, 300);
    const sim::Words factory = rig.sensor.ram();
    // The last check expects the centre of the object (700), which relies on the factory
    // evaluation mode being 3.
    ASSERT_EQ(factory[EMODE], 3);

    sim::Words cmd = measure(rig);
    // Command 1 in word 0 switches calibration on. The reply carries the current slope and
    // intersect in words 0 and 1.
    cmd[0] = 1;
    auto on = rig.client->exchange(12, cmd);
    ASSERT_TRUE(on);
    EXPECT_EQ(on->sync, 0x00AA);
    EXPECT_EQ(on->echo, 12);
    EXPECT_EQ(on->words[0], factory[SLOPE]);
    EXPECT_EQ(on->words[1], factory[INTERSECT]);
    EXPECT_TRUE(rig.sensor.calibrationActive());
    EXPECT_NEAR(measure(rig)[MVALUE], 300, 3) << "calibration mode measures the object's size";

    // Command 2 writes the slope and intersect from words 1 and 2. The other words of cmd are
    // zero.
    cmd = {2, 34052, 29945};
    auto written = rig.client->exchange(12, cmd);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->words[0], 34052);
    EXPECT_EQ(written->words[1], 29945);
    const sim::Words ram = rig.client->exchange(2)->words;
    EXPECT_EQ(ram[SLOPE], 34052);
    EXPECT_EQ(ram[INTERSECT], 29945);
    EXPECT_EQ(rig.sensor.eeprom()[SLOPE], factory[SLOPE]) << "written into RAM only";
    const sim::Words m = measure(rig);
    // The intersect 29945 gives an offset of 29945 - 30000 = -55 on top of the slope 34052 over
    // the default scale of 1024.
    EXPECT_EQ(umValueOf(m), uint32_t(34052 / 1024.0 * m[MVALUE] - 55));

    // An unknown command (7) must leave calibration active and only report the current slope.
    cmd = {7};
    auto odd = rig.client->exchange(12, cmd);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->words[0], 34052) << "an unknown command only reports";
    EXPECT_TRUE(rig.sensor.calibrationActive());

    // Command 0 switches calibration off. MVALUE then follows the RAM evaluation mode again.
    cmd = {0};
    auto off = rig.client->exchange(12, cmd);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->words[0], 34052);
    EXPECT_EQ(off->words[1], 29945);
    EXPECT_FALSE(rig.sensor.calibrationActive());
    EXPECT_NEAR(measure(rig)[MVALUE], 700, 2) << "back to the centre mode of the parameters";
}
