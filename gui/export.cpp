// Export of the last acquisition: two tables and three pictures, written beside each other.
#include "gui/export.h"

#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/file_folders.h"
#include "gui/measurement.h"
#include "layout/controls.h"
#include "platform/os.h"
#include "platform/runtime.h"
#include "stats/statistics_text.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

enum class Content { STRIP_TABLE, VIDEO_TABLE, STATISTICS_TEXT, SENSOR_TEXT, IMAGE };

struct ExportFile {
    const char *suffix;
    Content content;
    int control; // the graph of an image
};

constexpr ExportFile FILES[] = {
    {"-stripchart.csv", Content::STRIP_TABLE, 0},
    {"-video.csv", Content::VIDEO_TABLE, 0},
    {"-stats.txt", Content::STATISTICS_TEXT, 0},
    {"-sensor.txt", Content::SENSOR_TEXT, 0},
    {"-videograph.png", Content::IMAGE, PANEL_VIDEOGRAPH},
    {"-bargraph.png", Content::IMAGE, PANEL_BARGRAPH},
    {"-stripchart.png", Content::IMAGE, PANEL_STRIPCHART},
};

// Shortest text that reads back as the same double, with a point whatever the locale.
void PutNumber(std::FILE *f, double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::fwrite(text, 1, size_t(end - text), f);
}

// Millimetres by the sensor's calibration line: gain x position + offset, in micrometres.
double Millimetres(const Sensor &s, double positionCounts) {
    return (GainFromSlopeWord(s.params.slope, SlopeScale(s.info)) * positionCounts +
            OffsetFromIntersectWord(s.params.intersect)) /
           1000.0;
}

// Each sample that exists, oldest first, with the time of its frame (seconds from the oldest) and
// each trace in position counts and in millimetres.
void WriteStripTable(std::FILE *f, const Sensor &s, const StripChartHistory &history) {
    std::fputs("sample,time_s,upper_tolerance_px,upper_tolerance_mm,lower_tolerance_px,"
               "lower_tolerance_mm,setpoint_px,setpoint_mm,measured_px,measured_mm,"
               "analog_1_px,analog_1_mm,analog_2_px,analog_2_mm\n",
               f);
    const int oldest = history.FirstSample();
    for (int k = oldest; k < HISTORY_SAMPLES; ++k) {
        std::fprintf(f, "%d,%.6f", k - oldest, history.frameTime[k] - history.frameTime[oldest]);
        for (int trace = 0; trace < STRIP_TRACES; ++trace) {
            const double px = history.arrayNORM[k * STRIP_TRACES + trace];
            std::fputc(',', f);
            PutNumber(f, px);
            std::fprintf(f, ",%.3f", Millimetres(s, px));
        }
        std::fputc('\n', f);
    }
}

// Positions counted as the graph's axis counts them, from 1: the first position each sample
// stands for.
void WriteVideoTable(std::FILE *f, const Sensor &s) {
    std::fputs("position_px,video_counts,threshold_counts\n", f);
    for (int i = 0; i < VIDEO_SAMPLES; ++i) {
        PutNumber(f, s.info.xArray8[i] + 1);
        std::fprintf(f, ",%u,%u\n", unsigned(s.info.adcbuf[i]), unsigned(s.params.thdArray[i]));
    }
}

// Who measured, and with which settings: the sensor's identity and description, the port, and
// the parameter set word by word as the program holds it (what a parameter file would hold).
void WriteSensorText(std::FILE *f, const Sensor &s) {
    char stamp[40];
    long zone = 0;
    const std::tm local = LocalTime(std::time(nullptr), &zone);
    const size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    FormatUtcOffset(zone, false, stamp + length, sizeof stamp - length);
    const std::string identity = SensorIdentity(s.info);
    std::fprintf(f, "exported: %s\n", stamp);
    std::fprintf(f, "sensor: %s\n", identity.empty() ? "not identified" : identity.c_str());
    std::fprintf(f, "firmware_text: %s\n", s.info.szVersion);
    const std::string device = ComPortDevice(s.link.com);
    std::fprintf(f, "port: COM%d%s%s%s\n", s.link.com, device.empty() ? "" : " (", device.c_str(),
                 device.empty() ? "" : ")");
    std::fprintf(f, "ccd_type: %u\nccd_pixels: %u\nposition_counts: %u\nboard_type: %u\n",
                 unsigned(s.info.ccdtype), unsigned(s.info.ccdmaxpixel),
                 unsigned(s.info.ccdvirtpixel), unsigned(s.info.pcbtype));
    std::fprintf(f, "calibration: mm = (%.7g um/px x position + %d um) / 1000\n",
                 GainFromSlopeWord(s.params.slope, SlopeScale(s.info)),
                 OffsetFromIntersectWord(s.params.intersect));
    const ParameterSet &v = s.params;
    const bool trigMode = s.info.softversion >= 240; // word 15, as the frame packs it
    const struct {
        const char *name;
        unsigned value;
    } words[PNUM] = {
        {"power", v.power},
        {"rs232Mode", v.rs232Mode},
        {"vThd", v.vThd},
        {"anaMode", v.anaMode},
        {"polarity", v.polarity},
        {"eMode", v.eMode},
        {"eBeg", v.eBeg},
        {"eEnd", v.eEnd},
        {"tVal", v.tVal},
        {"tTol", v.tTol},
        {"opMode", v.opMode},
        {"eHardware", v.eHardware},
        {"slope", v.slope},
        {"intersect", v.intersect},
        {"average", v.average},
        {trigMode ? "trigMode" : "deltaTol", trigMode ? v.trigMode : v.deltaTol},
    };
    std::fputs("parameter set (word, name, value):\n", f);
    for (int i = 0; i < PNUM; ++i)
        std::fprintf(f, "%2d %-10s %u\n", i, words[i].name, words[i].value);
}

