// The folders of the file popups, kept in the settings.

#include "gui/file_folders.h"

#include "platform/runtime.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

constexpr int KINDS = 3;
constexpr const char *SETTING_KEYS[KINDS] = {"folders/parameterFile", "folders/export",
                                             "folders/record"};

char folders[KINDS][PATH_BUFFER_SIZE]; // what FileFolderFor hands out

bool IsFolder(const std::string &path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

} // namespace

const char *FileFolderFor(FileFolder kind) {
    char *folder = folders[int(kind)];
    // A kept folder that has gone since (a removed stick, a deleted folder) is not offered.
    const std::string kept = GetSetting(SETTING_KEYS[int(kind)]);
    if (IsFolder(kept) && kept.size() < PATH_BUFFER_SIZE)
        std::snprintf(folder, PATH_BUFFER_SIZE, "%s", kept.c_str());
    else
        GetDocumentsDir(folder);
    return folder;
}

void RememberFileFolder(FileFolder kind, const char *chosenPath) {
    const std::string folder = std::filesystem::path(chosenPath).parent_path().string();
    if (IsFolder(folder))
        PutSetting(SETTING_KEYS[int(kind)], folder);
}
