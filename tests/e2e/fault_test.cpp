// Every fault the simulated sensor can make against every kind of exchange, through the real
// callbacks of the running program. For each case: the status line says what the program says
// for that failure, the user is never kept waiting longer than the time-out plus half a second,
// the panel stays usable, and once the fault is gone (after a hang-up: the sensor plugged in
// again and its port chosen again) the same exchange succeeds. Each case is a test of its own so
// that CTest runs the 1.5 s time-outs in parallel.

#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "tests/e2e/program_fixture.h"

namespace {

enum class Kind { Echo, Hardware, Firmware, Get, Send, Teach, Run, Video, Calibration, Reset };

// What the status line says after the exchange.
enum Says {
    TIMEOUT_RS232,  // "Timeout-RS-232..."
    RS232_LINE,     // "Timeout RS232-Line!"
    BLOCK_TIMEOUT,  // "Timeout-RS-232 while reading 256 data-words!"
    NOT_SYNC,       // "read error - not sync byte 0xAA!"
    FIRMWARE_TEXT,  // the sensor's firmware text: the start-up went through
    UNKNOWN_SERIES, // "Series unknown: ...": no firmware text, or one that names no series
    RECEIVED,       // "Parameter-frame received! - Line Ok!"
    LINE_OK,        // "Line Ok!"
    NO_READ_BACK,   // "Sent, but no answer when reading Sensor RAM back"
    TEACHED,        // "New setpoint value teached!"
    BLOCK_RECEIVED, // "Data[256] block received!"
    STOPPED,        // "Calibration stopped successfully!"
    RESET_OK,       // "Reset of analog-output Max/Min OK!"
    LOST,           // "Sensor disconnected: <device> — plug it in again to reconnect"
};

constexpr sim::Fault FAULTS[] = {
    sim::Fault::NoReply,   sim::Fault::LateReply, sim::Fault::ShortReply, sim::Fault::ExtraBytes,
    sim::Fault::WrongSync, sim::Fault::WrongEcho, sim::Fault::Garbage,    sim::Fault::HangUp,
};
constexpr int FAULT_COUNT = int(std::size(FAULTS));

struct Row {
    Kind kind;
    const char *name;
    int order; // the order code the fault is set on
    Says success;
    Says says[FAULT_COUNT]; // no-reply, late, short, extra, sync, echo, garbage, hang-up
};

// A reply frame counts only with the sync word 00 AA and the echo of its order: one with a wrong
// sync word or echo, or random bytes, is no reply, and the exchange times out. Only the echo
// check takes its first 36 bytes whatever their sync word, to say that it is wrong. Raw blocks
// (firmware text, video) have no header: a wrong sync word or echo does not apply. Nothing awaits
// the reply to SEND's write, but its read-back does: a sensor that answers the write 1.6 s late
// has its read-back's reply queued behind, too late; a sensor gone at the write is found gone.
const Row ROWS[] = {
    {Kind::Echo,
     "EchoCheck",
     5,
     FIRMWARE_TEXT,
     {TIMEOUT_RS232, TIMEOUT_RS232, TIMEOUT_RS232, FIRMWARE_TEXT, NOT_SYNC, TIMEOUT_RS232, NOT_SYNC,
      LOST}},
    {Kind::Hardware,
     "HardwareQuery",
     10,
     FIRMWARE_TEXT,
     {FIRMWARE_TEXT, FIRMWARE_TEXT, FIRMWARE_TEXT, FIRMWARE_TEXT, FIRMWARE_TEXT, FIRMWARE_TEXT,
      FIRMWARE_TEXT, LOST}},
    {Kind::Firmware,
     "FirmwareText",
     7,
     FIRMWARE_TEXT,
     {UNKNOWN_SERIES, UNKNOWN_SERIES, UNKNOWN_SERIES, UNKNOWN_SERIES, FIRMWARE_TEXT, FIRMWARE_TEXT,
      UNKNOWN_SERIES, LOST}},
    {Kind::Get,
     "ParameterGet",
     2,
     RECEIVED,
     {TIMEOUT_RS232, TIMEOUT_RS232, TIMEOUT_RS232, RECEIVED, TIMEOUT_RS232, TIMEOUT_RS232,
      TIMEOUT_RS232, LOST}},
    {Kind::Send,
     "ParameterSend",
     1,
     LINE_OK,
     {LINE_OK, NO_READ_BACK, LINE_OK, LINE_OK, LINE_OK, LINE_OK, LINE_OK, LOST}},
    {Kind::Teach,
     "Teach",
     6,
     RECEIVED,
     {TEACHED, TEACHED, TEACHED, RECEIVED, TEACHED, TEACHED, TEACHED, LOST}},
    {Kind::Run,
     "RunMode",
     8,
     LINE_OK,
     {RS232_LINE, RS232_LINE, RS232_LINE, LINE_OK, RS232_LINE, RS232_LINE, RS232_LINE, LOST}},
    {Kind::Video,
     "VideoBlocks",
     11,
     BLOCK_RECEIVED,
     {BLOCK_TIMEOUT, BLOCK_TIMEOUT, BLOCK_TIMEOUT, FIRMWARE_TEXT, BLOCK_RECEIVED, BLOCK_RECEIVED,
      BLOCK_RECEIVED, LOST}},
    {Kind::Calibration,
     "CalibrationStop",
     12,
     STOPPED,
     {TIMEOUT_RS232, TIMEOUT_RS232, TIMEOUT_RS232, STOPPED, TIMEOUT_RS232, TIMEOUT_RS232,
      TIMEOUT_RS232, LOST}},
    {Kind::Reset,
     "AnalogMaxMinReset",
     11,
     RESET_OK,
     {TIMEOUT_RS232, TIMEOUT_RS232, TIMEOUT_RS232, RESET_OK, TIMEOUT_RS232, TIMEOUT_RS232,
      TIMEOUT_RS232, LOST}},
};

bool TimesOut(Says s) {
    return s == TIMEOUT_RS232 || s == RS232_LINE || s == BLOCK_TIMEOUT || s == TEACHED;
}

std::vector<uint16_t> Words(const sim::Words &w) {
    return {w.begin(), w.end()};
}

class FaultTable : public ProgramTest, public ::testing::WithParamInterface<std::tuple<int, int>> {
protected:
    const Row &row() const { return ROWS[std::get<0>(GetParam())]; }
    sim::Fault fault() const { return FAULTS[std::get<1>(GetParam())]; }

