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

bool IsFolder(const std::string &path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_directory(path, ec);
}

} // namespace

std::string FileFolderFor(FileFolder kind) {
    // A kept folder that has gone since (a removed stick, a deleted folder) is not offered.
    const std::string kept = GetSetting(SETTING_KEYS[int(kind)]);
    if (IsFolder(kept) && kept.size() < PATH_BUFFER_SIZE)
        return kept;
    char documents[PATH_BUFFER_SIZE] = {};
    GetDocumentsDir(documents);
    return documents;
}

void RememberFileFolder(FileFolder kind, const char *chosenPath) {
    const std::string folder = std::filesystem::path(chosenPath).parent_path().string();
    if (IsFolder(folder))
        PutSetting(SETTING_KEYS[int(kind)], folder);
}
