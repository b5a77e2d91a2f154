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

// The file a sensor's set goes to with -o: the name given, or SERIAL.dat in the folder given
// (sensor-N.dat without a serial number). A name that another sensor of this run has taken
// (two sensors with one serial number) gets a suffix, SERIAL-2.dat, and the tool says so.
std::string OutputFileFor(const CliOptions &o, const SensorResult &r, size_t index,
                          bool severalSensors, std::vector<std::string> &namesTaken) {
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
    const std::string file = folder + name + ".dat";
    if (name != base)
        std::fprintf(stderr,
                     "pdux-ka-cli: %s: another sensor of this run has the serial number too; "
                     "its set goes to %s\n",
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
// measure: run mode into a CSV stream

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

// The measurement's lines, Record's CSV or JSON, one for every frame.
class LineListener : public FeedListener {
public:
    LineListener(SensorFeed &feed, LineWriter &out, bool json)
        : FeedListener(feed), out_(out), json_(json) {}
    void OnFrame(const MeasuredFrame &frame) override {
        if (error_)
            return;
        const timespec stamp = WallClockNow();
        if (json_) {
            char *end = out_.Room();
            end +=
                MeasurementJson(end, clock_, stamp, frame.values, frame.inTolerance, frame.video);
            *end++ = '\n';
            out_.Took(end);
        } else {
            out_.Took(AppendRecordLine(out_.Room(), clock_, stamp, frame.values, frame.setpoint,
                                       frame.inTolerance));
        }
        // Lines on standard output flow as they come; a file is written at least once a second.
        error_ = out_.WriteIfDue(frame.time);
    }
    // The error of the write that ended the lines; 0 while they go out.
    int Error() const { return error_; }

private:
    LineWriter &out_;
    const bool json_;
    TimestampClock clock_;
    int error_ = 0;
};

// The run's statistics, for measure --stats.
class StatisticsListener : public FeedListener {
public:
    explicit StatisticsListener(SensorFeed &feed) : FeedListener(feed) {}
    void OnFrame(const MeasuredFrame &frame) override { run.OnFrame(frame); }
    RunStatistics run;
};

void ShowProgress(long frames, double elapsed, const Publisher *broker, bool last) {
    std::string brokerText;
    if (broker)
        brokerText = "  broker: " + BrokerStatusText(broker->State(), broker->DroppedCount());
    // Cleared to the line's end: the broker's text may grow shorter.
    std::fprintf(stderr, "\r%8ld frames  %6.1f frames/s  %7.1f s%s\033[K%s", frames,
                 elapsed > 0 ? frames / elapsed : 0.0, elapsed, brokerText.c_str(),
                 last ? "\n" : "");
}

// A script that measures N frames wants all N published: the first connection is given a few
// seconds before the measurement starts. Once it runs, the measurement never waits for the
// broker; a broker that is not there by then gets the frames from when it comes.
constexpr double BROKER_START_WAIT = 5.0;
void AwaitBroker(const Publisher &broker, const CliOptions &o) {
    const double until = Timer() + BROKER_START_WAIT;
    while (broker.State().state == BrokerState::CONNECTING && Timer() < until && !interrupted)
        Delay(0.01);
    const BrokerStatus status = broker.State();
    if (status.state != BrokerState::CONNECTED && !o.quiet)
        std::fprintf(stderr, "pdux-ka-cli: measuring without the broker for now: %s\n",
                     BrokerStatusText(status, 0).c_str());
}

// The reply to the measurement request that `claim` holds, waited for in the event loop.
MeasurementReply AwaitMeasurement(Sensor &s, LineClaim &claim, MeasurementFrame &frame) {
    for (;;) {
        const MeasurementReply reply = PollMeasurement(s, claim, frame);
        if (reply != MeasurementReply::PENDING && reply != MeasurementReply::ASKED_AGAIN)
            return reply;
        // Sleeps until the reply or a little past the time-out; never spins.
        ProcessEventsUntil(s.link.tstart + TIMEOUT + POLL_DEADLINE_MARGIN);
    }
}

void Measure(const CliOptions &o, Sensor &s, SensorResult &r, Publisher *broker) {
    // The requests carry the sensor's own set, so that run mode changes nothing in it.
    Words words{};
    if (!ReadWords(s, false, words, r)) {
        r.code = EXIT_NO_ANSWER;
        return;
    }
    std::optional<BrokerListener> published;
    if (broker) {
        published.emplace(s.feed, *broker);
        s.feed.Parameters(s.params, s.info);
        AwaitBroker(*broker, o);
    }
    const bool toStandardOutput = o.output.empty();
    // 64 KiB: not on the stack.
    const auto out =
        std::make_unique<LineWriter>(o.json ? MEASUREMENT_JSON_SIZE + 1 : RECORD_LINE_MAX);
    std::string why;
    if (toStandardOutput) {
        out->OpenStandardOutput();
    } else if (!out->Open(o.output.c_str(), FILE_WRITE, why)) {
        r.code = EXIT_FILE;
        r.message = "cannot write " + o.output + ": " + why;
        return;
    }
    if (!o.json)
        out->Put(RECORD_HEADER);
    // On a terminal, unless the lines themselves go to it.
    const bool progress =
        !o.quiet && isatty(STDERR_FILENO) && !(toStandardOutput && isatty(STDOUT_FILENO));
    LineListener lines(s.feed, *out, o.json);
    std::optional<StatisticsListener> statistics;
    if (o.stats)
        statistics.emplace(s.feed);
    const double started = Timer();
    double lastProgress = started;
    long frames = 0;
    MeasurementFrame frame;
    MeasurementReply reply = MeasurementReply::CAME;

    RequestMeasurement(s);
    LineClaim claim(s.link);
    for (;;) {
        reply = AwaitMeasurement(s, claim, frame);
        if (reply != MeasurementReply::CAME)
            break;
        ++frames;
        const double now = Timer();
        const bool done = interrupted || (o.frames > 0 && frames >= o.frames) ||
                          (o.seconds > 0 && now - started >= o.seconds);
        // The next request goes out before this frame is handed on: the line stays busy.
        if (!done) {
            RequestMeasurement(s);
            claim.Renew();
        }
        HandOnFrame(s, frame, false);
        if (lines.Error())
            break;
        if (progress && now - lastProgress >= 0.5) {
            lastProgress = now;
            ShowProgress(frames, now - started, broker, false);
        }
        if (done)
            break;
    }
    QuietLine(s.link);
    const int writeError = lines.Error() ? lines.Error() : out->Close();
    // A reader that went away ends the measurement quietly, and wants no last document either.
    r.documented = out->ReaderGone();
    if (progress)
        ShowProgress(frames, Timer() - started, broker, true);
    if (statistics && !r.documented) {
        // The document of stats FILE.csv, for a port instead of a file.
        JsonObject head;
        head.Add("command", "stats").Add("port", r.device).Add("serial_number", r.serialNumber);
        PrintStatistics(o, statistics->run.Summary(), head,
                        toStandardOutput && !o.json ? stderr : stdout);
    }
    if (broker && broker->DroppedCount() > 0 && !o.quiet)
        std::fprintf(stderr,
                     "pdux-ka-cli: %llu measurements not published (the broker was away "
                     "or slow)\n",
                     (unsigned long long)broker->DroppedCount());
    if (writeError && !out->ReaderGone()) {
        r.code = EXIT_FILE;
        r.message = "cannot write " + (toStandardOutput ? "the standard output" : o.output) + ": " +
                    FileWriteErrorText(writeError);
        return;
    }
    if (reply != MeasurementReply::CAME) {
        r.code = EXIT_NO_ANSWER;
        r.message = "no answer from the sensor after " + std::to_string(frames) + " frames";
        return;
    }
    r.message = std::to_string(frames) + " frames";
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
    if (several && o.command == Command::GET && !o.output.empty() && !IsFolder(o.output)) {
        std::fprintf(stderr,
                     "pdux-ka-cli: with several sensors, -o names a folder for one "
                     "SERIAL.dat per sensor; %s is none\n",
                     o.output.c_str());
        return EXIT_USAGE;
    }
    // measure --publish: the broker connection lives for the whole run.
    std::unique_ptr<Publisher> broker;
    if (!o.publish.url.empty()) {
        broker = std::make_unique<Publisher>();
        std::string why;
        if (!broker->Start(o.publish, why)) {
            std::fprintf(stderr, "pdux-ka-cli: cannot publish: %s\n", why.c_str());
            return EXIT_USAGE;
        }
        for (const std::string &warning : broker->Warnings())
            std::fprintf(stderr, "pdux-ka-cli: warning: %s\n", warning.c_str());
    }
    std::vector<SensorResult> results;
    std::vector<std::string> fileNamesTaken; // get -o FOLDER: one file per sensor
    int worst = EXIT_OK;
    for (size_t i = 0; i < devices.size(); ++i) {
        if (interrupted) {
            for (size_t k = i; k < devices.size(); ++k)
                results.push_back({devices[k], "", EXIT_INTERRUPTED, "not done: interrupted"});
            worst = std::max(worst, int(EXIT_INTERRUPTED));
            break;
        }
        SensorResult r;
        r.device = devices[i];
        const int port = int(i) + 1;
        Sensor s; // this port's, from its power-on values
        r.code = Connect(s, port, r);
        if (broker)
            broker->PublishStatus(BrokerStatusOf(s.info, r));
        if (r.code == EXIT_OK) {
            switch (o.command) {
            case Command::IDENTIFY:
                Identify(o, s.info, r);
                break;
            case Command::GET:
                Get(o, s, r,
                    o.output.empty() ? "" : OutputFileFor(o, r, i, several, fileNamesTaken));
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
                Measure(o, s, r, broker.get());
                break;
            default:
                break;
            }
        }
        QuietLine(s.link);
        CloseCom(port);
        const bool failed = r.code != EXIT_OK && r.code != EXIT_DIFFERENT;
        if (o.json && !r.documented && (failed || o.command == Command::MEASURE))
            PrintJson(ResultJson(r, CommandName(o.command)));
        if (failed)
            std::fprintf(stderr, "pdux-ka-cli: %s%s%s: %s\n", r.device.c_str(),
                         r.serialNumber.empty() ? "" : ", serial number ",
                         ShownText(r.serialNumber).c_str(), r.message.c_str());
        worst = std::max(worst, r.code);
        results.push_back(r);
        if (o.stopOnError && r.code != EXIT_OK && r.code != EXIT_DIFFERENT) {
            for (size_t k = i + 1; k < devices.size(); ++k)
                results.push_back({devices[k], "", r.code, "not done: stopped at the error"});
            break;
        }
    }
    if (broker)
        broker->Stop(); // "offline" on the status topic
    if (several && !o.json && !o.quiet)
        PrintSummary(results);
    return worst;
}
