// Export after acquisition, recording of measured values and the frame-rate label, with the real
// layout and a scripted sensor on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "app/callbacks.h"
#include "app/window.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/export.h"
#include "gui/frame_rate.h"
#include "gui/measurement.h"
#include "gui/param_file.h"
#include "gui/recording.h"
#include "gui/statistics_panel.h"
#include "gui/video_curve.h"
#include "layout/controls.h"
#include "platform/runtime.h"
#include "stats/statistics_text.h"
#include "tests/gui/bound_callbacks.h"
#include "tests/support/files.h"
#include "tests/support/layout_panels.h"
#include "tests/support/pty_pair.h"
#include "tests/support/scripted_sensor.h"
#include "tests/support/trigger_port.h"

namespace fs = std::filesystem;

namespace {

constexpr int SENSOR_PORT = 1;
constexpr int TRIGGER_PORT = MAX_COM_PORT;

std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');)
        fields.push_back(field);
    return fields;
}

std::string Contents(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Width and height from a PNG's header chunk; {0, 0} when it is no PNG.
std::pair<int, int> PngSize(const fs::path &file) {
    const std::string bytes = Contents(file);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto u32 = [&](size_t at) {
        return int(uint8_t(bytes[at]) << 24 | uint8_t(bytes[at + 1]) << 16 |
                   uint8_t(bytes[at + 2]) << 8 | uint8_t(bytes[at + 3]));
    };
    return {u32(16), u32(20)};
}

// A window with its Export and Record buttons bound, and a folder for their files.
class ExtrasTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LoadLayoutPanels(s.link));
        s.info.ccdvirtpixel = s.info.pixE = 2048; // a line of 2048 position counts
        const std::string tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
        std::string pattern = tmp + "/pdux-extras-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        callbacks.Bind(p(), PANEL_AFTERACQ, CC_BTNExport, &w);
        SetCtrlAttribute(p(), PANEL_AFTERACQ, ATTR_DIMMED, 0); // as after a loop
        callbacks.Bind(p(), PANEL_RECORD, CC_BTNRecord, &w);
    }
    void TearDown() override {
        if (w.recording.Active())
            w.recording.Stop();
        SetFileSelectHook(nullptr);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    int p() const { return panels.pHandle; }
    int IntVal(int control) const {
        int v = -1;
        GetCtrlVal(p(), control, &v);
        return v;
    }
    std::string Text(int control) const {
        char text[256] = {};
        GetCtrlVal(p(), control, text, int(sizeof text));
        return text;
    }
    // The file popup answers `path`, or is cancelled when it is empty.
    void AnswerFilePopup(const std::string &path) {
        SetFileSelectHook([path](const FileSelectRequest &, std::string &chosen) {
            chosen = path;
            return path.empty() ? VAL_NO_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
        });
    }

    Window w;
    Sensor &s = w.sensor;
    BoundCallbacks callbacks;
    fs::path dir;
};

// ---------------------------------------------------------------------------------------------
// Where the file popups open
// ---------------------------------------------------------------------------------------------

using FileFolders = ExtrasTest;

