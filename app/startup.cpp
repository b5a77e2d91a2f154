// Start-up and shutdown: panels, start values, the panel adjusted to the firmware, the port ring,
// and the two panel callbacks.

#include "app/startup.h"

#include "app/callbacks.h"
#include "app/connection.h"
#include "app/port_start.h"
#include "app/window.h"
#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/panel_binding.h"
#include "gui/param_file.h"
#include "layout/controls.h"
#include "logo/logo.h"
#include "platform/os.h"
#include "platform/runtime.h"
#include "popup/calibration.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <utility>
#include <vector>

namespace {

constexpr double BAR_CURSOR_HEIGHT = 1.0;
constexpr double BAR_BAND_HEIGHT = 0.25;

void CopyText(char *to, const char *from, size_t size) {
    std::snprintf(to, size, "%s", from);
}

} // namespace

void InitVars(Window &w) {
    Sensor &s = w.sensor;
    ForgetSensorCopy(w.copy, s.info);

    SetStatus(s.link, "InitVars");
    ShowStatus(s.link);

    CopyText(programTexts.szSoftVersion, SOFT_VERSION, sizeof programTexts.szSoftVersion);
    CopyText(programTexts.szSoftName, SOFT_NAME, sizeof programTexts.szSoftName);
    ShowLogo(2);
    SetPanelTitle(panels.pHandle, WINDOW_TITLE);

    // The parameter words start as the layout's controls show them.
    GetPanelValues(s);
    ParameterSet &v = s.params;
    v.target = RAM;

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

void InitGUI(Window &w) {
    const Sensor &s = w.sensor;
    const int p = panels.pHandle;
    unsigned short hardware = 0;
    GetCtrlVal(p, PANEL_HARDWARE, &hardware);
    ShowToleranceState(hardware);
    ShowAnalogGroup(s.params.anaMode);

    ClearListCtrl(p, PANEL_ANAMODE);
    if (s.info.softversion >= FIRMWARE_TRIGMODE) {
        for (int i = 0; i < int(std::size(ANAMODES_NEW)); ++i)
            InsertListItem(p, PANEL_ANAMODE, i, ANAMODES_NEW[i], i);
    } else {
        for (int i = 0; i < int(std::size(ANAMODES_OLD)); ++i)
            InsertListItem(p, PANEL_ANAMODE, i, ANAMODES_OLD[i], i);
    }
    // After the refill the ring must still show the mode the sensor holds, or the next SEND
    // would quietly switch the sensor to another mode. A mode the shorter list lacks is kept.
    SetCtrlVal(p, PANEL_ANAMODE, int(s.params.anaMode));
}

std::string ComPortLabel(const ComPortInfo &info, int simulatedPort) {
    const std::string number = "COM" + std::to_string(info.port);
    if (info.device.empty())
        return number;
    if (info.port == simulatedPort)
        return number + "  simulated sensor (" + info.device + ")";
    // What tells two adapters apart: their kind, maker and serial number.
    std::string adapter;
    auto add = [&adapter](const std::string &part) {
        if (!part.empty() && adapter.find(part) == std::string::npos)
            adapter += (adapter.empty() ? "" : ", ") + part;
    };
    add(info.description);
    add(info.manufacturer);
    if (!info.serialNumber.empty())
        add("S/N " + info.serialNumber);
    // A Windows port is its device.
    std::string label = info.device == number ? number : number + "  " + info.device;
    if (!adapter.empty())
        label += " \u2014 " + adapter;
    if (!info.present)
        label += " (not connected)";
    return label;
}

void FillComPortRing(const Window &w) {
    const int p = panels.pHandle;
    const int com = w.sensor.link.com;
    const std::vector<ComPortInfo> known = ListComPorts();
    bool anyPresent = false;
    for (const ComPortInfo &info : known)
        anyPresent = anyPresent || info.present;
    ClearListCtrl(p, PANEL_COMPORT);
    int index = 0;
    for (int port = 1; port <= MAX_COM_PORT; ++port) {
        ComPortInfo info = GetComPortInfo(port);
        info.port = port;
        // Devices that are there and the ones the user named; the chosen one whatever it is;
        // without any serial device, the usual numbers, so a choice shows why none opens.
        const bool offered =
            info.present || info.mapped || port == com || (!anyPresent && port <= FALLBACK_PORTS);
        if (offered)
            InsertListItem(p, PANEL_COMPORT, index++,
                           ComPortLabel(info, w.startup.simulatedPort).c_str(), port);
    }
    InsertListItem(p, PANEL_COMPORT, index, PORT_OTHER_LABEL, PORT_OTHER);
    SetCtrlVal(p, PANEL_COMPORT, com);
}

int StartPort(const StartupState &startup) {
    if (startup.simulatedPort)
        return startup.simulatedPort;
    const int remembered = FindComPortByIdentity(GetSetting(SETTING_PORT));
    return remembered ? remembered : 1;
}

void RememberPort(const StartupState &startup, int port) {
    if (port == startup.simulatedPort)
        return; // the simulated sensor's device lasts one run
    const std::string identity = GetComPortInfo(port).identity;
    if (!identity.empty())
        PutSetting(SETTING_PORT, identity);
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
    char programDir[PATH_BUFFER_SIZE] = {};
    GetProjectDir(programDir);
    const std::filesystem::path dir = PathFromUtf8(programDir);
    const std::filesystem::path candidates[] = {
        dir / LAYOUT_FILE,
        dir / ".." / "share" / "pdux-ka" / LAYOUT_FILE,
        std::filesystem::path(PDUX_DATA_DIR) / LAYOUT_FILE,
        std::filesystem::path(PDUX_RESOURCE_DIR) / LAYOUT_FILE,
    };
    for (const std::filesystem::path &candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) {
            CopyText(path, Utf8Path(candidate.lexically_normal()).c_str(), size);
            return;
        }
    }
    // Not found: the bare name, for the run-time's own look-up (the current directory).
    CopyText(path, LAYOUT_FILE, size);
}

