// Micro-benchmarks of the work done for every frame: building a request and decoding a reply,
// the measurement logic (decode, strip-chart history, bar-picture geometry) with the toolkit
// out of the way, and one full display update with the real layout on the offscreen platform.
// The program is brought up by its real start-up against a simulated sensor; the frames come
// from the simulator's firmware for a drifting object. "allocs" is heap allocations per
// iteration.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "app/startup.h"
#include "app/window.h"
#include "bench/alloc_count.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/measurement.h"
#include "gui/video_curve.h"
#include "layout/controls.h"
#include "platform/runtime.h"
#include "sim/frame.h"
#include "sim/sensor_core.h"
#include "sim/sensor_sim.h"

namespace {

constexpr const char *PROFILE = "default";
constexpr int FRAMES = 64;                     // distinct frames the benchmarks cycle through
constexpr double FRAME_PERIOD = 72.0 / 1920.0; // seconds between frames at 19200 baud

struct Recorded {
    std::vector<sim::Frame> replies;                           // order-8 reply frames
    std::vector<std::array<uint16_t, VIDEO_SAMPLES>> pictures; // order-11 samples
};
Recorded recorded;
std::unique_ptr<sim::SensorSim> sensorSim;
std::unique_ptr<Window> window; // the program, brought up by its start-up

Sensor &TheSensor() {
    return window->sensor;
}

// The simulator's firmware answers requests carrying the program's parameter frame.
void RecordFrames() {
    const sim::Profile &profile = *sim::findProfile(PROFILE);
    sim::SensorCore core(profile, 1, sim::Options{});
    core.powerOn(sim::factoryParameters(profile));
    CopyVarsToPP(TheSensor());
    sim::Words words{};
    for (int i = 0; i < PNUM; ++i)
        words[size_t(i)] = TheSensor().link.pp[i];
    const sim::Frame measure = sim::buildFrame(sim::REQUEST_SYNC, sim::ORDER_MEASURE, words);
    const sim::Frame video =
        sim::buildFrame(sim::REQUEST_SYNC, sim::ORDER_VIDEO256_OR_RESET, sim::Words{});
    for (int k = 0; k < FRAMES; ++k) {
        const double t = 1.0 + k * FRAME_PERIOD;
        const auto reply = core.handle(measure.data(), t);
        sim::Frame frame{};
        std::memcpy(frame.data(), reply->bytes.data(), frame.size());
        recorded.replies.push_back(frame);
        const auto block = core.handle(video.data(), t);
        std::array<uint16_t, VIDEO_SAMPLES> samples{};
        for (int i = 0; i < VIDEO_SAMPLES; ++i)
            samples[size_t(i)] = sim::readU16be(block->bytes.data() + 2 * i);
        recorded.pictures.push_back(samples);
    }
}

// As the receive notification leaves a reply: bytes in szReadBuf, words in pp.
void Receive(int k) {
    LinkState &link = TheSensor().link;
    std::memcpy(link.szReadBuf, recorded.replies[size_t(k % FRAMES)].data(), FRAME_LEN);
    GetRxBuf(link, PNUM);
}

void SetAllocationCounter(benchmark::State &state, uint64_t before) {
    state.counters["allocs"] =
        benchmark::Counter(double(AllocationCount() - before), benchmark::Counter::kAvgIterations);
}

void BM_FillTxBuf(benchmark::State &state) {
    int k = 0;
    LinkState &link = TheSensor().link;
    for (auto _ : state) {
        link.pp[0] = uint16_t(k++);
        FillTxBuf(link, 8, link.pp);
        benchmark::DoNotOptimize(link.szWriteBuf);
    }
}
BENCHMARK(BM_FillTxBuf);

void BM_GetRxBuf(benchmark::State &state) {
    int k = 0;
    LinkState &link = TheSensor().link;
    for (auto _ : state) {
        std::memcpy(link.szReadBuf, recorded.replies[size_t(k++ % FRAMES)].data(), FRAME_LEN);
        GetRxBuf(link, PNUM);
        benchmark::DoNotOptimize(link.pp);
    }
}
BENCHMARK(BM_GetRxBuf);

// A decoded frame as the loops hand it on, drawn by the displays.
void Draw(bool video) {
    Sensor &s = TheSensor();
    MeasuredFrame frame;
    DecodeMeasurementReply(s, frame.values);
    frame.setpoint = s.params.tVal;
    frame.video = video;
    frame.samples = video ? s.info.adcbuf : nullptr;
    frame.time = Timer();
    window->displays.OnFrame(frame);
}

// What run mode does with frame `k` of the recording: decode, bar picture, strip chart.
void RunModeFrame(int k) {
    Receive(k);
    Draw(false);
}

// What video mode does with cycle `k`: decode, bar picture, the video curve.
void VideoModeCycle(int k) {
    Receive(k);
    SensorInfo &info = TheSensor().info;
    std::memcpy(info.adcbuf, recorded.pictures[size_t(k % FRAMES)].data(), sizeof info.adcbuf);
    Draw(true);
}

// Decode, strip-chart history and bar-picture geometry: the panel handles name no panel, so
// every toolkit call returns at once and what is left is the program's own per-frame logic.
void BM_MeasurementLogic(benchmark::State &state) {
    const PanelHandles real = panels;
    panels.pHandle = 9999;
    panels.pPopup = 9998;
    int k = 0;
    const uint64_t before = AllocationCount();
    for (auto _ : state) {
        RunModeFrame(k++);
        benchmark::DoNotOptimize(window->displays.Last());
    }
    SetAllocationCounter(state, before);
    panels = real;
}
BENCHMARK(BM_MeasurementLogic);

// What run mode does for each frame (measured values, bar picture, strip chart) or video mode
// for each cycle (measured values, bar picture, video curve), with the real layout. The charts
// take the data; their repaint follows at display rate, not per frame.
void BM_DisplayUpdate(benchmark::State &state, void (*update)(int)) {
    int k = 0;
    const uint64_t before = AllocationCount();
    for (auto _ : state)
        update(k++);
    SetAllocationCounter(state, before);
}
BENCHMARK_CAPTURE(BM_DisplayUpdate, run, RunModeFrame);
BENCHMARK_CAPTURE(BM_DisplayUpdate, video, VideoModeCycle);

// One frame as the screen shows it at the paced frame rate: the data update and the loops' draw
// (the chart flush and the window's repaint), then the pause until the next frame and the events
// that come meanwhile. CPU time of the whole process, since the raster engine fills large areas
// on helper threads.
constexpr double DISPLAYED_FRAME_PERIOD = 0.0375;

void RunEventsForOneFramePeriod() {
    Delay(DISPLAYED_FRAME_PERIOD);
    for (int i = 0; i < 3; ++i)
        ProcessSystemEvents();
}

// The graphs each mode shows, as the loops leave them.
void ShowGraphsOf(bool video) {
    SetCtrlAttribute(panels.pHandle, PANEL_STRIPCHART, ATTR_VISIBLE, video ? 0 : 1);
    SetCtrlAttribute(panels.pHandle, PANEL_VIDEOGRAPH, ATTR_VISIBLE, video ? 1 : 0);
    RunEventsForOneFramePeriod();
}

// The data update of a frame or cycle, then its repaint, with the graphs of its mode shown. Kept
// out of line so that a profiler can collect it by name (callgrind --toggle-collect).
[[gnu::noinline]] void BM_DisplayedFrame(benchmark::State &state, void (*update)(int), bool video) {
    int k = 0;
    ShowGraphsOf(video);
    const uint64_t before = AllocationCount();
    for (auto _ : state) {
        update(k++);
        ProcessDrawEvents();
        RunEventsForOneFramePeriod();
    }
    SetAllocationCounter(state, before);
    EndLoopDrawing();
}
BENCHMARK_CAPTURE(BM_DisplayedFrame, run, RunModeFrame, false)
    ->Iterations(80)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_DisplayedFrame, video, VideoModeCycle, true)
    ->Iterations(80)
    ->MeasureProcessCPUTime();