// Each kind of file opens its popup where the last file of that kind was chosen, kept between
// runs, else in the user's documents folder; a cancelled popup and the other kinds change nothing;
// a folder that has gone since is not offered.
TEST_F(FileFolders, EachPopupOpensWhereItsLastFileWas) {
    struct Kind {
        const char *name;
        const char *setting;
        std::function<void()> open;
    };
    const Kind kinds[] = {
        {"parameter file", "folders/parameterFile",
         [this] { SelectParaFileToWrite(s, w.paramFile); }},
        {"Export", "folders/export", [] { ClickCtrl(panels.pHandle, PANEL_AFTERACQ); }},
        {"Record", "folders/record",
         [this] {
             ClickCtrl(panels.pHandle, PANEL_RECORD);
             if (w.recording.Active())
                 ClickCtrl(panels.pHandle, PANEL_RECORD);
         }},
    };
    char documents[PATH_BUFFER_SIZE] = {};
    ASSERT_EQ(GetDocumentsDir(documents), 0);
    ClearSettings();
    std::string opened;
    std::string answer; // empty: cancel
    SetFileSelectHook([&](const FileSelectRequest &r, std::string &chosen) {
        opened = r.directory;
        chosen = answer;
        return answer.empty() ? VAL_NO_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
    });
    auto openedFor = [&](const Kind &kind, const std::string &choose) {
        opened.clear();
        answer = choose;
        kind.open();
        return opened;
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        const fs::path folder = dir / kind.name;
        fs::create_directory(folder);
        EXPECT_EQ(openedFor(kind, ""), documents) << "nothing kept yet";
        EXPECT_EQ(openedFor(kind, (folder / "chosen.csv").string()), documents);
        EXPECT_EQ(openedFor(kind, ""), folder.string());
        EXPECT_EQ(GetSetting(kind.setting), folder.string()) << "kept for the next run";
    }
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(openedFor(kind, ""), (dir / kind.name).string()) << "each kind its own";
        fs::remove_all(dir / kind.name);
        EXPECT_EQ(openedFor(kind, ""), documents) << "the folder has gone";
    }
    ClearSettings();
}

// ---------------------------------------------------------------------------------------------
// Export
// ---------------------------------------------------------------------------------------------

using Export = ExtrasTest;

