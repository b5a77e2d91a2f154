// The recording file. Lines (com232/measurement_text) collect in the object's buffer and go out
// with write(2); the file is opened for appending so a recording continues an earlier one without a
// second header.
#include "gui/recording.h"

#include "com232/link.h"
#include "com232/measurement_text.h"
#include "com232/params.h"
#include "gui/file_folders.h"
#include "layout/controls.h"
#include "platform/os.h"
#include "platform/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double WRITE_INTERVAL = 1.0;

} // namespace

void Recording::CloseFile() {
    SyncFile(fd_);
    close(fd_);
    fd_ = -1;
    used_ = 0;
}

void Recording::ShowWriteFailure(int err) {
    char text[160];
    std::snprintf(text, sizeof text, "Recording stopped: %s", FileWriteErrorText(err).c_str());
    ShowStatusText(link_, text);
}

// Writes the buffer out. On a failure the file is cut back to its last whole line (a torn line
// would read as a bad row), closed, and the recording ends with one message.
bool Recording::WriteBuffered() {
    const int err = WriteWholeLines(fd_, buffer_, used_, fileBytes_);
    if (err != 0) {
        CloseFile();
        SetCtrlVal(panels.pHandle, PANEL_RECORD, 0);
        ShowWriteFailure(err);
        return false;
    }
    fileBytes_ += off_t(used_);
    used_ = 0;
    return true;
}

// Left open at the program's end: what is buffered still reaches the disk.
Recording::~Recording() {
    if (fd_ < 0)
        return;
    for (size_t done = 0; done < used_;) {
        const ssize_t n = write(fd_, buffer_ + done, used_ - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    CloseFile();
}

bool Recording::Progress(double *seconds, long *lines) const {
    if (fd_ < 0)
        return false;
    *seconds = Timer() - started_;
    *lines = frames_;
    return true;
}

bool Recording::Start(const char *fileName) {
    if (fd_ >= 0)
        Stop();
    char text[PATH_BUFFER_SIZE + 128];
    // A regular file only: a FIFO would block here, a device would take the lines.
    const int fd = OpenFileByName(fileName, FILE_APPEND);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::snprintf(text, sizeof text, "Cannot record to %s: %s", fileName,
                      fd < 0 ? FileLastErrorText().c_str() : std::strerror(errno));
        if (fd >= 0)
            close(fd);
        ShowStatusText(link_, text);
        return false;
    }
    fd_ = fd;
    std::snprintf(path_, sizeof path_, "%s", fileName);
    fileBytes_ = st.st_size;
    used_ = 0;
    frames_ = 0;
    lastWrite_ = Timer();
    started_ = lastWrite_;
    tzset(); // a zone changed since the last recording is taken up now, not per frame
    clock_ = {};
    if (st.st_size == 0) {
        used_ = std::strlen(RECORD_HEADER);
        std::memcpy(buffer_, RECORD_HEADER, used_);
    }
    std::snprintf(text, sizeof text, "Recording to %s", fileName);
    ShowStatusText(link_, text);
    return true;
}

void Recording::Stop() {
    SetCtrlVal(panels.pHandle, PANEL_RECORD, 0);
    if (fd_ < 0 || !WriteBuffered())
        return;
    if (SyncFile(fd_) != 0 && errno != EINVAL) {
        const int err = errno;
        CloseFile();
        ShowWriteFailure(err);
        return;
    }
    CloseFile();
    char text[PATH_BUFFER_SIZE + 64];
    std::snprintf(text, sizeof text, "Recorded %ld frames to %s", frames_, path_);
    ShowStatusText(link_, text);
}

void Recording::OnFrame(const MeasuredFrame &frame) {
    if (fd_ < 0)
        return;
    if (BUFFER_BYTES - used_ < RECORD_LINE_MAX && !WriteBuffered())
        return;
    char *out = AppendRecordLine(buffer_ + used_, clock_, WallClockNow(), frame.values,
                                 frame.setpoint, frame.inTolerance);
    used_ = size_t(out - buffer_);
    ++frames_;
    if (frame.time - lastWrite_ >= WRITE_INTERVAL) {
        lastWrite_ = frame.time;
        WriteBuffered();
    }
}

void Recording::Flush() {
    if (fd_ >= 0)
        WriteBuffered();
}

void Recording::Toggle() {
    int on = 0;
    GetCtrlVal(panels.pHandle, PANEL_RECORD, &on);
    if (!on) {
        Stop();
        return;
    }
    if (fd_ >= 0)
        return;
    char path[PATH_BUFFER_SIZE] = {};
    const int chosen =
        FileSelectPopup(FileFolderFor(FileFolder::RECORD).c_str(), "pdux-record.csv", "*.csv",
                        "Record measured values to", VAL_SAVE_BUTTON, 0, 1, 1, 1, path);
    if (chosen > 0)
        RememberFileFolder(FileFolder::RECORD, path);
    if (chosen <= 0 || !Start(path))
        SetCtrlVal(panels.pHandle, PANEL_RECORD, 0);
}
