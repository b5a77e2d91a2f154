// The recording file. Lines are formatted by hand into a static buffer (no allocation, no locale:
// the decimal sign is always a point) and go out with write(2); the file is opened for appending
// so a recording continues an earlier one without a second header.
#include "gui/recording.h"

#include "com232/link.h"
#include "com232/params.h"
#include "gui/file_folders.h"
#include "gui/measurement.h"
#include "layout/controls.h"
#include "platform/os.h"
#include "platform/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t BUFFER_BYTES = 64 * 1024;
constexpr size_t LONGEST_LINE = 160;
constexpr double WRITE_INTERVAL = 1.0;
constexpr const char *HEADER = "timestamp,left_edge_px,right_edge_px,measured_px,measured_mm,"
                               "setpoint_px,tolerance_px,in_tolerance,analog_max_px,"
                               "analog_min_px\n";

struct Recorder {
    int fd = -1;
    char path[PATH_BUFFER_SIZE] = {};
    size_t used = 0;     // bytes waiting in the buffer
    off_t fileBytes = 0; // bytes of the file that hold whole lines
    double lastWrite = 0;
    double started = 0;
    long frames = 0;
    // The timestamp changes its date, time and zone only once a second: kept between frames.
    time_t stampSecond = -1;
    char stampTime[24] = {}; // 2026-12-17T01:02:03
    char stampZone[8] = {};  // +01:00
};
Recorder rec;
char buffer[BUFFER_BYTES];

char *AppendText(char *out, const char *text) {
    while (*text)
        *out++ = *text++;
    return out;
}

char *AppendUnsigned(char *out, unsigned long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        *out++ = digits[--n];
    return out;
}

// Local time with milliseconds and the zone's offset: 2026-12-17T01:02:03.456+01:00.
char *AppendTimestamp(char *out) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != rec.stampSecond) {
        long zone = 0;
        const std::tm local = LocalTime(now.tv_sec, &zone);
        std::strftime(rec.stampTime, sizeof rec.stampTime, "%Y-%m-%dT%H:%M:%S", &local);
        FormatUtcOffset(zone, true, rec.stampZone, sizeof rec.stampZone);
        rec.stampSecond = now.tv_sec;
    }
    out = AppendText(out, rec.stampTime);
    const long ms = now.tv_nsec / 1000000;
    *out++ = '.';
    *out++ = char('0' + ms / 100);
    *out++ = char('0' + ms / 10 % 10);
    *out++ = char('0' + ms % 10);
    return AppendText(out, rec.stampZone);
}

void CloseFile() {
    SyncFile(rec.fd);
    close(rec.fd);
    rec.fd = -1;
    rec.used = 0;
}

void ShowWriteFailure(int err) {
    char text[160];
    std::snprintf(text, sizeof text, "Recording stopped: %s", FileWriteErrorText(err).c_str());
    ShowStatusText(text);
}

