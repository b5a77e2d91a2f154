#pragma once
// The two acquisition loops. Each runs nested in its button's callback until stop_flag is set or
// a reply fails to come within TIMEOUT.

void PushRUN();   // run mode
void PushVIDEO(); // video mode

// Called once for every frame the loops draw, after its displays and its recording line, with
// the mode that drew it; nullptr: none. The program's shell publishes the frame through it.
using FrameHook = void (*)(bool videoMode);
void SetFrameHook(FrameHook hook);
