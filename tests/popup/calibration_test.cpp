// The two-point calibration: the words of a fitted line, the workflow's dimmed states, the
// refusals, and the calibration commands against a scripted sensor.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/callbacks.h"
#include "app/window.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/measurement.h"
#include "layout/controls.h"
#include "platform/runtime.h"
#include "popup/calibration.h"
#include "tests/gui/bound_callbacks.h"
#include "tests/support/layout_panels.h"
#include "tests/support/scripted_sensor.h"
#include "tests/support/trigger_port.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int TEST_PORT = 5;

int P() {
    return panels.pPopup;
}

struct WordsCase {
    double slope, intercept;
    int ccdtype, softversion;
    bool accepted;
    uint16_t slopeWord, intersectWord;
};

TEST(CalibrationWords, TruncatedAndBoundedByWhatTheWordsHold) {
    const double fitSlope = 14000.0 / 421.0;
    const double fitIntercept = 7960.0 - fitSlope * 241.0;
    const double inf = std::numeric_limits<double>::infinity();
    const WordsCase cases[] = {
        {fitSlope, fitIntercept, 102, 251, true, 34052, 29945},
        {fitSlope, fitIntercept, 104, 249, true, 17026, 29945}, // 512 scale
        {fitSlope, fitIntercept, 104, 250, true, 34052, 29945},
        {63.999, 35535.9, 102, 251, true, 65534, 65535},
        {64.0, 0, 102, 251, false, 0, 0},          // 65536 does not fit 16 bits
        {127.99, 0, 104, 249, true, 65530, 30000}, // the 512 scale holds twice the gain
        {-0.5, 0, 102, 251, false, 0, 0},          // falling line
        {1.0, -30001.0, 102, 251, false, 0, 0},
        {1.0, -30000.0, 102, 251, true, 1024, 0},
        {1.0, 35536.0, 102, 251, false, 0, 0},
        {0.0, 0, 102, 251, false, 0, 0},    // objects of one size: every value the same
        {0.0009, 0, 102, 251, false, 0, 0}, // a gain word of 0 all the same
        {1.0 / 1024, 0, 102, 251, true, 1, 30000},
        {inf, 0, 102, 251, false, 0, 0},
        {std::nan(""), 0, 102, 251, false, 0, 0},
    };
    for (const WordsCase &c : cases) {
        SensorInfo info;
        info.ccdtype = uint16_t(c.ccdtype);
        info.softversion = uint16_t(c.softversion);
        uint16_t s = 7, i = 7;
        EXPECT_EQ(CalibrationWordsFromLine(c.slope, c.intercept, SlopeScale(info), &s, &i),
                  c.accepted)
            << c.slope << " " << c.intercept;
        EXPECT_EQ(s, c.accepted ? c.slopeWord : 7) << c.slope;
        EXPECT_EQ(i, c.accepted ? c.intersectWord : 7) << c.intercept;
    }
}

