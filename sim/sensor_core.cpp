// The answer to every order code. Frames always carry sync 00 AA and the order echo.

#include <algorithm>
#include <cmath>

#include "sim/sensor_core.h"

namespace sim {

// Simulates the sensor firmware's answers to requests: each request is dispatched by the order
// code in its bytes 2 and 3, and the state it touches is parameter RAM, EEPROM, calibration mode,
// the analog maximum and minimum, and the averaging ring. A measurement exposes the Line,
// evaluates it, averages the last ram_[14] results and builds the measurement words; a video read
// takes the line a measurement just exposed, or exposes a new one. The constructor takes the
// firmware text from the options or builds it from the profile with the serial number, may replace
// the factory slope and intersect words, and then powers on with the factory set.
SensorCore::SensorCore(const Profile &profile, uint64_t seed, const Options &unit)
    : profile_(profile), seed_(seed),
      firmware_(unit.firmwareText.empty() ? firmwareText(profile, unit.serialNumber)
                                          : unit.firmwareText),
      factory_(factoryParameters(profile)), history_(MAX_AVERAGE) {
    if (unit.factoryGain > 0) {
        const auto word = [](double v) {
            return uint16_t(std::clamp(std::trunc(v), 0.0, 65535.0));
        };
        // Example: a gain of 31.75 um per count at slope scale 1024 gives 32512, and an offset of
        // -12.5 gives trunc(29987.5) = 29987; the clamp keeps both words within 0 to 65535.
        factory_[12] = word(unit.factoryGain * slopeScale(profile));
        factory_[13] = word(unit.factoryOffset + 30000.0);
    }
    powerOn(factory_);
}

Words SensorCore::stored(const Words &w) const {
    // When a faulty word is set, bit 0 of that word comes back flipped in every set written to RAM
    // or EEPROM; -1 or any index out of range leaves the set unchanged.
    Words kept = w;
    if (faultyWord_ >= 0 && faultyWord_ < WORDS)
        kept[size_t(faultyWord_)] ^= 1;
    return kept;
}

void SensorCore::powerOn(const Words &eepromContents) {
    eeprom_ = eepromContents;
    ram_ = eepromContents;
    calibration_ = false;
    lineFresh_ = pictureOpen_ = false;
    counter_ = 0;
    resetExtremes();
    restartEvaluation();
}

void SensorCore::restartEvaluation() {
    historyNext_ = historySize_ = 0;
}

// The reset values are the ends of the scale, so the first valid value sets both.
void SensorCore::resetExtremes() {
    anaMax_ = 0;
    anaMin_ = uint16_t(profile_.ccdvirtpixel - 1);
}

void SensorCore::expose(double t) {
    // A held placement wins over motion, and motion over the resting object; exposures_ is
    // incremented before use, so no two exposures share an index.
    Placement object = held_     ? *held_
                       : motion_ ? driftingObject(profile_.ccdvirtpixel, t)
                                 : restingObject(profile_.ccdvirtpixel);
    line_.expose(profile_, ram_, object, brightObject_, seed_, ++exposures_);
}

// Each evaluation, valid or not, enters the ring of 1024 results; the reply averages the newest
// entries, as many as ram_[14] clamped to 1 to 1024 but never more than the ring holds. Example:
// with ram_[14] = 4 and only two results since the last restart, both are averaged. Calibration
// mode forces eMode 2.
SensorCore::Result SensorCore::measure(double t) {
    expose(t);
    lineFresh_ = true;
    pictureOpen_ = false;
    // Calibration mode measures the reference object's size, whatever eMode says.
    const int mode = calibration_ ? 2 : ram_[5];
    const Evaluation ev = evaluateLine(line_, ram_, mode);

    history_[historyNext_] = {double(ev.ledge), double(ev.redge), ev.mvalue};
    historyNext_ = (historyNext_ + 1) % history_.size();
    historySize_ = std::min(historySize_ + 1, history_.size());
    const size_t depth = std::min<size_t>(std::clamp<int>(ram_[14], 1, MAX_AVERAGE), historySize_);
    std::array<double, 3> sum{};
    for (size_t k = 0; k < depth; ++k) {
        // The newest entry sits just before historyNext_; k counts back from it, wrapping around
        // the ring.
        const auto &h = history_[(historyNext_ + history_.size() - 1 - k) % history_.size()];
        for (int i = 0; i < 3; ++i)
            sum[size_t(i)] += h[size_t(i)];
    }
    auto mean = [&](int i) { return uint16_t(std::lround(sum[size_t(i)] / double(depth))); };
    Result r{mean(0), mean(1), mean(2), ev.edcnt, ev.mvstart, ev.mvend, ev.valid};
    // The maximum and minimum follow the averaged value, and only for valid evaluations.
    if (ev.valid) {
        anaMax_ = std::max(anaMax_, r.mvalue);
        anaMin_ = std::min(anaMin_, r.mvalue);
    }
    return r;
}

Words SensorCore::measurementWords(const Result &r) {
    // The micrometre value is gain × mvalue + offset, clamped to an unsigned 32-bit range and sent
    // as low word then high word. Example: ram_[12] = 32512 at scale 1024 gives gain 31.75; with
    // mvalue 100 and ram_[13] = 30000 that is 3175 um, low word 3175 and high word 0.
    const double gain = double(ram_[12]) / slopeScale(profile_);
    const double offset = double(ram_[13]) - 30000.0;
    const double um = std::clamp(gain * r.mvalue + offset, 0.0, 4294967295.0);
    const uint32_t umValue = uint32_t(um);
    // The counter skips 0, so a measurement frame is never all zero (see order 11).
    counter_ = uint16_t(counter_ == 65535 ? 1 : counter_ + 1);
    return {r.ledge,
            r.redge,
            r.mvalue,
            uint16_t(umValue & 0xFFFF),
            uint16_t(umValue >> 16),
            ram_[8],
            ram_[9],
            r.edcnt,
            r.mvstart,
            r.mvend,
            counter_,
            anaMax_,
            anaMin_,
            0,
            0,
            0};
}

Reply SensorCore::frameReply(uint16_t order, const Words &w) const {
    const Frame f = buildFrame(REPLY_SYNC, order, w);
    return Reply{std::vector<uint8_t>(f.begin(), f.end()), true, false};
}

// Each sample takes two bytes through putU16be; positions at or past VIDEO_SAMPLES stay zero.
Reply SensorCore::videoBlock(int start, int count) const {
    const auto samples = line_.video();
    Reply r{std::vector<uint8_t>(size_t(count) * 2, 0), false, false};
    for (int i = 0; i < count; ++i) {
        const int index = start + i;
        if (index < VIDEO_SAMPLES)
            putU16be(&r.bytes[size_t(2 * i)], samples[size_t(index)]);
    }
    return r;
}

std::optional<Reply> SensorCore::handle(const uint8_t *request, double t) {
    // Any order code not handled below gets no reply.
    const uint16_t order = readU16be(request + 2);
    const Words w = frameWords(request);

    switch (order) {
    case ORDER_WRITE_RAM:
        // Both writes go through stored() and restart averaging, since new parameters change what
        // a measurement means.
        ram_ = stored(w);
        restartEvaluation();
        return frameReply(order, ram_);
    case ORDER_WRITE_EEPROM: {
        eeprom_ = ram_ = stored(w);
        restartEvaluation();
        Reply r = frameReply(order, eeprom_);
        r.eepromWritten = true;
        return r;
    }
    case ORDER_READ_RAM:
    case ORDER_ECHO:
        return frameReply(order, ram_);
    case ORDER_READ_EEPROM:
        return frameReply(order, eeprom_);
    case ORDER_TEACH: {
        const Result r = measure(t);
        // Without a valid measurement there is nothing to teach; the setpoint stays.
        if (r.valid)
            ram_[8] = r.mvalue;
        return frameReply(order, measurementWords(r));
    }
    case ORDER_FIRMWARE: {
        const auto block = firmwareBlock(profile_, firmware_);
        return Reply{std::vector<uint8_t>(block.begin(), block.end()), false, false};
    }
    case ORDER_MEASURE:
        return frameReply(order, measurementWords(measure(t)));
    case ORDER_VIDEO64: {
        // The four blocks of one picture come from one line; word 1 = 1 marks the last block.
        if (!pictureOpen_) {
            if (!lineFresh_)
                expose(t);
            lineFresh_ = false;
            pictureOpen_ = true;
        }
        // Word 0 is the first sample of the block; a start of 192 covers samples 192 to 255.
        Reply r = videoBlock(w[0], 64);
        if (w[1] != 0)
            pictureOpen_ = false;
        return r;
    }
    case ORDER_HARDWARE:
        return frameReply(order, hardwareWords(profile_));
    case ORDER_VIDEO256_OR_RESET: {
        // The video read carries sixteen zero words; anything else is the max/min reset.
        const bool videoRead = std::all_of(w.begin(), w.end(), [](uint16_t x) { return x == 0; });
        if (videoRead) {
            if (!lineFresh_)
                expose(t);
            lineFresh_ = pictureOpen_ = false;
            return videoBlock(0, VIDEO_SAMPLES);
        }
        // The extremes are reset first, so the max and min in this reply come from this single
        // measurement.
        resetExtremes();
        return frameReply(order, measurementWords(measure(t)));
    }
    case ORDER_CALIBRATION: {
        // Word 0 = 1 turns calibration mode on and 0 turns it off, restarting averaging only when
        // the mode actually changes; 2 stores slope and intersect from words 1 and 2 without
        // restarting it.
        if (w[0] == 1 || w[0] == 0) {
            if (calibration_ != (w[0] == 1))
                restartEvaluation();
            calibration_ = w[0] == 1;
        } else if (w[0] == 2) {
            ram_[12] = w[1];
            ram_[13] = w[2];
        }
        // Words 0 and 1: the calibration in effect; the rest is a measurement, so that a run-mode
        // display that takes this reply for a measurement frame shows sensible values.
        Words reply = measurementWords(measure(t));
        reply[0] = ram_[12];
        reply[1] = ram_[13];
        return frameReply(order, reply);
    }
    default:
        // An unknown order returns nothing, and no state has changed.
        return std::nullopt;
    }
}

} // namespace sim
