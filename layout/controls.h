#pragma once
// Panels and controls of the layout file P-DUX-KADavazA251.ui: resource panel numbers, control
// ids and the objectNames they map to. The folders that show things address controls through
// these ids; this header includes nothing, so that any folder may use it.

constexpr const char *LAYOUT_FILE = "P-DUX-KADavazA251.ui";

// Resource panel numbers in the layout file.
constexpr int PANEL = 1;
constexpr int POPUP = 2;

// Main panel.
constexpr int PANEL_COMPORT = 2;
constexpr int PANEL_AFTERACQ = 3;
constexpr int PANEL_ANAMODE = 4;
constexpr int PANEL_SERIESLOCK_A = 10;
constexpr int PANEL_SERIESLOCK_B = 11;
constexpr int PANEL_RBTFILE = 12;
constexpr int PANEL_RBTEEPROM = 13;
constexpr int PANEL_ANAEXTRA1 = 14;
constexpr int PANEL_VIDEOTHRESHOLD = 15;
constexpr int PANEL_POWER = 16;
constexpr int PANEL_DELTATOL = 17;
constexpr int PANEL_TOLERANCE = 18;
constexpr int PANEL_SETPOINT = 19;
constexpr int PANEL_RBTRAM = 20;
constexpr int PANEL_RUN = 21;
constexpr int PANEL_VIDEO = 23;
constexpr int PANEL_TRIGMODE = 24;
constexpr int PANEL_HARDWARE = 25;
constexpr int PANEL_RS232MODE = 26;
constexpr int PANEL_POLARITY = 27;
constexpr int PANEL_AVERAGE = 28;
constexpr int PANEL_EMODE = 29;
constexpr int PANEL_ANACURRENT = 31;
constexpr int PANEL_UMVALUE = 32;
constexpr int PANEL_MVALUE = 33;
constexpr int PANEL_ANAMIN = 34;
constexpr int PANEL_ANAMAX = 35;
constexpr int PANEL_TOLERANCE_MM = 36;
constexpr int PANEL_LEDGE = 37;
constexpr int PANEL_REDGE = 38;
constexpr int PANEL_HEADERBAND = 45;
constexpr int PANEL_EDGERIGHT = 46;
constexpr int PANEL_EDGELEFT = 47;
constexpr int PANEL_STATUS = 48;
constexpr int PANEL_VIDEOGRAPH = 49;
constexpr int PANEL_BARGRAPH = 50;
constexpr int PANEL_LOGO = 51;
constexpr int PANEL_RAWSELECT = 52;
constexpr int PANEL_ANAEXTRA2 = 53;
constexpr int PANEL_PARAII = 54;
constexpr int PANEL_STRIPCHART = 55;
constexpr int PANEL_OPMODE = 56;
constexpr int PANEL_SEND = 57;
constexpr int PANEL_GET = 58;
constexpr int PANEL_TEACH = 59;
constexpr int PANEL_STOP = 60;
constexpr int RESETMAXMIN = 61;
// Beyond the instrument's own controls: recording, the frame rate, the state of the line.
constexpr int PANEL_RECORD = 62;     // checkable button beside RUN, VIDEO and STOP
constexpr int PANEL_FPS = 63;        // frame rate beside the status line
constexpr int PANEL_CONNECTION = 64; // connection indicator beside the port list
constexpr int PANEL_RECMARK = 65;    // recording mark beside the frame rate, while Record runs
constexpr int PANEL_HOLD = 66;     // checkable button: the charts stop drawing, acquisition goes on
constexpr int PANEL_MODIFIED = 67; // beside SEND: the panel holds values the sensor lacks
constexpr int PANEL_BROKER = 68;   // beside the connection indicator: the MQTT broker's state
// The statistics of run mode, on the tab beside the CCD line.
constexpr int PANEL_STATFRAMES = 69;
constexpr int PANEL_STATMEAN_MM = 70;
constexpr int PANEL_STATMEAN_PX = 71;
constexpr int PANEL_STATSDEV_MM = 72;
constexpr int PANEL_STATSDEV_PX = 73;
constexpr int PANEL_STATMIN_MM = 74;
constexpr int PANEL_STATMIN_PX = 75;
constexpr int PANEL_STATMAX_MM = 76;
constexpr int PANEL_STATMAX_PX = 77;
constexpr int PANEL_STATRANGE_MM = 78;
constexpr int PANEL_STATRANGE_PX = 79;
constexpr int PANEL_STATINTOL = 80;
constexpr int PANEL_STATOUTTOL = 81;
constexpr int PANEL_STATBAND = 82;
constexpr int PANEL_STATCP = 83;
constexpr int PANEL_STATCPK = 84;
constexpr int PANEL_STATRESET = 85; // "Reset statistics"
constexpr int PANEL_VALUEAGE = 86;  // above the calibrated value: how old values no longer live are

