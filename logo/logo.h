#pragma once
// The logo area at the top of the main panel.

constexpr const char *LOGO_FILE = "vy.bmp";

void ShowLogo(int design);
void ShowInfoText(int backgroundColor, int textColor, const char *text, int left, int top,
                  int pointSize);
