// The commands of the protocol that a program sends on an open link: the parameter set's
// transfers, teaching, resetting the analog output's max/min values, the calibration command and
// the measurement request's reply. Status texts only: a window shows the rest itself.

#include "com232/commands.h"

#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "platform/runtime.h"

int ReadParameterSet(Sensor &s, int target) {
    LinkState &link = s.link;
    link.order = target == EEPROM ? ORDER_READ_EEPROM : ORDER_READ_RAM;
    // The request carries the variables as they are, not the panel's unsent edits.
    CopyVarsToPP(s);
    if (SendRequest(link, link.order) == FRAME_LEN)
        ShowStatusText(link, "Waiting for parameter-frame ...");
    if (!WaitForReply(link)) {
        SetStatus(link, "Timeout-RS-232...");
        return 0;
    }
    GetRxBuf(link, PNUM);
    CopyPPtoVars(s);
    SetStatus(link, "Parameter-frame received! - Line Ok!");
    return 1;
}

int WriteParameterSet(Sensor &s, int target) {
    LinkState &link = s.link;
    link.order = target == EEPROM ? ORDER_WRITE_EEPROM : ORDER_WRITE_RAM;
    CopyVarsToPP(s);
    // Nothing is awaited: a complete write is all the sensor lets us vouch for.
    return WriteFrame(link, link.order) == FRAME_LEN;
}

int CommandExchange(LinkState &link, int order, const char *waitingText) {
    link.order = order;
    SendRequest(link, order);
    if (waitingText)
        ShowStatusText(link, waitingText);
    return WaitForReply(link);
}

int TeachSetpoint(LinkState &link) {
    // pp goes out as it stands: the teach order carries no parameters of its own.
    return CommandExchange(link, ORDER_TEACH, "New setpoint value teached!");
}

namespace {

// Word 0 of the calibration order, and the words it carries, into pp as it stands.
void PutCalibrationCommand(Sensor &s, uint16_t command) {
    s.link.pp[0] = command;
    if (command == CAL_WRITE) {
        s.link.pp[1] = s.params.slope;
        s.link.pp[2] = s.params.intersect;
    }
}

} // namespace

int CalibrationCommand(Sensor &s, uint16_t command, const char *waitingText) {
    PutCalibrationCommand(s, command);
    if (!CommandExchange(s.link, ORDER_CALIBRATION, waitingText))
        return 0;
    s.params.slope = s.link.pp[0];
    s.params.intersect = s.link.pp[1];
    return 1;
}

int SendCalibrationStop(Sensor &s) {
    PutCalibrationCommand(s, CAL_STOP);
    s.link.order = ORDER_CALIBRATION;
    return SendRequest(s.link, ORDER_CALIBRATION) == FRAME_LEN;
}

void DecodeMeasurementReply(Sensor &s, MeasurementFrame &frame) {
    const uint16_t *w = s.link.pp;
    frame.Ledge = w[0];
    frame.Redge = w[1];
    frame.Mvalue = w[2];
    // Assembled unsigned: values of 2^31 um and more must not turn negative.
    frame.umValue = uint32_t(w[4]) << 16 | w[3];
    // The sensor's setpoint is the one in effect: it replaces the parameter, so the next request
    // and the next parameter transfer carry it.
    s.params.tVal = w[5];
    frame.tol = w[6];
    frame.edcnt = w[7];
    frame.mvstart = w[8];
    frame.mvend = w[9];
    frame.freevar = (frame.freevar & 0xFFFF0000u) | w[10];
    frame.anaMax = w[11];
    frame.anaMin = w[12];
    frame.in0 = w[13];
    // Words 14 and 15 carry nothing the program uses.
}

void RequestMeasurement(Sensor &s) {
    CopyVarsToPP(s);
    SendRequest(s.link, ORDER_MEASUREMENT);
}

MeasurementReply PollMeasurement(Sensor &s, LineClaim &claim, MeasurementFrame &frame) {
    LinkState &link = s.link;
    // A command, SEND or GET nested in the last event processing used the line and flushed our
    // reply: ask again, with the parameter set as it is now.
    if (claim.TakenOver()) {
        RequestMeasurement(s);
        claim.Renew();
        return MeasurementReply::ASKED_AGAIN;
    }
    // A reply is decoded before the next request rebuilds pp: the notification only runs in the
    // event processing between two polls.
    if (claim.Answered()) {
        link.sensorAnswers = 1;
        DecodeMeasurementReply(s, frame);
        return MeasurementReply::CAME;
    }
    link.tdiff = Timer() - link.tstart;
    if (link.tdiff > TIMEOUT) {
        // Whoever shows the sensor's state sees at once that it no longer answers.
        link.sensorAnswers = 0;
        return MeasurementReply::TIMED_OUT;
    }
    if (GetInQLen(link.com) == COM_PORT_NOT_OPEN)
        return MeasurementReply::CLOSED;
    return MeasurementReply::PENDING;
}
