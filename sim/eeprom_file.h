#pragma once
// The EEPROM kept in a text file: a comment line, then the sixteen words one per line. Written
// to a temporary file and renamed over the old one, so a crash never leaves half a set.

#include <optional>
#include <string>

#include "sim/sensor_sim.h"

namespace sim {

// The stored set; nullopt with `error` set when the file is unreadable or malformed, and
// nullopt with `error` empty when the file does not exist.
std::optional<Words> loadEeprom(const std::string &path, std::string &error);
bool saveEeprom(const std::string &path, const Words &words, const std::string &profileName,
                std::string &error);

} // namespace sim
