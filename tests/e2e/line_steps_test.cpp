// What the sensor sees of the program's steps, from the line: the start-up's orders, their pauses
// and words, the pauses of a port change and of the end, and the words and waiting texts of the
// commands that go out with pp as it stands. Pauses are checked from below only: a loaded
// machine makes them longer, never shorter.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "com232/commands.h"
#include "tests/e2e/program_fixture.h"

namespace {

constexpr double PAUSE = 0.1;         // between two start-up steps, and twice at a port change
constexpr double CLOSING_PAUSE = 0.2; // before the port is closed at the end
constexpr double CLOCK_SLACK = 0.002; // two clocks read a few microseconds apart

class LineSteps : public ProgramTest {
protected:
    void SetUp() override {
        sim::Options options;
        options.seed = 7;
        options.recordRequests = true;
        sensorSim = std::make_unique<sim::SensorSim>(options);
        ProgramTest::SetUp();
    }

    // The requests the sensor took from index `from` of its log on.
    std::vector<sim::LoggedRequest> RequestsFrom(size_t from) const {
        const std::vector<sim::LoggedRequest> log = sensorSim->stats().requestLog;
        return {log.begin() + long(std::min(from, log.size())), log.end()};
    }
    size_t Logged() const { return sensorSim->stats().requestLog.size(); }

    static std::vector<int> Orders(const std::vector<sim::LoggedRequest> &requests) {
        std::vector<int> orders;
        for (const sim::LoggedRequest &r : requests)
            orders.push_back(r.order);
        return orders;
    }
    sim::Words Pp() {
        sim::Words words{};
        std::copy(sensor().link.pp, sensor().link.pp + PNUM, words.begin());
        return words;
    }
    static sim::Words Pattern(uint16_t base) {
        sim::Words words{};
        for (int i = 0; i < PNUM; ++i)
            words[size_t(i)] = uint16_t(base + 0x0101 * i);
        return words;
    }
    void SetPp(const sim::Words &words) { std::copy(words.begin(), words.end(), sensor().link.pp); }
};

// Order 5, pause, order 10, pause, order 7, pause, order 2: the hardware and firmware queries go
// out with pp as the step before left it, and the CCD description reaches the panels.
TEST_F(LineSteps, StartUpOrdersPausesWordsAndTheCcdDescription) {
    ReplaceTextBoxLine(panels.pPopup, POPUP_CCDINFO, 0, "none");
    const size_t from = Logged();
    ChoosePort();
    ASSERT_EQ(Status(), Firmware());
    const std::vector<sim::LoggedRequest> r = RequestsFrom(from);
    ASSERT_EQ(Orders(r), (std::vector<int>{5, 10, 7, 2}));
    for (size_t i = 1; i < r.size(); ++i)
        EXPECT_GE(r[i].at - r[i - 1].at, PAUSE - CLOCK_SLACK) << "before order " << r[i].order;

    // The echo's reply (the sensor's RAM) stays in pp with its sync word as word 0; the firmware
    // query carries the hardware reply's words.
    sim::Words afterEcho = sensorSim->ram();
    afterEcho[0] = REPLY_SYNC;
    EXPECT_EQ(r[1].words, afterEcho);
    EXPECT_EQ(r[2].words, sim::hardwareWords(sensorSim->profile()));

    char line[128] = {};
    GetTextBoxLine(panels.pPopup, POPUP_CCDINFO, 0, line, int(sizeof line));
    ASSERT_NE(sensor().info.ccdDisplay.sensorLine, nullptr);
    EXPECT_STREQ(line, sensor().info.ccdDisplay.sensorLine);
}

// A port change during run mode ends the loop, and lets 0.1 s pass before the old port is closed
// and 0.1 s after it before the new one is opened and checked.
TEST_F(LineSteps, PortChangeEndsRunModeWithItsTwoPauses) {
    const uint64_t base = sensorSim->requestCount(8);
    bool changed = false;
    size_t from = 0;
    OnTick([&] {
        if (changed || sensorSim->requestCount(8) < base + 5)
            return;
        changed = true;
        from = Logged();
        ChoosePort();
    });
    ASSERT_EQ(ClickCtrl(panels.pHandle, PANEL_RUN), 0); // returns when the loop has ended
    OnTick(nullptr);
    ASSERT_TRUE(changed) << "run mode never ran";
    EXPECT_EQ(sensor().link.stop_flag, 1);
    EXPECT_EQ(Status(), Firmware());

    std::vector<sim::LoggedRequest> r = RequestsFrom(from == 0 ? 0 : from - 1);
    const auto echo =
        std::find_if(r.begin(), r.end(), [](const sim::LoggedRequest &q) { return q.order == 5; });
    ASSERT_NE(echo, r.end());
    ASSERT_NE(echo, r.begin());
    const sim::LoggedRequest &lastBefore = *(echo - 1);
    EXPECT_EQ(lastBefore.order, 8);
    EXPECT_GE(echo->at - lastBefore.at, 2 * PAUSE - CLOCK_SLACK);
    EXPECT_EQ(
        std::count_if(echo, r.end(), [](const sim::LoggedRequest &q) { return q.order == 8; }), 0)
        << "run mode went on after the port change";
}

// Closing the main window pauses 0.2 s before the port is closed.
TEST_F(LineSteps, ClosingPausesBeforeThePortIsClosed) {
    const double t0 = Timer();
    ASSERT_EQ(ClosePanelByUser(panels.pHandle), 0);
    EXPECT_GE(Timer() - t0, CLOSING_PAUSE - CLOCK_SLACK);
    EXPECT_EQ(GetInQLen(SENSOR_PORT), COM_PORT_NOT_OPEN);
    EXPECT_EQ(RunUserInterface(), 0);
}

// Teach, the analog max/min reset and calibration mode's activation and stop send pp as it
// stands (the calibration command with its word 0), and say "Reset Max/Min values..." or the
// teach text while they wait.
TEST_F(LineSteps, CommandsSendPpAsItStandsAndSayTheyWait) {
    struct Case {
        const char *name;
        int panel, control;
        int order;
        int word0; // -1: pp's own
        const char *waiting;
    };
    const Case cases[] = {
        {"teach", panels.pHandle, PANEL_TEACH, 6, -1, "New setpoint value teached!"},
        {"reset", panels.pHandle, RESETMAXMIN, 11, -1, "Reset Max/Min values..."},
        {"activate", panels.pPopup, POPUP_ACTIVATECAL, 12, CAL_ACTIVATE, "Reset Max/Min values..."},
        {"stop", panels.pPopup, POPUP_DISCARDCAL, 12, CAL_STOP, "Reset Max/Min values..."},
    };
    ASSERT_EQ(OperateCtrl(panels.pHandle, PANEL_PARAII, 1), 0);
    uint16_t base = 0x1200;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const sim::Words pattern = Pattern(base += 0x10);
        SetPp(pattern);
        const size_t from = Logged();
        std::set<std::string> seen;
        // Slow answers, so that the status line can be seen while the command waits; the
        // activation's run mode is stopped after its first frames.
        sensorSim->setAnswerDelay(std::chrono::milliseconds(150));
        OnTick([&] {
            seen.insert(Status());
            if (c.control == POPUP_ACTIVATECAL && sensorSim->requestCount(8) > 0 &&
                sensor().link.stop_flag == 0)
                ClickCtrl(panels.pHandle, PANEL_STOP);
        });
        ASSERT_EQ(ClickCtrl(c.panel, c.control), 0);
        OnTick(nullptr);
        sensorSim->setAnswerDelay(std::chrono::microseconds(0));
        Settle();

        const std::vector<sim::LoggedRequest> r = RequestsFrom(from);
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0].order, c.order);
        sim::Words expected = pattern;
        if (c.word0 >= 0)
            expected[0] = uint16_t(c.word0);
        EXPECT_EQ(r[0].words, expected);
        EXPECT_TRUE(seen.count(c.waiting)) << "never said \"" << c.waiting << "\"";
    }
}

