#pragma once
// Recording: while PANEL_RECORD is on, every measurement frame of the sensor's feed (run mode and
// video mode) is appended to a CSV file as one line, across stopped and restarted loops until
// switched off. Lines collect in a fixed buffer that is written at least once a second, whenever
// it is full, when a loop ends and when the recording stops. A write that fails stops the
// recording, says so on the status line, switches PANEL_RECORD off and keeps every whole line
// written before it. What is still buffered when the recording object ends reaches the disk.

#include "com232/feed.h"
#include "com232/line_writer.h"
#include "com232/measurement_text.h"
#include "platform/runtime.h"

struct LinkState;

class Recording : public SensorListener {
public:
    // Its texts go to `link`'s status display.
    explicit Recording(LinkState &link) : link_(link) {}
    Recording(const Recording &) = delete;
    Recording &operator=(const Recording &) = delete;

    void OnFrame(const MeasuredFrame &frame) override;
    void OnAcquisitionEnded() override { Flush(); }

    // The Record switch was operated. Switched on it asks for the file (cancel leaves it off);
    // switched off it closes the file.
    void Toggle();
    // Opens `fileName` for appending; a new or empty file gets the header row first. Says on the
    // status line where it records, or why it cannot. False when it does not record.
    bool Start(const char *fileName);
    // Writes what is buffered, syncs and closes the file, and switches PANEL_RECORD off.
    void Stop();
    bool Active() const { return out_.IsOpen(); }
    // How long the recording runs and how many lines it has taken: for the recording mark. False
    // (and nothing set) when not recording.
    bool Progress(double *seconds, long *lines) const;
    // Writes what is buffered: the loop has ended.
    void Flush();

private:
    // A write that failed (errno `err`, the writer closed): Record is switched off, once said.
    void Stopped(int err);

    LinkState &link_;
    char path_[PATH_BUFFER_SIZE] = {};
    double started_ = 0;
    long frames_ = 0;
    TimestampClock clock_;
    LineWriter out_{RECORD_LINE_MAX}; // what is still buffered at the end reaches the disk
};
