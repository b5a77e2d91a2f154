#include "popup/calibration.h"

#include <cmath>
#include <cstdio>

#include "app/callbacks.h"
#include "app/controls.h"
#include "com232/link.h"
#include "com232/params.h"
#include "gui/acquisition.h"
#include "gui/measurement.h"

CalibrationState cal;

namespace {

constexpr int ORDER_RESET_MAXMIN = 11;
constexpr int ORDER_CALIBRATION = 12;
constexpr uint16_t CAL_STOP = 0;
constexpr uint16_t CAL_ACTIVATE = 1;
constexpr uint16_t CAL_WRITE = 2;

constexpr const char *WAITING_TEXT = "Reset Max/Min values...";
constexpr const char *TIMEOUT_TEXT = "Timeout-RS-232...";

void SetPopupDimmed(int control, int dimmed) {
    SetCtrlAttribute(panels.pPopup, control, ATTR_DIMMED, dimmed);
}

void ShowFinalStatus(const char *text) {
    SetStatus(text);
    ShowStatus();
}

// One command exchange with the words already in pp; returns 1 when the reply came in time.
int CommandExchange(int order) {
    linkState.order = order;
    SendRequest(order);
    ShowStatusText(WAITING_TEXT);
    return WaitForReply();
}

// Stores the calibration words of an order-12 reply and shows them on the popup.
void TakeSensorCalibration() {
    GetRxBuf(PNUM);
    params.slope = linkState.pp[0];
    params.intersect = linkState.pp[1];
    const double scale = SlopeScale();
    SetCtrlVal(panels.pPopup, POPUP_SLOPE, double(float(params.slope / scale)));
    SetCtrlVal(panels.pPopup, POPUP_INTERSECT, double(float(int(params.intersect) - YOFFSET)));
}

// Ticking one step unticks the other and enables its accept button; unticking disables both.
void SelectStep(int checkBox, int otherCheckBox, int acceptButton, int otherAcceptButton) {
    int ticked = 0;
    GetCtrlVal(panels.pPopup, checkBox, &ticked);
    if (ticked) {
        SetCtrlVal(panels.pPopup, otherCheckBox, 0);
        SetPopupDimmed(acceptButton, 0);
        SetPopupDimmed(otherAcceptButton, 1);
    } else {
        SetPopupDimmed(acceptButton, 1);
        SetPopupDimmed(otherAcceptButton, 1);
    }
}

void AcceptObject(int index, uint16_t &flag, int objectField, int checkBox, int acceptButton) {
    flag = 1;
    unsigned short reference = 0;
    GetCtrlVal(panels.pPopup, objectField, &reference);
    cal.pixel[index] = double(meas.Mvalue);
    cal.umeter[index] = double(reference);
    if (cal.flagstep1 == 1 && cal.flagstep2 == 1)
        SetPopupDimmed(POPUP_DOFIT, 0);
    SetPopupDimmed(checkBox, 1);
    SetCtrlVal(panels.pPopup, checkBox, 0);
    SetPopupDimmed(acceptButton, 1);
}

} // namespace

bool CalibrationWordsFromLine(double slope, double intercept, uint16_t *slopeWord,
                              uint16_t *intersectWord) {
    const double scaledGain = std::trunc(slope * SlopeScale());
    const double biasedOffset = std::trunc(YOFFSET + intercept);
    if (!std::isfinite(scaledGain) || !std::isfinite(biasedOffset))
        return false;
    if (scaledGain < 0 || scaledGain > 65535 || biasedOffset < 0 || biasedOffset > 65535)
        return false;
    *slopeWord = uint16_t(scaledGain);
    *intersectWord = uint16_t(biasedOffset);
    return true;
}

void ResetCalibrationPopup() {
    for (int control : {POPUP_ACCEPT1, POPUP_ACCEPT2, POPUP_CHECKSTEP1, POPUP_CHECKSTEP2,
                        POPUP_DOFIT, POPUP_SAVECAL})
        SetPopupDimmed(control, 1);
    SetCtrlVal(panels.pPopup, POPUP_CHECKSTEP1, 0);
    SetCtrlVal(panels.pPopup, POPUP_CHECKSTEP2, 0);
    cal.flagstep1 = 0;
    cal.flagstep2 = 0;
}

void ResetCalibrationState() {
    cal = CalibrationState{};
}

int CC_CheckStep1(int, int, int event, void *, int, int) {
    if (event == EVENT_VAL_CHANGED)
        SelectStep(POPUP_CHECKSTEP1, POPUP_CHECKSTEP2, POPUP_ACCEPT1, POPUP_ACCEPT2);
    return 0;
}

int CC_CheckStep2(int, int, int event, void *, int, int) {
    if (event == EVENT_VAL_CHANGED)
        SelectStep(POPUP_CHECKSTEP2, POPUP_CHECKSTEP1, POPUP_ACCEPT2, POPUP_ACCEPT1);
    return 0;
}

