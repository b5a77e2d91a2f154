// Sensor text for people and for file names.

#include "cli/sensor_text.h"

#include <cstdio>
#include <vector>

#include "com232/link.h"

// Converts the text with DisplayText, then walks its bytes and replaces each C0 control and DEL
// with \xHH. A C1 control arrives as the two bytes 0xC2 0x80..0x9F and is written as its second
// byte: U+0085 becomes "\x85". 0x100 lies outside the byte range and marks "no control".
std::string ShownText(const std::string &text) {
    // Leaves room for every input byte to become two output bytes, plus a little more.
    std::vector<char> buffer(2 * text.size() + 3);
    const std::string utf8 = DisplayText(text.c_str(), buffer.data(), int(buffer.size()));
    std::string shown;
    shown.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        unsigned control = 0x100; // none
        if (byte < 0x20 || byte == 0x7F)
            control = byte;
        else if (byte == 0xC2 && i + 1 < utf8.size() &&
                 static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) // U+0080 .. U+009F
            control = static_cast<unsigned char>(utf8[++i]);
        if (control == 0x100) {
            shown += utf8[i];
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", control);
        shown += escape;
    }
    return shown;
}

// Replaces each byte outside the kept set with '_'. A '.' is kept only after the first position,
// so "../x" becomes "_._x", and "." or ".." can never result.
std::string SafeFileName(const std::string &text) {
    std::string name = text;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || (c == '.' && i > 0);
        if (!safe)
            name[i] = '_';
    }
    return name;
}