// The window's calibration procedure on the popup, its callbacks bound as the window binds them.
class Calibration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoadLayoutPanels(s.link));
        s.info.ccdtype = 102;
        s.info.softversion = 251;
        s.params.slope = SLOPE_x1024;
        s.params.intersect = YOFFSET;
        const std::pair<int, CtrlCallbackPtr> bindings[] = {
            {POPUP_CHECKSTEP1, CC_CheckStep1},
            {POPUP_CHECKSTEP2, CC_CheckStep2},
            {POPUP_ACCEPT1, CC_ButtonAcceptObject1},
            {POPUP_ACCEPT2, CC_ButtonAcceptObject2},
            {POPUP_DOFIT, CC_ButtonDoFit},
            {POPUP_SAVECAL, CC_ButtonSaveCalValues},
            {POPUP_ACTIVATECAL, CC_ActivateCalibration},
            {POPUP_DISCARDCAL, CC_DiscardCalibration}};
        for (const auto &[control, callback] : bindings)
            callbacks.Bind(P(), control, callback, &procedure);
        ResetCalibrationPopup(cal);
    }
    // A run-mode frame with the measured value `mvalue`, as the sensor's feed hands it on.
    void Measure(uint16_t mvalue) {
        MeasuredFrame frame;
        frame.values.Mvalue = mvalue;
        s.feed.Frame(frame);
    }

    // Dimmed states of check 1, check 2, accept 1, accept 2, fit, save, as a string of digits.
    static std::string States() {
        std::string s;
        for (int c : {POPUP_CHECKSTEP1, POPUP_CHECKSTEP2, POPUP_ACCEPT1, POPUP_ACCEPT2, POPUP_DOFIT,
                      POPUP_SAVECAL})
            s += char('0' + Dimmed(P(), c));
        return s;
    }
    static int Ticked(int control) {
        int v = -1;
        GetCtrlVal(P(), control, &v);
        return v;
    }
    // The state right after calibration mode was activated: both steps available.
    static void Activated() {
        SetCtrlAttribute(P(), POPUP_CHECKSTEP1, ATTR_DIMMED, 0);
        SetCtrlAttribute(P(), POPUP_CHECKSTEP2, ATTR_DIMMED, 0);
    }

    Window w;
    Sensor &s = w.sensor;
    CalibrationProcedure &procedure = w.calibration;
    CalibrationState &cal = procedure.state;
    BoundCallbacks callbacks;
};

TEST_F(Calibration, WorkflowDimsAndUndimsInStepOrder) {
    struct Step {
        const char *what;
        std::function<void()> act;
        const char *states; // check1 check2 accept1 accept2 fit save (1 = dimmed)
    };
    const Step steps[] = {
        {"reset", [] {}, "111111"},
        {"activated", Activated, "001111"},
        {"tick step 1", [] { OperateCtrl(P(), POPUP_CHECKSTEP1, 1); }, "000111"},
        {"tick step 2", [] { OperateCtrl(P(), POPUP_CHECKSTEP2, 1); }, "001011"},
        {"untick step 2", [] { OperateCtrl(P(), POPUP_CHECKSTEP2, 0); }, "001111"},
        {"tick step 2 again", [] { OperateCtrl(P(), POPUP_CHECKSTEP2, 1); }, "001011"},
        {"accept object 2",
         [this] {
             Measure(662);
             SetCtrlVal(P(), POPUP_OBJECT2, 21960);
             ClickCtrl(P(), POPUP_ACCEPT2);
         },
         "011111"},
        {"tick step 1", [] { OperateCtrl(P(), POPUP_CHECKSTEP1, 1); }, "010111"},
        {"accept object 1",
         [this] {
             Measure(241);
             SetCtrlVal(P(), POPUP_OBJECT1, 7960);
             ClickCtrl(P(), POPUP_ACCEPT1);
         },
         "111101"},
        {"fit", [] { ClickCtrl(P(), POPUP_DOFIT); }, "111110"},
    };
    for (const Step &s : steps) {
        s.act();
        EXPECT_EQ(States(), s.states) << s.what;
    }
    EXPECT_EQ(Ticked(POPUP_CHECKSTEP1), 0);
    EXPECT_EQ(Ticked(POPUP_CHECKSTEP2), 0);
    EXPECT_EQ(cal.pixel[0], 241.0);
    EXPECT_EQ(cal.umeter[1], 21960.0);
    EXPECT_DOUBLE_EQ(cal.slopeval, 14000.0 / 421.0);
    EXPECT_NEAR(cal.interval, -54.2518, 1e-4);
    double shown = 0;
    GetCtrlVal(P(), POPUP_FITSLOPE, &shown);
    EXPECT_DOUBLE_EQ(shown, cal.slopeval);
}

static std::string CalState() {
    char text[512] = {};
    GetCtrlVal(P(), POPUP_CALSTATE, text, int(sizeof text));
    return text;
}

