// Callbacks of the controls beyond the instrument's own: Export... and Record.
#include "app/callbacks.h"
#include "gui/export.h"
#include "gui/recording.h"
#include "platform/runtime.h"

PDUX_CTRL_CALLBACK(CC_BTNExport) {
    (void)panel, (void)control, (void)callbackData, (void)eventData1, (void)eventData2;
    if (event == EVENT_COMMIT)
        ExportAcquisition();
    return 0;
}

// A checkable button: the commit comes after the click has changed its state.
PDUX_CTRL_CALLBACK(CC_BTNRecord) {
    (void)panel, (void)control, (void)callbackData, (void)eventData1, (void)eventData2;
    if (event == EVENT_COMMIT)
        ToggleRecording();
    return 0;
}
