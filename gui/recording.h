#pragma once
// Recording: while PANEL_RECORD is on, every measurement frame that run mode or video mode draws
// is appended to a CSV file as one line, across stopped and restarted loops until switched off.
// Lines collect in a fixed buffer that is written at least once a second, whenever it is full,
// when a loop ends and when the recording stops. A write that fails stops the recording, says so
// on the status line, switches PANEL_RECORD off and keeps every whole line written before it.

// The Record switch was operated. Switched on it asks for the file (cancel leaves it off);
// switched off it closes the file.
void ToggleRecording();
// Opens `fileName` for appending; a new or empty file gets the header row first. Says on the
// status line where it records, or why it cannot. False when it does not record.
bool StartRecording(const char *fileName);
// Writes what is buffered, syncs and closes the file, and switches PANEL_RECORD off.
void StopRecording();
bool RecordingActive();
// How long the recording runs and how many lines it has taken: for the recording mark. False
// (and nothing set) when not recording.
bool RecordingProgress(double *seconds, long *lines);
// One drawn frame at Timer() value `now`: appends its line from the measurement variables.
void RecordFrame(double now);
// Writes what is buffered: the loop has ended.
void FlushRecording();