// The history is one no run of frames could leave (every trace its own values): the export is
// asked for it directly, as the Export button asks for the displays' history.
TEST_F(Export, TablesReadBackAndImagesHaveTheGraphSizeOnScreen) {
    StripChartHistory history;
    for (int i = 0; i < HISTORY_SAMPLES * STRIP_TRACES; ++i)
        history.arrayNORM[i] = 3 * i + 1;
    // Frames from sample 10 on, 40 ms apart; a gain of 2 um/px and an offset of -100 um.
    constexpr int OLDEST = 10;
    history.samples = HISTORY_SAMPLES - OLDEST;
    history.arrayNORM[OLDEST * STRIP_TRACES + 1] = 0.5; // not every history value is whole
    for (int k = OLDEST; k < HISTORY_SAMPLES; ++k)
        history.frameTime[k] = 500.0 + 0.04 * (k - OLDEST);
    s.params.slope = SlopeWordFromGain(2.0, SlopeScale(s.info));
    s.params.intersect = IntersectWordFromOffset(-100);
    s.info.softversion = 251;
    std::snprintf(s.info.szVersion, sizeof s.info.szVersion, "P-DUX-KA-102 FW 2.51 SN 00417");
    for (int i = 0; i < VIDEO_SAMPLES; ++i) {
        s.info.xArray8[i] = 8.0 * i + 4.5;
        s.info.adcbuf[i] = uint16_t(1000 - i);
        s.params.thdArray[i] = 480;
    }
    s.info.YMAXADC = 1023;
    PlotVIDEOCurve(s);
    MeasurementFrame frame;
    frame.Ledge = 700;
    frame.Redge = 1300;
    frame.edcnt = 2;
    s.params.eMode = 2;
    PlotVIDEOBarGraph(s, frame);
    SetAxisScalingMode(p(), PANEL_STRIPCHART, VAL_LEFT_YAXIS, VAL_MANUAL, 0, 1800);
    SetCtrlAttribute(p(), PANEL_STRIPCHART, ATTR_NUM_TRACES, STRIP_TRACES);
    PlotStripChart(p(), PANEL_STRIPCHART, history.arrayNORM + OLDEST * STRIP_TRACES,
                   history.samples * STRIP_TRACES, 0, 0);
    // As video mode leaves it: the strip chart hidden, in the place of the video graph.
    DisplayPanel(p());
    SetCtrlAttribute(p(), PANEL_STRIPCHART, ATTR_VISIBLE, 0);
    SetCtrlAttribute(p(), PANEL_VIDEOGRAPH, ATTR_VISIBLE, 1);
    ProcessSystemEvents();

    AnswerFilePopup((dir / "run1.csv").string()); // the extension typed is dropped
    ExportAcquisition(s, history, w.statistics.Summary());
    EXPECT_EQ(StatusLine(), "Exported 2 tables, the statistics, the sensor's settings and 3 "
                            "images as " +
                                (dir / "run1").string() + "-*");

    const auto strip = Lines(dir / "run1-stripchart.csv");
    // Only the samples that exist, oldest first: the places no frame came for are not samples.
    ASSERT_EQ(strip.size(), size_t(history.samples + 1));
    EXPECT_EQ(strip[0], "sample,time_s,upper_tolerance_px,upper_tolerance_mm,lower_tolerance_px,"
                        "lower_tolerance_mm,setpoint_px,setpoint_mm,measured_px,measured_mm,"
                        "analog_1_px,analog_1_mm,analog_2_px,analog_2_mm");
    for (int row = 0; row < history.samples; ++row) {
        const int k = OLDEST + row;
        const auto f = Fields(strip[size_t(row) + 1]);
        ASSERT_EQ(f.size(), size_t(2 * STRIP_TRACES + 2)) << strip[size_t(row) + 1];
        EXPECT_EQ(std::stoi(f[0]), row);
        EXPECT_NEAR(std::stod(f[1]), 0.04 * row, 1e-9);
        for (int t = 0; t < STRIP_TRACES; ++t) {
            const double px = history.arrayNORM[k * STRIP_TRACES + t];
            EXPECT_EQ(std::stod(f[size_t(2 * t) + 2]), px);
            EXPECT_NEAR(std::stod(f[size_t(2 * t) + 3]), (2.0 * px - 100) / 1000, 0.0005);
        }
    }
    const auto video = Lines(dir / "run1-video.csv");
    ASSERT_EQ(video.size(), size_t(VIDEO_SAMPLES + 1));
    EXPECT_EQ(video[0], "position_px,video_counts,threshold_counts");
    for (int i = 0; i < VIDEO_SAMPLES; ++i) {
        const auto f = Fields(video[size_t(i) + 1]);
        ASSERT_EQ(f.size(), 3u);
        EXPECT_EQ(std::stod(f[0]), s.info.xArray8[i] + 1) << "positions count from 1";
        EXPECT_EQ(std::stoi(f[1]), s.info.adcbuf[i]);
        EXPECT_EQ(std::stoi(f[2]), s.params.thdArray[i]);
    }

    const auto about = Lines(dir / "run1-sensor.txt");
    const auto has = [&about](const std::string &line) {
        return std::find(about.begin(), about.end(), line) != about.end();
    };
    EXPECT_TRUE(has("sensor: P-DUX-KA-102, firmware 2.51, serial number 00417"));
    EXPECT_TRUE(has("firmware_text: P-DUX-KA-102 FW 2.51 SN 00417"));
    EXPECT_TRUE(has("calibration: mm = (2 um/px x position + -100 um) / 1000"));
    EXPECT_TRUE(has(" 8 tVal       " + std::to_string(s.params.tVal)));
    EXPECT_TRUE(has("15 trigMode   " + std::to_string(s.params.trigMode)));

    const double ratio = GetPanelPixelRatio(p());
    ASSERT_GT(ratio, 0);
    auto onScreen = [&](int control) {
        int height = 0, width = 0;
        GetCtrlBoundingRect(p(), control, nullptr, nullptr, &height, &width);
        return std::pair<int, int>(int(std::lround(width * ratio)),
                                   int(std::lround(height * ratio)));
    };
    const auto videoSize = onScreen(PANEL_VIDEOGRAPH);
    EXPECT_GT(videoSize.first, 0);
    EXPECT_EQ(PngSize(dir / "run1-videograph.png"), videoSize);
    EXPECT_EQ(PngSize(dir / "run1-bargraph.png"), onScreen(PANEL_BARGRAPH));
    EXPECT_EQ(PngSize(dir / "run1-stripchart.png"), videoSize); // hidden, drawn all the same
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_TRUE(entry.path().extension() == ".png" || entry.path().extension() == ".csv" ||
                    entry.path().extension() == ".txt")
            << entry.path();

    // Cancelling the popup writes nothing and leaves the status line alone.
    AnswerFilePopup("");
    ExportAcquisition(s, history, w.statistics.Summary());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 7);
    EXPECT_EQ(StatusLine(), "Exported 2 tables, the statistics, the sensor's settings and 3 "
                            "images as " +
                                (dir / "run1").string() + "-*");
}

