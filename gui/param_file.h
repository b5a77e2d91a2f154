#pragma once
// Parameter files: sixteen unsigned numbers, one per line.

constexpr const char *PARA_FILE_NAME = "PDUXpara.dat";
constexpr const char *PARA_FILE_TYPES = "*.dat";
constexpr int PATH_LEN = 260;

struct ParameterFileState {
    char file_name[PATH_LEN] = {}; // last path chosen in either popup
};
extern ParameterFileState paramFile;

void SendParaToFile();   // panel values -> file_name
void ReadParaFromFile(); // read popup, then file -> parameter variables
