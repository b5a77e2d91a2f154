// The recording file. Lines (com232/measurement_text) collect in the object's buffer and go out
// with write(2); the file is opened for appending so a recording continues an earlier one without a
// second header.
#include "gui/recording.h"

#include "com232/link.h"
#include "com232/measurement_text.h"
#include "com232/params.h"
#include "gui/file_folders.h"
#include "layout/controls.h"
#include "platform/runtime.h"

#include <cstdio>
#include <string>

void Recording::Stopped(int err) {
    SetCtrlVal(panels.pHandle, PANEL_RECORD, 0);
    char text[160];
    std::snprintf(text, sizeof text, "Recording stopped: %s", FileWriteErrorText(err).c_str());
    ShowStatusText(link_, text);
}

bool Recording::Progress(double *seconds, long *lines) const {
    if (!out_.IsOpen())
        return false;
    *seconds = Timer() - started_;
    *lines = frames_;
    return true;
}

bool Recording::Start(const char *fileName) {
    if (out_.IsOpen())
        Stop();
    char text[PATH_BUFFER_SIZE + 128];
    // A regular file only: a FIFO would block here, a device would take the lines.
    std::string why;
    if (!out_.Open(fileName, FILE_APPEND, why)) {
        std::snprintf(text, sizeof text, "Cannot record to %s: %s", fileName, why.c_str());
        ShowStatusText(link_, text);
        return false;
    }
    std::snprintf(path_, sizeof path_, "%s", fileName);
    frames_ = 0;
    started_ = Timer();
    tzset(); // a zone changed since the last recording is taken up now, not per frame
    clock_ = {};
    if (out_.FileBytes() == 0)
        out_.Put(RECORD_HEADER);
    std::snprintf(text, sizeof text, "Recording to %s", fileName);
    ShowStatusText(link_, text);
    return true;
}

void Recording::Stop() {
    SetCtrlVal(panels.pHandle, PANEL_RECORD, 0);
    if (!out_.IsOpen())
        return;
    if (const int err = out_.Close()) {
        Stopped(err);
        return;
    }
    char text[PATH_BUFFER_SIZE + 64];
    std::snprintf(text, sizeof text, "Recorded %ld frames to %s", frames_, path_);
    ShowStatusText(link_, text);
}

void Recording::OnFrame(const MeasuredFrame &frame) {
    if (!out_.IsOpen())
        return;
    out_.Took(AppendRecordLine(out_.Room(), clock_, WallClockNow(), frame.values, frame.setpoint,
                               frame.inTolerance));
    ++frames_;
    if (const int err = out_.WriteIfDue(frame.time))
        Stopped(err);
}

void Recording::Flush() {
    if (const int err = out_.Write())
        Stopped(err);
}

void Recording::Toggle() {
    int on = 0;
    GetCtrlVal(panels.pHandle, PANEL_RECORD, &on);
    if (!on) {
        Stop();
        return;
    }
    if (out_.IsOpen())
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
