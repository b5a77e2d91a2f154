/*
 * Keeps the sixteen EEPROM words as text, one decimal number per line. loadEeprom skips blank
 * lines and lines whose first non-blank character is #, and accepts exactly WORDS values.
 * saveEeprom writes a header comment and the words to path.tmp, then renames that file over path.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/os.h"
#include "sim/eeprom_file.h"

namespace sim {

std::optional<Words> loadEeprom(const std::string &path, std::string &error) {
    // Cleared first, so nullopt with an empty error means only that the file is missing (ENOENT).
    error.clear();
    std::ifstream in(path);
    if (!in) {
        if (errno != ENOENT)
            error = "cannot read EEPROM file " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    Words w{};
    int count = 0, lineNo = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++lineNo;
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        std::istringstream fields(line);
        long value = -1;
        std::string rest;
        // Exactly one integer per line: "12 # note", 70000, -5 or a seventeenth number all fail.
        // Each is reported with its line number, which counts the skipped lines too.
        if (!(fields >> value) || (fields >> rest) || value < 0 || value > 65535 ||
            count >= WORDS) {
            error = path + ":" + std::to_string(lineNo) +
                    ": expected one number 0..65535 per line, sixteen in all";
            return std::nullopt;
        }
        w[size_t(count++)] = uint16_t(value);
    }
    if (count != WORDS) {
        error = path + ": holds " + std::to_string(count) + " words, not 16";
        return std::nullopt;
    }
    return w;
}

bool saveEeprom(const std::string &path, const Words &words, const std::string &profileName,
                std::string &error) {
    std::string text = "# EEPROM of the simulated sensor (profile " + profileName + ")\n";
    for (uint16_t w : words)
        text += std::to_string(w) + "\n";

    const std::string temp = path + ".tmp";
    const int fd = OpenFile(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    // The call comes before "&& ok", so SyncFile and close still run after a failed write. The
    // rename is tried only when all three succeeded; otherwise the temporary file is removed.
    ok = SyncFile(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write EEPROM file " + path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

} // namespace sim
