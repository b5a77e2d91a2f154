#pragma once
// Both panels of the real layout file, loaded once per test process, and what tests read off
// them.

#include <string>

#include <gtest/gtest.h>

#include "gui/panel_binding.h"
#include "layout/controls.h"
#include "platform/runtime.h"
#include "tests/support/wait_for.h"

// Loads the panels unless loaded already; from now on the status line shows `link`'s texts.
inline void LoadLayoutPanels(LinkState &link) {
    InstallStatusLine(link);
    if (panels.pHandle > 0)
        return;
    DefineLayoutPanels();
    const std::string layout = std::string(PDUX_RESOURCE_DIR) + "/" + LAYOUT_FILE;
    panels.pHandle = LoadPanel(0, layout.c_str(), PANEL);
    panels.pPopup = LoadPanel(0, layout.c_str(), POPUP);
    ASSERT_GT(panels.pHandle, 0) << layout;
    ASSERT_GT(panels.pPopup, 0) << layout;
}

inline std::string StatusLine() {
    char text[256] = {};
    GetCtrlVal(panels.pHandle, PANEL_STATUS, text, int(sizeof text));
    return text;
}

inline int Dimmed(int panel, int control) {
    int dimmed = -1;
    GetCtrlAttribute(panel, control, ATTR_DIMMED, &dimmed);
    return dimmed;
}