// The video loop says what it waits for: "Waiting for Data[256] ..." (one block a cycle) or
// "Waiting for Data[64] ..." (four blocks a cycle on board 100).
TEST_F(LineSteps, VideoModeSaysWhichBlockItWaitsFor) {
    for (const char *profile : {"default", "pcb100"}) {
        SCOPED_TRACE(profile);
        const bool blocks64 = std::string(profile) == "pcb100";
        if (blocks64) {
            sensorSim.reset();
            PowerOnSensor(profile);
            ChoosePort();
            ASSERT_EQ(Status(), Firmware());
        }
        const int order = blocks64 ? 9 : 11;
        const uint64_t base = sensorSim->requestCount(order);
        std::set<std::string> seen;
        sensorSim->setAnswerDelay(std::chrono::milliseconds(100));
        OnTick([&] {
            seen.insert(Status());
            if (sensorSim->requestCount(order) >= base + 4 && sensor().link.stop_flag == 0)
                ClickCtrl(panels.pHandle, PANEL_STOP);
        });
        ASSERT_EQ(ClickCtrl(panels.pHandle, PANEL_VIDEO), 0);
        OnTick(nullptr);
        sensorSim->setAnswerDelay(std::chrono::microseconds(0));
        Settle();
        EXPECT_TRUE(
            seen.count(blocks64 ? "Waiting for Data[64] ..." : "Waiting for Data[256] ..."));
    }
}

} // namespace
