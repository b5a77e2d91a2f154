// The connection indicator against simulated sensors (answering, silent, foreign, unplugged, a
// port that does not open) and the recording mark, as the panel shows them.

#include "tests/app/app_fixture.h"

#include "app/connection.h"
#include "gui/recording.h"
#include "tests/support/wait_for.h"

namespace {

// These are the background colours the indicator must show for each state, compared as whole
// integers with ATTR_TEXT_BGCOLOR.
constexpr int GOOD = MakeColor(27, 110, 50);
constexpr int WARNING = MakeColor(150, 90, 0);
constexpr int FAULT = MakeColor(170, 25, 25);

bool StartsWith(const std::string &text, const std::string &prefix) {
    // rfind from position 0 can only match at the start, so this is a prefix test.
    return text.rfind(prefix, 0) == 0;
}

class ConnectionIndicator : public AppTest {
protected:
    void SetUp() override {
        // The hook records each message popup instead of showing a box, so a run does not wait for
        // a click and the test can count the boxes.
        SetMessagePopupHook([this](const MessagePopupRequest &r) { refusals_.push_back(r); });
    }
    std::string Indicator() { return TextVal(panels.pHandle, PANEL_CONNECTION); }
    int Color() { return Attr(panels.pHandle, PANEL_CONNECTION, ATTR_TEXT_BGCOLOR); }
    // Lets the event loop run (the indicator's timer among it) until the indicator begins with
    // `prefix`, for at most 5 s; true when it did.
    bool WaitForIndicator(const std::string &prefix) {
        // Each pass runs events for at most 50 ms and then re-reads the indicator, so a change is
        // seen soon after the timer makes it.
        const double deadline = Timer() + 5.0;
        while (!StartsWith(Indicator(), prefix) && Timer() < deadline)
            ProcessEventsUntil(std::min(deadline, Timer() + 0.05));
        // The text is checked again after the loop, so the result tells whether the prefix
        // arrived, not merely that the deadline passed.
        return StartsWith(Indicator(), prefix);
    }

    std::vector<MessagePopupRequest> refusals_;
};

TEST_F(ConnectionIndicator, ShowsTheStateTheStartUpLeft) {
    struct Case {
        const char *name;
        const char *profile; // nullptr: no sensor, the port does not open
        bool silent;
        bool textGarbled; // its firmware text comes as garbage
        const char *text;
        int color;
    };
    // The texts are prefixes: for the silent and unidentified sensors only the part up to the
    // device is compared.
    const Case cases[] = {
        {"answering", "default", false, false,
         "Connected: P-DUX-KA-102, firmware 2.51, serial number 00417", GOOD},
        {"silent", "default", true, false, "No answer on COM1 (", WARNING},
        {"foreign", "foreign-ne", false, false,
         "Foreign series: P-DUX-NE-series hardware detected! USE P-DUX-NE-Dedez Software!", FAULT},
        {"series unknown", "foreign-ne", false, true, "Not identified: the sensor on COM1 (",
         FAULT},
        {"not open", nullptr, false, false,
         "Port not open: COM1 (/nonexistent/ttyPDUX): no such device", FAULT},
    };
    // Each case starts a new run and shuts it down at the end, because Start asserts that the run
    // before has left its panels.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<sim::SensorSim> sensor;
        if (c.profile) {
            sensor = MakeSensor(c.profile);
            if (c.silent)
                sensor->setFault(sim::Fault::NoReply);
            if (c.textGarbled)
                sensor->setFault(sim::Fault::Garbage, 7);
        }
        // Without a profile, port 1 is mapped to a path that does not exist, so the port cannot
        // open.
        Start(sensor ? sensor->devicePath() : "/nonexistent/ttyPDUX");
        EXPECT_TRUE(StartsWith(Indicator(), c.text)) << Indicator();
        EXPECT_EQ(Color(), c.color);
        // The text colour is white in every state; only the background tells them apart.
        EXPECT_EQ(Attr(panels.pHandle, PANEL_CONNECTION, ATTR_TEXT_COLOR), VAL_WHITE);
        ShutDown(window());
    }
    // Of all five start-ups, exactly one popup is expected: the foreign sensor's refusal.
    EXPECT_EQ(refusals_.size(), 1u); // the foreign sensor's refusal box still comes
}

