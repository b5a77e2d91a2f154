// Start-up and shutdown: panels, start values, the panel adjusted to the firmware, the port ring,
// and the two panel callbacks.

#include "app/startup.h"

#include "app/callbacks.h"
#include "app/connection.h"
#include "app/controls.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/panel_binding.h"
#include "gui/param_file.h"
#include "logo/logo.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>

StartupState startup;

namespace {

constexpr double BAR_CURSOR_HEIGHT = 1.0;
constexpr double BAR_BAND_HEIGHT = 0.25;

void CopyText(char *to, const char *from, size_t size) {
    std::snprintf(to, size, "%s", from);
}

} // namespace

void InitVars() {
    ParameterSet &v = params;
    v.power = 500;
    v.rs232Mode = 0;
    v.vThd = 512;
    v.anaMode = 0;
    v.polarity = 1;
    v.eMode = 1;
    v.eBeg = 1;
    v.eEnd = 1024;
    v.tVal = 512;
    v.tTol = 100;
    v.opMode = 0;
    v.eHardware = 1;
    v.slope = SLOPE_x1024;
    v.intersect = YOFFSET;
    v.average = 0;
    v.deltaTol = 0;
    v.trigMode = 0;
    v.target = RAM;

    // The geometry of a 1024-pixel sensor until the hardware query tells otherwise.
    sensor.pixB = 1;
    sensor.pixE = 1024;
    sensor.ccdmaxpixel = 1024;
    sensor.ccdsubpixel = 2048;
    sensor.ccdvirtpixel = 2048;
    sensor.pcbtype = 100;
    sensor.adcmax = 256;

    linkState.com = 1;
    linkState.sync = 0x55;
    linkState.order = 1;
    linkState.rx_flag = 0;
    linkState.stop_flag = 1;

    SetStatus("InitVars");
    ShowStatus();

    CopyText(programTexts.szSoftVersion, SOFT_VERSION, sizeof programTexts.szSoftVersion);
    CopyText(programTexts.szSoftName, SOFT_NAME, sizeof programTexts.szSoftName);
    ShowLogo(2);
    SetPanelTitle(panels.pHandle, WINDOW_TITLE);

    GetPanelValues();

    const int p = panels.pHandle;
    DeleteGraphPlot(p, PANEL_BARGRAPH, ALL_PLOTS, VAL_IMMEDIATE_DRAW);
    SetGraphCursor(p, PANEL_BARGRAPH, 1, v.tVal, BAR_CURSOR_HEIGHT);
    SetGraphCursor(p, PANEL_BARGRAPH, 2, v.eBeg, BAR_CURSOR_HEIGHT);
    SetGraphCursor(p, PANEL_BARGRAPH, 3, v.eEnd, BAR_CURSOR_HEIGHT);
    // Signed: a band around a setpoint near the start of the line reaches below 0.
    PlotRectangle(p, PANEL_BARGRAPH, int(v.tVal) - int(v.tTol), 0.0, int(v.tVal) + int(v.tTol),
                  BAR_BAND_HEIGHT, VAL_GREEN, VAL_GREEN);

    for (uint16_t &t : v.thdArray)
        t = v.vThd;
}

void InitGUI() {
    const int p = panels.pHandle;
    unsigned short hardware = 0;
    GetCtrlVal(p, PANEL_HARDWARE, &hardware);
    ShowToleranceState(hardware);
    ShowAnalogGroup(params.anaMode);

    ClearListCtrl(p, PANEL_ANAMODE);
    if (sensor.softversion >= FIRMWARE_TRIGMODE) {
        for (int i = 0; i < int(std::size(ANAMODES_NEW)); ++i)
            InsertListItem(p, PANEL_ANAMODE, i, ANAMODES_NEW[i], i);
    } else {
        for (int i = 0; i < int(std::size(ANAMODES_OLD)); ++i)
            InsertListItem(p, PANEL_ANAMODE, i, ANAMODES_OLD[i], i);
    }
    // After the refill the ring must still show the mode the sensor holds, or the next SEND
    // would quietly switch the sensor to another mode. A mode the shorter list lacks is kept.
    SetCtrlVal(p, PANEL_ANAMODE, int(params.anaMode));
}

