#pragma once
// Reading the parameter set from the sensor (RAM or EEPROM) and showing it.

void PushGET(int target);