TEST_F(Export, FailureSaysWhyAndReplacesNothing) {
    const std::string base = (dir / "old").string();
    { std::ofstream(base + "-stripchart.csv") << "earlier export\n"; }
    // The third file cannot be written: its temporary name is taken by a folder.
    fs::create_directory(base + "-videograph.png.tmp");
    AnswerFilePopup(base);
    ClickCtrl(p(), PANEL_AFTERACQ);
    EXPECT_EQ(StatusLine().rfind("Export failed: cannot write " + base + "-videograph.png", 0), 0u)
        << StatusLine();
    EXPECT_EQ(Contents(base + "-stripchart.csv"), "earlier export\n");
    EXPECT_FALSE(fs::exists(base + "-video.csv"));
    EXPECT_FALSE(fs::exists(base + "-stripchart.csv.tmp"));
    EXPECT_FALSE(fs::exists(base + "-video.csv.tmp"));

    char message[512] = {};
    EXPECT_FALSE(ExportAcquisitionTo((dir / "gone" / "x").c_str(), s, w.displays.History(),
                                     w.statistics.Summary(), message, int(sizeof message)));
    EXPECT_EQ(std::string(message), "Export failed: cannot write " +
                                        (dir / "gone" / "x-stripchart.csv").string() +
                                        ": the folder does not exist");
}

// ---------------------------------------------------------------------------------------------
// Run mode with recording and the frame rate
// ---------------------------------------------------------------------------------------------

// Measured frame k: distinct values; Mvalue leaves the band 777 +/- 25 from k = 9 on.
void FrameWords(int k, uint16_t *w) {
    const uint32_t um = 123456u + 1001u * uint32_t(k);
    const uint16_t words[PNUM] = {uint16_t(900 + k),
                                  uint16_t(1100 + k),
                                  uint16_t(760 + 5 * k),
                                  uint16_t(um),
                                  uint16_t(um >> 16),
                                  777,
                                  25,
                                  2,
                                  600,
                                  600,
                                  0,
                                  uint16_t(1050 + k),
                                  uint16_t(950 - k),
                                  0,
                                  0,
                                  0};
    std::memcpy(w, words, sizeof words);
}

// The line the recording holds for frame k, without its timestamp.
std::string ExpectedFields(int k) {
    const unsigned um = 123456u + 1001u * unsigned(k);
    const int mvalue = 760 + 5 * k;
    char text[128];
    std::snprintf(text, sizeof text, "%d,%d,%d,%u.%03u,777,25,%d,%d,%d", 900 + k, 1100 + k, mvalue,
                  um / 1000, um % 1000, mvalue >= 752 && mvalue <= 802 ? 1 : 0, 1050 + k, 950 - k);
    return text;
}

