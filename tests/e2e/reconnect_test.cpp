// The sensor's adapter pulled out and plugged in again at the same path: the program notices,
// says so, and once the device is back runs the port start-up by itself. Edits on the panel that
// the sensor does not have are read over only when the user says so.

#include "tests/e2e/program_fixture.h"
#include "tests/support/device_link.h"
#include "tests/support/no_questions.h"

namespace {

enum class Edits { NONE, READ_OVER, KEPT };

struct Case {
    Edits edits;
    const char *name;
};
const Case CASES[] = {
    {Edits::NONE, "NoEdits"},
    {Edits::READ_OVER, "EditsReadOverWhenTheUserSaysYes"},
    {Edits::KEPT, "EditsKeptWhenTheUserSaysNo"},
};

constexpr double NOTICE_LIMIT = 3.0;    // from the unplugging to the status line saying so
constexpr double RECONNECT_LIMIT = 5.0; // from the plugging in to the sensor read again

class Reconnect : public ProgramTest, public ::testing::WithParamInterface<int> {
protected:
    const Case &c() const { return CASES[GetParam()]; }

    // The sensor behind a path of its own, which stays when the device behind it changes.
    void SetUp() override {
        ProgramTest::SetUp();
        link.pointAt(sensorSim->devicePath());
        MapComPort(SENSOR_PORT, link.path());
        ChoosePort();
        ASSERT_EQ(Status(), Firmware());
        SetConfirmPopupHook([this](const MessagePopupRequest &r) {
            questions.push_back(r);
            return c().edits == Edits::READ_OVER ? 1 : 0;
        });
    }
    void TearDown() override {
        FailOnQuestions();
        ProgramTest::TearDown();
    }

    static bool Modified() {
        int visible = -1;
        GetCtrlAttribute(panels.pHandle, PANEL_MODIFIED, ATTR_VISIBLE, &visible);
        return visible == 1;
    }

    DeviceLink link{"sensor"};
    std::vector<MessagePopupRequest> questions;
};

TEST_P(Reconnect, SameDeviceBackReconnectsWithoutAClick) {
    const int p = panels.pHandle;
    const int sensorSetpoint = Val(p, PANEL_SETPOINT);
    const int edited = sensorSetpoint + 25;
    if (c().edits != Edits::NONE) {
        ASSERT_EQ(OperateCtrl(p, PANEL_SETPOINT, edited), 0);
        EXPECT_TRUE(Modified());
    }

    // Pulled out while the program idles (its link goes, as udev removes an adapter's by-id
    // link): the status line says so, naming the device.
    sensorSim->stop();
    link.remove();
    EXPECT_TRUE(Until([this] { return Status() == LostText(link.path()); }, NOTICE_LIMIT))
        << Status();

    // Plugged in again (a new tty behind the same path): no click, the start-up runs again.
    const uint64_t readsBefore = sensorSim->requestCount(2);
    const uint64_t echoesBefore = sensorSim->requestCount(5);
    ASSERT_TRUE(sensorSim->start()) << sensorSim->lastError();
    link.pointAt(sensorSim->devicePath());
    EXPECT_TRUE(Until([] { return Status().rfind("Reconnected", 0) == 0; }, RECONNECT_LIMIT))
        << Status();
    EXPECT_EQ(sensor().link.com, SENSOR_PORT);
    EXPECT_EQ(Val(p, PANEL_COMPORT), SENSOR_PORT);
    EXPECT_EQ(sensorSim->requestCount(5), echoesBefore + 1) << "the line was checked once";
    EXPECT_TRUE(popups.empty());

    // Asked only about edits, naming the device.
    ASSERT_EQ(questions.size(), c().edits == Edits::NONE ? 0u : 1u);
    if (!questions.empty()) {
        EXPECT_NE(questions[0].message.find(link.path()), std::string::npos);
    }
    if (c().edits != Edits::KEPT) {
        EXPECT_EQ(Status(), "Reconnected: " + Firmware());
        EXPECT_EQ(sensorSim->requestCount(2), readsBefore + 1);
        EXPECT_EQ(Val(p, PANEL_SETPOINT), sensorSetpoint);
        EXPECT_FALSE(Modified());
    } else {
        EXPECT_EQ(Status(), "Reconnected - the panel keeps its changes (SEND writes them)");
        EXPECT_EQ(sensorSim->requestCount(2), readsBefore) << "the parameters were not read";
        EXPECT_EQ(Val(p, PANEL_SETPOINT), edited);
        EXPECT_TRUE(Modified());
        // SEND puts the kept edit into the sensor and clears the mark.
        ASSERT_EQ(ClickCtrl(p, PANEL_SEND), 0);
        EXPECT_FALSE(Modified());
        Settle();
        EXPECT_EQ(sensorSim->ram()[8], edited);
    }
    ExpectPanelUsable();
}

// Another sensor plugged in under the adapter's name (a swapped sensor behind the same adapter,
// another serial number and another calibration): the program says so, asks nothing, and reads
// the new sensor's own set; SEND then never writes the first sensor's calibration into it, not
// even with unsent edits on the panel.
class ReconnectAnother : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        link.pointAt(sensorSim->devicePath());
        MapComPort(SENSOR_PORT, link.path());
        ChoosePort();
        ASSERT_EQ(Status(), Firmware());
    }
    DeviceLink link{"sensor"};
    std::unique_ptr<sim::SensorSim> other; // outlives the program's shutdown in TearDown
};

TEST_F(ReconnectAnother, SaysSoAndReadsItsOwnSet) {
    const int p = panels.pHandle;
    ASSERT_EQ(OperateCtrl(p, PANEL_SETPOINT, Val(p, PANEL_SETPOINT) + 25), 0);
    const sim::Words first = sensorSim->ram();

    sensorSim->stop();
    link.remove();
    EXPECT_TRUE(Until([this] { return Status() == LostText(link.path()); }, NOTICE_LIMIT))
        << Status();

    sim::Options options;
    options.serialNumber = "00999";
    options.factoryGain = 30.5;
    options.factoryOffset = 120;
    other = std::make_unique<sim::SensorSim>(options);
    ASSERT_TRUE(other->start()) << other->lastError();
    const sim::Words own = other->ram();
    ASSERT_NE(own[12], first[12]) << "the two sensors must differ in their calibration";
    link.pointAt(other->devicePath());
    EXPECT_TRUE(Until([] { return Status().find("00999") != std::string::npos; }, RECONNECT_LIMIT))
        << Status();
    EXPECT_EQ(Status(), "Another sensor is connected now: serial number 00999");
    EXPECT_EQ(other->requestCount(2), 1u) << "its own parameter set is read";
    EXPECT_TRUE(popups.empty());

    ASSERT_EQ(ClickCtrl(p, PANEL_SEND), 0);
    EXPECT_TRUE(Until([&] { return other->requestCount(1) == 1; }, 1.0));
    EXPECT_EQ(other->ram(), own) << "SEND wrote what the panel read from this sensor";
}

INSTANTIATE_TEST_SUITE_P(Sensor, Reconnect, ::testing::Range(0, int(std::size(CASES))),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(CASES[info.param].name);
                         });

} // namespace