// A refused fit says why on the popup itself and opens both steps again: the objects can be
// accepted anew, and the fit then goes through, without leaving calibration mode.
TEST_F(Calibration, ARefusedFitSaysWhyAndLeavesAWayOn) {
    struct Case {
        const char *what;
        double pixel0, pixel1, umeter0, umeter1;
        const char *status;
        const char *why;
    };
    const Case cases[] = {
        {"the same measured value", 300, 300, 7960, 21960,
         "Fit refused: both objects gave the same measured value.", "same measured value"},
        {"objects of the same size (gain 0)", 241, 662, 7960, 7960,
         "Fit refused: gain 0 or offset 7960 µm out of range.", "accept the objects again"},
        {"a gain the word cannot hold", 100, 101, 0, 65535,
         "Fit refused: gain 6.554e+04 or offset -6553500 µm out of range.",
         "accept the objects again"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetCalibrationPopup(cal);
        cal = CalibrationState{};
        cal.pixel[0] = c.pixel0;
        cal.pixel[1] = c.pixel1;
        cal.umeter[0] = c.umeter0;
        cal.umeter[1] = c.umeter1;
        cal.flagstep1 = cal.flagstep2 = 1;
        SetCtrlAttribute(P(), POPUP_DOFIT, ATTR_DIMMED, 0);
        ClickCtrl(P(), POPUP_DOFIT);
        EXPECT_EQ(StatusLine(), c.status);
        EXPECT_NE(CalState().find("Fit refused"), std::string::npos) << CalState();
        EXPECT_NE(CalState().find(c.why), std::string::npos) << CalState();
        EXPECT_EQ(States(), "001111"); // steps open again; fit and write closed

        // Even if the write button were reached, nothing is stored or sent.
        SetCtrlAttribute(P(), POPUP_SAVECAL, ATTR_DIMMED, 0);
        ClickCtrl(P(), POPUP_SAVECAL);
        EXPECT_EQ(s.params.slope, SLOPE_x1024);
        EXPECT_EQ(s.params.intersect, YOFFSET);
        EXPECT_EQ(Dimmed(P(), POPUP_SAVECAL), 1);

        // The way on: object 2 again, with its real size and a different measured value.
        OperateCtrl(P(), POPUP_CHECKSTEP2, 1);
        Measure(662);
        SetCtrlVal(P(), POPUP_OBJECT2, 21960);
        ClickCtrl(P(), POPUP_ACCEPT2);
        cal.pixel[0] = 241;
        cal.umeter[0] = 7960;
        EXPECT_EQ(Dimmed(P(), POPUP_DOFIT), 0);
        ClickCtrl(P(), POPUP_DOFIT);
        EXPECT_EQ(Dimmed(P(), POPUP_SAVECAL), 0);
        EXPECT_EQ(CalState(), "Line fitted: write it to the sensor RAM.");
    }
}

// The link open on a pseudo-terminal, for the commands.
class CalibrationCommands : public Calibration {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Calibration::SetUp());
        MapComPort(TEST_PORT, line.slavePath());
        s.link.com = TEST_PORT;
        ASSERT_GE(OpenComConfig(TEST_PORT, "", 19200, 0, 8, 1, 4096, 4096), 0);
        InstallFrameNotification(s.link);
        callbacks.Bind(panels.pHandle, PANEL_STOP, CC_BTNStop, &w);
    }
    void TearDown() override {
        RemoveFrameNotification(s.link);
        CloseCom(TEST_PORT);
    }
    PtyPair line;
};

// Answers order 12 with the calibration words it holds, like a sensor; order 8 with a plain
// measurement while `framesLeft` lasts, then falls silent so run mode ends by its time-out.
struct CalibratingSensor {
    uint16_t slope = 1024, intersect = 30000;
    int framesLeft = 0;
    std::vector<uint8_t> operator()(const Request &r, int) {
        uint16_t w[PNUM] = {};
        if (r.order == 12) {
            if (r.words[0] == 2) {
                slope = r.words[1];
                intersect = r.words[2];
            }
            w[0] = slope;
            w[1] = intersect;
            return ReplyFrame(12, w);
        }
        if (r.order == 8 && framesLeft-- > 0) {
            w[2] = 400; // Mvalue
            return ReplyFrame(8, w);
        }
        return {};
    }
};