// Second panel.
constexpr int POPUP_CCDINFO = 2;
constexpr int POPUP_FITINTERCEPT = 7;
constexpr int POPUP_FITSLOPE = 8;
constexpr int POPUP_ACCEPT2 = 9;
constexpr int POPUP_SAVECAL = 12;
constexpr int POPUP_ACCEPT1 = 13;
constexpr int POPUP_LIVE2 = 14;
constexpr int POPUP_OBJECT2 = 15;
constexpr int POPUP_DOFIT = 16;
constexpr int POPUP_LIVE1 = 17;
constexpr int POPUP_OBJECT1 = 18;
constexpr int POPUP_INTERSECT = 19;
constexpr int POPUP_SLOPE = 20;
constexpr int POPUP_CHECKSTEP2 = 31;
constexpr int POPUP_CHECKSTEP1 = 32;
constexpr int POPUP_ACTIVATECAL = 33;
constexpr int POPUP_DISCARDCAL = 34;
constexpr int POPUP_CALSTATE = 35; // where the procedure stands, on the popup itself

// A control of the layout file: its id and its objectName.
struct LayoutControl {
    int id;
    const char *name;
};

#define PDUX_CONTROL(name)                                                                         \
    LayoutControl {                                                                                \
        name, #name                                                                                \
    }

