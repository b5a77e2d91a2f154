// Arrays of unsigned numbers as text files.

#include "platform/ui_internal.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace pdux;

int ArrayToFile(const char *fileName, const uint32_t *values, int count, int fieldWidth) {
    if (!fileName || !*fileName || !values || count < 1)
        return UIE_BAD_ARGUMENT;
    const int width = std::clamp(fieldWidth, 0, 20);
    std::string text;
    text.reserve(size_t(count) * size_t(std::max(width, 10) + 2));
    for (int i = 0; i < count; ++i) {
        char line[32];
        const int len = std::snprintf(line, sizeof line, "%*u\n", width, unsigned(values[i]));
        text.append(line, size_t(len));
    }
    // Written beside the target and renamed over it, so a failed save leaves the old file whole.
    // Unbuffered, in one piece: a buffered QSaveFile can commit a short write as a success.
    QSaveFile file(QString::fromUtf8(fileName));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered))
        return UIE_FILE_NOT_WRITTEN;
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        file.cancelWriting(); // the temporary file goes with `file`
        return UIE_FILE_NOT_WRITTEN;
    }
    return file.commit() ? 0 : UIE_FILE_NOT_WRITTEN;
}

int FileToArray(const char *fileName, uint32_t *values, int count) {
    if (!fileName || !values || count < 1)
        return UIE_BAD_ARGUMENT;
    const QString path = QString::fromUtf8(fileName);
    // Only a regular file: a FIFO or a device would block the open or the read for ever.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(
            std::filesystem::path(reinterpret_cast<const char8_t *>(fileName)), ec))
        return UIE_FILE_NOT_READ;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return UIE_FILE_NOT_READ;
    // Collected apart and copied only when all `count` numbers were read.
    std::vector<uint32_t> read(size_t(count), 0);
    int got = 0;
    bool inNumber = false;
    uint64_t number = 0;
    char buffer[4096];
    while (got < count) {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n < 0)
            return UIE_FILE_NOT_READ;
        if (n == 0)
            break;
        for (qint64 i = 0; i < n && got < count; ++i) {
            const char ch = buffer[i];
            if (ch >= '0' && ch <= '9') {
                number = inNumber ? number * 10 + uint64_t(ch - '0') : uint64_t(ch - '0');
                inNumber = true;
                if (number > UINT32_MAX)
                    return UIE_FILE_CONTENT;
            } else if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' ||
                       ch == '\f') {
                if (inNumber)
                    read[size_t(got++)] = uint32_t(number);
                inNumber = false;
            } else {
                return UIE_FILE_CONTENT; // signs, words, decimal points, binary junk
            }
        }
    }
    if (inNumber && got < count)
        read[size_t(got++)] = uint32_t(number);
    if (got < count)
        return UIE_FILE_CONTENT;
    std::copy(read.begin(), read.end(), values);
    return 0;
}
