// Two sensors in one process, each a Sensor of its own on its own simulated sensor: identified,
// read and measured at once, each with its own description, parameter set and frames.

#include <algorithm>
#include <memory>
#include <vector>

#include "com232/commands.h"
#include "link_fixture.h"

namespace {

constexpr int FRAMES = 20;

struct OneSensor {
    const char *profile;
    double factoryGain;  // micrometres per position count: a calibration of its own
    double objectCentre; // position counts
    int port;
    std::unique_ptr<sim::SensorSim> sim;
    Sensor s;
};

class TwoSensors : public ::testing::Test {
protected:
    void SetUp() override {
        for (OneSensor &one : sensors) {
            sim::Options options;
            options.profile = one.profile;
            options.factoryGain = one.factoryGain;
            one.sim = std::make_unique<sim::SensorSim>(options);
            ASSERT_TRUE(one.sim->start()) << one.sim->lastError();
            one.sim->holdObject(one.objectCentre, 300);
            MapComPort(one.port, one.sim->devicePath());
        }
    }
    void TearDown() override {
        for (OneSensor &one : sensors) {
            RemoveFrameNotification(one.s.link);
            CloseCom(one.port);
        }
    }

    OneSensor sensors[2] = {{"default", 1.5, 500, TEST_PORT, nullptr, {}},
                            {"ccd104", 2.25, 2500, TEST_PORT + 1, nullptr, {}}};
};

TEST_F(TwoSensors, EachHasItsOwnDescriptionParameterSetAndFrames) {
    for (OneSensor &one : sensors) {
        SCOPED_TRACE(one.profile);
        ASSERT_TRUE(OpenSensorLine(one.s, one.port)) << one.s.link.szStatus;
        ASSERT_TRUE(IdentifySensor(one.s).hardware);
        ASSERT_EQ(ReadParameterSet(one.s, RAM), 1);
    }
    for (OneSensor &one : sensors) {
        SCOPED_TRACE(one.profile);
        EXPECT_EQ(one.s.info.ccdtype, one.sim->profile().ccdtype);
        EXPECT_EQ(one.s.info.ccdvirtpixel, one.sim->profile().ccdvirtpixel);
        const sim::Words ram = one.sim->ram();
        EXPECT_EQ(std::vector<uint16_t>(ram.begin(), ram.end()), PpWords(one.s.link));
        EXPECT_EQ(one.s.params.slope, ram[GAIN_WORD]);
    }

    // Run mode on both lines at once: both requests are out while either reply comes.
    struct Run {
        OneSensor &one;
        LineClaim claim;
        MeasurementFrame frame{};
        int frames = 0;
    };
    for (OneSensor &one : sensors)
        RequestMeasurement(one.s);
    Run runs[2] = {{sensors[0], LineClaim(sensors[0].s.link)},
                   {sensors[1], LineClaim(sensors[1].s.link)}};
    while (runs[0].frames < FRAMES || runs[1].frames < FRAMES) {
        double deadline = Timer() + TIMEOUT;
        for (Run &run : runs) {
            if (run.frames == FRAMES)
                continue;
            Sensor &s = run.one.s;
            const MeasurementReply reply = PollMeasurement(s, run.claim, run.frame);
            ASSERT_TRUE(reply == MeasurementReply::PENDING || reply == MeasurementReply::CAME)
                << run.one.profile << ": " << int(reply) << " after " << run.frames << " frames";
            if (reply == MeasurementReply::CAME) {
                EXPECT_NEAR(run.frame.Mvalue, run.one.objectCentre, 3) << run.one.profile;
                if (++run.frames < FRAMES) {
                    RequestMeasurement(s);
                    run.claim.Renew();
                }
            }
            deadline = std::min(deadline, s.link.tstart + TIMEOUT + POLL_DEADLINE_MARGIN);
        }
        ProcessEventsUntil(deadline);
    }
    // Each line carried its own sensor's requests only.
    for (OneSensor &one : sensors)
        EXPECT_EQ(one.sim->requestCount(ORDER_MEASUREMENT), uint64_t(FRAMES)) << one.profile;

    // A parameter set sent to one sensor reaches that one only.
    const sim::Words untouched = sensors[1].sim->ram();
    Sensor &first = sensors[0].s;
    first.params.eEnd = uint16_t(first.params.eEnd - 7);
    ASSERT_EQ(WriteParameterSet(first, RAM), 1);
    ASSERT_EQ(ReadParameterSet(first, RAM), 1);
    EXPECT_EQ(sensors[0].sim->ram()[7], first.params.eEnd);
    EXPECT_EQ(sensors[1].sim->ram(), untouched);
    EXPECT_EQ(sensors[1].s.params.eEnd, untouched[7]);
}

} // namespace