inline constexpr LayoutControl MAIN_PANEL_CONTROLS[] = {
    PDUX_CONTROL(PANEL_COMPORT),
    PDUX_CONTROL(PANEL_AFTERACQ),
    PDUX_CONTROL(PANEL_ANAMODE),
    PDUX_CONTROL(PANEL_SERIESLOCK_A),
    PDUX_CONTROL(PANEL_SERIESLOCK_B),
    PDUX_CONTROL(PANEL_RBTFILE),
    PDUX_CONTROL(PANEL_RBTEEPROM),
    PDUX_CONTROL(PANEL_ANAEXTRA1),
    PDUX_CONTROL(PANEL_VIDEOTHRESHOLD),
    PDUX_CONTROL(PANEL_POWER),
    PDUX_CONTROL(PANEL_DELTATOL),
    PDUX_CONTROL(PANEL_TOLERANCE),
    PDUX_CONTROL(PANEL_SETPOINT),
    PDUX_CONTROL(PANEL_RBTRAM),
    PDUX_CONTROL(PANEL_RUN),
    PDUX_CONTROL(PANEL_VIDEO),
    PDUX_CONTROL(PANEL_TRIGMODE),
    PDUX_CONTROL(PANEL_HARDWARE),
    PDUX_CONTROL(PANEL_RS232MODE),
    PDUX_CONTROL(PANEL_POLARITY),
    PDUX_CONTROL(PANEL_AVERAGE),
    PDUX_CONTROL(PANEL_EMODE),
    PDUX_CONTROL(PANEL_ANACURRENT),
    PDUX_CONTROL(PANEL_UMVALUE),
    PDUX_CONTROL(PANEL_MVALUE),
    PDUX_CONTROL(PANEL_ANAMIN),
    PDUX_CONTROL(PANEL_ANAMAX),
    PDUX_CONTROL(PANEL_TOLERANCE_MM),
    PDUX_CONTROL(PANEL_LEDGE),
    PDUX_CONTROL(PANEL_REDGE),
    PDUX_CONTROL(PANEL_HEADERBAND),
    PDUX_CONTROL(PANEL_EDGERIGHT),
    PDUX_CONTROL(PANEL_EDGELEFT),
    PDUX_CONTROL(PANEL_STATUS),
    PDUX_CONTROL(PANEL_VIDEOGRAPH),
    PDUX_CONTROL(PANEL_BARGRAPH),
    PDUX_CONTROL(PANEL_LOGO),
    PDUX_CONTROL(PANEL_RAWSELECT),
    PDUX_CONTROL(PANEL_ANAEXTRA2),
    PDUX_CONTROL(PANEL_PARAII),
    PDUX_CONTROL(PANEL_STRIPCHART),
    PDUX_CONTROL(PANEL_OPMODE),
    PDUX_CONTROL(PANEL_SEND),
    PDUX_CONTROL(PANEL_GET),
    PDUX_CONTROL(PANEL_TEACH),
    PDUX_CONTROL(PANEL_STOP),
    PDUX_CONTROL(RESETMAXMIN),
    PDUX_CONTROL(PANEL_RECORD),
    PDUX_CONTROL(PANEL_FPS),
    PDUX_CONTROL(PANEL_CONNECTION),
    PDUX_CONTROL(PANEL_RECMARK),
    PDUX_CONTROL(PANEL_HOLD),
    PDUX_CONTROL(PANEL_MODIFIED),
    PDUX_CONTROL(PANEL_BROKER),
    PDUX_CONTROL(PANEL_STATFRAMES),
    PDUX_CONTROL(PANEL_STATMEAN_MM),
    PDUX_CONTROL(PANEL_STATMEAN_PX),
    PDUX_CONTROL(PANEL_STATSDEV_MM),
    PDUX_CONTROL(PANEL_STATSDEV_PX),
    PDUX_CONTROL(PANEL_STATMIN_MM),
    PDUX_CONTROL(PANEL_STATMIN_PX),
    PDUX_CONTROL(PANEL_STATMAX_MM),
    PDUX_CONTROL(PANEL_STATMAX_PX),
    PDUX_CONTROL(PANEL_STATRANGE_MM),
    PDUX_CONTROL(PANEL_STATRANGE_PX),
    PDUX_CONTROL(PANEL_STATINTOL),
    PDUX_CONTROL(PANEL_STATOUTTOL),
    PDUX_CONTROL(PANEL_STATBAND),
    PDUX_CONTROL(PANEL_STATCP),
    PDUX_CONTROL(PANEL_STATCPK),
    PDUX_CONTROL(PANEL_STATRESET),
    PDUX_CONTROL(PANEL_VALUEAGE),
};

inline constexpr LayoutControl POPUP_PANEL_CONTROLS[] = {
    PDUX_CONTROL(POPUP_CCDINFO),    PDUX_CONTROL(POPUP_FITINTERCEPT),
    PDUX_CONTROL(POPUP_FITSLOPE),   PDUX_CONTROL(POPUP_ACCEPT2),
    PDUX_CONTROL(POPUP_SAVECAL),    PDUX_CONTROL(POPUP_ACCEPT1),
    PDUX_CONTROL(POPUP_LIVE2),      PDUX_CONTROL(POPUP_OBJECT2),
    PDUX_CONTROL(POPUP_DOFIT),      PDUX_CONTROL(POPUP_LIVE1),
    PDUX_CONTROL(POPUP_OBJECT1),    PDUX_CONTROL(POPUP_INTERSECT),
    PDUX_CONTROL(POPUP_SLOPE),      PDUX_CONTROL(POPUP_CHECKSTEP2),
    PDUX_CONTROL(POPUP_CHECKSTEP1), PDUX_CONTROL(POPUP_ACTIVATECAL),
    PDUX_CONTROL(POPUP_DISCARDCAL), PDUX_CONTROL(POPUP_CALSTATE),
};

#undef PDUX_CONTROL

// Handles of the two loaded panels.
struct PanelHandles {
    int pHandle = 0;
    int pPopup = 0;
};
inline PanelHandles panels;