// The program as after its real start-up: panels loaded and shown, sensor identified,
// parameters read from it.
bool StartProgram(int &argc, char **argv) {
    // Offscreen unless a platform is named: QT_QPA_PLATFORM=xcb under an X server measures the
    // repaints as a display shows them.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!InitRunTime(argc, argv, true))
        return false;
    sim::Options options;
    options.profile = PROFILE;
    sensorSim = std::make_unique<sim::SensorSim>(options);
    if (!sensorSim->start())
        return false;
    MapComPort(1, sensorSim->devicePath());
    char layout[PATH_BUFFER_SIZE];
    FindLayoutFile(nullptr, layout, sizeof layout);
    window = std::make_unique<Window>();
    if (StartUp(*window, layout) < 0)
        return false;
    DisplayPanel(panels.pHandle);
    const double until = Timer() + 0.5;
    while (Timer() < until)
        ProcessEventsUntil(until);
    return TheSensor().info.pcbtype == sim::findProfile(PROFILE)->pcbtype;
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!StartProgram(argc, argv)) {
        std::fprintf(stderr, "bench_frame_work: the program did not start against the simulated "
                             "sensor\n");
        return 1;
    }
    RecordFrames();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ShutDown(*window);
    window.reset();
    sensorSim.reset();
    return 0;
}
