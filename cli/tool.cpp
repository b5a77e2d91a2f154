// The commands of pdux-ka-cli.

#include "cli/tool.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/json.h"
#include "cli/sensor_text.h"
#include "com232/commands.h"
#include "com232/feed.h"
#include "com232/line_writer.h"
#include "com232/link.h"
#include "com232/measurement_text.h"
#include "com232/params.h"
#include "com232/sensor.h"
#include "platform/os.h"
#include "platform/runtime.h"
#include "publish/payload.h"
#include "publish/publisher.h"
#include "stats/record_reader.h"
#include "stats/run_statistics.h"
#include "stats/statistics_text.h"

namespace {

constexpr const char *FAMILY = "P-DUX-KA";
// A parameter file is sixteen numbers, written as the window writes them.
constexpr int FILE_FIELD_WIDTH = 5;

volatile bool interrupted = false;

using Words = std::array<uint16_t, PNUM>;

// What one sensor's work came to.
struct SensorResult {
    std::string device;
    std::string serialNumber; // empty: not known
    int code = EXIT_OK;
    std::string message;
    bool documented = false; // its JSON document is out (or no reader is left for it)
};

void Say(const CliOptions &o, const std::string &text) {
    if (!o.quiet && !o.json)
        std::fputs(text.c_str(), stdout);
}

void PrintJson(const JsonObject &document) {
    std::printf("%s\n", document.Text().c_str());
}

void Document(SensorResult &r, const JsonObject &document) {
    PrintJson(document);
    r.documented = true;
}

// "/dev/ttyUSB0 (serial number 00417)", the sensor's text made fit for the terminal.
std::string SensorOnPort(const SensorResult &r) {
    return r.device + " (serial number " + ShownText(r.serialNumber) + ")";
}

std::string TargetName(bool eeprom) {
    return eeprom ? "EEPROM" : "RAM";
}

std::string Utf8(const char *text) {
    char buffer[4 * FIRMWARE_TEXT_LEN + 8];
    return DisplayText(text, buffer, int(sizeof buffer));
}

// `text` padded with blanks to `width` characters (UTF-8: "µ" is one).
std::string Padded(std::string text, size_t width) {
    size_t characters = 0;
    for (unsigned char c : text)
        characters += (c & 0xC0) != 0x80;
    if (characters < width)
        text.append(width - characters, ' ');
    return text;
}

// A word's value in its unit on `info`'s sensor, for people: "31.75 µm/px", "1", "768 px".
std::string ValueWithUnit(const SensorInfo &info, int word, uint16_t raw) {
    const ParameterWord &row = ParameterWordFor(word, info.softversion);
    const std::string value = WordValueText(row, raw, SlopeScale(info));
    return *row.unit ? value + " " + row.unit : value;
}

// ---------------------------------------------------------------------------------------------
// The link: open and identify, read and write the set

// Opens port `port` for the fresh `s` and identifies its sensor. EXIT_OK, or the code with the
// result's message.
int Connect(Sensor &s, int port, SensorResult &r) {
    if (!OpenSensorLine(s, port)) {
        switch (s.portOutcome.outcome) {
        case LinkOutcome::NOT_OPEN: {
            const std::string why = ComLastErrorText(port);
            r.message = "the port cannot be opened: " + (why.empty() ? s.link.szStatus : why);
            return EXIT_PORT;
        }
        case LinkOutcome::WRONG_REPLY:
            r.message = "no answer from the sensor (something answered, but not as a sensor of "
                        "this family)";
            return EXIT_NO_ANSWER;
        default:
            r.message = "no answer from the sensor";
            return EXIT_NO_ANSWER;
        }
    }
    const Identification found = IdentifySensor(s);
    r.serialNumber = SensorSerialNumber(s.info);
    if (found.series < 0) {
        const RefusalText refusal = RefusalFor(found.series);
        r.message = std::string("a sensor of another series: ") + refusal.firstLine + " " +
                    refusal.secondLine;
        return EXIT_FOREIGN;
    }
    if (!found.seriesKnown) {
        // It may be a sensor of another series: nothing is written to it.
        r.message = std::string("the sensor's series is unknown: ") + UnknownSeriesReason(s.info) +
                    "; nothing is written to it";
        return EXIT_NO_ANSWER;
    }
    if (!found.hardware) {
        r.message = "no answer from the sensor to the hardware query";
        return EXIT_NO_ANSWER;
    }
    return EXIT_OK;
}

// The set of RAM or EEPROM into `words` and the sensor's variables.
bool ReadWords(Sensor &s, bool eeprom, Words &words, SensorResult &r) {
    if (ReadParameterSet(s, eeprom ? EEPROM : RAM) != 1) {
        r.message = "no answer from the sensor to the parameter request";
        return false;
    }
    std::copy(s.link.pp, s.link.pp + PNUM, words.begin());
    return true;
}

// Reads the set of `words` once more and requires the same sixteen words: a frame carries no
// checksum, so one bit error on the line would otherwise go back into the sensor as its own.
bool ReadAgainAlike(Sensor &s, bool eeprom, const Words &words, SensorResult &r) {
    Words again{};
    if (!ReadWords(s, eeprom, again, r))
        return false;
    for (int k = 0; k < PNUM; ++k) {
        if (again[size_t(k)] != words[size_t(k)]) {
            r.message = "two reads of the " + TargetName(eeprom) + " set differ in word " +
                        std::to_string(k) + " (" + std::to_string(words[size_t(k)]) + ", then " +
                        std::to_string(again[size_t(k)]) + "): a line error? Nothing was sent";
            return false;
        }
    }
    return true;
}

void SetVariables(Sensor &s, const Words &words) {
    std::copy(words.begin(), words.end(), s.link.pp);
    CopyPPtoVars(s);
}

// ---------------------------------------------------------------------------------------------
// Parameter files

// The window's parameter file: sixteen unsigned numbers. A number beyond a word is refused here
// (the window would load its low 16 bits): nothing the file does not plainly say reaches a
// sensor.
bool ReadParameterFile(const std::string &path, Words &words, std::string &why) {
    uint32_t values[PNUM];
    if (FileToArray(path.c_str(), values, PNUM) < 0) {
        why = "cannot read the parameter file " + path + ": " + FileLastErrorText();
        return false;
    }
    for (int k = 0; k < PNUM; ++k) {
        if (values[k] > 65535) {
            why = "the parameter file " + path + " holds " + std::to_string(values[k]) +
                  " as word " + std::to_string(k) + ", more than a word holds (0 .. 65535)";
            return false;
        }
        words[size_t(k)] = uint16_t(values[k]);
    }
    return true;
}

bool WriteParameterFile(const std::string &path, const Words &words, std::string &why) {
    uint32_t values[PNUM];
    std::copy(words.begin(), words.end(), values);
    if (ArrayToFile(path.c_str(), values, PNUM, FILE_FIELD_WIDTH) < 0) {
        why = "cannot write the parameter file " + path + ": " + FileLastErrorText();
        return false;
    }
    return true;
}

bool IsFolder(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---------------------------------------------------------------------------------------------
// Listings

std::string WordsJson(const Words &words) {
    std::string json = "[";
    for (int k = 0; k < PNUM; ++k)
        json += (k ? "," : "") + std::to_string(words[size_t(k)]);
    return json + "]";
}

std::string ParametersOf(Sensor &s, const Words &words) {
    SetVariables(s, words);
    return ParametersJson(s.params, s.info.softversion, SlopeScale(s.info));
}

std::string WordListing(const SensorInfo &info, const Words &words) {
    std::string text = "word  name       value              raw  label\n";
    for (int k = 0; k < PNUM; ++k) {
        const ParameterWord &row = ParameterWordFor(k, info.softversion);
        char line[160];
        std::snprintf(line, sizeof line, "%4d  %-10s %s %5u  %s\n", k, row.name,
                      Padded(ValueWithUnit(info, k, words[size_t(k)]), 16).c_str(),
                      words[size_t(k)], row.label);
        text += line;
    }
    return text;
}

// "read_back" as people write it.
std::string Spoken(std::string key) {
    std::replace(key.begin(), key.end(), '_', ' ');
    return key;
}

// "1 word", "3 words".
std::string WordCount(int n) {
    return std::to_string(n) + (n == 1 ? " word" : " words");
}

// The words in which `to` differs from `from`, one line each, and as a JSON array.
struct Changes {
    int count = 0;
    std::string text;
    std::string json = "[]";
};
Changes ChangesBetween(const SensorInfo &info, const Words &from, const Words &to,
                       const char *fromName, const char *toName) {
    Changes c;
    std::string json;
    for (int k = 0; k < PNUM; ++k) {
        const uint16_t a = from[size_t(k)], b = to[size_t(k)];
        if (a == b)
            continue;
        ++c.count;
        const ParameterWord &row = ParameterWordFor(k, info.softversion);
        char line[200];
        std::snprintf(line, sizeof line, "%4d  %-10s %s: %s, %s: %s  (word %u -> %u)\n", k,
                      row.name, Spoken(fromName).c_str(), ValueWithUnit(info, k, a).c_str(),
                      Spoken(toName).c_str(), ValueWithUnit(info, k, b).c_str(), a, b);
        c.text += line;
        JsonObject change;
        change.Add("word", k).Add("name", row.name).Add("unit", row.unit);
        change.Add(fromName, WordValue(row, a, SlopeScale(info)));
        change.Add(toName, WordValue(row, b, SlopeScale(info)));
        change.Add((std::string(fromName) + "_word").c_str(), unsigned(a));
        change.Add((std::string(toName) + "_word").c_str(), unsigned(b));
        json += (json.empty() ? "" : ",") + change.Text();
    }
    c.json = "[" + json + "]";
    return c;
}

JsonObject ResultJson(const SensorResult &r, const char *command) {
    JsonObject o;
    o.Add("command", command).Add("port", r.device).Add("serial_number", r.serialNumber);
    o.Add("exit_code", r.code).Add("result", r.code == EXIT_OK ? "ok" : r.message);
    return o;
}

// ---------------------------------------------------------------------------------------------
// The commands, on one identified sensor each

void Identify(const CliOptions &o, const SensorInfo &info, SensorResult &r) {
    const CcdDisplay &shown = info.ccdDisplay;
    if (o.json) {
        JsonObject d = ResultJson(r, "identify");
        d.Add("series", FAMILY).Add("model", SensorModel(info));
        d.Add("firmware", SensorFirmwareNumber(info)).Add("firmware_text", Utf8(info.szVersion));
        d.Add("ccd_type", unsigned(info.ccdtype)).Add("ccd_pixels", unsigned(info.ccdmaxpixel));
        d.Add("usable_pixels_first", unsigned(info.pixB));
        d.Add("usable_pixels_last", unsigned(info.pixE));
        d.Add("position_counts", unsigned(info.ccdvirtpixel));
        d.Add("subpixels", unsigned(info.ccdsubpixel));
        d.Add("range_code", unsigned(info.ccdresolution));
        d.Add("ccd", shown.sensorLine ? shown.sensorLine : "");
        d.Add("resolution", shown.rangeLine ? shown.rangeLine : "");
        d.Add("board_type", unsigned(info.pcbtype));
        Document(r, d);
        return;
    }
    const std::string serial = r.serialNumber.empty() ? "not given" : ShownText(r.serialNumber);
    char text[2048];
    std::snprintf(
        text, sizeof text,
        "%s: %s\n"
        "  Series            %s\n"
        "  Firmware          %s (%s)\n"
        "  Serial number     %s\n"
        "  CCD type          %u%s%s\n"
        "  CCD pixels        %u\n"
        "  Position counts   %u (usable %u .. %u, subpixels %u)\n"
        "  Resolution        %s (range code %u)\n"
        "  Board type        %u\n",
        r.device.c_str(), ShownText(SensorIdentity(info)).c_str(), FAMILY,
        SensorFirmwareNumber(info).c_str(), ShownText(info.szVersion).c_str(), serial.c_str(),
        info.ccdtype, shown.sensorLine ? ", " : "", shown.sensorLine ? shown.sensorLine : "",
        info.ccdmaxpixel, info.ccdvirtpixel, info.pixB, info.pixE, info.ccdsubpixel,
        shown.rangeLine ? shown.rangeLine : "not known", info.ccdresolution, info.pcbtype);
    Say(o, text);
}

// The file a sensor's set (get) or its lines (measure) go to with -o: the name given, or
// SERIAL`extension` in the folder given (sensor-N`extension` without a serial number). A name
// that another sensor of this run has taken (two sensors with one serial number) gets a suffix,
// SERIAL-2`extension`, and the tool says so.
std::string OutputFileFor(const CliOptions &o, const SensorResult &r, size_t index,
                          bool severalSensors, const char *extension,
                          std::vector<std::string> &namesTaken) {
    if (!severalSensors && !IsFolder(o.output))
        return o.output;
    const std::string base = r.serialNumber.empty() ? "sensor-" + std::to_string(index + 1)
                                                    : SafeFileName(r.serialNumber);
    std::string name = base;
    for (int n = 2; std::find(namesTaken.begin(), namesTaken.end(), name) != namesTaken.end(); ++n)
        name = base + "-" + std::to_string(n);
    namesTaken.push_back(name);
    std::string folder = o.output;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    const std::string file = folder + name + extension;
    if (name != base)
        std::fprintf(stderr,
                     "pdux-ka-cli: %s: another sensor of this run has the serial number too; "
                     "it goes to %s\n",
                     SensorOnPort(r).c_str(), file.c_str());
    return file;
}

void Get(const CliOptions &o, Sensor &s, SensorResult &r, const std::string &file) {
    Words words{};
    if (!ReadWords(s, o.eeprom, words, r)) {
        r.code = EXIT_NO_ANSWER;
        return;
    }
    std::string why;
    if (!file.empty() && !WriteParameterFile(file, words, why)) {
        r.code = EXIT_FILE;
        r.message = why;
        return;
    }
    if (!file.empty())
        r.message = "written to " + file;
    if (o.json) {
        JsonObject d = ResultJson(r, "get");
        d.Add("from", o.eeprom ? "eeprom" : "ram");
        if (!file.empty())
            d.Add("file", file);
        d.AddRaw("words", WordsJson(words)).AddRaw("parameters", ParametersOf(s, words));
        Document(r, d);
        return;
    }
    if (!file.empty()) {
        Say(o, SensorOnPort(r) + ": " + TargetName(o.eeprom) + " set written to " + file + "\n");
        return;
    }
    // Without -o the listing is what was asked for: shown even with --quiet.
    std::printf("%s, parameter set in %s:\n%s", SensorOnPort(r).c_str(),
                TargetName(o.eeprom).c_str(), WordListing(s.info, words).c_str());
}

void Diff(const CliOptions &o, Sensor &s, SensorResult &r, const Words &fileWords) {
    Words words{};
    if (!ReadWords(s, o.eeprom, words, r)) {
        r.code = EXIT_NO_ANSWER;
        return;
    }
    const Changes c = ChangesBetween(s.info, words, fileWords, "sensor", "file");
    if (c.count) {
        r.code = EXIT_DIFFERENT;
        r.message = WordCount(c.count) + (c.count == 1 ? " differs" : " differ");
    }
    if (o.json) {
        JsonObject d = ResultJson(r, "diff");
        d.Add("from", o.eeprom ? "eeprom" : "ram").Add("file", o.file);
        d.Add("differences", c.count).AddRaw("changes", c.json);
        Document(r, d);
        return;
    }
    std::printf("%s, %s against %s: %s\n%s", SensorOnPort(r).c_str(), TargetName(o.eeprom).c_str(),
                o.file.c_str(), c.count ? r.message.c_str() : "the same", c.text.c_str());
}

void Send(const CliOptions &o, Sensor &s, SensorResult &r, const Words &fileWords) {
    const int target = o.eeprom ? EEPROM : RAM;
    Words before{};
    // The kept calibration words go back into the sensor: two reads must agree on them.
    if (!ReadWords(s, o.eeprom, before, r) ||
        (!o.withCalibration && !ReadAgainAlike(s, o.eeprom, before, r))) {
        r.code = EXIT_NO_ANSWER;
        return;
    }
    Words sent = fileWords;
    if (!o.withCalibration) {
        sent[GAIN_WORD] = before[GAIN_WORD];
        sent[OFFSET_WORD] = before[OFFSET_WORD];
    }
    const Changes planned = ChangesBetween(s.info, before, sent, "sensor", "sent");
    const std::string calibration =
        o.withCalibration
            ? "calibration from the file"
            : "calibration kept: gain " + ValueWithUnit(s.info, GAIN_WORD, sent[GAIN_WORD]) +
                  ", offset " + ValueWithUnit(s.info, OFFSET_WORD, sent[OFFSET_WORD]);
    JsonObject d;
    if (o.dryRun) {
        r.message = "dry run: " + WordCount(planned.count) + " would change";
        if (o.json) {
            d = ResultJson(r, "send");
            d.Add("to", o.eeprom ? "eeprom" : "ram").Add("file", o.file).Add("dry_run", true);
            d.Add("calibration_kept", !o.withCalibration);
            d.Add("differences", planned.count).AddRaw("changes", planned.json);
            Document(r, d);
        } else {
            std::printf("%s: sending %s to %s would change %s (%s); nothing sent\n%s",
                        SensorOnPort(r).c_str(), o.file.c_str(), TargetName(o.eeprom).c_str(),
                        WordCount(planned.count).c_str(), calibration.c_str(),
                        planned.text.c_str());
        }
        return;
    }
    SetVariables(s, sent);
    if (WriteParameterSet(s, target) != 1) {
        r.code = EXIT_PORT;
        r.message = "the parameter frame could not be written to the port";
        return;
    }
    // The sensor takes the frame before it answers the next request; a pause like the start-up's
    // lets an EEPROM write finish.
    Delay(STEP_PAUSE);
    Words readBack{};
    if (!ReadWords(s, o.eeprom, readBack, r)) {
        r.code = EXIT_NO_ANSWER;
        r.message = "sent, but no answer when reading it back";
        return;
    }
    const Changes wrong = ChangesBetween(s.info, sent, readBack, "sent", "read_back");
    if (wrong.count) {
        r.code = EXIT_READ_BACK;
        r.message = "read back differs in " + WordCount(wrong.count);
    } else {
        r.message = TargetName(o.eeprom) + " holds the file's words (" + calibration + ")";
    }
    if (o.json) {
        d = ResultJson(r, "send");
        d.Add("to", o.eeprom ? "eeprom" : "ram").Add("file", o.file).Add("dry_run", false);
        d.Add("calibration_kept", !o.withCalibration);
        d.Add("changed", planned.count).AddRaw("changes", planned.json);
        d.AddRaw("read_back_differences", wrong.json);
        Document(r, d);
        return;
    }
    if (wrong.count) {
        std::fprintf(stderr, "%s: %s read back differs from what was sent:\n%s",
                     SensorOnPort(r).c_str(), TargetName(o.eeprom).c_str(), wrong.text.c_str());
        return;
    }
    Say(o, SensorOnPort(r) + ": " + r.message + "; " + WordCount(planned.count) +
               " changed, read back equal\n");
}

void Teach(const CliOptions &o, Sensor &s, SensorResult &r) {
    Words before{};
    if (!ReadWords(s, false, before, r)) {
        r.code = EXIT_NO_ANSWER;
        return;
    }
    CopyVarsToPP(s);
    if (TeachSetpoint(s.link) != 1) {
        r.code = EXIT_NO_ANSWER;
        r.message = "no answer from the sensor to the teach command";
        return;
    }
    Words after{};
    if (!ReadWords(s, false, after, r)) {
        r.code = EXIT_NO_ANSWER;
        r.message = "taught, but no answer when reading the setpoint back";
        return;
    }
    const int setpoint = ParameterWordFor(8, s.info.softversion).word;
    r.message = "setpoint " + ValueWithUnit(s.info, setpoint, after[size_t(setpoint)]);
    if (o.json) {
        JsonObject d = ResultJson(r, "teach");
        d.Add("setpoint_px", unsigned(after[size_t(setpoint)]));
        d.Add("previous_setpoint_px", unsigned(before[size_t(setpoint)]));
        Document(r, d);
        return;
    }
    std::printf("%s: setpoint taught: %s (was %s)\n", SensorOnPort(r).c_str(),
                ValueWithUnit(s.info, setpoint, after[size_t(setpoint)]).c_str(),
                ValueWithUnit(s.info, setpoint, before[size_t(setpoint)]).c_str());
}

// ---------------------------------------------------------------------------------------------
// Statistics of a run: measure --stats, and stats FILE.csv

void AddStatistics(JsonObject &d, const StatisticsSummary &s) {
    d.Add("frames", s.count);
    const struct {
        const char *unit;
        const RunningMoments &m;
    } units[] = {{"mm", s.millimetres}, {"px", s.counts}};
    for (const auto &u : units) {
        const std::string unit = u.unit;
        d.Add(("mean_" + unit).c_str(), u.m.Mean());
        d.Add(("std_dev_" + unit).c_str(), u.m.SampleDeviation());
        d.Add(("min_" + unit).c_str(), u.m.Min());
        d.Add(("max_" + unit).c_str(), u.m.Max());
        d.Add(("range_" + unit).c_str(), u.m.Range());
    }
    d.Add("in_tolerance", s.inTolerance).Add("out_of_tolerance", s.count - s.inTolerance);
    d.Add("in_tolerance_share", s.ShareInTolerance());
    d.Add("setpoint_px", unsigned(s.setpoint)).Add("tolerance_px", unsigned(s.tolerance));
    d.Add("band_changed", s.bandChanged);
    d.Add("cp", s.Cp()).Add("cpk", s.Cpk());
}

// The summary as text on `text` (what was asked for: even with --quiet), or as one JSON document
// that begins with `head`.
void PrintStatistics(const CliOptions &o, const StatisticsSummary &s, JsonObject head,
                     std::FILE *text) {
    if (o.json) {
        AddStatistics(head, s);
        PrintJson(head);
        return;
    }
    std::fputs(StatisticsText(s).c_str(), text);
}

// Reads a CSV file of Record or of measure -o into `statistics`. EXIT_OK, or the code with
// `why`.
int ReadRecordFile(const std::string &path, RunStatistics &statistics, std::string &why) {
    const int fd = OpenFileByName(path.c_str(), FILE_READ);
    std::FILE *f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        why = "cannot read " + path + ": " + FileLastErrorText();
        if (fd >= 0)
            close(fd);
        return EXIT_FILE;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> closer(f, std::fclose);
    RecordColumns columns;
    char line[4 * RECORD_LINE_MAX];
    for (long number = 1; std::fgets(line, sizeof line, f); ++number) {
        size_t length = std::strlen(line);
        const bool whole = length > 0 && line[length - 1] == '\n';
        if (!whole && !std::feof(f)) {
            why = path + ", line " + std::to_string(number) + ": longer than a line of Record";
            return EXIT_FILE;
        }
        length -= whole;
        const std::string_view text(line, length);
        std::string problem;
        if (number == 1) {
            if (!columns.FromHeader(text, problem)) {
                why = path + ": " + problem;
                return EXIT_FILE;
            }
            continue;
        }
        if (text.empty() || text == "\r")
            continue;
        MeasuredFrame frame;
        if (!columns.Parse(text, frame, problem)) {
            why = path + ", line " + std::to_string(number) + ": " + problem;
            return EXIT_FILE;
        }
        statistics.OnFrame(frame);
    }
    if (std::ferror(f)) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return EXIT_FILE;
    }
    return EXIT_OK;
}

int StatsOfFile(const CliOptions &o) {
    RunStatistics statistics;
    std::string why;
    const int code = ReadRecordFile(o.file, statistics, why);
    JsonObject head;
    head.Add("command", "stats").Add("file", o.file);
    if (code != EXIT_OK) {
        if (o.json)
            PrintJson(head.Add("exit_code", code).Add("result", why));
        std::fprintf(stderr, "pdux-ka-cli: %s\n", why.c_str());
        return code;
    }
    PrintStatistics(o, statistics.Summary(), head, stdout);
    return EXIT_OK;
}

// ---------------------------------------------------------------------------------------------
// measure: run mode on every sensor at once, into CSV or JSON lines

// A listener of a sensor's feed for as long as it lives.
class FeedListener : public SensorListener {
public:
    FeedListener(const FeedListener &) = delete;
    FeedListener &operator=(const FeedListener &) = delete;

protected:
    explicit FeedListener(SensorFeed &feed) : feed_(feed) { feed_.Subscribe(*this); }
    ~FeedListener() { feed_.Unsubscribe(*this); }

private:
    SensorFeed &feed_;
};

// The broker's share of a measurement: the parameter set it runs with and every frame.
class BrokerListener : public FeedListener {
public:
    BrokerListener(SensorFeed &feed, Publisher &broker) : FeedListener(feed), broker_(broker) {}
    void OnFrame(const MeasuredFrame &frame) override {
        broker_.PublishMeasurement(frame.values, frame.inTolerance, frame.video);
    }
    void OnParameters(const ParameterSet &params, const SensorInfo &info) override {
        broker_.PublishParameters(params, info.softversion, SlopeScale(info));
    }

private:
    Publisher &broker_;
};

// Where measured lines go: standard output, which every sensor of the run shares, or a file of
// the sensor's own. The first write that fails closes it for every sensor that writes to it.
struct LineOutput {
    explicit LineOutput(size_t longestLine) : writer(longestLine) {}
    LineWriter writer;
    std::string name; // for messages: "the standard output" or the file
    int error = 0;    // the error of the write that closed it
};

// The run's statistics, for measure --stats.
class StatisticsListener : public FeedListener {
public:
    explicit StatisticsListener(SensorFeed &feed) : FeedListener(feed) {}
    void OnFrame(const MeasuredFrame &frame) override { run.OnFrame(frame); }
    RunStatistics run;
};

// The CSV columns that say whose a line is, where several sensors share standard output.
constexpr const char *SENSOR_COLUMNS = "port,serial_number,";

// A CSV field of text a sensor or a user gave: shown as on the terminal, quoted where it holds a
// comma or a quote.
std::string CsvField(const std::string &text) {
    const std::string shown = ShownText(text);
    if (shown.find_first_of(",\"") == std::string::npos)
        return shown;
    std::string quoted = "\"";
    for (char c : shown)
        quoted += c == '"' ? "\"\"" : std::string(1, c);
    return quoted + "\"";
}

// What goes before each line's own fields: the JSON fields "port" and "serial_number" (named as
// on the broker's status topic), or the CSV columns of SENSOR_COLUMNS; empty for none.
std::string LineLabel(const SensorResult &r, bool json, bool csvColumns) {
    if (json)
        return "\"port\":" + JsonString(r.device) +
               ",\"serial_number\":" + JsonString(r.serialNumber) + ",";
    return csvColumns ? CsvField(r.device) + "," + CsvField(r.serialNumber) + "," : "";
}

// The measurement's lines, Record's CSV or JSON, one for every frame, each after its label.
class LineListener : public FeedListener {
public:
    LineListener(SensorFeed &feed, LineOutput &out, bool json, std::string label)
        : FeedListener(feed), out_(out), json_(json), label_(std::move(label)) {}
    void OnFrame(const MeasuredFrame &frame) override {
        if (out_.error)
            return;
        const timespec stamp = WallClockNow();
        char *end = out_.writer.Room();
        if (json_) {
            char document[MEASUREMENT_JSON_SIZE];
            const size_t n = MeasurementJson(document, clock_, stamp, frame.values,
                                             frame.inTolerance, frame.video);
            *end++ = '{';
            end = Append(end, label_.data(), label_.size());
            end = Append(end, document + 1, n - 1); // its fields after the label's
            *end++ = '\n';
        } else {
            end = AppendRecordLine(Append(end, label_.data(), label_.size()), clock_, stamp,
                                   frame.values, frame.setpoint, frame.inTolerance);
        }
        out_.writer.Took(end);
        // Lines on standard output flow as they come; a file is written at least once a second.
        out_.error = out_.writer.WriteIfDue(frame.time);
    }

private:
    static char *Append(char *to, const char *text, size_t size) {
        std::memcpy(to, text, size);
        return to + size;
    }

