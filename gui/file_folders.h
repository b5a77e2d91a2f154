#pragma once
// Where the file popups open: each kind of file (parameter file, Export, Record) in the folder
// of the last file chosen for it, kept between runs, else in the user's documents folder.

#include <string>

enum class FileFolder { PARAMETER_FILE, EXPORT, RECORD };

// The folder for the next popup of that kind.
std::string FileFolderFor(FileFolder kind);
// Keeps the folder of `chosenPath` for that kind's next popups, in this run and the next ones.
void RememberFileFolder(FileFolder kind, const char *chosenPath);
