// The commands of the protocol that a program sends on an open link: the parameter set's
// transfers, teaching, resetting the analog output's max/min values, the calibration command and
// the measurement request's reply. Status texts only: a window shows the rest itself.

#include "com232/commands.h"

#include "com232/link.h"
#include "com232/params.h"

int ReadParameterSet(int target) {
    linkState.order = target == EEPROM ? ORDER_READ_EEPROM : ORDER_READ_RAM;
    // The request carries the variables as they are, not the panel's unsent edits.
    CopyVarsToPP();
    if (SendRequest(linkState.order) == FRAME_LEN)
        ShowStatusText("Waiting for parameter-frame ...");
    if (!WaitForReply()) {
        SetStatus("Timeout-RS-232...");
        return 0;
    }
    GetRxBuf(PNUM);
    CopyPPtoVars();
    SetStatus("Parameter-frame received! - Line Ok!");
    return 1;
}

int WriteParameterSet(int target) {
    linkState.order = target == EEPROM ? ORDER_WRITE_EEPROM : ORDER_WRITE_RAM;
    CopyVarsToPP();
    // Nothing is awaited: a complete write is all the sensor lets us vouch for.
    return WriteFrame(linkState.order) == FRAME_LEN;
}

int CommandExchange(int order, const char *waitingText) {
    linkState.order = order;
    SendRequest(order);
    if (waitingText)
        ShowStatusText(waitingText);
    return WaitForReply();
}

int TeachSetpoint() {
    // pp goes out as it stands: the teach order carries no parameters of its own.
    return CommandExchange(ORDER_TEACH, "New setpoint value teached!");
}

namespace {

// Word 0 of the calibration order, and the words it carries, into pp as it stands.
void PutCalibrationCommand(uint16_t command) {
    linkState.pp[0] = command;
    if (command == CAL_WRITE) {
        linkState.pp[1] = params.slope;
        linkState.pp[2] = params.intersect;
    }
}

} // namespace

int CalibrationCommand(uint16_t command, const char *waitingText) {
    PutCalibrationCommand(command);
    if (!CommandExchange(ORDER_CALIBRATION, waitingText))
        return 0;
    params.slope = linkState.pp[0];
    params.intersect = linkState.pp[1];
    return 1;
}

int SendCalibrationStop() {
    PutCalibrationCommand(CAL_STOP);
    linkState.order = ORDER_CALIBRATION;
    return SendRequest(ORDER_CALIBRATION) == FRAME_LEN;
}

void DecodeMeasurementReply(MeasurementFrame &frame) {
    const uint16_t *w = linkState.pp;
    frame.Ledge = w[0];
    frame.Redge = w[1];
    frame.Mvalue = w[2];
    // Assembled unsigned: values of 2^31 um and more must not turn negative.
    frame.umValue = uint32_t(w[4]) << 16 | w[3];
    // The sensor's setpoint is the one in effect: it replaces the parameter, so the next request
    // and the next parameter transfer carry it.
    params.tVal = w[5];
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