    LineOutput &out_;
    const bool json_;
    const std::string label_;
    TimestampClock clock_;
};

// The longest line of a measurement, without its label.
size_t LongestLine(bool json) {
    return json ? MEASUREMENT_JSON_SIZE + 1 : RECORD_LINE_MAX;
}

// One sensor's part of the run: its line and its result; with measure, where its lines go and
// its broker.
struct SensorRun {
    Sensor s; // its port's, from its power-on values
    SensorResult r;
    size_t index = 0; // of its port in the run
    int port = 0;
    std::unique_ptr<Publisher> broker;     // --publish: a connection of its own
    std::unique_ptr<LineOutput> ownOutput; // -o: its file
    LineOutput *out = nullptr;             // ownOutput, or standard output shared
    std::optional<BrokerListener> published;
    std::optional<LineListener> lines;
    std::optional<StatisticsListener> statistics; // measure --stats
    std::optional<LineClaim> claim;               // of the request whose reply is awaited
    MeasurementFrame frame;
    MeasurementReply reply = MeasurementReply::CAME;
    long frames = 0;
    bool measuring = false;
    bool stopped = false; // by another sensor's failure (--stop-on-error)
};

void ShowProgress(const std::vector<std::unique_ptr<SensorRun>> &sensors, double elapsed,
                  bool last) {
    long frames = 0;
    int measuring = 0;
    uint64_t dropped = 0;
    const Publisher *broker = nullptr; // the first one that is not connected, else any
    for (const auto &m : sensors) {
        frames += m->frames;
        measuring += m->measuring;
        if (!m->broker)
            continue;
        dropped += m->broker->DroppedCount();
        if (!broker || m->broker->State().state != BrokerState::CONNECTED)
            broker = m->broker.get();
    }
    std::string sensorsText;
    if (sensors.size() > 1)
        sensorsText =
            "  " + std::to_string(measuring) + " of " + std::to_string(sensors.size()) + " sensors";
    std::string brokerText;
    if (broker)
        brokerText = "  broker: " + BrokerStatusText(broker->State(), dropped);
    // Cleared to the line's end: the broker's text may grow shorter.
    std::fprintf(stderr, "\r%8ld frames  %6.1f frames/s  %7.1f s%s%s\033[K%s", frames,
                 elapsed > 0 ? frames / elapsed : 0.0, elapsed, sensorsText.c_str(),
                 brokerText.c_str(), last ? "\n" : "");
}

// A script that measures N frames wants all N published: the first connection is given a few
// seconds before the measurement starts. Once it runs, the measurement never waits for the
// broker; a broker that is not there by then gets the frames from when it comes.
constexpr double BROKER_START_WAIT = 5.0;
void AwaitBrokers(const CliOptions &o, const std::vector<std::unique_ptr<SensorRun>> &sensors) {
    const double until = Timer() + BROKER_START_WAIT;
    for (const auto &m : sensors) {
        if (!m->broker)
            continue;
        while (m->broker->State().state == BrokerState::CONNECTING && Timer() < until &&
               !interrupted)
            Delay(0.01);
        const BrokerStatus status = m->broker->State();
        if (status.state != BrokerState::CONNECTED && !o.quiet)
            std::fprintf(stderr, "pdux-ka-cli: %s: measuring without the broker for now: %s\n",
                         m->r.device.c_str(), BrokerStatusText(status, 0).c_str());
    }
}

// Gets the connected sensor of `m` ready: its own parameter set read (the requests carry it,
// so that run mode changes nothing in it) and handed to the broker, its file opened. False with
// the result's code and message.
bool PrepareMeasurement(const CliOptions &o, SensorRun &m, const std::string &file) {
    Words words{};
    if (!ReadWords(m.s, false, words, m.r)) {
        m.r.code = EXIT_NO_ANSWER;
        return false;
    }
    if (m.broker) {
        m.published.emplace(m.s.feed, *m.broker);
        m.s.feed.Parameters(m.s.params, m.s.info);
    }
    if (file.empty())
        return true;
    m.ownOutput =
        std::make_unique<LineOutput>(LongestLine(o.json) + LineLabel(m.r, o.json, false).size());
    m.ownOutput->name = file;
    std::string why;
    if (!m.ownOutput->writer.Open(file.c_str(), FILE_WRITE, why)) {
        m.r.code = EXIT_FILE;
        m.r.message = "cannot write " + file + ": " + why;
        return false;
    }
    if (!o.json)
        m.ownOutput->writer.Put(RECORD_HEADER);
    m.out = m.ownOutput.get();
    return true;
}

// One look at the sensor's request: a frame that came is counted and handed on, with the next
// request out first (the line stays busy); the measurement ends at its limit, an interruption,
// a write that failed, or a sensor that no longer answers.
void StepMeasurement(const CliOptions &o, SensorRun &m, double started) {
    const MeasurementReply reply = PollMeasurement(m.s, *m.claim, m.frame);
    if (reply == MeasurementReply::PENDING || reply == MeasurementReply::ASKED_AGAIN)
        return;
    m.reply = reply;
    bool done = reply != MeasurementReply::CAME;
    if (!done) {
        ++m.frames;
        const double now = Timer();
        done = interrupted || (o.frames > 0 && m.frames >= o.frames) ||
               (o.seconds > 0 && now - started >= o.seconds);
        if (!done) {
            RequestMeasurement(m.s);
            m.claim->Renew();
        }
        HandOnFrame(m.s, m.frame, false);
    }
    if (done || m.out->error) {
        m.measuring = false;
        QuietLine(m.s.link);
    }
}

// Run mode on every prepared sensor side by side, each at the pace of its own line: one loop
// polls them in turn and sleeps in the event loop until a reply comes or the nearest time-out.
// A sensor that fails or goes away leaves the others measuring (all stop with --stop-on-error).
void MeasureSideBySide(const CliOptions &o, const std::vector<std::unique_ptr<SensorRun>> &sensors,
                       bool progress) {
    for (const auto &m : sensors) {
        RequestMeasurement(m->s);
        m->claim.emplace(m->s.link);
        m->measuring = true;
    }
    const double started = Timer();
    double lastProgress = started;
    for (;;) {
        bool failed = false;
        double deadline = 0;
        int measuring = 0;
        for (const auto &m : sensors) {
            if (!m->measuring)
                continue;
            StepMeasurement(o, *m, started);
            failed = failed || m->reply != MeasurementReply::CAME || m->out->error;
            if (!m->measuring)
                continue;
            const double due = m->s.link.tstart + TIMEOUT + POLL_DEADLINE_MARGIN;
            deadline = measuring++ ? std::min(deadline, due) : due;
        }
        if (failed && o.stopOnError) {
            for (const auto &m : sensors) {
                m->stopped = m->measuring;
                m->measuring = false;
                QuietLine(m->s.link);
            }
            measuring = 0;
        }
        if (measuring == 0)
            break;
        const double now = Timer();
        if (progress && now - lastProgress >= 0.5) {
            lastProgress = now;
            ShowProgress(sensors, now - started, false);
        }
        // Sleeps until a reply or a little past the nearest time-out; never spins.
        ProcessEventsUntil(deadline);
    }
    if (progress)
        ShowProgress(sensors, Timer() - started, true);
}

// What the measurement of `m` came to, once its lines are written.
void EndMeasurement(const CliOptions &o, SensorRun &m) {
    SensorResult &r = m.r;
    if (m.broker && m.broker->DroppedCount() > 0 && !o.quiet)
        std::fprintf(stderr,
                     "pdux-ka-cli: %s: %llu measurements not published (the broker was away "
                     "or slow)\n",
                     r.device.c_str(), (unsigned long long)m.broker->DroppedCount());
    LineOutput &out = *m.out;
    if (m.ownOutput && !out.error)
        out.error = out.writer.Close();
    // A reader that went away ends the measurement quietly, and wants no last document either.
    r.documented = out.writer.ReaderGone();
    if (out.error && !out.writer.ReaderGone()) {
        r.code = EXIT_FILE;
        r.message = "cannot write " + out.name + ": " + FileWriteErrorText(out.error);
        return;
    }
    const std::string frames = std::to_string(m.frames) + " frames";
    if (m.reply == MeasurementReply::CLOSED) {
        const std::string why = ComLastErrorText(m.port);
        r.code = EXIT_NO_ANSWER;
        r.message = "the port closed after " + frames + (why.empty() ? "" : ": " + why);
    } else if (m.reply != MeasurementReply::CAME) {
        r.code = EXIT_NO_ANSWER;
        r.message = "no answer from the sensor after " + frames;
    } else {
        r.message = frames + (m.stopped ? ", stopped at another sensor's error" : "");
    }
}

// ---------------------------------------------------------------------------------------------
// ports

int ListPorts(const CliOptions &o) {
    RefreshComPorts();
    const std::vector<ComPortInfo> ports = ListComPorts();
    if (o.json) {
        std::string list;
        for (const ComPortInfo &p : ports) {
            JsonObject port;
            port.Add("device", p.device).Add("present", p.present);
            port.Add("description", p.description).Add("manufacturer", p.manufacturer);
            port.Add("serial_number", p.serialNumber).Add("identity", p.identity);
            list += (list.empty() ? "" : ",") + port.Text();
        }
        JsonObject d;
        d.Add("command", "ports").AddRaw("ports", "[" + list + "]");
        PrintJson(d);
        return EXIT_OK;
    }
    if (ports.empty()) {
        Say(o, "No serial ports found.\n");
        return EXIT_OK;
    }
    for (const ComPortInfo &p : ports) {
        std::string line = p.device + (p.present ? "" : " (absent)");
        const auto field = [&line](const char *name, const std::string &value) {
            if (!value.empty())
                line += std::string("\n  ") + name + ShownText(value);
        };
        field("Adapter        ", p.description);
        field("Manufacturer   ", p.manufacturer);
        field("Serial number  ", p.serialNumber);
        if (p.identity != p.device)
            field("Stable name    ", p.identity);
        Say(o, line + "\n");
    }
    return EXIT_OK;
}

void PrintSummary(const std::vector<SensorResult> &results) {
    size_t width = 4;
    for (const SensorResult &r : results)
        width = std::max(width, r.device.size());
    std::printf("\n%-*s  %-13s  %s\n", int(width), "PORT", "SERIAL NUMBER", "RESULT");
    for (const SensorResult &r : results) {
        const std::string result = r.code == EXIT_OK
                                       ? "ok" + (r.message.empty() ? "" : ": " + r.message)
                                       : "failed (" + std::to_string(r.code) + "): " + r.message;
        std::printf("%-*s  %-13s  %s\n", int(width), r.device.c_str(),
                    r.serialNumber.empty() ? "-" : ShownText(r.serialNumber).c_str(),
                    result.c_str());
    }
}

// The status topic's view of a sensor just connected to (or not).
SensorStatus BrokerStatusOf(const SensorInfo &info, const SensorResult &r) {
    const char *state = r.code == EXIT_OK        ? STATE_ONLINE
                        : r.code == EXIT_FOREIGN ? STATE_FOREIGN
                        : r.code == EXIT_PORT    ? STATE_DISCONNECTED
                                                 : STATE_NO_ANSWER;
    SensorStatus s = SensorStatusOf(info, state);
    s.port = r.device;
    s.program = "pdux-ka-cli";
    s.programVersion = PDUX_VERSION;
    return s;
}

// The file name ending of a command's files with -o FOLDER.
const char *OutputExtension(const CliOptions &o) {
    if (o.command == Command::GET)
        return ".dat";
    return o.json ? ".jsonl" : ".csv";
}

// What a sensor's work came to, said as it ends: a failure on standard error, the JSON document
// it still owes.
void Report(const CliOptions &o, SensorResult &r) {
    const bool failed = r.code != EXIT_OK && r.code != EXIT_DIFFERENT;
    if (o.json && !r.documented && (failed || o.command == Command::MEASURE))
        PrintJson(ResultJson(r, CommandName(o.command)));
    if (failed)
        std::fprintf(stderr, "pdux-ka-cli: %s%s%s: %s\n", r.device.c_str(),
                     r.serialNumber.empty() ? "" : ", serial number ",
                     ShownText(r.serialNumber).c_str(), r.message.c_str());
}

// measure --publish: one broker connection per sensor, each with its own topics and last will,
// all started (and the password read once) before any sensor is touched. False when the
// options cannot be used.
bool StartBrokers(const CliOptions &o, size_t count,
                  std::vector<std::unique_ptr<Publisher>> &brokers) {
    std::string password, why;
    std::vector<std::string> warnings;
    bool started = ReadBrokerPassword(o.publish, password, why, warnings);
    for (size_t i = 0; started && i < count; ++i) {
        brokers.push_back(std::make_unique<Publisher>());
        started = brokers.back()->Start(o.publish, password, why);
        if (started && i == 0)
            warnings.insert(warnings.end(), brokers.back()->Warnings().begin(),
                            brokers.back()->Warnings().end());
    }
    if (!started) {
        std::fprintf(stderr, "pdux-ka-cli: cannot publish: %s\n", why.c_str());
        return false;
    }
    for (const std::string &warning : warnings)
        std::fprintf(stderr, "pdux-ka-cli: warning: %s\n", warning.c_str());
    return true;
}

// measure on the sensors connected and prepared: standard output shared by all of them unless
// each has its file, their lines labelled where several share it; then each one's result.
void MeasureConnected(const CliOptions &o, bool several,
                      std::vector<std::unique_ptr<SensorRun>> &sensors,
                      std::vector<SensorResult> &results) {
    std::unique_ptr<LineOutput> standardOutput;
    const bool labelled = o.json || (several && o.output.empty());
    if (o.output.empty()) {
        size_t longestLabel = 0;
        for (const auto &m : sensors)
            longestLabel = std::max(longestLabel, LineLabel(m->r, o.json, labelled).size());
        standardOutput = std::make_unique<LineOutput>(LongestLine(o.json) + longestLabel);
        standardOutput->name = "the standard output";
        standardOutput->writer.OpenStandardOutput();
        if (!o.json)
            standardOutput->writer.Put(
                (std::string(several ? SENSOR_COLUMNS : "") + RECORD_HEADER).c_str());
        for (const auto &m : sensors)
            m->out = standardOutput.get();
    }
    for (const auto &m : sensors) {
        m->lines.emplace(m->s.feed, *m->out, o.json, LineLabel(m->r, o.json, labelled));
        if (o.stats)
            m->statistics.emplace(m->s.feed);
    }
    AwaitBrokers(o, sensors);
    // On a terminal, unless the lines themselves go to it.
    const bool progress =
        !o.quiet && isatty(STDERR_FILENO) && !(standardOutput && isatty(STDOUT_FILENO));
    MeasureSideBySide(o, sensors, progress);
    if (standardOutput && !standardOutput->error)
        standardOutput->error = standardOutput->writer.Close();
    for (const auto &m : sensors) {
        EndMeasurement(o, *m);
        if (m->statistics && !m->r.documented) {
            // The document of stats FILE.csv, for a port instead of a file.
            JsonObject head;
            head.Add("command", "stats").Add("port", m->r.device);
            head.Add("serial_number", m->r.serialNumber);
            std::FILE *text = standardOutput && !o.json ? stderr : stdout;
            if (several && !o.json)
                std::fprintf(text, "\n%s:\n", SensorOnPort(m->r).c_str());
            PrintStatistics(o, m->statistics->run.Summary(), head, text);
        }
        CloseCom(m->port);
        results[m->index] = m->r;
        Report(o, results[m->index]);
    }
}

} // namespace

