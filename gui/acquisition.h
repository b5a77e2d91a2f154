#pragma once
// The two acquisition loops on a sensor. Each runs nested in its button's callback until
// stop_flag is set or a reply fails to come within TIMEOUT, and hands every frame to the sensor's
// feed (the displays, the frame rate, Record and the publisher listen there); the end of a loop
// too.

struct Sensor;

void PushRUN(Sensor &s);   // run mode
void PushVIDEO(Sensor &s); // video mode
