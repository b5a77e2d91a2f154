#pragma once
// The parameter set on the panel: controls to variables and back, with the display bounds.

void GetPanelValues(); // panel controls -> parameter variables
void SetPanelValues(); // bounds the variables, shows them and everything that depends on them