int StartUp(Window &w, const char *layoutFile) {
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
    Sensor &s = w.sensor;
    InstallStatusLine(s.link);
    BindCallbacks(w);
    BindShortcuts();
    SetPanelPlacement(panels.pHandle, GetSetting(SETTING_MAIN_PLACEMENT));
    SetPanelPlacement(panels.pPopup, GetSetting(SETTING_POPUP_PLACEMENT));
    SetCtrlVal(panels.pHandle, PANEL_RAWSELECT, GetSettingInt(SETTING_STRIP_SCALE, 0) ? 1 : 0);

    InitVars(w);
    s.link.com = StartPort(w.startup);
    FillComPortRing(w);
    WatchConnection(w);
    InitRS232(w, s.link.com);
    ShowConnectionState(w);
    InitGUI(w);
    InstallUserEventCallback(
        [](int, int, int, void *data) {
            const Window &window = *static_cast<const Window *>(data);
            ShowModifiedMark(window.copy, window.sensor.info);
        },
        &w);
    StartPortWatch(w);
    // Said once: a settings file that is a device, a FIFO or a folder stays as it is, and the
    // program runs on without remembering.
    if (const std::string refused = SettingsRefusal(); !refused.empty()) {
        const std::string name = std::filesystem::path(SettingsLocation()).filename().string();
        ShowStatusText(s.link, ("Settings not kept: " + name + ": " + refused).c_str());
    }
    return 0;
}

void ShutDown(Window &w) {
    InstallUserEventCallback(nullptr, nullptr);
    const std::pair<const char *, int> windows[] = {{SETTING_MAIN_PLACEMENT, panels.pHandle},
                                                    {SETTING_POPUP_PLACEMENT, panels.pPopup}};
    for (const auto &[key, panel] : windows)
        if (const std::string place = GetPanelPlacement(panel); !place.empty())
            PutSetting(key, place);
    int zoomed = 0;
    GetCtrlVal(panels.pHandle, PANEL_RAWSELECT, &zoomed);
    PutSettingInt(SETTING_STRIP_SCALE, zoomed);
    CloseCom(w.sensor.link.com);
    DiscardPanel(panels.pPopup);
    DiscardPanel(panels.pHandle);
    panels = {};
}

void CloseOnSignal(int) {
    if (ClosePanelByUser(panels.pHandle) < 0)
        QuitUserInterface(0);
}

int CC_PANEL(int, int event, void *data, int, int) {
    if (event != EVENT_CLOSE)
        return 0;
    Window &w = *static_cast<Window *>(data);
    w.sensor.link.stop_flag = 1;
    StopCalibrationModeOnExit(w.calibration);
    Delay(0.2);
    CloseCom(w.sensor.link.com);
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
