// The window shows no state that is not so, against the simulated sensor through the real
// callbacks: a sensor that falls silent or goes away in run mode turns the connection indicator
// at once and greys the values it left, with their age, until a new frame comes; SEND says
// "Line Ok!" only when the target reads back as sent.

#include <string>

#include "tests/e2e/program_fixture.h"

namespace {

constexpr int INDICATOR_WARNING = MakeColor(150, 90, 0);
constexpr int INDICATOR_FAULT = MakeColor(170, 25, 25);
constexpr int STALE_BACKGROUND = MakeColor(96, 96, 96);

class LiveState : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        liveEdgeColour = Attr(PANEL_LEDGE, ATTR_TEXT_COLOR);
    }

    static std::string Text(int control) {
        char text[512] = {};
        GetCtrlVal(panels.pHandle, control, text, int(sizeof text));
        return text;
    }
    static int Attr(int control, int attribute) {
        int v = -1;
        GetCtrlAttribute(panels.pHandle, control, attribute, &v);
        return v;
    }
    static bool StartsWith(const std::string &text, const std::string &prefix) {
        return text.rfind(prefix, 0) == 0;
    }
    // The indicator's timer runs four times a second: "at once" is its next tick.
    static bool IndicatorSoon(const std::string &prefix) {
        return Until([&] { return StartsWith(Text(PANEL_CONNECTION), prefix); }, 1.0);
    }

    // Run mode until `frames` more were asked for, then `fault` on every order; the loop ends by
    // itself (STOP after 5 s if it does not).
    void RunUntilFault(sim::Fault fault, int frames) {
        const uint64_t base = sensorSim->requestCount(8);
        double faultAt = -1;
        OnTick([&] {
            if (faultAt < 0 && sensorSim->requestCount(8) >= base + uint64_t(frames)) {
                faultAt = Timer();
                sensorSim->setFault(fault);
            }
            if (faultAt >= 0 && Timer() - faultAt > 5.0)
                ClickCtrl(panels.pHandle, PANEL_STOP);
        });
        ASSERT_EQ(ClickCtrl(panels.pHandle, PANEL_RUN), 0);
        OnTick(nullptr);
        ASSERT_GE(faultAt, 0) << "run mode never ran";
    }

    void ExpectGreyedWithAge() {
        EXPECT_TRUE(window.displays.Stale());
        EXPECT_EQ(Attr(PANEL_MVALUE, ATTR_TEXT_BGCOLOR), STALE_BACKGROUND);
        EXPECT_EQ(Attr(PANEL_UMVALUE, ATTR_TEXT_BGCOLOR), STALE_BACKGROUND);
        EXPECT_NE(Attr(PANEL_LEDGE, ATTR_TEXT_COLOR), liveEdgeColour);
        // The age goes on counting while nothing comes.
        EXPECT_TRUE(Until([] { return StartsWith(Text(PANEL_VALUEAGE), "no reply for "); }, 1.0))
            << Text(PANEL_VALUEAGE);
        EXPECT_TRUE(Until([] { return Text(PANEL_VALUEAGE) == "no reply for 2 s"; }, 3.5))
            << Text(PANEL_VALUEAGE);
    }

    void ExpectLive() {
        EXPECT_FALSE(window.displays.Stale());
        EXPECT_EQ(Text(PANEL_VALUEAGE), "");
        EXPECT_NE(Attr(PANEL_MVALUE, ATTR_TEXT_BGCOLOR), STALE_BACKGROUND);
        EXPECT_EQ(Attr(PANEL_LEDGE, ATTR_TEXT_COLOR), liveEdgeColour);
    }

    int liveEdgeColour = -1;
};

TEST_F(LiveState, SilentSensorInRunModeTurnsAmberAndGreysTheValuesUntilItAnswers) {
    RunUntilFault(sim::Fault::NoReply, 5);
    EXPECT_EQ(Status(), "Timeout RS232-Line!");
    EXPECT_TRUE(IndicatorSoon("No answer: the sensor on COM1")) << Text(PANEL_CONNECTION);
    EXPECT_EQ(Attr(PANEL_CONNECTION, ATTR_TEXT_BGCOLOR), INDICATOR_WARNING);
    ExpectGreyedWithAge();

    // The sensor answers again: the next frame is live, and so is the indicator.
    sensorSim->clearFaults();
    Settle();
    const uint64_t base = sensorSim->requestCount(8);
    OnTick([&] {
        if (sensorSim->requestCount(8) >= base + 3)
            ClickCtrl(panels.pHandle, PANEL_STOP);
    });
    ASSERT_EQ(ClickCtrl(panels.pHandle, PANEL_RUN), 0);
    OnTick(nullptr);
    ExpectLive();
    EXPECT_TRUE(IndicatorSoon("Connected: ")) << Text(PANEL_CONNECTION);
}

TEST_F(LiveState, UnpluggedSensorInRunModeGreysTheValues) {
    RunUntilFault(sim::Fault::HangUp, 5);
    EXPECT_EQ(Status(), Lost());
    EXPECT_TRUE(IndicatorSoon("Disconnected: ")) << Text(PANEL_CONNECTION);
    EXPECT_EQ(Attr(PANEL_CONNECTION, ATTR_TEXT_BGCOLOR), INDICATOR_FAULT);
    ExpectGreyedWithAge();
}

// SEND writes with no reply: only the read-back of the target may say "Line Ok!".
TEST_F(LiveState, SendSaysLineOkOnlyWhenTheTargetReadsBackAsSent) {
    struct Case {
        const char *name;
        int target;       // PANEL_RBTRAM or PANEL_RBTEEPROM
        bool silent;      // the sensor takes the write but answers nothing
        int storedWrong;  // a word the sensor's memory keeps wrong, -1: none
        const char *says; // the status line after SEND
    };
    const Case cases[] = {
        {"RAM", PANEL_RBTRAM, false, -1, "Line Ok!"},
        {"EEPROM", PANEL_RBTEEPROM, false, -1, "Line Ok!"},
        {"silent", PANEL_RBTRAM, true, -1, "Sent, but no answer when reading Sensor RAM back"},
        {"setpoint kept wrong", PANEL_RBTEEPROM, false, 8,
         "Sensor EEPROM read back differs from what was sent: Setpoint"},
    };
    const int p = panels.pHandle;
    int setpoint = 700;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(OperateCtrl(p, c.target, 1), 0);
        sensorSim->setStoredWordFault(c.storedWrong);
        if (c.silent)
            sensorSim->setFault(sim::Fault::NoReply);
        // A setpoint of the user's, unlike any sent before: SEND has something to prove.
        setpoint += 10;
        ASSERT_EQ(OperateCtrl(p, PANEL_SETPOINT, setpoint), 0);
        ASSERT_EQ(ClickCtrl(p, PANEL_SEND), 0);
        EXPECT_EQ(Status(), c.says);
        const bool ok = std::string(c.says) == "Line Ok!";
        // Unconfirmed, the panel's values are still the user's to send again.
        EXPECT_EQ(Attr(PANEL_MODIFIED, ATTR_VISIBLE), ok ? 0 : 1);
        if (c.silent) {
            EXPECT_TRUE(IndicatorSoon("No answer: ")) << Text(PANEL_CONNECTION);
        }
        sensorSim->clearFaults();
        sensorSim->setStoredWordFault(-1);
        Settle();
    }
    ExpectPanelUsable();
}

} // namespace
