// The link with no window: the start-up's steps and every command against the simulated sensor,
// with no layout loaded. What a window would show reaches the status display, and nothing else
// is shown.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "com232/commands.h"
#include "link_fixture.h"

namespace {

class LinkWithoutWindow : public ::testing::Test {
protected:
    void SetUp() override {
        SetStatusDisplay(
            link,
            [](void *data, const char *text) {
                static_cast<std::vector<std::string> *>(data)->push_back(text);
            },
            &shown_);
        SetMessagePopupHook([](const MessagePopupRequest &) { ++popups(); });
        popups() = 0;
    }
    void TearDown() override {
        SetMessagePopupHook(nullptr);
        RemoveFrameNotification(link);
        CloseCom(TEST_PORT);
    }
    const std::vector<std::string> &shown() const { return shown_; }
    static int &popups() {
        static int count = 0;
        return count;
    }

    Sensor s;
    LinkState &link = s.link;

private:
    std::vector<std::string> shown_;
};

TEST_F(LinkWithoutWindow, StartUpAndEveryCommand) {
    auto sensorSim = StartSensorOnTestPort("default");
    ASSERT_TRUE(OpenSensorLine(s, TEST_PORT)) << link.szStatus;
    EXPECT_STREQ(link.szStatus, "Echo Check - Line Ok!");
    const Identification found = IdentifySensor(s);
    EXPECT_TRUE(found.hardware);
    EXPECT_EQ(found.series, 0);
    EXPECT_EQ(s.portOutcome.outcome, LinkOutcome::ACCEPTED);
    EXPECT_STREQ(s.info.szVersion, sensorSim->profile().firmware);
    EXPECT_EQ(s.info.ccdtype, sensorSim->profile().ccdtype);

    ASSERT_EQ(ReadParameterSet(s, RAM), 1);
    EXPECT_STREQ(link.szStatus, "Parameter-frame received! - Line Ok!");
    EXPECT_EQ(s.params.eEnd, sensorSim->ram()[7]);

    s.params.eEnd = uint16_t(s.params.eEnd - 1);
    ASSERT_EQ(WriteParameterSet(s, EEPROM), 1);
    ASSERT_EQ(ReadParameterSet(s, EEPROM), 1);
    EXPECT_EQ(sensorSim->eeprom()[7], s.params.eEnd);

    EXPECT_EQ(TeachSetpoint(link), 1);
    EXPECT_EQ(CommandExchange(link, ORDER_RESET_MAXMIN, "Reset Max/Min values..."), 1);
    ASSERT_EQ(CalibrationCommand(s, CAL_ACTIVATE, nullptr), 1);
    EXPECT_TRUE(sensorSim->calibrationActive());
    ASSERT_EQ(CalibrationCommand(s, CAL_STOP, nullptr), 1);
    EXPECT_FALSE(sensorSim->calibrationActive());
    EXPECT_EQ(s.params.slope, sensorSim->ram()[12]);

    // Run mode's step, as the window's loop and the command-line tool poll it.
    RequestMeasurement(s);
    LineClaim claim(link);
    MeasurementFrame frame;
    MeasurementReply reply;
    while ((reply = PollMeasurement(s, claim, frame)) == MeasurementReply::PENDING)
        ProcessEventsUntil(link.tstart + TIMEOUT + POLL_DEADLINE_MARGIN);
    ASSERT_EQ(reply, MeasurementReply::CAME);
    EXPECT_GT(frame.Redge, frame.Ledge);

    // The window's texts went to the status display, as UTF-8, and nothing else was shown.
    EXPECT_NE(std::find(shown().begin(), shown().end(), "Waiting for parameter-frame ..."),
              shown().end());
    EXPECT_NE(std::find(shown().begin(), shown().end(), "New setpoint value teached!"),
              shown().end());
    EXPECT_EQ(popups(), 0);
}

// A hardware query that gets no answer says so, and the start-up goes on to the firmware query,
// which says what it waits for; a firmware block that is not the text keeps that status.
TEST_F(LinkWithoutWindow, HardwareErrorAndFirmwareWaitAreSaid) {
    auto sensorSim = StartSensorOnTestPort("default");
    ASSERT_TRUE(OpenSensorLine(s, TEST_PORT)) << link.szStatus;
    sensorSim->setFault(sim::Fault::NoReply, 10);
    sensorSim->setFault(sim::Fault::ExtraBytes, 7);
    const Identification found = IdentifySensor(s);
    EXPECT_FALSE(found.hardware);
    EXPECT_EQ(sensorSim->requestCount(7), 1u) << "the start-up went on";
    EXPECT_STREQ(link.szStatus, "Error reading HARDWARE-info!");
    for (const char *text : {"Waiting for firmware info ...", "Error reading HARDWARE-info!"})
        EXPECT_NE(std::find(shown().begin(), shown().end(), text), shown().end()) << text;
}

TEST_F(LinkWithoutWindow, ForeignSeriesIsNamedNotShown) {
    auto foreign = StartSensorOnTestPort("foreign-ze-ka");
    ASSERT_TRUE(OpenSensorLine(s, TEST_PORT));
    const Identification found = IdentifySensor(s);
    EXPECT_EQ(found.series, -3);
    EXPECT_EQ(s.portOutcome.outcome, LinkOutcome::FOREIGN);
    EXPECT_STREQ(RefusalFor(found.series).firstLine, "P-DUX-GI-KA-series hardware detected!");
    EXPECT_EQ(popups(), 0) << "the refusal box is the window's";
    EXPECT_EQ(foreign->requestCount(2), 0u);
}

TEST_F(LinkWithoutWindow, NoSensorSaysSoInTheStatus) {
    PtyPair silent;
    MapComPort(TEST_PORT, silent.slavePath());
    EXPECT_FALSE(OpenSensorLine(s, TEST_PORT));
    EXPECT_EQ(s.portOutcome.outcome, LinkOutcome::NO_ANSWER);
    EXPECT_STREQ(link.szStatus, "Timeout-RS-232...");
    EXPECT_EQ(shown().back(), "Timeout-RS-232...");
}

} // namespace