int CC_ButtonAcceptObject1(int, int, int event, void *, int, int) {
    if (event == EVENT_COMMIT)
        AcceptObject(0, cal.flagstep1, POPUP_OBJECT1, POPUP_CHECKSTEP1, POPUP_ACCEPT1);
    return 0;
}

int CC_ButtonAcceptObject2(int, int, int event, void *, int, int) {
    if (event == EVENT_COMMIT)
        AcceptObject(1, cal.flagstep2, POPUP_OBJECT2, POPUP_CHECKSTEP2, POPUP_ACCEPT2);
    return 0;
}

int CC_ButtonDoFit(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    // Two points with the same measured value give no finite line: refuse instead of showing
    // and later writing infinities.
    if (cal.pixel[0] == cal.pixel[1]) {
        ShowFinalStatus("Fit refused: both objects gave the same measured value.");
        return 0;
    }
    LinFit(cal.pixel, cal.umeter, 2, cal.zarray, &cal.slopeval, &cal.interval, &cal.mse);
    SetCtrlVal(panels.pPopup, POPUP_FITSLOPE, cal.slopeval);
    SetCtrlVal(panels.pPopup, POPUP_FITINTERCEPT, cal.interval);
    SetPopupDimmed(POPUP_DOFIT, 1);
    uint16_t slopeWord = 0;
    uint16_t intersectWord = 0;
    if (!CalibrationWordsFromLine(cal.slopeval, cal.interval, &slopeWord, &intersectWord)) {
        char text[STATUS_LEN + 1];
        std::snprintf(text, sizeof text, "Fit refused: gain %.4g or offset %.0f µm out of range.",
                      cal.slopeval, cal.interval);
        ShowFinalStatus(text);
        return 0;
    }
    SetPopupDimmed(POPUP_SAVECAL, 0);
    return 0;
}

int CC_ActivateCalibration(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    linkState.pp[0] = CAL_ACTIVATE;
    if (!CommandExchange(ORDER_CALIBRATION)) {
        ShowFinalStatus(TIMEOUT_TEXT);
        return 0;
    }
    TakeSensorCalibration();
    ShowFinalStatus("Calibration activated!");
    cal.oldMode = params.eMode;
    SetCtrlVal(panels.pHandle, PANEL_EMODE, 2);
    ProcessSystemEvents();
    SetPopupDimmed(POPUP_CHECKSTEP1, 0);
    SetPopupDimmed(POPUP_CHECKSTEP2, 0);
    if (linkState.stop_flag == 1)
        PushRUN();
    return 0;
}

int CC_DiscardCalibration(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    linkState.stop_flag = 1;
    linkState.pp[0] = CAL_STOP;
    if (CommandExchange(ORDER_CALIBRATION)) {
        TakeSensorCalibration();
        ShowFinalStatus("Calibration stopped successfully!");
        params.eMode = cal.oldMode;
        SetCtrlVal(panels.pHandle, PANEL_EMODE, int(params.eMode));
        ProcessSystemEvents();
    } else {
        ShowFinalStatus(TIMEOUT_TEXT);
    }
    ResetCalibrationPopup();
    HidePanel(panels.pPopup);
    SetCtrlVal(panels.pHandle, PANEL_PARAII, 0);
    return 0;
}

int CC_ButtonSaveCalValues(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    // A line the words cannot hold would wrap into a wrong calibration: refuse before anything
    // is stored or sent.
    uint16_t slopeWord = 0;
    uint16_t intersectWord = 0;
    if (!CalibrationWordsFromLine(cal.slopeval, cal.interval, &slopeWord, &intersectWord)) {
        ShowFinalStatus("Calibration not written: the fitted line is out of the sensor's range.");
        SetPopupDimmed(POPUP_SAVECAL, 1);
        return 0;
    }
    params.slope = slopeWord;
    params.intersect = intersectWord;
    linkState.pp[0] = CAL_WRITE;
    linkState.pp[1] = params.slope;
    linkState.pp[2] = params.intersect;
    if (CommandExchange(ORDER_CALIBRATION)) {
        TakeSensorCalibration();
        ShowFinalStatus("New Calibration values in activated in RAM!");
        params.eMode = cal.oldMode;
        SetCtrlVal(panels.pHandle, PANEL_EMODE, 2);
        ResetCalibrationPopup();
    } else {
        ShowFinalStatus(TIMEOUT_TEXT);
    }
    SetPopupDimmed(POPUP_SAVECAL, 1);
    ProcessSystemEvents();
    return 0;
}

int CC_ButtonReset(int, int, int event, void *, int, int) {
    if (event != EVENT_COMMIT)
        return 0;
    ShowFinalStatus(CommandExchange(ORDER_RESET_MAXMIN) ? "Reset of analog-output Max/Min OK!"
                                                        : TIMEOUT_TEXT);
    return 0;
}
