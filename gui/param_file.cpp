// Parameter files: the packed parameter set as sixteen unsigned decimal numbers, one per line.
// A file that cannot be taken whole is not taken at all, and the status line says why.

#include "gui/param_file.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "com232/link.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "gui/file_folders.h"
#include "gui/panel_binding.h"
#include "platform/runtime.h"

namespace {

constexpr int FIELD_WIDTH = 5; // wide enough for 65535

void ShowFileFailure(LinkState &link, const char *what, const std::string &reason) {
    char text[STATUS_LEN + 1];
    std::snprintf(text, sizeof text, "Parameter file not %s: %s", what, reason.c_str());
    ShowStatusText(link, text);
}

// "Parameter file saved: PDUXpara.dat": the file's name, without its folder. It becomes the
// status text, which a GET from the file shows after it has put the values on the panel.
void ShowFileDone(LinkState &link, const char *what, const char *path) {
    const std::string name = path;
#ifdef _WIN32
    const size_t slash = name.find_last_of("/\\");
#else
    const size_t slash = name.find_last_of('/');
#endif
    SetStatus(link, ("Parameter file " + std::string(what) + ": " +
                     (slash == std::string::npos ? name : name.substr(slash + 1)))
                        .c_str());
    ShowStatus(link);
}

} // namespace

int SelectParaFileToWrite(Sensor &s, ParameterFileState &file) {
    const int result = FileSelectPopup(
        FileFolderFor(FileFolder::PARAMETER_FILE).c_str(), PARA_FILE_NAME, PARA_FILE_TYPES,
        "P-DUX-KA-Series Parameter File", VAL_OK_BUTTON, 0, 1, 1, 1, file.file_name);
    if (result > 0) {
        RememberFileFolder(FileFolder::PARAMETER_FILE, file.file_name);
        return 1;
    }
    if (result < 0)
        ShowFileFailure(s.link, "saved", "the file selection failed");
    return result < 0 ? -1 : 0;
}

void SendParaToFile(Sensor &s, const ParameterFileState &file) {
    GetPanelValues(s);
    CopyVarsToPP(s);
    uint32_t values[PNUM];
    for (int k = 0; k < PNUM; ++k)
        values[k] = s.link.pp[k];
    // The platform writes regular files only and never leaves one half-written.
    if (ArrayToFile(file.file_name, values, PNUM, FIELD_WIDTH) < 0)
        ShowFileFailure(s.link, "saved", FileLastErrorText());
    else
        ShowFileDone(s.link, "saved", file.file_name);
}

int ReadParaFromFile(Sensor &s, ParameterFileState &file) {
    const int result = FileSelectPopup(FileFolderFor(FileFolder::PARAMETER_FILE).c_str(),
                                       PARA_FILE_NAME, PARA_FILE_TYPES, "P-DUX-KA-Parameter-File",
                                       VAL_LOAD_BUTTON, 0, 1, 1, 1, file.file_name);
    if (result == 0)
        return 0;
    if (result < 0) {
        ShowFileFailure(s.link, "loaded", "the file selection failed");
        return -1;
    }
    RememberFileFolder(FileFolder::PARAMETER_FILE, file.file_name);
    uint32_t values[PNUM];
    if (FileToArray(file.file_name, values, PNUM) < 0) {
        ShowFileFailure(s.link, "loaded", FileLastErrorText());
        return -1;
    }
    for (int k = 0; k < PNUM; ++k)
        s.link.pp[k] = uint16_t(values[k]); // low 16 bits: 70000 loads as 4464
    CopyPPtoVars(s);
    ShowFileDone(s.link, "loaded", file.file_name);
    return 1;
}