class RunWithExtras : public ExtrasTest {
protected:
    void SetUp() override {
        ExtrasTest::SetUp();
        if (HasFatalFailure())
            return;
        MapComPort(SENSOR_PORT, line.slavePath());
        ASSERT_GE(OpenComConfig(SENSOR_PORT, "", 19200, 0, 8, 1, 4096, 4096), 0);
        ASSERT_TRUE(trigger.opened());
        s.link.com = SENSOR_PORT;
        InstallFrameNotification(s.link);
        callbacks.Bind(p(), PANEL_RUN, CC_BTNRun, &w);
        callbacks.Bind(p(), PANEL_STOP, CC_BTNStop, &w);
        callbacks.Bind(p(), PANEL_VIDEO, CC_BTNVideo, &w);
        SetCtrlAttribute(p(), PANEL_RUN, ATTR_DIMMED, 0);
        SetCtrlAttribute(p(), PANEL_VIDEO, ATTR_DIMMED, 0);
        trigger.action = [this] { ClickCtrl(p(), PANEL_STOP); };
        // Answers frames in turn; the request after `stopAfter` answers is left unanswered and
        // pulls the trigger instead. Video mode waits for its frame whatever STOP says: there the
        // last frame pulls the trigger and is answered. One 256-word video block of zeros.
        sensorPeer = std::make_unique<ScriptedSensor>(line, [this](const Request &r, int) {
            if (r.order == 11)
                return std::vector<uint8_t>(2 * VIDEO_SAMPLES, 0);
            if (r.order != 8)
                return std::vector<uint8_t>{};
            // Read once: the trigger lets the test thread move on to the next loop at once.
            const bool videoMode = video;
            if (answered + (videoMode ? 1 : 0) == stopAfter) {
                trigger.fire();
                if (!videoMode)
                    return std::vector<uint8_t>{};
            }
            uint16_t w[PNUM];
            FrameWords(answered++, w);
            if (onAnswer)
                onAnswer();
            return ReplyFrame(8, w);
        });
    }
    void TearDown() override {
        sensorPeer.reset();
        CloseCom(SENSOR_PORT);
        ExtrasTest::TearDown();
    }
    // Run mode until `frames` more frames have been answered and STOP is pressed.
    void RunFrames(int frames) {
        stopAfter = answered + frames;
        ClickCtrl(p(), PANEL_RUN);
    }
    void VideoFrames(int frames) {
        s.info.pcbtype = 7; // one block of 256 words
        video = true;
        stopAfter = answered + frames;
        ClickCtrl(p(), PANEL_VIDEO);
        video = false;
    }

    PtyPair line;
    TriggerPort trigger{TRIGGER_PORT};
    std::atomic<int> answered{0};
    std::atomic<int> stopAfter{1 << 30};
    std::atomic<bool> video{false};
    std::function<void()> onAnswer; // on the sensor's thread
    std::unique_ptr<ScriptedSensor> sensorPeer;
};

using Record = RunWithExtras;

TEST_F(Record, OneLinePerFrameAcrossRunsAndAnAppendedRecording) {
    const char *savedTz = std::getenv("TZ");
    const std::string oldTz = savedTz ? savedTz : "";
    setenv("TZ", "IST-5:30", 1); // 5 h 30 min east of UTC
    tzset();
    auto localNow = [] {
        char text[32];
        const std::time_t t = std::time(nullptr);
        tm local{};
        localtime_r(&t, &local);
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
        return std::string(text);
    };
    const std::string file = (dir / "pdux-record.csv").string();
    const std::string before = localNow();

    std::string proposed;
    SetFileSelectHook([&](const FileSelectRequest &req, std::string &chosen) {
        proposed = req.fileSpec;
        chosen = file;
        return VAL_NEW_FILE_SELECTED;
    });
    ClickCtrl(p(), PANEL_RECORD);
    EXPECT_EQ(proposed, "pdux-record.csv");
    EXPECT_EQ(IntVal(PANEL_RECORD), 1);
    EXPECT_EQ(StatusLine(), "Recording to " + file);
    RunFrames(5);
    RunFrames(4); // a stopped and restarted loop continues the recording
    VideoFrames(3);
    ClickCtrl(p(), PANEL_RECORD);
    EXPECT_EQ(IntVal(PANEL_RECORD), 0);
    EXPECT_FALSE(w.recording.Active());
    EXPECT_EQ(StatusLine(), "Recorded 12 frames to " + file);

    ClickCtrl(p(), PANEL_RECORD); // the same file again: appended, no second header
    RunFrames(3);
    ClickCtrl(p(), PANEL_RECORD);
    const std::string after = localNow();
    if (savedTz)
        setenv("TZ", oldTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    const auto lines = Lines(file);
    ASSERT_EQ(lines.size(), 1u + 15u) << Contents(file);
    EXPECT_EQ(lines[0], "timestamp,left_edge_px,right_edge_px,measured_px,measured_mm,"
                        "setpoint_px,tolerance_px,in_tolerance,analog_max_px,analog_min_px");
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+05:30)");
    std::string previous = before;
    for (int k = 0; k < 15; ++k) {
        const std::string &line = lines[size_t(k) + 1];
        const size_t comma = line.find(',');
        const std::string time = line.substr(0, comma);
        EXPECT_TRUE(std::regex_match(time, stamp)) << line;
        EXPECT_GE(time, previous) << line; // same zone: text order is time order
        previous = time;
        EXPECT_EQ(line.substr(comma + 1), ExpectedFields(k));
    }
    EXPECT_LE(previous.substr(0, 19), after);
}

