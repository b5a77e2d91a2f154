// Parameter files: the packed parameter set as sixteen unsigned decimal numbers, one per line.
// A file that cannot be taken whole is not taken at all, and the status line says why.

#include "gui/param_file.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "com232/link.h"
#include "com232/params.h"
#include "gui/file_folders.h"
#include "gui/panel_binding.h"
#include "platform/runtime.h"

ParameterFileState paramFile;

namespace {

constexpr int FIELD_WIDTH = 5; // wide enough for 65535

namespace fs = std::filesystem;

bool Writable(const fs::path &path) {
#ifdef _WIN32
    return _access(path.string().c_str(), 2) == 0;
#else
    return access(path.c_str(), W_OK) == 0;
#endif
}

// Why a save failed, in words a user can act on.
const char *SaveFailureReason(const char *fileName) {
    std::error_code ec;
    const fs::path path(fileName);
    if (path.empty())
        return "no file name was given";
    if (fs::is_directory(path, ec))
        return "the name is a folder";
    fs::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    if (!fs::is_directory(folder, ec))
        return "the folder does not exist";
    if (!Writable(folder))
        return "no permission to write in the folder";
    if (fs::exists(path, ec) && !Writable(path))
        return "the file is write-protected";
    return "the file could not be written";
}

// Why a load failed.
const char *LoadFailureReason(const char *fileName) {
    std::error_code ec;
    const fs::path path(fileName);
    if (path.empty() || !fs::exists(path, ec))
        return "the file does not exist";
    if (fs::is_directory(path, ec))
        return "the name is a folder";
    // Opening a FIFO or a device to find out would wait for a writer, possibly for ever.
    if (!fs::is_regular_file(path, ec) || !std::ifstream(path))
        return "the file cannot be read";
    return "it does not hold 16 numbers";
}

void ShowFileFailure(const char *what, const char *reason) {
    char text[STATUS_LEN + 1];
    std::snprintf(text, sizeof text, "Parameter file not %s: %s", what, reason);
    ShowStatusText(text);
}

} // namespace

int SelectParaFileToWrite() {
    const int result = FileSelectPopup(FileFolderFor(FileFolder::PARAMETER_FILE), PARA_FILE_NAME,
                                       PARA_FILE_TYPES, "P-DUX-KA-Series Parameter File",
                                       VAL_OK_BUTTON, 0, 1, 1, 1, paramFile.file_name);
    if (result > 0) {
        RememberFileFolder(FileFolder::PARAMETER_FILE, paramFile.file_name);
        return 1;
    }
    if (result < 0)
        ShowFileFailure("saved", "the file selection failed");
    return result < 0 ? -1 : 0;
}

void SendParaToFile() {
    GetPanelValues();
    CopyVarsToPP();
    uint32_t values[PNUM];
    for (int k = 0; k < PNUM; ++k)
        values[k] = linkState.pp[k];
    // The platform writes a temporary file and renames it: a failed save leaves the old file.
    if (ArrayToFile(paramFile.file_name, values, PNUM, FIELD_WIDTH) < 0)
        ShowFileFailure("saved", SaveFailureReason(paramFile.file_name));
}

int ReadParaFromFile() {
    const int result = FileSelectPopup(FileFolderFor(FileFolder::PARAMETER_FILE), PARA_FILE_NAME,
                                       PARA_FILE_TYPES, "P-DUX-KA-Parameter-File", VAL_LOAD_BUTTON,
                                       0, 1, 1, 1, paramFile.file_name);
    if (result == 0)
        return 0;
    if (result < 0) {
        ShowFileFailure("loaded", "the file selection failed");
        return -1;
    }
    RememberFileFolder(FileFolder::PARAMETER_FILE, paramFile.file_name);
    uint32_t values[PNUM];
    if (FileToArray(paramFile.file_name, values, PNUM) < 0) {
        ShowFileFailure("loaded", LoadFailureReason(paramFile.file_name));
        return -1;
    }
    for (int k = 0; k < PNUM; ++k)
        linkState.pp[k] = uint16_t(values[k]); // low 16 bits: 70000 loads as 4464
    CopyPPtoVars();
    return 1;
}
