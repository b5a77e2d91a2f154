// Nothing wrong reaches the sensor, nor the program's variables, when the line is not clean: a
// command pressed while run mode has a measurement reply half way in, bytes nobody asked for, and
// many commands nested in paced run mode. The simulated sensor answers at 19200 baud, byte by
// byte; every request and reply on the line is taken from its log.

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/callbacks.h"
#include "gui/measurement.h"
#include "gui/panel_binding.h"
#include "tests/e2e/program_fixture.h"

namespace {

using Words = std::vector<uint16_t>;

struct LineFrame {
    int order;
    Words words;
};

// A logged frame, "<- 00 55 00 08 ..." (request) or "-> 00 AA 00 08 ..." (reply): exactly 36
// bytes in hex. Anything else the simulated sensor logs (blocks, faults) is no frame.
bool ParseFrame(const std::string &line, bool &request, LineFrame &frame) {
    if (line.size() != 3 + 3 * size_t(FRAME_LEN) - 1 ||
        (line.rfind("<- ", 0) != 0 && line.rfind("-> ", 0) != 0))
        return false;
    request = line[0] == '<';
    uint8_t bytes[FRAME_LEN];
    for (int i = 0; i < FRAME_LEN; ++i) {
        unsigned value = 0;
        if (std::sscanf(line.c_str() + 3 + 3 * i, "%2X", &value) != 1)
            return false;
        bytes[i] = uint8_t(value);
    }
    frame.order = bytes[2] << 8 | bytes[3];
    frame.words.clear();
    for (int i = 0; i < PNUM; ++i)
        frame.words.push_back(uint16_t(bytes[4 + 2 * i] << 8 | bytes[5 + 2 * i]));
    return true;
}

enum class Command { Get, Teach, Reset, Activate, Write, Stop };

struct CommandRow {
    Command command;
    const char *name;
    int order;
    const char *status; // what the status line says when the command got its own reply
};

const CommandRow COMMANDS[] = {
    {Command::Get, "Get", 2, "Parameter-frame received! - Line Ok!"},
    {Command::Teach, "Teach", 6, "Parameter-frame received! - Line Ok!"},
    {Command::Reset, "ResetMaxMin", 11, "Reset of analog-output Max/Min OK!"},
    {Command::Activate, "ActivateCalibration", 12, "Calibration activated!"},
    {Command::Write, "WriteCalibration", 12, "New Calibration values in activated in RAM!"},
    {Command::Stop, "StopCalibration", 12, "Calibration stopped successfully!"},
};

// The program against a sensor that paces its bytes as the real line does, with every frame on
// the line in the sensor's log. The object rests, so every measurement gives nearly one value.
class PacedLine : public ProgramTest {
protected:
    void SetUp() override {
        sim::Options options;
        options.paced = true;
        options.seed = 11;
        options.log = [this](const std::string &line) {
            LineFrame frame;
            bool request = false;
            if (ParseFrame(line, request, frame)) {
                std::lock_guard<std::mutex> lock(logMutex);
                (request ? requests : replies).push_back(frame);
            }
        };
        sensorSim = std::make_unique<sim::SensorSim>(options);
        ProgramTest::SetUp();
        sensorSim->holdObject(900, 300);
    }

    std::vector<LineFrame> Frames(bool request, int order) {
        std::lock_guard<std::mutex> lock(logMutex);
        std::vector<LineFrame> out;
        for (const LineFrame &f : request ? requests : replies)
            if (f.order == order)
                out.push_back(f);
        return out;
    }
    std::vector<LineFrame> Requests(int order) { return Frames(true, order); }
    std::vector<LineFrame> Replies(int order) { return Frames(false, order); }

    Words Ram() const {
        const sim::Words ram = sensorSim->ram();
        return {ram.begin(), ram.end()};
    }

    // The command as the user gives it. The calibration line written is a new one each time.
    void Press(Command command, int variant) {
        const int p = panels.pHandle;
        switch (command) {
        case Command::Get:
            ClickCtrl(p, PANEL_GET);
            break;
        case Command::Teach:
            ClickCtrl(p, PANEL_TEACH);
            break;
        case Command::Reset:
            ClickCtrl(p, RESETMAXMIN);
            break;
        case Command::Activate:
            ClickCtrl(panels.pPopup, POPUP_ACTIVATECAL);
            break;
        case Command::Write: {
            CalibrationState &cal = window.calibration.state;
            cal.slopeval = 20.0 + 0.25 * variant;
            cal.interval = -100.0 + 10.0 * variant;
            SetCtrlAttribute(panels.pPopup, POPUP_SAVECAL, ATTR_DIMMED, 0);
            ClickCtrl(panels.pPopup, POPUP_SAVECAL);
            break;
        }
        case Command::Stop:
            ClickCtrl(panels.pPopup, POPUP_DISCARDCAL);
            break;
        }
    }