// Only a regular file records: a FIFO without a reader would block the program, a device
// (/dev/full) would take the lines; both are refused at once and left as they are.
TEST_F(Record, SwitchStaysOffWithoutAFile) {
    struct Case {
        std::string answer; // empty: the popup is cancelled
        std::string status;
    };
    const std::string missing = (dir / "gone" / "r.csv").string();
    const std::string fifo = (dir / "fifo.csv").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {"", "unchanged"},
        {missing, "Cannot record to " + missing + ": the folder does not exist"},
        {fifo, "Cannot record to " + fifo + ": the name is a FIFO (named pipe), not a file"},
    };
    for (const Case &c : cases) {
        ShowStatusText(s.link, "unchanged");
        AnswerFilePopup(c.answer);
        ClickCtrl(p(), PANEL_RECORD);
        EXPECT_EQ(IntVal(PANEL_RECORD), 0);
        EXPECT_FALSE(w.recording.Active());
        EXPECT_EQ(StatusLine(), c.status);
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    // Named outright: the popup would add ".csv".
    EXPECT_FALSE(w.recording.Start("/dev/full"));
    EXPECT_EQ(StatusLine(), "Cannot record to /dev/full: the name is a device, not a file");
    EXPECT_FALSE(w.recording.Active());
}

// A removed folder does not make a write fail on Linux (the open file lives on), so a real write
// error is provoked: RLIMIT_FSIZE (with SIGXFSZ ignored) makes a write stop at a chosen size with
// EFBIG.

TEST_F(Record, FailedWriteKeepsTheLinesWrittenBefore) {
    const fs::path file = dir / "r.csv";
    AnswerFilePopup(file.string());
    ClickCtrl(p(), PANEL_RECORD);
    ASSERT_TRUE(w.recording.Active());

    std::optional<FileSizeLimit> limit;
    // Once the first lines are on disk, the file may grow by 40 bytes more: the next write
    // stops inside a line. The trigger then stops run mode when the recording has ended.
    std::atomic<bool> limited{false};
    std::string onDisk;
    onAnswer = [&] {
        std::error_code ec;
        if (!limited && fs::file_size(file, ec) > 0 && !ec)
            trigger.fire();
        else if (limited && answered % 16 == 0)
            trigger.fire();
    };
    const double deadline = Timer() + 10;
    trigger.action = [&] {
        if (!limited) {
            onDisk = Contents(file);
            limit.emplace(onDisk.size() + 40);
            limited = true;
        } else if (!w.recording.Active() || Timer() > deadline) {
            ClickCtrl(p(), PANEL_STOP);
        }
    };
    ClickCtrl(p(), PANEL_RUN);
    limit.reset();

    ASSERT_TRUE(limited);
    EXPECT_FALSE(w.recording.Active());
    EXPECT_EQ(IntVal(PANEL_RECORD), 0);
    EXPECT_EQ(StatusLine(), "Recording stopped: the file has reached its size limit");
    // Exactly what was written before the failure: the torn line is cut off.
    EXPECT_EQ(Contents(file), onDisk);
    const auto lines = Lines(file);
    ASSERT_GE(lines.size(), 2u);
    for (size_t k = 1; k < lines.size(); ++k)
        EXPECT_EQ(lines[k].substr(lines[k].find(',') + 1), ExpectedFields(int(k) - 1));
}

