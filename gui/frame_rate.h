#pragma once
// Frames per second of the running acquisition loop, on PANEL_FPS beside the status line.

// One drawn frame at Timer() value `now`. The label changes at most twice a second; the first
// frame after the idle state only starts the count.
void CountFrame(double now);
// No loop runs: the label shows "— fps" and the next frame starts a new count.
void ShowIdleFrameRate();
