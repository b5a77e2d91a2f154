// Reading the parameter set from the sensor: the command exchange with order 2 (RAM) or 4
// (EEPROM), then the set is shown whatever the outcome.

#include "gui/transfer.h"

#include "com232/link.h"
#include "com232/params.h"
#include "gui/panel_binding.h"

void PushGET(int target) {
    bool received = false;
    if (target != DATFILE) {
        if (target == RAM)
            linkState.order = 2;
        else if (target == EEPROM)
            linkState.order = 4;
        // The request carries the variables as they are, not the panel's unsent edits.
        CopyVarsToPP();
        if (SendRequest(linkState.order) == FRAME_LEN)
            ShowStatusText("Waiting for parameter-frame ...");
        if (WaitForReply()) {
            GetRxBuf(PNUM);
            CopyPPtoVars();
            SetStatus("Parameter-frame received! - Line Ok!");
            received = true;
        } else {
            SetStatus("Timeout-RS-232...");
        }
    }
    // Also after a time-out: the panel shows the variables the program holds.
    SetPanelValues();
    if (received)
        TakeSensorCopy();
    ShowStatus();
}