// Writes the buffer out. On a failure the file is cut back to its last whole line (a torn line
// would read as a bad row), closed, and the recording ends with one message.
bool WriteBuffered() {
    size_t done = 0;
    while (done < rec.used) {
        const ssize_t n = write(rec.fd, buffer + done, rec.used - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int err = n < 0 ? errno : ENOSPC;
        size_t whole = done;
        while (whole > 0 && buffer[whole - 1] != '\n')
            --whole;
        if (whole != done)
            (void)ftruncate(rec.fd, rec.fileBytes + off_t(whole));
        CloseFile();
        SetCtrlVal(panels.pHandle, PANEL_RECORD, 0);
        ShowWriteFailure(err);
        return false;
    }
    rec.fileBytes += off_t(done);
    rec.used = 0;
    return true;
}

// Left open at the program's end: what is buffered still reaches the disk.
struct CloseAtExit {
    ~CloseAtExit() {
        if (rec.fd < 0)
            return;
        for (size_t done = 0; done < rec.used;) {
            const ssize_t n = write(rec.fd, buffer + done, rec.used - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        CloseFile();
    }
} closeAtExit;

} // namespace

bool RecordingActive() {
    return rec.fd >= 0;
}

bool RecordingProgress(double *seconds, long *lines) {
    if (rec.fd < 0)
        return false;
    *seconds = Timer() - rec.started;
    *lines = rec.frames;
    return true;
}

bool StartRecording(const char *fileName) {
    if (rec.fd >= 0)
        StopRecording();
    char text[PATH_BUFFER_SIZE + 128];
    // A regular file only: a FIFO would block here, a device would take the lines.
    const int fd = OpenFileByName(fileName, FILE_APPEND);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::snprintf(text, sizeof text, "Cannot record to %s: %s", fileName,
                      fd < 0 ? FileLastErrorText().c_str() : std::strerror(errno));
        if (fd >= 0)
            close(fd);
        ShowStatusText(text);
        return false;
    }
    rec.fd = fd;
    std::snprintf(rec.path, sizeof rec.path, "%s", fileName);
    rec.fileBytes = st.st_size;
    rec.used = 0;
    rec.frames = 0;
    rec.lastWrite = Timer();
    rec.started = rec.lastWrite;
    tzset(); // a zone changed since the last recording is taken up now, not per frame
    rec.stampSecond = -1;
    if (st.st_size == 0) {
        rec.used = std::strlen(HEADER);
        std::memcpy(buffer, HEADER, rec.used);
    }
    std::snprintf(text, sizeof text, "Recording to %s", fileName);
    ShowStatusText(text);
    return true;
}

void StopRecording() {
    SetCtrlVal(panels.pHandle, PANEL_RECORD, 0);
    if (rec.fd < 0 || !WriteBuffered())
        return;
    if (SyncFile(rec.fd) != 0 && errno != EINVAL) {
        const int err = errno;
        CloseFile();
        ShowWriteFailure(err);
        return;
    }
    CloseFile();
    char text[PATH_BUFFER_SIZE + 64];
    std::snprintf(text, sizeof text, "Recorded %ld frames to %s", rec.frames, rec.path);
    ShowStatusText(text);
}

void RecordFrame(double now) {
    if (rec.fd < 0)
        return;
    if (BUFFER_BYTES - rec.used < LONGEST_LINE && !WriteBuffered())
        return;
    char *out = buffer + rec.used;
    out = AppendTimestamp(out);
    const unsigned long fields[] = {meas.Ledge, meas.Redge, meas.Mvalue};
    for (unsigned long v : fields) {
        *out++ = ',';
        out = AppendUnsigned(out, v);
    }
    // Micrometres to millimetres by integers: exact, and always with a decimal point.
    *out++ = ',';
    out = AppendUnsigned(out, meas.umValue / 1000);
    *out++ = '.';
    const unsigned fraction = meas.umValue % 1000;
    *out++ = char('0' + fraction / 100);
    *out++ = char('0' + fraction / 10 % 10);
    *out++ = char('0' + fraction % 10);
    const unsigned long rest[] = {params.tVal, meas.tol, MvalueInTolerance() ? 1ul : 0ul,
                                  meas.anaMax, meas.anaMin};
    for (unsigned long v : rest) {
        *out++ = ',';
        out = AppendUnsigned(out, v);
    }
    *out++ = '\n';
    rec.used = size_t(out - buffer);
    ++rec.frames;
    if (now - rec.lastWrite >= WRITE_INTERVAL) {
        rec.lastWrite = now;
        WriteBuffered();
    }
}

void FlushRecording() {
    if (rec.fd >= 0)
        WriteBuffered();
}

void ToggleRecording() {
    int on = 0;
    GetCtrlVal(panels.pHandle, PANEL_RECORD, &on);
    if (!on) {
        StopRecording();
        return;
    }
    if (rec.fd >= 0)
        return;
    char path[PATH_BUFFER_SIZE] = {};
    const int chosen =
        FileSelectPopup(FileFolderFor(FileFolder::RECORD), "pdux-record.csv", "*.csv",
                        "Record measured values to", VAL_SAVE_BUTTON, 0, 1, 1, 1, path);
    if (chosen > 0)
        RememberFileFolder(FileFolder::RECORD, path);
    if (chosen <= 0 || !StartRecording(path))
        SetCtrlVal(panels.pHandle, PANEL_RECORD, 0);
}