    std::string Text(Says s) const {
        switch (s) {
        case TIMEOUT_RS232:
            return "Timeout-RS-232...";
        case RS232_LINE:
            return "Timeout RS232-Line!";
        case BLOCK_TIMEOUT:
            return "Timeout-RS-232 while reading 256 data-words!";
        case NOT_SYNC:
            return "read error - not sync byte 0xAA!";
        case FIRMWARE_TEXT:
            return Firmware();
        case UNKNOWN_SERIES:
            return "Series unknown: ";
        case RECEIVED:
            return "Parameter-frame received! - Line Ok!";
        case LINE_OK:
            return "Line Ok!";
        case NO_READ_BACK:
            return "Sent, but no answer when reading Sensor RAM back";
        case TEACHED:
            return "New setpoint value teached!";
        case BLOCK_RECEIVED:
            return "Data[256] block received!";
        case STOPPED:
            return "Calibration stopped successfully!";
        case RESET_OK:
            return "Reset of analog-output Max/Min OK!";
        case LOST:
            return lostText;
        }
        return "?";
    }

    bool StatusSays(Says s) const { return TextSays(Status(), s); }
    // Video mode shows "Waiting for Data[256] ..." during each block read and the block's own
    // outcome after it; that outcome stays in szStatus for the whole next cycle.
    bool BlockOutcomeSays(Says s) const { return TextSays(sensor().link.szStatus, s); }

    bool TextSays(const std::string &now, Says s) const {
        if (s == UNKNOWN_SERIES)
            return now.rfind(Text(s), 0) == 0;
        return now == Text(s);
    }

    // Runs the exchange of `kind` through its control, as the user does. Returns how long the
    // user waited for the program: until the outcome was shown, or from STOP to the end of a
    // loop that goes on by itself.
    double Exchange(Kind kind, Says says) {
        const int p = panels.pHandle;
        const double t0 = Timer();
        switch (kind) {
        case Kind::Echo:
        case Kind::Hardware:
        case Kind::Firmware:
            ChoosePort();
            // Described pauses around the port change and between the start-up steps.
            return Timer() - t0 - 0.5;
        case Kind::Get:
            EXPECT_EQ(ClickCtrl(p, PANEL_GET), 0);
            break;
        case Kind::Send: {
            // SEND reads its target back, so the sensor has the frame when the click returns;
            // the test still waits for it, should a fault have kept the read-back from coming.
            const uint64_t sends = sensorSim->requestCount(1);
            EXPECT_EQ(ClickCtrl(p, PANEL_SEND), 0);
            const double shown = Timer() - t0;
            EXPECT_TRUE(Until([&] { return sensorSim->requestCount(1) > sends; }, 1.0));
            return shown;
        }
        case Kind::Teach:
            EXPECT_EQ(ClickCtrl(p, PANEL_TEACH), 0);
            break;
        case Kind::Calibration:
            EXPECT_EQ(OperateCtrl(p, PANEL_PARAII, 1), 0);
            EXPECT_EQ(ClickCtrl(panels.pPopup, POPUP_DISCARDCAL), 0);
            break;
        case Kind::Reset:
            EXPECT_EQ(ClickCtrl(p, RESETMAXMIN), 0);
            break;
        case Kind::Run:
            return RunLoop(says);
        case Kind::Video:
            return VideoLoop(says);
        }
        return Timer() - t0;
    }

