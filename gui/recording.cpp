// The recording file. Lines (com232/measurement_text) collect in a static buffer and go out with
// write(2); the file is opened for appending so a recording continues an earlier one without a
// second header.
#include "gui/recording.h"

#include "com232/link.h"
#include "com232/measurement_text.h"
#include "com232/params.h"
#include "gui/file_folders.h"
#include "gui/measurement.h"
#include "layout/controls.h"
#include "platform/os.h"
#include "platform/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t BUFFER_BYTES = 64 * 1024;
constexpr double WRITE_INTERVAL = 1.0;

struct Recorder {
    int fd = -1;
    char path[PATH_BUFFER_SIZE] = {};
    size_t used = 0;     // bytes waiting in the buffer
    off_t fileBytes = 0; // bytes of the file that hold whole lines
    double lastWrite = 0;
    double started = 0;
    long frames = 0;
    TimestampClock clock;
};
Recorder rec;
char buffer[BUFFER_BYTES];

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
    const int err = WriteWholeLines(rec.fd, buffer, rec.used, rec.fileBytes);
    if (err != 0) {
        CloseFile();
        SetCtrlVal(panels.pHandle, PANEL_RECORD, 0);
        ShowWriteFailure(err);
        return false;
    }
    rec.fileBytes += off_t(rec.used);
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
    rec.clock = {};
    if (st.st_size == 0) {
        rec.used = std::strlen(RECORD_HEADER);
        std::memcpy(buffer, RECORD_HEADER, rec.used);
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
    if (BUFFER_BYTES - rec.used < RECORD_LINE_MAX && !WriteBuffered())
        return;
    char *out = AppendRecordLine(buffer + rec.used, rec.clock, WallClockNow(), meas, params.tVal,
                                 MvalueInTolerance());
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