void NoteInterrupt() {
    interrupted = true;
}

int RunCommand(const CliOptions &o, const std::vector<std::string> &devices) {
    if (o.command == Command::PORTS)
        return ListPorts(o);
    if (o.command == Command::STATS)
        return StatsOfFile(o);
    // A file is read before any sensor is touched: a bad file reaches none.
    Words fileWords{};
    if (o.command == Command::SEND || o.command == Command::DIFF) {
        std::string why;
        if (!ReadParameterFile(o.file, fileWords, why)) {
            std::fprintf(stderr, "pdux-ka-cli: %s\n", why.c_str());
            return EXIT_FILE;
        }
    }
    const bool several = devices.size() > 1;
    if (several && !o.output.empty() && !IsFolder(o.output)) {
        std::fprintf(stderr,
                     "pdux-ka-cli: with several sensors, -o names a folder for one "
                     "SERIAL%s per sensor; %s is none\n",
                     OutputExtension(o), o.output.c_str());
        return EXIT_USAGE;
    }
    std::vector<std::unique_ptr<Publisher>> brokers;
    if (!o.publish.url.empty() && !StartBrokers(o, devices.size(), brokers))
        return EXIT_USAGE;
    // In the order of the ports; a sensor never reached says why.
    std::vector<SensorResult> results;
    for (const std::string &device : devices)
        results.push_back({device, "", EXIT_INTERRUPTED, "not done: interrupted"});
    // measure: every sensor is connected first, then all are measured at once.
    std::vector<std::unique_ptr<SensorRun>> measurements;
    std::vector<std::string> fileNamesTaken; // -o FOLDER: one file per sensor
    for (size_t i = 0; i < devices.size() && !interrupted; ++i) {
        const int port = int(i) + 1;
        auto m = std::make_unique<SensorRun>();
        m->index = i;
        m->port = port;
        SensorResult &r = m->r;
        r.device = devices[i];
        if (!brokers.empty())
            m->broker = std::move(brokers[i]);
        Sensor &s = m->s;
        r.code = Connect(s, port, r);
        if (m->broker)
            m->broker->PublishStatus(BrokerStatusOf(s.info, r));
        const std::string file =
            r.code == EXIT_OK && !o.output.empty()
                ? OutputFileFor(o, r, i, several, OutputExtension(o), fileNamesTaken)
                : "";
        if (r.code == EXIT_OK) {
            switch (o.command) {
            case Command::IDENTIFY:
                Identify(o, s.info, r);
                break;
            case Command::GET:
                Get(o, s, r, file);
                break;
            case Command::SEND:
                Send(o, s, r, fileWords);
                break;
            case Command::DIFF:
                Diff(o, s, r, fileWords);
                break;
            case Command::TEACH:
                Teach(o, s, r);
                break;
            case Command::MEASURE:
                if (PrepareMeasurement(o, *m, file)) {
                    measurements.push_back(std::move(m));
                    continue;
                }
                break;
            default:
                break;
            }
        }
        QuietLine(s.link);
        CloseCom(port);
        results[i] = r;
        Report(o, results[i]);
        // Its broker (the status it published) stays until the end of the run.
        if (m->broker)
            brokers[i] = std::move(m->broker);
        if (o.stopOnError && r.code != EXIT_OK && r.code != EXIT_DIFFERENT) {
            for (size_t k = i + 1; k < devices.size(); ++k)
                results[k] = {devices[k], "", r.code, "not done: stopped at the error"};
            for (const auto &connected : measurements) {
                results[connected->index] = {connected->r.device, connected->r.serialNumber, r.code,
                                             "not done: stopped at the error"};
                CloseCom(connected->port);
            }
            measurements.clear();
            break;
        }
    }
    if (!measurements.empty())
        MeasureConnected(o, several, measurements, results);
    measurements.clear(); // their brokers say "offline"
    brokers.clear();
    if (several && !o.json && !o.quiet)
        PrintSummary(results);
    int worst = EXIT_OK;
    for (const SensorResult &r : results)
        worst = std::max(worst, r.code);
    return worst;
}
