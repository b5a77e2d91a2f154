#pragma once
// The commands a program sends on an open link, beyond the start-up: the parameter set's
// transfers, teaching, the analog output's max/min reset, the calibration command, and the
// measurement frame that answers order 8. Each leaves its outcome in szStatus where it has one
// and shows nothing else.

#include <cstdint>

#include "com232/link.h"
#include "com232/measurement_frame.h"

struct Sensor;

// The parameter set of `target` (RAM or EEPROM) read into the sensor's variables: order 2 or 4
// with the variables as they are, the reply's words copied in. 1 when the reply came; szStatus
// says how it went.
int ReadParameterSet(Sensor &s, int target);
// The sensor's variables written into `target` (RAM or EEPROM) with order 1 or 3; no reply comes.
// 1 when the whole frame was written.
int WriteParameterSet(Sensor &s, int target);

// One command exchange with `order` and the words in pp as they stand; `waitingText`, when given,
// is shown once the request is written. 1 when the reply came in time.
int CommandExchange(LinkState &link, int order, const char *waitingText);
// Order 6 with pp as it stands; "New setpoint value teached!" is shown meanwhile. 1 when the
// reply came (the new setpoint is then read with the parameter set).
int TeachSetpoint(LinkState &link);

// Word 0 of the calibration command (order 12).
constexpr uint16_t CAL_STOP = 0;     // stop calibration mode, discard what was not written
constexpr uint16_t CAL_ACTIVATE = 1; // switch calibration mode on
constexpr uint16_t CAL_WRITE = 2;    // words 1 and 2: the new slope and intersect, into RAM
// Order 12 with `command` in word 0 (with CAL_WRITE, the sensor's slope and intersect in words 1
// and 2), pp otherwise as it stands. On the reply, slope and intersect take the calibration words
// now in effect (its words 0 and 1) and 1 is returned; 0 on a time-out.
int CalibrationCommand(Sensor &s, uint16_t command, const char *waitingText);
// The stop request of order 12 sent, its reply not awaited: for a program that ends and gives the
// sensor only the pause before its port closes. 1 when the whole frame was written.
int SendCalibrationStop(Sensor &s);

// Words 0..13 of the reply in the sensor's pp into `frame` (freevar keeps its high half); word 5,
// the setpoint in effect, replaces the sensor's tVal.
void DecodeMeasurementReply(Sensor &s, MeasurementFrame &frame);

// Run mode's exchange, as the window's loop and the command-line tool's measurement both run it:
// order 8 with the parameter set as it is now, its reply decoded into a frame, the next request
// sent at once.

// Run mode's request: order 8 carrying the sensor's parameter set as it is now. The caller
// claims the line after it (LineClaim, or Renew).
void RequestMeasurement(Sensor &s);
enum class MeasurementReply {
    PENDING,     // nothing yet
    ASKED_AGAIN, // an exchange nested in the wait took the line: the request went out again
    CAME,        // the reply came and is decoded into the frame
    TIMED_OUT,   // more than TIMEOUT since the request
    CLOSED,      // the port is not open (any more)
};
// Where the request that `claim` holds stands; with CAME the reply is decoded into `frame`. CAME
// and TIMED_OUT say in sensorAnswers whether the sensor still answers, as every exchange does.
MeasurementReply PollMeasurement(Sensor &s, LineClaim &claim, MeasurementFrame &frame);
// A wait between two polls sleeps until a reply or a user event comes, or to the request's
// tstart + TIMEOUT + this at most: a little past the limit, so that the poll after it sees
// TIMED_OUT.
constexpr double POLL_DEADLINE_MARGIN = 0.001;
