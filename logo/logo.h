#pragma once
// The logo area at the top of the main panel.

constexpr const char *LOGO_FILE = "vy.bmp";

// The program's name and version as the logo area shows them; start-up fills them before
// ShowLogo.
struct ProgramTexts {
    char szSoftName[73] = {};
    char szSoftVersion[73] = {};
};
extern ProgramTexts programTexts;

// Draws the logo area in design 2 (the only design): band colour, logo picture, the maker's
// lines, program name and version. Other design numbers draw nothing.
void ShowLogo(int design);
// A new borderless text on the main panel at (left, top) in the application font.
void ShowInfoText(int backgroundColor, int textColor, const char *text, int left, int top,
                  int pointSize);