// The indicator follows the line without a user action: a sensor that stops answering, answers
// again, and is unplugged.
TEST_F(ConnectionIndicator, FollowsASensorThatFallsSilentAndIsUnplugged) {
    auto sensor = MakeSensor("default");
    Start(sensor->devicePath());
    const int p = panels.pHandle;
    ASSERT_TRUE(StartsWith(Indicator(), "Connected: ")) << Indicator();

    sensor->setFault(sim::Fault::NoReply);
    // With the sensor silent, the click's request times out, yet the click itself still returns 0.
    ASSERT_EQ(ClickCtrl(p, PANEL_GET), 0); // times out
    EXPECT_TRUE(WaitForIndicator("No answer: the sensor on COM1")) << Indicator();
    EXPECT_EQ(Color(), WARNING);

    // Clearing the fault and asking again must bring the indicator back to "Connected".
    sensor->setFault(sim::Fault::None);
    ASSERT_EQ(ClickCtrl(p, PANEL_GET), 0);
    EXPECT_TRUE(WaitForIndicator("Connected: ")) << Indicator();

    // No click follows, so only the indicator's own timer can notice the missing device.
    sensor->stop(); // the adapter is pulled out while nothing is asked of it
    EXPECT_TRUE(WaitForIndicator("Disconnected: COM1 (" + ComPortDevice(1) + ")")) << Indicator();
    EXPECT_EQ(Color(), FAULT);
}

TEST_F(ConnectionIndicator, RecordingMarkShowsElapsedTimeAndLinesWhileRecording) {
    // No sensor is needed here: the recording is started and fed frames directly.
    Start("/nonexistent/ttyPDUX");
    const int p = panels.pHandle;
    EXPECT_EQ(Attr(p, PANEL_RECMARK, ATTR_VISIBLE), 0);
    const std::string file = ::testing::TempDir() + "pdux-recmark.csv";
    // Any file left from an earlier test run is removed before recording starts.
    std::remove(file.c_str());
    Recording &recording = window().recording;
    ASSERT_TRUE(recording.Start(file.c_str()));
    MeasuredFrame frame;
    // Three frames are handed straight to the recording, without the serial port, so the mark must
    // count 3 lines.
    for (int i = 0; i < 3; ++i) {
        frame.time = Timer();
        recording.OnFrame(frame);
    }
    const double deadline = Timer() + 5.0;
    while (TextVal(p, PANEL_RECMARK).find("3 lines") == std::string::npos && Timer() < deadline)
        ProcessEventsUntil(std::min(deadline, Timer() + 0.05));
    // The elapsed time is expected to read 0:00:00, which holds while the frames and this check
    // come within a second of the recording's start.
    EXPECT_EQ(TextVal(p, PANEL_RECMARK), "\u25CF REC 0:00:00 \u00B7 3 lines");
    EXPECT_EQ(Attr(p, PANEL_RECMARK, ATTR_VISIBLE), 1);
    recording.Stop();
    // After Stop the mark is hidden through event processing, so WaitFor polls for up to 5 s
    // instead of checking at once.
    EXPECT_TRUE(WaitFor([&] { return Attr(p, PANEL_RECMARK, ATTR_VISIBLE) == 0; }, 5.0));
    std::remove(file.c_str());
}

TEST(ConnectionTexts, IdentityAndRecordingMark) {
    struct Case {
        const char *firmwareText;
        int softversion;
        const char *identity;
    };
    // Per the table, softversion 251 reads as firmware 2.51, and a softversion of 0 leaves the
    // firmware out of the identity.
    const Case cases[] = {
        {"P-DUX-KA-102 FW 2.51 SN 00417", 251, "P-DUX-KA-102, firmware 2.51, serial number 00417"},
        {"P-DUX-KA-1/80 S/N 102", 245, "P-DUX-KA-1/80, firmware 2.45, serial number 102"},
        {"P-DUX-KA", 0, "P-DUX-KA"},
        {"", 219, "firmware 2.19"},
    };
    for (const Case &c : cases) {
        SensorInfo info;
        // "%s" copies the text into the fixed array, cutting it to fit and terminating it.
        std::snprintf(info.szVersion, sizeof info.szVersion, "%s", c.firmwareText);
        info.softversion = uint16_t(c.softversion);
        EXPECT_EQ(SensorIdentity(info), c.identity) << c.firmwareText;
    }
    // 3723.9 s is 1 h 2 min 3 s (3600 + 120 + 3); the fraction is dropped, not rounded, and a
    // single line takes the singular.
    EXPECT_EQ(RecordingMarkText(3723.9, 1), "\u25CF REC 1:02:03 \u00B7 1 line");
    EXPECT_EQ(RecordingMarkText(59.0, 12000), "\u25CF REC 0:00:59 \u00B7 12000 lines");
}

} // namespace