    // The longest the program went without asking the sensor for anything new, as the ticks see
    // it: what a user of a running loop waits at most for the next outcome.
    struct Progress {
        uint64_t count;
        double lastAt;
        double longest = 0;
        void See(uint64_t n) {
            const double now = Timer();
            if (n == count)
                return;
            longest = std::max(longest, now - lastAt);
            count = n;
            lastAt = now;
        }
        double Longest(double end) const { return std::max(longest, end - lastAt); }
    };

    // Run mode until five more frames were asked for (then STOP), or until it ends by itself.
    double RunLoop(Says says) {
        const uint64_t base = sensorSim->requestCount(8);
        const double t0 = Timer();
        Progress progress{base, t0};
        bool stopped = false;
        OnTick([&] {
            progress.See(sensorSim->requestCount(8));
            if (!stopped && (sensorSim->requestCount(8) >= base + 5 || Timer() - t0 > 5.0)) {
                stopped = true;
                ClickCtrl(panels.pHandle, PANEL_STOP);
            }
        });
        EXPECT_EQ(ClickCtrl(panels.pHandle, PANEL_RUN), 0);
        const double end = Timer();
        OnTick(nullptr);
        if (!TimesOut(says) && says != LOST) {
            EXPECT_GE(sensorSim->requestCount(8), base + 5) << "run mode ended by itself";
        }
        return progress.Longest(end);
    }

    // Video mode until the block outcome has said `says` (after a block time-out: until the
    // fault is cleared and a block came again), then STOP; or until it ends by itself.
    double VideoLoop(Says says) {
        const uint64_t base = sensorSim->requestCount(11);
        const double t0 = Timer();
        Progress progress{base, t0};
        bool seenIt = false, stopped = false;
        seen.clear();
        OnTick([&] {
            progress.See(sensorSim->requestCount(11));
            if (stopped)
                return;
            seen.insert(sensor().link.szStatus);
            const bool enoughBlocks =
                sensorSim->requestCount(11) >= base + (TimesOut(says) ? 1 : 3);
            if (!seenIt && enoughBlocks && BlockOutcomeSays(says)) {
                seenIt = true;
                if (TimesOut(says)) {
                    sensorSim->clearFaults();
                    return;
                }
            }
            const bool recovered = seenIt && BlockOutcomeSays(BLOCK_RECEIVED);
            if ((seenIt && !TimesOut(says)) || recovered || Timer() - t0 > 9.0) {
                stopped = true;
                ClickCtrl(panels.pHandle, PANEL_STOP);
            }
        });
        EXPECT_EQ(ClickCtrl(panels.pHandle, PANEL_VIDEO), 0);
        const double end = Timer();
        OnTick(nullptr);
        if (says == LOST)
            return end - t0;
        EXPECT_TRUE(seenIt) << "the status line never said \"" << Text(says) << "\"";
        EXPECT_TRUE(stopped);
        if (says == FIRMWARE_TEXT) {
            EXPECT_FALSE(seen.count(Text(BLOCK_RECEIVED))) << "a block with surplus bytes";
        }
        if (TimesOut(says)) {
            EXPECT_TRUE(seen.count(Text(BLOCK_RECEIVED))) << "no block came after the fault";
        }
        return progress.Longest(end);
    }