TEST_F(CalibrationCommands, WholeCalibrationWritesTheFittedLine) {
    CalibratingSensor state;
    state.slope = 2048;
    state.intersect = 29000;
    state.framesLeft = 5;
    ScriptedSensor peer(line, std::ref(state));
    s.params.eMode = 1;

    // Activation while idle: the sensor's words are shown, the steps open, run mode runs nested
    // and the callback returns when it ends (here by the sensor falling silent).
    ClickCtrl(P(), POPUP_ACTIVATECAL);
    EXPECT_EQ(s.params.slope, 2048);
    EXPECT_EQ(s.params.intersect, 29000);
    float gain = 0, offset = 0;
    GetCtrlVal(P(), POPUP_SLOPE, &gain);
    GetCtrlVal(P(), POPUP_INTERSECT, &offset);
    EXPECT_FLOAT_EQ(gain, 2.0f);
    EXPECT_FLOAT_EQ(offset, -1000.0f);
    EXPECT_EQ(cal.oldMode, 1);
    unsigned short shownMode = 0;
    GetCtrlVal(panels.pHandle, PANEL_EMODE, &shownMode);
    EXPECT_EQ(shownMode, 2);
    EXPECT_EQ(s.params.eMode, 1);
    EXPECT_EQ(States(), "001111");
    EXPECT_EQ(peer.Requests(8).size(), 6u); // five answered, the sixth timed out
    EXPECT_EQ(s.link.stop_flag, 1);

    // Two objects, fit, write.
    cal.pixel[0] = 241;
    cal.pixel[1] = 662;
    cal.flagstep1 = cal.flagstep2 = 1;
    SetCtrlAttribute(P(), POPUP_DOFIT, ATTR_DIMMED, 0);
    ClickCtrl(P(), POPUP_DOFIT);
    ClickCtrl(P(), POPUP_SAVECAL);
    const auto writes = peer.Requests(12);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].words[0], 2);
    EXPECT_EQ(writes[1].words[1], 34052);
    EXPECT_EQ(writes[1].words[2], 29945);
    EXPECT_EQ(s.params.slope, 34052);
    EXPECT_EQ(s.params.intersect, 29945);
    EXPECT_EQ(StatusLine(), "New Calibration values in activated in RAM!");
    EXPECT_EQ(States(), "111111");
    EXPECT_EQ(cal.flagstep1, 0);
    // The popup tells how to keep the line without storing evaluation mode 2 with it.
    EXPECT_NE(CalState().find("stop calibration first, then SEND to Sensor EEPROM"),
              std::string::npos)
        << CalState();

    // Stop: evaluation mode restored, popup reset and hidden, toggle off.
    SetCtrlVal(panels.pHandle, PANEL_PARAII, 1);
    ClickCtrl(P(), POPUP_DISCARDCAL);
    EXPECT_EQ(StatusLine(), "Calibration stopped successfully!");
    EXPECT_EQ(s.params.eMode, 1);
    GetCtrlVal(panels.pHandle, PANEL_EMODE, &shownMode);
    EXPECT_EQ(shownMode, 1);
    int toggle = -1;
    GetCtrlVal(panels.pHandle, PANEL_PARAII, &toggle);
    EXPECT_EQ(toggle, 0);
    EXPECT_EQ(peer.Requests(12).back().words[0], 0);
    EXPECT_EQ(CalState(), "Calibration mode is off.");
}

// Stopping calibration mode that was never activated leaves the evaluation mode alone: there is
// no mode from before calibration to go back to.
TEST_F(CalibrationCommands, StopWithoutActivationKeepsTheEvaluationMode) {
    CalibratingSensor state;
    ScriptedSensor peer(line, std::ref(state));
    s.params.eMode = 3;
    SetCtrlVal(panels.pHandle, PANEL_EMODE, 3);
    ClickCtrl(P(), POPUP_DISCARDCAL);
    EXPECT_EQ(StatusLine(), "Calibration stopped successfully!");
    EXPECT_EQ(s.params.eMode, 3);
    unsigned short shownMode = 0;
    GetCtrlVal(panels.pHandle, PANEL_EMODE, &shownMode);
    EXPECT_EQ(shownMode, 3);

    // After an activation and a stop, a second stop keeps what the first restored.
    state.framesLeft = 0;
    ClickCtrl(P(), POPUP_ACTIVATECAL); // run mode ends at once: the sensor sends no frames
    EXPECT_EQ(cal.oldMode, 3);
    ClickCtrl(P(), POPUP_DISCARDCAL);
    EXPECT_EQ(s.params.eMode, 3);
    s.params.eMode = 1;
    SetCtrlVal(panels.pHandle, PANEL_EMODE, 1);
    ClickCtrl(P(), POPUP_DISCARDCAL);
    EXPECT_EQ(s.params.eMode, 1);
}

