// The logo area: a blue band with the maker's picture and lines, the program name and version.

#include "logo/logo.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "layout/controls.h"
#include "platform/runtime.h"

ProgramTexts programTexts;

namespace {

constexpr int BAND_COLOR = MakeColor(0, 128, 255);

struct InfoLine {
    const char *text;
    int left, top, pointSize;
};

// The picture is looked up next to the program, then in the installed data folder beside it,
// then in the source tree (running from a build folder). A missing picture is no error.
void FindLogoFile(char *path, int size) {
    char programDir[PATH_BUFFER_SIZE] = {};
    GetProjectDir(programDir);
    const std::filesystem::path dir(programDir);
    const std::filesystem::path candidates[] = {
        dir / LOGO_FILE,
        dir / ".." / "share" / "pdux-ka" / LOGO_FILE,
#ifdef PDUX_RESOURCE_DIR
        std::filesystem::path(PDUX_RESOURCE_DIR) / LOGO_FILE,
#endif
    };
    std::snprintf(path, size, "%s", candidates[0].string().c_str());
    for (const auto &candidate : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) {
            std::snprintf(path, size, "%s", candidate.string().c_str());
            return;
        }
    }
}

} // namespace

void ShowInfoText(int backgroundColor, int textColor, const char *text, int left, int top,
                  int pointSize) {
    const int p = panels.pHandle;
    const int id = NewCtrl(p, CTRL_TEXT_MSG, "", top, left);
    if (id < 0)
        return;
    SetCtrlAttribute(p, id, ATTR_TEXT_FONT, VAL_APP_FONT);
    SetCtrlAttribute(p, id, ATTR_TEXT_BGCOLOR, backgroundColor);
    SetCtrlAttribute(p, id, ATTR_TEXT_COLOR, textColor);
    SetCtrlAttribute(p, id, ATTR_TEXT_POINT_SIZE, pointSize);
    SetCtrlVal(p, id, text);
}

void ShowLogo(int design) {
    if (design != 2)
        return;
    const int p = panels.pHandle;
    SetCtrlAttribute(p, PANEL_HEADERBAND, ATTR_FRAME_COLOR, BAND_COLOR);

    SetCtrlAttribute(p, PANEL_LOGO, ATTR_LEFT, 300);
    SetCtrlAttribute(p, PANEL_LOGO, ATTR_TOP, 10);
    char logoPath[1024];
    FindLogoFile(logoPath, sizeof logoPath);
    DisplayImageFile(p, PANEL_LOGO, logoPath);

    const InfoLine lines[] = {
        {"Davaz Sensortechnik", 15, 10, 11},
        {"Tel. +49 (0)30 555 0147-0", 15, 25, 11},
        {"www.davaz-sensortechnik.example.com", 15, 40, 11},
        {programTexts.szSoftName, 300, 35, 18},
        {programTexts.szSoftVersion, 450, 40, 11},
    };
    for (const InfoLine &line : lines)
        ShowInfoText(BAND_COLOR, VAL_WHITE, line.text, line.left, line.top, line.pointSize);
}