    std::string lostText;
    std::set<std::string> seen;
};

TEST_P(FaultTable, ShowsItsTextStaysUsableAndRecovers) {
    const Row &r = row();
    Says says = r.says[std::get<1>(GetParam())];
    const int p = panels.pHandle;
    SensorInfo &info = sensor().info;
    lostText = Lost();

    // What each kind checks beyond the status line.
    if (r.kind == Kind::Hardware) {
        info.ccdtype = 0;
        std::memset(info.xArray8, 0, sizeof info.xArray8);
    }
    const std::vector<uint16_t> setBefore = PackedSet();
    const uint64_t hardwareBefore = sensorSim->requestCount(10);
    const uint64_t getsBefore = sensorSim->requestCount(2);

    sensorSim->setFault(fault(), r.order);
    const double waited = Exchange(r.kind, says);
    EXPECT_LE(waited, STUCK_LIMIT);
    // On a loaded machine a reply 0.1 s past the limit can land in the very pass that notices
    // the limit; it then counts, as every reply that has arrived does.
    if (fault() == sim::Fault::LateReply && r.kind != Kind::Video && !StatusSays(says) &&
        StatusSays(r.success))
        says = r.success;
    if (r.kind != Kind::Video || says == LOST) {
        EXPECT_TRUE(StatusSays(says))
            << "status line: \"" << Status() << "\", expected \"" << Text(says) << "\"";
    }
    EXPECT_TRUE(popups.empty());

    switch (r.kind) {
    case Kind::Echo:
        if (says == TIMEOUT_RS232 || says == NOT_SYNC) {
            EXPECT_EQ(sensorSim->requestCount(10), hardwareBefore) << "start-up went on";
        }
        break;
    case Kind::Hardware:
        if (says == LOST)
            break;
        // Only a reply with the sync word and echo 10 describes the hardware: one that came in
        // time, or a late one that landed in the pass that noticed the limit.
        switch (fault()) {
        case sim::Fault::ExtraBytes:
            EXPECT_EQ(info.ccdtype, 102);
            EXPECT_EQ(info.xArray8[1], 6.0);
            break;
        case sim::Fault::LateReply:
            EXPECT_TRUE(info.ccdtype == 0 || (info.ccdtype == 102 && info.xArray8[1] == 6.0))
                << info.ccdtype;
            break;
        default:
            EXPECT_EQ(info.ccdtype, 0);
            EXPECT_EQ(info.xArray8[1], 0.0);
        }
        break;
    case Kind::Firmware:
        // A sensor that does not say its series is refused as one of another series: not read,
        // and nothing can be written to it.
        if (says != LOST) {
            EXPECT_EQ(sensorSim->requestCount(2), getsBefore + (says == UNKNOWN_SERIES ? 0 : 1));
        }
        break;
    case Kind::Get:
        if (TimesOut(says)) {
            EXPECT_EQ(PackedSet(), setBefore);
        } else if (says == RECEIVED) {
            EXPECT_EQ(PackedSet(), Words(sensorSim->ram()));
        }
        break;
    case Kind::Send:
        if (says != LOST) {
            EXPECT_EQ(Words(sensorSim->ram()), PackedSet());
        }
        break;
    case Kind::Teach:
        if (says != LOST) {
            EXPECT_EQ(sensorSim->requestCount(2), getsBefore + (TimesOut(says) ? 0 : 1));
        }
        break;
    case Kind::Calibration:
        EXPECT_EQ(Val(p, PANEL_PARAII), 0) << "stopping hides the calibration panel";
        break;
    default:
        break;
    }
    if (says == UNKNOWN_SERIES) {
        EXPECT_EQ(Dimmed(p, PANEL_SERIESLOCK_A), 1);
        EXPECT_EQ(Dimmed(p, PANEL_SERIESLOCK_B), 1);
        EXPECT_NE(ClickCtrl(p, PANEL_SEND), 0) << "SEND is locked";
    } else {
        ExpectPanelUsable();
    }

    if (fault() == sim::Fault::HangUp) {
        // The next exchange finds the device gone at once and says the same.
        const double t0 = Timer();
        EXPECT_EQ(ClickCtrl(p, PANEL_GET), 0);
        EXPECT_LT(Timer() - t0, 0.5);
        EXPECT_EQ(Status(), lostText);
        sensorSim->clearFaults();
        PowerOnSensor();
        ChoosePort();
        EXPECT_EQ(Status(), Firmware());
    }
    sensorSim->clearFaults();
    Settle();

    Exchange(r.kind, r.success);
    if (r.kind != Kind::Video) {
        EXPECT_EQ(Status(), Text(r.success)) << "no recovery once the fault is gone";
    }
    ExpectPanelUsable();
    EXPECT_TRUE(popups.empty());
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
    std::string fault = sim::faultName(FAULTS[std::get<1>(info.param)]);
    std::string name;
    bool upper = true;
    for (char c : fault) {
        if (c == '-') {
            upper = true;
            continue;
        }
        name += upper ? char(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return std::string(ROWS[std::get<0>(info.param)].name) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Sensor, FaultTable,
                         ::testing::Combine(::testing::Range(0, int(std::size(ROWS))),
                                            ::testing::Range(0, FAULT_COUNT)),
                         CaseName);

} // namespace