    // The last frame run mode decoded is one the sensor sent as a measurement, word for word,
    // and every value drawn into the strip chart since `drawnBefore` frames ago is a measured
    // value the sensor sent.
    void ExpectRealMeasurements(int framesSince) {
        const MeasurementFrame &decoded = window.displays.Last();
        const std::vector<LineFrame> sent = Replies(8);
        std::set<double> measured;
        const LineFrame *last = nullptr;
        for (const LineFrame &f : sent) {
            measured.insert(f.words[2]);
            if (f.words[10] == decoded.freevar)
                last = &f;
        }
        ASSERT_NE(last, nullptr) << "the last decoded frame is no measurement reply";
        EXPECT_EQ(decoded.Ledge, last->words[0]);
        EXPECT_EQ(decoded.Redge, last->words[1]);
        EXPECT_EQ(decoded.Mvalue, last->words[2]);
        EXPECT_EQ(decoded.umValue, uint32_t(last->words[4]) << 16 | last->words[3]);
        EXPECT_EQ(decoded.anaMin, last->words[12]);
        const double *strip = window.displays.History().arrayNORM;
        for (int k = 0; k < framesSince && k < HISTORY_SAMPLES; ++k) {
            const double mvalue = strip[STRIP_TRACES * (HISTORY_SAMPLES - 1 - k) + 3];
            EXPECT_TRUE(measured.count(mvalue)) << "frame " << k << " back drew " << mvalue;
        }
    }

    // Every run-mode request since `from` carries the parameter set the program and the sensor
    // now agree on: no wrong word went out.
    void ExpectRightWordsOnTheLine(size_t from) {
        const std::vector<LineFrame> sent = Requests(8);
        const Words set = PackedSet();
        const Words ram = Ram();
        EXPECT_EQ(set[12], ram[12]);
        EXPECT_EQ(set[13], ram[13]);
        for (size_t i = from; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].words[12], ram[12]) << "request " << i;
            EXPECT_EQ(sent[i].words[13], ram[13]) << "request " << i;
        }
    }

    std::mutex logMutex;
    std::vector<LineFrame> requests, replies;
};

// The 36 cut positions in three groups, each a test of its own, so that CTest runs them side by
// side and none runs long.
constexpr int CUT_GROUPS = 3;
constexpr int CUTS_PER_GROUP = FRAME_LEN / CUT_GROUPS;

class CutReply : public PacedLine, public ::testing::WithParamInterface<std::tuple<int, int>> {
protected:
    const CommandRow &row() const { return COMMANDS[std::get<0>(GetParam())]; }
    int firstCut() const { return std::get<1>(GetParam()) * CUTS_PER_GROUP; }
};

// The command's input flush cuts the measurement reply on its way after every possible byte.
// Whatever the cut, the command takes its own reply, its words are right on the line and in the
// program, and run mode's next frames are real measurements with the right words going out.
TEST_P(CutReply, TheCommandGetsItsOwnReplyAndRunModeGoesOnClean) {
    const CommandRow &r = row();
    const int p = panels.pHandle;
    for (int cut = firstCut(); cut < firstCut() + CUTS_PER_GROUP; ++cut) {
        SCOPED_TRACE("measurement reply cut after " + std::to_string(cut) + " bytes");
        const size_t commandsBefore = Requests(r.order).size();
        const size_t commandRepliesBefore = Replies(r.order).size();
        size_t runRequestsAtPress = 0;
        int drawnSincePress = 0;
        bool pressed = false, stopped = false;
        std::string said;
        sensorSim->cutNextReply(8, size_t(cut));
        OnTick([&] {
            if (!pressed) {
                if (!sensorSim->stats().replyHeld)
                    return;
                pressed = true;
                runRequestsAtPress = Requests(8).size();
                Press(r.command, cut);
                said = Status();
                return;
            }
            drawnSincePress = int(Requests(8).size() - runRequestsAtPress);
            if (!stopped && drawnSincePress >= 5) {
                stopped = true;
                ClickCtrl(p, PANEL_STOP);
            }
        });
        ASSERT_EQ(ClickCtrl(p, PANEL_RUN), 0);
        OnTick(nullptr);
        ASSERT_TRUE(pressed) << "the reply never waited at its cut";
        EXPECT_EQ(said, r.status);
        EXPECT_EQ(Requests(r.order).size(), commandsBefore + 1) << "the command went out once";

        // The command's own reply is what the program took.
        const std::vector<LineFrame> own = Replies(r.order);
        ASSERT_GT(own.size(), commandRepliesBefore);
        const Words &reply = own[commandRepliesBefore].words;
        switch (r.command) {
        case Command::Get:
        case Command::Teach:
            EXPECT_EQ(PackedSet(), Ram());
            break;
        case Command::Write: {
            const Words sent = Requests(12).back().words;
            EXPECT_EQ(sent[0], 2);
            EXPECT_EQ(sent[1], Ram()[12]);
            EXPECT_EQ(sent[2], Ram()[13]);
            uint16_t slopeWord = 0, intersectWord = 0;
            const CalibrationState &cal = window.calibration.state;
            ASSERT_TRUE(CalibrationWordsFromLine(
                cal.slopeval, cal.interval, SlopeScale(sensor().info), &slopeWord, &intersectWord));
            EXPECT_EQ(sent[1], slopeWord);
            EXPECT_EQ(sent[2], intersectWord);
            [[fallthrough]];
        }
        case Command::Activate:
        case Command::Stop:
            EXPECT_EQ(sensor().params.slope, reply[0]);
            EXPECT_EQ(sensor().params.intersect, reply[1]);
            EXPECT_EQ(sensor().params.slope, Ram()[12]);
            EXPECT_EQ(sensor().params.intersect, Ram()[13]);
            break;
        case Command::Reset:
            break;
        }
        if (r.command != Command::Stop) {
            EXPECT_TRUE(stopped) << "run mode ended before five more frames";
            ExpectRealMeasurements(drawnSincePress - 1);
        }
        ExpectRightWordsOnTheLine(runRequestsAtPress);
        Settle();
    }
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
    const int first = std::get<1>(info.param) * CUTS_PER_GROUP;
    return std::string(COMMANDS[std::get<0>(info.param)].name) + "_Cuts" + std::to_string(first) +
           "to" + std::to_string(first + CUTS_PER_GROUP - 1);
}