using FrameRate = RunWithExtras;

// The rate is the frames drawn over the label's last interval of at least half a second, in
// tenths; a count starts at the first frame after the idle state. Timed frames, not a race
// against a loaded machine.
TEST_F(FrameRate, CountsTheFramesOfTheLastInterval) {
    w.frameRate.ShowIdle();
    w.frameRate.CountFrame(100.0); // opens the count
    for (int k = 1; k <= 24; ++k)
        w.frameRate.CountFrame(100.0 + 0.02 * k);
    EXPECT_EQ(Text(PANEL_FPS), "— fps") << "shown before half a second has passed";
    w.frameRate.CountFrame(100.5);
    EXPECT_EQ(Text(PANEL_FPS), "50.0 fps");
    for (int k = 1; k <= 6; ++k)
        w.frameRate.CountFrame(100.5 + 0.09 * k);
    EXPECT_EQ(Text(PANEL_FPS), "11.1 fps"); // 6 frames in 0.54 s
    w.frameRate.ShowIdle();
    EXPECT_EQ(Text(PANEL_FPS), "— fps");
}

// Run mode shows its rate once it has run half a second, and the dash again when it ends.
TEST_F(FrameRate, ShowsTheRateWhileRunningAndADashWhenIdle) {
    std::string shown;
    const double deadline = Timer() + 10;
    trigger.action = [&] {
        if (Text(PANEL_FPS) != "— fps" && shown.empty())
            shown = Text(PANEL_FPS);
        if (!shown.empty() || Timer() > deadline)
            ClickCtrl(p(), PANEL_STOP);
    };
    onAnswer = [&] {
        if (answered % 8 == 0)
            trigger.fire();
    };
    ClickCtrl(p(), PANEL_RUN);
    EXPECT_LT(Timer(), deadline);
    EXPECT_TRUE(std::regex_match(shown, std::regex(R"(\d+\.\d fps)"))) << shown;
    EXPECT_GT(std::stod(shown), 0.0) << shown;
    EXPECT_EQ(Text(PANEL_FPS), "— fps");
}

using Statistics = RunWithExtras;

// Frames 0 .. 11 of FrameWords: 760 .. 815 px, 123.456 .. 134.467 mm, nine of them within
// 777 +/- 25 px. The panel shows what pdux-ka-cli stats prints for them, and Export writes it.
TEST_F(Statistics, RunModeIsCountedShownAndExported) {
    RunFrames(12);
    VideoFrames(2); // not run mode: not counted
    EXPECT_EQ(w.statistics.Summary().count, 12);
    const struct {
        int control;
        const char *text;
    } shown[] = {
        {PANEL_STATFRAMES, "12"},          {PANEL_STATMEAN_MM, "128.9615 mm"},
        {PANEL_STATMEAN_PX, "787.500 px"}, {PANEL_STATSDEV_MM, "3.6092 mm"},
        {PANEL_STATSDEV_PX, "18.028 px"},  {PANEL_STATMIN_MM, "123.456 mm"},
        {PANEL_STATMIN_PX, "760 px"},      {PANEL_STATMAX_MM, "134.467 mm"},
        {PANEL_STATMAX_PX, "815 px"},      {PANEL_STATRANGE_MM, "11.011 mm"},
        {PANEL_STATRANGE_PX, "55 px"},     {PANEL_STATINTOL, "9 (75.00 %)"},
        {PANEL_STATOUTTOL, "3 (25.00 %)"}, {PANEL_STATBAND, "777 ± 25 px"},
        {PANEL_STATCP, "0.462"},  // 50 / (6 x 18.028)
        {PANEL_STATCPK, "0.268"}, // (802 - 787.5) / (3 x 18.028)
    };
    for (const auto &figure : shown)
        EXPECT_EQ(Text(figure.control), figure.text) << figure.control;

    AnswerFilePopup((dir / "run").string());
    ClickCtrl(p(), PANEL_AFTERACQ);
    const std::string text = Contents(dir / "run-stats.txt");
    EXPECT_EQ(text, StatisticsText(w.statistics.Summary()));
    EXPECT_NE(text.find("Statistics of 12 frames"), std::string::npos) << text;
}

