// Export of the last acquisition: two tables and three pictures, written beside each other.
#include "gui/export.h"

#include "app/controls.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/measurement.h"
#include "platform/runtime.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int PATH_BYTES = 260; // as FileSelectPopup hands it out

enum class Content { STRIP_TABLE, VIDEO_TABLE, IMAGE };

struct ExportFile {
    const char *suffix;
    Content content;
    int control; // the graph of an image
};

constexpr ExportFile FILES[] = {
    {"-stripchart.csv", Content::STRIP_TABLE, 0},
    {"-video.csv", Content::VIDEO_TABLE, 0},
    {"-videograph.png", Content::IMAGE, PANEL_VIDEOGRAPH},
    {"-bargraph.png", Content::IMAGE, PANEL_BARGRAPH},
    {"-stripchart.png", Content::IMAGE, PANEL_STRIPCHART},
};

char directory[PATH_BYTES]; // where the popup opens next time

// Shortest text that reads back as the same double, with a point whatever the locale.
void PutNumber(std::FILE *f, double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::fwrite(text, 1, size_t(end - text), f);
}

void WriteStripTable(std::FILE *f) {
    std::fputs("sample,upper_tolerance_px,lower_tolerance_px,setpoint_px,measured_px,"
               "analog_1_px,analog_2_px\n",
               f);
    for (int k = 0; k < HISTORY_SAMPLES; ++k) {
        std::fprintf(f, "%d", k);
        for (int trace = 0; trace < STRIP_TRACES; ++trace) {
            std::fputc(',', f);
            PutNumber(f, meas.arrayNORM[k * STRIP_TRACES + trace]);
        }
        std::fputc('\n', f);
    }
}

void WriteVideoTable(std::FILE *f) {
    std::fputs("position_px,video_counts,threshold_counts\n", f);
    for (int i = 0; i < VIDEO_SAMPLES; ++i) {
        PutNumber(f, sensor.xArray8[i]);
        std::fprintf(f, ",%u,%u\n", unsigned(sensor.adcbuf[i]), unsigned(params.thdArray[i]));
    }
}

// The table on disk, synced: a rename after it must never expose an empty file.
bool WriteTable(const std::string &path, Content content) {
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    if (content == Content::STRIP_TABLE)
        WriteStripTable(f);
    else
        WriteVideoTable(f);
    const bool ok = std::fflush(f) == 0 && !std::ferror(f) && fsync(fileno(f)) == 0;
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
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

void Explain(char *message, int size, const char *what, const std::string &path) {
    if (errno != 0)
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

bool ExportAcquisitionTo(const char *base, char *message, int size) {
    constexpr int COUNT = int(sizeof FILES / sizeof FILES[0]);
    std::string finals[COUNT], temps[COUNT];
    int written = 0;
    bool ok = true;
    for (; written < COUNT && ok; ++written) {
        const ExportFile &file = FILES[written];
        finals[written] = std::string(base) + file.suffix;
        temps[written] = finals[written] + ".tmp";
        errno = 0;
        ok = file.content == Content::IMAGE ? WriteImage(temps[written], file.control)
                                            : WriteTable(temps[written], file.content);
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
        unlink(temps[i].c_str()); // what the renames left
    if (ok)
        std::snprintf(message, size_t(size), "Exported 2 tables and 3 images as %s-*", base);
    return ok;
}

void ExportAcquisition() {
    char proposed[64];
    const std::time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    std::strftime(proposed, sizeof proposed, "pdux-%Y%m%d-%H%M%S", &local);
    char chosen[PATH_BYTES] = {};
    if (FileSelectPopup(directory, proposed, "*.csv", "Export the last acquisition as",
                        VAL_SAVE_BUTTON, 0, 0, 1, 1, chosen) <= 0)
        return;
    const char *slash = std::strrchr(chosen, '/');
    std::snprintf(directory, sizeof directory, "%.*s", slash ? int(slash - chosen) : 0, chosen);
    char message[2 * PATH_BYTES + 96];
    ExportAcquisitionTo(BaseOf(chosen).c_str(), message, int(sizeof message));
    ShowStatusText(message);
}