// A second activation while the first one's run mode runs is a command of its own: it is sent,
// answered and opens the steps again (after an object was accepted), and run mode goes on.
TEST_F(CalibrationCommands, ASecondActivationRunsNestedInTheFirst) {
    CalibratingSensor state;
    state.framesLeft = 1000;
    TriggerPort trigger(TEST_PORT + 1);
    ASSERT_TRUE(trigger.opened());
    // The sensor's own pace decides when the user acts: after 5 and after 15 measurements.
    std::atomic<int> measurements{0};
    ScriptedSensor peer(line, [&](const Request &r, int index) {
        if (r.order == 8 && (++measurements == 5 || measurements == 15))
            trigger.fire();
        return state(r, index);
    });
    s.params.eMode = 1;
    int step = 0;
    std::string afterSecond;
    trigger.action = [&] {
        if (step++ == 0) {
            // Object 1 accepted in the first activation's run mode, then activation again.
            OperateCtrl(P(), POPUP_CHECKSTEP1, 1);
            ClickCtrl(P(), POPUP_ACCEPT1);
            EXPECT_EQ(States(), "101111");
            ClickCtrl(P(), POPUP_ACTIVATECAL);
            afterSecond = States();
        } else {
            ClickCtrl(panels.pHandle, PANEL_STOP);
        }
    };
    ClickCtrl(P(), POPUP_ACTIVATECAL); // returns when STOP has ended run mode
    EXPECT_EQ(step, 2);
    EXPECT_EQ(peer.Requests(12).size(), 2u);
    EXPECT_EQ(afterSecond, "001111");
    EXPECT_EQ(cal.flagstep1, 1);
    EXPECT_EQ(cal.oldMode, 1);
    EXPECT_EQ(StatusLine(), "Calibration activated!");
    EXPECT_GE(measurements.load(), 15);
    EXPECT_EQ(s.link.stop_flag, 1);
}

TEST_F(CalibrationCommands, ActivationTimeoutChangesNothing) {
    ScriptedSensor silent(line, [](const Request &, int) { return std::vector<uint8_t>{}; });
    ClickCtrl(P(), POPUP_ACTIVATECAL);
    EXPECT_EQ(StatusLine(), "Timeout-RS-232...");
    EXPECT_EQ(States(), "111111");
    EXPECT_EQ(s.link.stop_flag, 1);
    EXPECT_TRUE(silent.Requests(8).empty()); // run mode was not started
}

TEST_F(CalibrationCommands, WriteTimeoutKeepsTheComputedWordsAndTheFit) {
    ScriptedSensor silent(line, [](const Request &, int) { return std::vector<uint8_t>{}; });
    cal.slopeval = 14000.0 / 421.0;
    cal.interval = 7960.0 - cal.slopeval * 241.0;
    cal.flagstep1 = cal.flagstep2 = 1;
    SetCtrlAttribute(P(), POPUP_SAVECAL, ATTR_DIMMED, 0);
    ClickCtrl(P(), POPUP_SAVECAL);
    EXPECT_EQ(StatusLine(), "Timeout-RS-232...");
    EXPECT_EQ(s.params.slope, 34052);
    EXPECT_EQ(s.params.intersect, 29945);
    EXPECT_EQ(cal.flagstep1, 1);
    EXPECT_EQ(Dimmed(P(), POPUP_SAVECAL), 1);
}

