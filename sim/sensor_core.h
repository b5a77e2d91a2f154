#pragma once
// The sensor's firmware without the line: parameter RAM and EEPROM, calibration mode, analog
// maximum and minimum, averaging, and the answer to each order code. Not thread-safe; the
// simulator serialises calls.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/frame.h"
#include "sim/line.h"
#include "sim/sensor_sim.h"

namespace sim {

enum Order : uint16_t {
    ORDER_WRITE_RAM = 1,
    ORDER_READ_RAM = 2,
    ORDER_WRITE_EEPROM = 3,
    ORDER_READ_EEPROM = 4,
    ORDER_ECHO = 5,
    ORDER_TEACH = 6,
    ORDER_FIRMWARE = 7,
    ORDER_MEASURE = 8,
    ORDER_VIDEO64 = 9,
    ORDER_HARDWARE = 10,
    ORDER_VIDEO256_OR_RESET = 11,
    ORDER_CALIBRATION = 12,
};

struct Reply {
    std::vector<uint8_t> bytes;
    bool frame = true;          // a 36-byte reply frame (false: raw block without header)
    bool eepromWritten = false; // the EEPROM changed and should be persisted
};

class SensorCore {
public:
    // `unit`: serial number and factory calibration of this unit (Options).
    SensorCore(const Profile &profile, uint64_t seed, const Options &unit);

    // Power-on: RAM takes the EEPROM contents; calibration mode off, max/min and averaging reset.
    void powerOn(const Words &eepromContents);
    // Answers one complete 36-byte request at scene time `t` (seconds since power-on); nothing
    // for an unknown order code.
    std::optional<Reply> handle(const uint8_t *request, double t);

    void setMotion(bool on) { motion_ = on; }
    void setBrightObject(bool on) { brightObject_ = on; }
    void holdObject(Placement p) { held_ = p; }
    void releaseObject() { held_.reset(); }

    void setStoredWordFault(int word) { faultyWord_ = word; }

    // The parameter set this unit left the factory with.
    const Words &factory() const { return factory_; }
    const Words &ram() const { return ram_; }
    const Words &eeprom() const { return eeprom_; }
    bool calibrationActive() const { return calibration_; }

private:
    struct Result {
        uint16_t ledge, redge, mvalue, edcnt, mvstart, mvend;
        bool valid;
    };
    static constexpr int MAX_AVERAGE = 1024;

    void expose(double t);
    Result measure(double t);
    Words measurementWords(const Result &r);
    void restartEvaluation(); // after anything that changes what a measurement means
    void resetExtremes();
    Reply frameReply(uint16_t order, const Words &w) const;
    Reply videoBlock(int start, int count) const;
    Words stored(const Words &w) const; // what the memory keeps of a written set

    const Profile &profile_;
    uint64_t seed_;
    std::string firmware_;
    Words factory_{};
    Words ram_{};
    Words eeprom_{};
    int faultyWord_ = -1;
    bool calibration_ = false;
    bool motion_ = true;
    bool brightObject_ = false;
    std::optional<Placement> held_;

    Line line_;
    uint64_t exposures_ = 0;
    bool lineFresh_ = false;   // a measurement exposed the line and no video read took it yet
    bool pictureOpen_ = false; // 64-word reads of one picture are under way

    uint16_t anaMax_ = 0;
    uint16_t anaMin_ = 0;
    uint16_t counter_ = 0;
    std::vector<std::array<double, 3>> history_; // ring of (left, right, value)
    size_t historyNext_ = 0;
    size_t historySize_ = 0;
};

} // namespace sim
