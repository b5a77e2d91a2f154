#pragma once
// The two acquisition loops. Each runs nested in its button's callback until stop_flag is set or
// a reply fails to come within TIMEOUT.

void PushRUN();   // run mode
void PushVIDEO(); // video mode