void FillComPortRing() {
    const int p = panels.pHandle;
    const int com = linkState.com;
    const bool anyPort = !ListComPorts().empty();
    ClearListCtrl(p, PANEL_COMPORT);
    int index = 0;
    for (int port = 1; port <= MAX_COM_PORT; ++port) {
        const std::string device = ComPortDevice(port);
        // Without any serial device, offer the usual numbers so a choice shows why none opens.
        const bool offered = !device.empty() || port == com || (!anyPort && port <= FALLBACK_PORTS);
        if (!offered)
            continue;
        char label[320];
        if (device.empty())
            std::snprintf(label, sizeof label, "COM%d", port);
        else if (port == startup.simulatedPort)
            std::snprintf(label, sizeof label, "COM%d  simulated sensor (%s)", port,
                          device.c_str());
        else
            std::snprintf(label, sizeof label, "COM%d  %s", port, device.c_str());
        InsertListItem(p, PANEL_COMPORT, index++, label, port);
    }
    InsertListItem(p, PANEL_COMPORT, index, PORT_OTHER_LABEL, PORT_OTHER);
    SetCtrlVal(p, PANEL_COMPORT, com);
}

int MapTypedPort(const char *device) {
    for (const ComPortInfo &info : ListComPorts())
        if (info.device == device)
            return info.port;
    for (int port = 1; port <= MAX_COM_PORT; ++port) {
        if (ComPortDevice(port).empty()) {
            MapComPort(port, device);
            return port;
        }
    }
    return 0;
}

void FindLayoutFile(const char *overrideFile, char *path, int size) {
    if (overrideFile && *overrideFile) {
        CopyText(path, overrideFile, size);
        return;
    }
    char programDir[PATH_LEN] = {};
    GetProjectDir(programDir);
    const std::filesystem::path dir = programDir;
    const std::filesystem::path candidates[] = {
        dir / LAYOUT_FILE,
        dir / ".." / "share" / "pdux-ka" / LAYOUT_FILE,
        std::filesystem::path(PDUX_DATA_DIR) / LAYOUT_FILE,
        std::filesystem::path(PDUX_RESOURCE_DIR) / LAYOUT_FILE,
    };
    for (const std::filesystem::path &candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            CopyText(path, candidate.lexically_normal().c_str(), size);
            return;
        }
    }
    // Not found: the bare name, for the run-time's own look-up (the current directory).
    CopyText(path, LAYOUT_FILE, size);
}

int StartUp(const char *layoutFile) {
    DefineLayoutPanels();
    panels.pHandle = LoadPanel(0, layoutFile, PANEL);
    if (panels.pHandle < 0)
        return -1;
    panels.pPopup = LoadPanel(0, layoutFile, POPUP);
    if (panels.pPopup < 0) {
        DiscardPanel(panels.pHandle);
        panels = {};
        return -1;
    }
    BindCallbacks();
    BindShortcuts();
    GetProjectDir(paramFile.proj_dir);

    InitVars();
    FillComPortRing();
    WatchConnection();
    InitRS232(linkState.com);
    ShowConnection();
    InitGUI();
    return 0;
}

void ShutDown() {
    CloseCom(linkState.com);
    DiscardPanel(panels.pPopup);
    DiscardPanel(panels.pHandle);
    panels = {};
}

int CC_PANEL(int, int event, void *, int, int) {
    if (event != EVENT_CLOSE)
        return 0;
    linkState.stop_flag = 1;
    Delay(0.2);
    CloseCom(linkState.com);
    QuitUserInterface(0);
    return 0;
}

int CC_POPUP(int, int event, void *, int, int) {
    if (event != EVENT_CLOSE)
        return 0;
    HidePanel(panels.pPopup);
    SetCtrlVal(panels.pHandle, PANEL_PARAII, 0);
    return 0;
}