// Run mode counts from its start and "Reset statistics" from the click; a held display keeps
// its figures while the counting goes on, and shows the latest when let go.
TEST_F(Statistics, HoldFreezesTheFiguresAndResetStartsAnew) {
    callbacks.Bind(p(), PANEL_HOLD, CC_BTNHold, &w);
    RunFrames(12);
    ClickCtrl(p(), PANEL_HOLD);
    RunFrames(4);
    EXPECT_EQ(w.statistics.Summary().count, 4) << "counted from the start of run mode";
    EXPECT_EQ(Text(PANEL_STATFRAMES), "12");
    EXPECT_EQ(Text(PANEL_STATMEAN_PX), "787.500 px");
    ClickCtrl(p(), PANEL_HOLD);
    EXPECT_EQ(Text(PANEL_STATFRAMES), "4");
    EXPECT_EQ(Text(PANEL_STATMEAN_PX), "827.500 px"); // frames 12 .. 15: 820 .. 835 px

    // The button is on a tab the panel does not show now, so it cannot be clicked: its
    // callback is called as the click would.
    CC_BTNResetStatistics(p(), PANEL_STATRESET, EVENT_COMMIT, &w, 0, 0);
    EXPECT_EQ(w.statistics.Summary().count, 0);
    EXPECT_EQ(Text(PANEL_STATFRAMES), "0");
    for (int control : {PANEL_STATMEAN_MM, PANEL_STATSDEV_PX, PANEL_STATBAND, PANEL_STATCPK})
        EXPECT_EQ(Text(control), "-") << control;
    EXPECT_EQ(Text(PANEL_STATINTOL), "0 (- %)");
    EXPECT_EQ(Text(PANEL_STATMEAN_PX), "-");
}

// The figures change at most four times a second whatever the frame rate: the first frame of a
// count shows at once, the others when a quarter of a second has passed, and the end of a loop
// shows what came last. Timed frames, not a race against a loaded machine.
TEST_F(Statistics, FiguresChangeAtMostFourTimesASecond) {
    MeasuredFrame frame;
    frame.values.Mvalue = 500;
    frame.time = 100.0;
    w.statistics.Reset();
    w.statistics.OnFrame(frame);
    EXPECT_EQ(Text(PANEL_STATFRAMES), "1");
    for (int k = 1; k <= 12; ++k) {
        frame.time = 100.0 + 0.02 * k;
        w.statistics.OnFrame(frame);
    }
    EXPECT_EQ(Text(PANEL_STATFRAMES), "1") << "shown before a quarter of a second has passed";
    frame.time = 100.25;
    w.statistics.OnFrame(frame);
    EXPECT_EQ(Text(PANEL_STATFRAMES), "14");
    frame.time = 100.3;
    w.statistics.OnFrame(frame);
    EXPECT_EQ(Text(PANEL_STATFRAMES), "14");
    w.statistics.OnAcquisitionEnded();
    EXPECT_EQ(Text(PANEL_STATFRAMES), "15");
}

} // namespace