// What is exported, for the tables.
struct Acquisition {
    const Sensor &s;
    const StripChartHistory &history;
    const StatisticsSummary &statistics;
};

// The table on disk, synced: a rename after it must never expose an empty file.
bool WriteTable(const std::string &path, Content content, const Acquisition &a) {
    const int fd = OpenFileByName(path.c_str(), FILE_WRITE);
    std::FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (content == Content::STRIP_TABLE)
        WriteStripTable(f, a.s, a.history);
    else if (content == Content::VIDEO_TABLE)
        WriteVideoTable(f, a.s);
    else if (content == Content::STATISTICS_TEXT)
        std::fputs(StatisticsText(a.statistics).c_str(), f);
    else
        WriteSensorText(f, a.s);
    const bool ok = std::fflush(f) == 0 && !std::ferror(f) && SyncFile(fileno(f)) == 0;
    const int err = errno;
    if (std::fclose(f) != 0 && ok)
        return false;
    errno = err; // the first failure is the one to tell
    return ok;
}

bool WriteImage(const std::string &path, int control) {
    errno = 0;
    if (SaveCtrlImage(panels.pHandle, control, path.c_str()) < 0)
        return false;
    return SyncFileByName(path.c_str()) == 0;
}

void Explain(char *message, int size, const char *what, const std::string &path) {
    if (!FileLastErrorText().empty())
        std::snprintf(message, size_t(size), "Export failed: cannot %s %s: %s", what, path.c_str(),
                      FileLastErrorText().c_str());
    else if (errno != 0)
        std::snprintf(message, size_t(size), "Export failed: cannot %s %s (%s)", what, path.c_str(),
                      std::strerror(errno));
    else
        std::snprintf(message, size_t(size), "Export failed: cannot %s %s", what, path.c_str());
}

// A name the user typed with one of our extensions stands for the base without it.
std::string BaseOf(const char *chosen) {
    std::string base = chosen;
    for (const char *ext : {".csv", ".png", ".CSV", ".PNG"}) {
        const size_t n = std::strlen(ext);
        if (base.size() > n && base.compare(base.size() - n, n, ext) == 0)
            return base.substr(0, base.size() - n);
    }
    return base;
}

} // namespace

bool ExportAcquisitionTo(const char *base, const Sensor &s, const StripChartHistory &history,
                         const StatisticsSummary &statistics, char *message, int size) {
    const Acquisition acquisition{s, history, statistics};
    constexpr int COUNT = int(sizeof FILES / sizeof FILES[0]);
    std::string finals[COUNT], temps[COUNT];
    int written = 0;
    bool ok = true;
    for (int i = 0; i < COUNT && ok; ++i) {
        finals[i] = std::string(base) + FILES[i].suffix;
        temps[i] = finals[i] + ".tmp";
        // Each is renamed over its final name: a device, FIFO or folder there is refused first.
        errno = 0;
        ok = CheckFileName(finals[i].c_str(), FILE_WRITE) == 0;
        if (!ok)
            Explain(message, size, "write", finals[i]);
    }
    for (; written < COUNT && ok; ++written) {
        const ExportFile &file = FILES[written];
        errno = 0;
        ok = file.content == Content::IMAGE ? WriteImage(temps[written], file.control)
                                            : WriteTable(temps[written], file.content, acquisition);
        if (!ok)
            Explain(message, size, "write", finals[written]);
    }
    for (int i = 0; i < written && ok; ++i) {
        errno = 0;
        ok = std::rename(temps[i].c_str(), finals[i].c_str()) == 0;
        if (!ok)
            Explain(message, size, "replace", finals[i]);
    }
    for (int i = 0; i < written; ++i)
        std::remove(temps[i].c_str()); // what the renames left
    if (ok)
        std::snprintf(
            message, size_t(size),
            "Exported 2 tables, the statistics, the sensor's settings and 3 images as %s-*", base);
    return ok;
}

void ExportAcquisition(Sensor &s, const StripChartHistory &history,
                       const StatisticsSummary &statistics) {
    char proposed[64];
    const std::time_t now = std::time(nullptr);
    const std::tm local = LocalTime(now);
    std::strftime(proposed, sizeof proposed, "pdux-%Y%m%d-%H%M%S", &local);
    char chosen[PATH_BUFFER_SIZE] = {};
    if (FileSelectPopup(FileFolderFor(FileFolder::EXPORT).c_str(), proposed, "*.csv",
                        "Export the last acquisition as", VAL_SAVE_BUTTON, 0, 0, 1, 1, chosen) <= 0)
        return;
    RememberFileFolder(FileFolder::EXPORT, chosen);
    char message[2 * PATH_BUFFER_SIZE + 96];
    ExportAcquisitionTo(BaseOf(chosen).c_str(), s, history, statistics, message,
                        int(sizeof message));
    ShowStatusText(s.link, message);
}
