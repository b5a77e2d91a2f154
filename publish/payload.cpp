/*
 * Builds the JSON text of the status, measurement and parameter messages, and the topic level that
 * a serial number becomes. JsonEscaped is the one escaper for free text: AppendField runs each
 * status field through it, and ParametersJson runs units and labels through it. MeasurementJson
 * writes only numbers and fixed words into the caller's fixed buffer with snprintf, so it needs no
 * escaping and allocates nothing.
 */
#include "publish/payload.h"

#include <cstdio>
#include <cstring>

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at `at`, else 0.
size_t Utf8SequenceLength(const std::string &text, size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                     : lead >= 0xE0 && lead <= 0xEF ? 3
                     : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                    : 0;
    if (n == 0 || at + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80)
            return 0;
    return n;
}

// A control character as JSON writes it, "\u001b": C0, DEL and C1 (which some terminals obey)
// never reach a reader raw.
std::string ControlEscape(unsigned char code) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    return escape;
}

void AppendField(std::string &json, const char *name, const std::string &value) {
    // The opening '{' alone has size 1, so only the first field goes without a leading comma.
    json += json.size() > 1 ? ",\"" : "\"";
    json += name;
    json += "\":\"";
    json += JsonEscaped(value);
    json += '"';
}

} // namespace

std::string JsonEscaped(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += ControlEscape(byte);
        } else if (byte < 0x80) {
            out += c;
        } else if (const size_t n = Utf8SequenceLength(text, i)) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            if (byte == 0xC2 && second < 0xA0) // U+0080 .. U+009F
                out += ControlEscape(second);
            else
                out.append(text, i, n);
            i += n - 1;
        } else if (byte < 0xA0) { // a Latin-1 C1 control
            out += ControlEscape(byte);
        } else { // Latin-1 to UTF-8
            // A0..BF give C2, and C0..FF give C3: 0xE9 becomes C3 A9.
            out += char(0xC0 | byte >> 6);
            out += char(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

std::string SerialTopicLevel(const std::string &serialNumber) {
    if (serialNumber.empty())
        return "unknown";
    // Each bad byte becomes one '_', so "A/7" becomes "A_7", and each byte of a non-ASCII
    // character is replaced separately.
    std::string level = serialNumber;
    for (char &c : level)
        if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20 ||
            static_cast<unsigned char>(c) >= 0x7F)
            c = '_';
    return level;
}

SensorStatus SensorStatusOf(const SensorInfo &info, const char *state) {
    SensorStatus status;
    status.state = state;
    status.series = SensorModel(info);
    status.firmware = SensorFirmwareNumber(info);
    status.serialNumber = SensorSerialNumber(info);
    return status;
}

std::string StatusJson(const SensorStatus &status) {
    std::string json = "{";
    AppendField(json, "state", status.state);
    AppendField(json, "series", status.series);
    AppendField(json, "firmware", status.firmware);
    AppendField(json, "serial_number", status.serialNumber);
    AppendField(json, "port", status.port);
    AppendField(json, "program", status.program);
    AppendField(json, "program_version", status.programVersion);
    return json + "}";
}

size_t MeasurementJson(char *out, TimestampClock &clock, const timespec &time,
                       const MeasurementFrame &frame, bool inTolerance, bool videoMode) {
    static constexpr char START[] = "{\"time\":\"";
    // The prefix is copied without its NUL, and AppendTimestamp returns the position right after
    // the timestamp. The format string starts by closing the time string. umValue is split into
    // whole millimetres and three thousandths: 12345 gives 12.345.
    std::memcpy(out, START, sizeof START - 1);
    char *p = AppendTimestamp(out + sizeof START - 1, clock, time);
    const int n = std::snprintf(
        p, MEASUREMENT_JSON_SIZE - size_t(p - out),
        "\",\"left_edge_px\":%u,\"right_edge_px\":%u,\"measured_px\":%u,\"measured_mm\":%u.%03u,"
        "\"in_tolerance\":%s,\"analog_max_px\":%u,\"analog_min_px\":%u,\"mode\":\"%s\"}",
        unsigned(frame.Ledge), unsigned(frame.Redge), unsigned(frame.Mvalue),
        unsigned(frame.umValue / 1000), unsigned(frame.umValue % 1000),
        inTolerance ? "true" : "false", unsigned(frame.anaMax), unsigned(frame.anaMin),
        videoMode ? "video" : "run");
    return size_t(p - out) + size_t(n);
}

std::string ParametersJson(const ParameterSet &set, uint16_t softversion, uint16_t slopeScale) {
    std::string json = "{";
    // `set.*row.field` picks the word's member through the row's member pointer. Each entry after
    // the first is preceded by a comma.
    for (int word = 0; word < 16; ++word) {
        const ParameterWord &row = ParameterWordFor(word, softversion);
        json += word ? ",\"" : "\"";
        json += row.name;
        json += "\":{\"value\":" + WordValueText(row, set.*row.field, slopeScale);
        json += ",\"unit\":\"" + JsonEscaped(row.unit);
        json += "\",\"label\":\"" + JsonEscaped(row.label) + "\"}";
    }
    return json + "}";
}
