#pragma once
// Parameter files: sixteen unsigned numbers, one per line.

#include "platform/runtime.h"

constexpr const char *PARA_FILE_NAME = "PDUXpara.dat";
constexpr const char *PARA_FILE_TYPES = "*.dat";

// Both popups open in the folder of the last parameter file chosen (gui/file_folders.h).
struct ParameterFileState {
    char file_name[PATH_BUFFER_SIZE] = {}; // last path chosen in either popup
};
struct Sensor;

// Write popup; 1 when a name was chosen (into file_name), 0 when cancelled, -1 on an error
// (said on the status line).
int SelectParaFileToWrite(Sensor &s, ParameterFileState &file);
void SendParaToFile(Sensor &s, const ParameterFileState &file); // panel values -> file_name
// Read popup, then file -> parameter variables. 1: loaded; 0: cancelled, nothing changed;
// -1: nothing changed and the status line says why (the file does not hold 16 numbers, ...).
int ReadParaFromFile(Sensor &s, ParameterFileState &file);