INSTANTIATE_TEST_SUITE_P(Line, CutReply,
                         ::testing::Combine(::testing::Range(0, int(std::size(COMMANDS))),
                                            ::testing::Range(0, CUT_GROUPS)),
                         CaseName);

using Noise = PacedLine;

// Bytes nobody asked for, before the reply to a GET: the GET takes its own reply behind them.
TEST_F(Noise, ParameterGetFindsItsReplyBehindNoise) {
    for (size_t noise : {1u, 35u, 36u, 100u, 300u}) {
        SCOPED_TRACE(std::to_string(noise) + " bytes of noise");
        SetPanelValues(sensor(), window.copy); // the panel as the program holds it
        sensor().params.power = 1;             // a variable the GET must bring back from the sensor
        sensorSim->injectNoise(noise);
        ASSERT_EQ(ClickCtrl(panels.pHandle, PANEL_GET), 0);
        EXPECT_EQ(Status(), "Parameter-frame received! - Line Ok!");
        EXPECT_EQ(PackedSet(), Ram());
        Settle();
    }
}

// Noise between measurement frames costs no frame's words: run mode goes on, and what it draws
// is measured values only.
TEST_F(Noise, RunModeDrawsOnlyMeasurementsThroughNoise) {
    const int p = panels.pHandle;
    const size_t first = Requests(8).size();
    size_t lastNoiseAt = first;
    int bursts = 0;
    bool stopped = false;
    OnTick([&] {
        const size_t now = Requests(8).size();
        if (stopped)
            return;
        if (bursts == 10) {
            stopped = true;
            ClickCtrl(p, PANEL_STOP);
        } else if (now >= lastNoiseAt + 3) {
            lastNoiseAt = now;
            sensorSim->injectNoise(size_t(20 + 17 * bursts));
            ++bursts;
        }
    });
    ASSERT_EQ(ClickCtrl(p, PANEL_RUN), 0);
    OnTick(nullptr);
    EXPECT_TRUE(stopped) << "run mode ended by itself: " << Status();
    EXPECT_EQ(Status(), "Line Ok!");
    ExpectRealMeasurements(int(Requests(8).size() - first) - 1);
    ExpectRightWordsOnTheLine(first);
}

// Fifty commands of every kind pressed at random moments of paced run mode: each gets its own
// reply, and afterwards the program, the sensor and every word on the line agree.
TEST_F(PacedLine, FiftyNestedCommandsLeaveNoWrongWordOnTheLine) {
    const int p = panels.pHandle;
    const Command kinds[] = {Command::Get, Command::Teach, Command::Reset, Command::Activate,
                             Command::Write};
    std::mt19937 random(5);
    int pressed = 0;
    int ticksToNext = 3;
    size_t requestsAfterLast = 0;
    bool stopped = false;
    std::vector<std::string> wrong;
    OnTick([&] {
        if (stopped)
            return;
        if (pressed == 50) {
            if (Requests(8).size() >= requestsAfterLast + 5) {
                stopped = true;
                ClickCtrl(p, PANEL_STOP);
            }
            return;
        }
        if (--ticksToNext > 0)
            return;
        ticksToNext = 1 + int(random() % 6);
        const CommandRow &row = COMMANDS[int(kinds[random() % std::size(kinds)])];
        Press(row.command, pressed);
        if (Status() != row.status)
            wrong.push_back(std::string(row.name) + ": " + Status());
        if (++pressed == 50)
            requestsAfterLast = Requests(8).size();
    });
    ASSERT_EQ(ClickCtrl(p, PANEL_RUN), 0);
    OnTick(nullptr);
    EXPECT_TRUE(stopped) << "run mode ended by itself: " << Status();
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " commands without their reply, first "
                               << (wrong.empty() ? "" : wrong.front());
    ExpectRealMeasurements(int(Requests(8).size() - requestsAfterLast) - 1);
    ExpectRightWordsOnTheLine(requestsAfterLast);
    // The program's set is the sensor's, word for word.
    EXPECT_EQ(PackedSet(), Ram());
}

} // namespace