TEST_F(CalibrationCommands, StopTimeoutStillResetsAndHidesThePopup) {
    ScriptedSensor silent(line, [](const Request &, int) { return std::vector<uint8_t>{}; });
    s.params.eMode = 3;
    cal.oldMode = 1;
    cal.flagstep1 = 1;
    DisplayPanel(P());
    SetCtrlVal(panels.pHandle, PANEL_PARAII, 1);
    ClickCtrl(P(), POPUP_DISCARDCAL);
    EXPECT_EQ(StatusLine(), "Timeout-RS-232...");
    EXPECT_EQ(s.params.eMode, 3);
    EXPECT_EQ(cal.flagstep1, 0);
    int toggle = -1;
    GetCtrlVal(panels.pHandle, PANEL_PARAII, &toggle);
    EXPECT_EQ(toggle, 0);
    EXPECT_EQ(States(), "111111");
}

} // namespace

// Commands pressed while run mode polls: each gets its own reply although a measurement reply is
// still on its way, run mode goes on, and no command reply is ever drawn as a measurement.
TEST_F(CalibrationCommands, CommandsDuringRunModeGetTheirOwnReplies) {
    static constexpr uint16_t MVALUE = 400;
    static constexpr uint16_t FOREIGN = 0xEEEE;
    ScriptedSensor peer(line, [](const Request &r, int) {
        uint16_t w[PNUM];
        std::fill(std::begin(w), std::end(w), FOREIGN);
        if (r.order == 8) {
            // A measurement takes a while, so a command pressed meanwhile overtakes its reply.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            std::fill(std::begin(w), std::end(w), 0);
            w[0] = 300;
            w[1] = 500;
            w[2] = MVALUE;
            w[5] = 512;
        } else if (r.order == 12) {
            w[0] = 1024;
            w[1] = 30000;
        }
        return ReplyFrame(r.order, w);
    });
    TriggerPort trigger(TEST_PORT + 1);
    ASSERT_TRUE(trigger.opened());
    callbacks.Bind(panels.pHandle, PANEL_RUN, CC_BTNRun, &w);
    callbacks.Bind(panels.pHandle, RESETMAXMIN, CC_ButtonReset, &procedure);

    const int buttons[][2] = {{panels.pHandle, RESETMAXMIN},
                              {P(), POPUP_ACTIVATECAL},
                              {panels.pHandle, RESETMAXMIN},
                              {panels.pHandle, PANEL_STOP}};
    std::vector<std::string> statuses;
    std::vector<size_t> framesAtTrigger;
    size_t next = 0;
    std::vector<std::thread> firing;
    auto fireLater = [&] {
        firing.emplace_back([&trigger] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            trigger.fire();
        });
    };
    trigger.action = [&] {
        framesAtTrigger.push_back(peer.Requests(8).size());
        const auto [panel, control] = buttons[next++];
        ClickCtrl(panel, control);
        statuses.push_back(StatusLine());
        if (next < std::size(buttons))
            fireLater();
    };
    fireLater();
    ClickCtrl(panels.pHandle, PANEL_RUN); // returns when STOP has ended run mode
    for (std::thread &t : firing)
        t.join();

    ASSERT_EQ(statuses.size(), std::size(buttons));
    EXPECT_EQ(statuses[0], "Reset of analog-output Max/Min OK!");
    EXPECT_EQ(statuses[1], "Calibration activated!");
    EXPECT_EQ(statuses[2], "Reset of analog-output Max/Min OK!");
    EXPECT_EQ(peer.Requests(11).size(), 2u);
    EXPECT_EQ(peer.Requests(12).size(), 1u);
    for (size_t i = 1; i < framesAtTrigger.size(); ++i)
        EXPECT_GE(framesAtTrigger[i] - framesAtTrigger[i - 1], 3u)
            << "run mode after command " << i;
    EXPECT_EQ(s.link.stop_flag, 1);
    // Every frame drawn into the strip chart's history is a measurement.
    for (int k = 0; k < HISTORY_SAMPLES; ++k) {
        const double mvalue = w.displays.History().arrayNORM[STRIP_TRACES * k + 3];
        EXPECT_TRUE(mvalue == 0 || mvalue == MVALUE) << "sample " << k << ": " << mvalue;
    }
    EXPECT_EQ(w.displays.Last().Redge, 500);
}
