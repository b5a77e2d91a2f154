#pragma once
// What a sensor (or a serial adapter) says about itself, made fit for a terminal and for a file
// name: its text is outside input, and a serial number such as "../x" or a firmware text with an
// escape sequence must neither leave the folder nor drive the terminal.

#include <string>

// `text` for a terminal: UTF-8 (a text that is not, as the firmware's 8-bit characters, read as
// Latin-1), with every control character (C0, DEL, C1) shown as \xHH.
std::string ShownText(const std::string &text);

// `text` as a file name: letters, digits, '-', '_' and '.' are kept, except a leading '.'; every
// other byte becomes '_'. Never a path, never hidden, never "." or "..". Empty for empty text.
std::string SafeFileName(const std::string &text);
