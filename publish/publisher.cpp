// The broker thread. One mosquitto client per connection attempt, driven by our own poll loop
// (its socket plus a wake-up pipe), so that only this thread ever touches it, a stop or a new
// message wakes it at once, and an attempt that hangs is ended by destroying its client.
#include "publish/publisher.h"

#include "publish/relay.h"

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr int QUEUE_SLOTS = 4096; // measurements waiting for the socket: about 1 s unpaced
constexpr int KEEPALIVE_SECONDS = 30;
constexpr double FIRST_BACKOFF = 0.5; // seconds; doubled after every failed attempt ...
constexpr double LAST_BACKOFF = 16;   // ... up to this
constexpr double CONNECT_LIMIT = 15;  // seconds an attempt may take up to the broker's answer
constexpr double STOP_LIMIT = 1;      // seconds to let "offline" go out at the end
constexpr int BATCH = 256;            // measurements published between two looks at the socket
constexpr size_t PASSWORD_FILE_LIMIT = 4096;

std::once_flag libraryStarted;

// A measurement as it was handed over; formatted on the broker thread.
struct Sample {
    MeasurementFrame frame;
    timespec time;
    bool inTolerance;
    bool videoMode;
};

bool Fail(std::string &error, const std::string &text) {
    error = text;
    return false;
}

// Whether `path` names a regular file (through links) that this user may read. Looked at by type
// before anything opens it: opening a FIFO waits for a writer, possibly for ever, and a device or
// a folder is no file of ours. `what`: "the password file", ...
bool ReadableFile(const std::string &path, const std::string &what, struct stat &st,
                  std::string &error) {
    if (stat(path.c_str(), &st) != 0)
        return Fail(error, "cannot read " + what + " " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode))
        return Fail(error, what + " " + path + " is not a regular file");
    if (access(path.c_str(), R_OK) != 0)
        return Fail(error, "cannot read " + what + " " + path + ": " + std::strerror(errno));
    return true;
}

bool ReadableCertificateFile(const std::string &path, std::string &error) {
    struct stat st {};
    return ReadableFile(path, "the certificate file", st, error);
}

std::string ConnackReason(int rc) {
    switch (rc) {
    case 4: // MQTT 3.1.1: bad user name or password
    case 5: // not authorised
        return "wrong user name or password";
    default:
        return mosquitto_connack_string(rc);
    }
}

} // namespace

bool ReadBrokerPassword(const PublishOptions &options, std::string &password, std::string &error,
                        std::vector<std::string> &warnings) {
    password.clear();
    if (options.passwordFile.empty()) {
        if (char *fromEnvironment = std::getenv("PDUX_MQTT_PASSWORD")) {
            password = fromEnvironment;
            // Taken out of the environment once read: no child process inherits it, and the
            // process's initial environment (which /proc shows) no longer holds it either.
            for (char *c = fromEnvironment; *c; ++c)
                *c = '\0';
            unsetenv("PDUX_MQTT_PASSWORD");
        }
        if (!password.empty() && options.user.empty())
            return Fail(error, "PDUX_MQTT_PASSWORD is set but no --mqtt-user is given");
        return true;
    }
    if (options.user.empty())
        return Fail(error, "--mqtt-password-file needs --mqtt-user");
    const std::string &path = options.passwordFile;
    struct stat st {};
    if (!ReadableFile(path, "the password file", st, error))
        return false;
    // As ssh says of a private key that others can read.
    if (st.st_mode & (S_IRGRP | S_IROTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        warnings.push_back("the password file " + path + " can be read by others (permissions " +
                           mode + "): let its owner alone read it (chmod 600 " + path + ")");
    }
    if (size_t(st.st_size) > PASSWORD_FILE_LIMIT)
        return Fail(error, "the password file " + path + " is longer than a password");
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Fail(error, "cannot read the password file " + path + ": " + std::strerror(errno));
    std::getline(file, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    if (password.empty())
        return Fail(error, "the password file " + path + " holds no password on its first line");
    return true;
}

struct Publisher::Worker {
    PublishOptions options;
    BrokerAddress address;
    std::string password;
    double period = 0; // seconds between two measurements; 0: every one

    std::thread thread;
    int wakeRead = -1, wakeWrite = -1;
    std::atomic<bool> sleeping{false};
    std::atomic<bool> stopping{false};

    // What the caller handed over, under `lock`.
    mutable std::mutex lock;
    std::optional<SensorStatus> status;
    bool statusDue = false;
    std::string parameters; // JSON; empty: none yet
    bool parametersDue = false;
    BrokerStatus state;
    std::string topicBase;

    // The measurement queue: one producer (the caller), one consumer (this thread).
    Sample slots[QUEUE_SLOTS];
    std::atomic<uint32_t> head{0}, tail{0};
    std::atomic<bool> connected{false};
    std::atomic<uint64_t> dropped{0};
    Clock::time_point nextSample{};

    // Broker thread only.
    mosquitto *client = nullptr;
    BrokerRelay relay; // what the broker sends reaches the client only through it
    bool sessionUp = false;
    bool refused = false;
    Clock::time_point attemptStarted{};
    std::string clientBase; // the topic base of the connected client
    TimestampClock timestampClock;

    void Wake() {
        if (sleeping.exchange(false)) {
            const char byte = 1;
            (void)!write(wakeWrite, &byte, 1);
        }
    }

    void SetState(BrokerState s, const std::string &reason) {
        std::lock_guard<std::mutex> guard(lock);
        state = {s, reason};
    }

    void DropQueued() {
        const uint32_t t = tail.load(std::memory_order_acquire);
        const uint32_t h = head.load(std::memory_order_relaxed);
        dropped.fetch_add(t - h, std::memory_order_relaxed);
        head.store(t, std::memory_order_release);
    }

    static void OnConnect(mosquitto *, void *self, int rc) {
        auto *w = static_cast<Worker *>(self);
        if (rc != 0) {
            w->refused = true;
            w->SetState(BrokerState::REFUSED, ConnackReason(rc));
            return;
        }
        w->refused = false;
        w->sessionUp = true;
        {
            std::lock_guard<std::mutex> guard(w->lock);
            w->state = {BrokerState::CONNECTED, ""};
            // The broker may have lost what it kept while we were away: say it all again.
            w->statusDue = w->status.has_value();
            w->parametersDue = !w->parameters.empty();
        }
        w->connected.store(true);
    }

    void EndClient(const std::string &reason) {
        connected.store(false);
        if (client)
            mosquitto_destroy(client);
        client = nullptr;
        relay.Close();
        sessionUp = false;
        DropQueued();
        if (!refused)
            SetState(BrokerState::RECONNECTING, reason);
    }

    // A new client that will say "offline" for `base`, connecting without waiting.
    void BeginAttempt(const std::string &base, const SensorStatus &current) {
        refused = false;
        client = mosquitto_new(nullptr, true, this);
        if (!client) {
            SetState(BrokerState::RECONNECTING, "out of memory");
            return;
        }
        mosquitto_connect_callback_set(client, OnConnect);
        SensorStatus offline = current;
        offline.state = STATE_OFFLINE;
        const std::string will = StatusJson(offline);
        const std::string topic = base + "/status";
        int rc = mosquitto_will_set(client, topic.c_str(), int(will.size()), will.data(), 1, true);
        if (rc == MOSQ_ERR_SUCCESS && !options.user.empty())
            rc = mosquitto_username_pw_set(client, options.user.c_str(),
                                           password.empty() ? nullptr : password.c_str());
        // The certificate file is opened by the library at every attempt: looked at by type again.
        std::string unusable;
        if (rc == MOSQ_ERR_SUCCESS && address.tls && !options.cafile.empty() &&
            !ReadableCertificateFile(options.cafile, unusable)) {
            clientBase = base;
            EndClient(unusable);
            return;
        }
        if (rc == MOSQ_ERR_SUCCESS && address.tls)
            rc = mosquitto_tls_set(
                client, options.cafile.empty() ? nullptr : options.cafile.c_str(),
                options.cafile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_connect_async(client, address.host.c_str(), address.port,
                                         KEEPALIVE_SECONDS);
        if (rc == MOSQ_ERR_SUCCESS && !relay.Attach(client, address.tls, Where()))
            rc = MOSQ_ERR_ERRNO;
        clientBase = base;
        attemptStarted = Clock::now();
        if (rc != MOSQ_ERR_SUCCESS) {
            const std::string reason =
                rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
            EndClient("cannot reach " + Where() + ": " + reason);
        }
    }

    bool Publish(const std::string &topic, const char *payload, size_t size, int qos, bool retain) {
        return mosquitto_publish(client, nullptr, topic.c_str(), int(size), payload, qos, retain) ==
               MOSQ_ERR_SUCCESS;
    }

    void PublishDue() {
        std::optional<SensorStatus> s;
        std::string p;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (statusDue)
                s = status;
            if (parametersDue)
                p = parameters;
            statusDue = parametersDue = false;
        }
        if (s) {
            const std::string json = StatusJson(*s);
            Publish(clientBase + "/status", json.data(), json.size(), 1, true);
        }
        if (!p.empty())
            Publish(clientBase + "/parameters", p.data(), p.size(), 1, true);
        const std::string topic = clientBase + "/measurement";
        char json[MEASUREMENT_JSON_SIZE];
        TimestampClock &clock = timestampClock;
        for (int n = 0; n < BATCH && !mosquitto_want_write(client); ++n) {
            const uint32_t h = head.load(std::memory_order_relaxed);
            if (h == tail.load(std::memory_order_acquire))
                break;
            const Sample &sample = slots[h % QUEUE_SLOTS];
            const size_t size = MeasurementJson(json, clock, sample.time, sample.frame,
                                                sample.inTolerance, sample.videoMode);
            head.store(h + 1, std::memory_order_release);
            if (!Publish(topic, json, size, 0, false))
                dropped.fetch_add(1, std::memory_order_relaxed);
        }
    }

    bool WorkPending() {
        std::lock_guard<std::mutex> guard(lock);
        return statusDue || parametersDue || head.load(std::memory_order_relaxed) != tail.load();
    }

    std::string Where() const { return address.host + ":" + std::to_string(address.port); }

    // One turn of the connection: waits up to `ms` for the client's socket, the relay's and, with
    // `woken`, the wake-up, then writes and reads what they are ready for. False once the client
    // lost its connection, with the reason in `lost`.
    bool Turn(int ms, bool woken, std::string &lost) {
        pollfd fds[2 + BrokerRelay::FDS] = {{woken ? wakeRead : -1, POLLIN, 0}, {-1, 0, 0}};
        const int socket = mosquitto_socket(client);
        // The client's socket is one end of the relay's pair: it is waited on for writing only,
        // the relay knows when there is something to read.
        if (socket >= 0 && mosquitto_want_write(client))
            fds[1] = {socket, POLLOUT, 0};
        const int count = 2 + relay.Prepare(fds + 2, ms);
        if (woken)
            sleeping.store(true); // before the look at the queue: see Wake()
        if (woken && (stopping.load() || (sessionUp && WorkPending())))
            ms = 0;
        if (poll(fds, nfds_t(count), ms) > 0 && (fds[0].revents & POLLIN)) {
            char drain[64];
            while (read(wakeRead, drain, sizeof drain) > 0) {
            }
        }
        if (woken)
            sleeping.store(false);
        int rc = MOSQ_ERR_SUCCESS;
        if (mosquitto_socket(client) >= 0 && mosquitto_want_write(client))
            rc = mosquitto_loop_write(client, 1);
        std::string fault;
        if (rc == MOSQ_ERR_SUCCESS)
            rc = relay.Move(fds + 2, fault);
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(client) >= 0)
            rc = mosquitto_loop_misc(client);
        if (!fault.empty()) {
            lost = fault;
            return false;
        }
        if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(client) < 0) {
            lost = LostReason(rc);
            return false;
        }
        return true;
    }

    // Waits for the connection (when there is one), a wake-up or `seconds`.
    void Wait(double seconds) {
        const int ms = int(std::clamp(seconds, 0.0, 1.0) * 1000);
        std::string lost;
        if (client) {
            if (!Turn(ms, true, lost))
                EndClient(lost);
            return;
        }
        pollfd wake{wakeRead, POLLIN, 0};
        sleeping.store(true);
        if (poll(&wake, 1, stopping.load() ? 0 : ms) > 0) {
            char drain[64];
            while (read(wakeRead, drain, sizeof drain) > 0) {
            }
        }
        sleeping.store(false);
    }

    std::string LostReason(int rc) const {
        if (!sessionUp)
            return "cannot reach " + Where() + ": " +
                   (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc));
        return "the broker at " + Where() + " went away";
    }

    void SayOffline() {
        if (!sessionUp)
            return;
        std::optional<SensorStatus> s;
        {
            std::lock_guard<std::mutex> guard(lock);
            s = status;
        }
        if (!s)
            return;
        s->state = STATE_OFFLINE;
        const std::string json = StatusJson(*s);
        Publish(clientBase + "/status", json.data(), json.size(), 1, true);
        mosquitto_disconnect(client);
    }

    void Run() {
        double backoff = FIRST_BACKOFF;
        Clock::time_point nextAttempt = Clock::now();
        while (!stopping.load()) {
            std::string base;
            std::optional<SensorStatus> current;
            {
                std::lock_guard<std::mutex> guard(lock);
                base = topicBase;
                current = status;
            }
            if (client && sessionUp && base != clientBase) {
                // Another sensor: its predecessor's topics say "offline", the new ones start.
                SayOffline();
                FlushAndEnd(Clock::now() +
                            std::chrono::duration_cast<Clock::duration>(Seconds(STOP_LIMIT)));
                continue;
            }
            const bool hadClient = client != nullptr;
            double wait = 1.0;
            bool attempted = false;
            if (!client && current) {
                wait = std::max(0.0, Seconds(nextAttempt - Clock::now()).count());
                if (wait == 0) {
                    attempted = true;
                    BeginAttempt(base, *current);
                }
            }
            if (client && !sessionUp &&
                Seconds(Clock::now() - attemptStarted).count() > CONNECT_LIMIT)
                EndClient("no answer from " + address.host + ":" + std::to_string(address.port));
            if (client && sessionUp) {
                backoff = FIRST_BACKOFF;
                PublishDue();
            }
            if (client || !hadClient)
                Wait(client ? 1.0 : wait);
            if ((hadClient || attempted) && !client) {
                nextAttempt =
                    Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(backoff));
                backoff = std::min(backoff * 2, LAST_BACKOFF);
            }
        }
        Finish();
    }

    // Reads and writes what the connection is ready for, waiting up to `ms`. False once the
    // connection is gone.
    bool Pump(int ms) {
        std::string lost;
        return Turn(ms, false, lost);
    }

    // At the end: what is queued goes out, then "offline" and the disconnection, within
    // STOP_LIMIT.
    void Finish() {
        const Clock::time_point limit =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(STOP_LIMIT));
        while (client && sessionUp && WorkPending() && Clock::now() < limit) {
            PublishDue();
            if (!Pump(50))
                break;
        }
        SayOffline();
        FlushAndEnd(limit);
    }

    // Lets what is queued go out until the connection ends or `limit`, then ends the client. The
    // client's last words may still be in the relay after it closed its socket.
    void FlushAndEnd(Clock::time_point limit) {
        while (client && Clock::now() < limit && (Pump(50) || relay.Sending())) {
        }
        EndClient("");
    }
};

Publisher::Publisher() = default;

Publisher::~Publisher() {
    Stop();
}

bool Publisher::Start(const PublishOptions &options, std::string &error) {
    std::string password;
    std::vector<std::string> found;
    if (!ReadBrokerPassword(options, password, error, found))
        return false;
    return Launch(options, password, std::move(found), error);
}

bool Publisher::Start(const PublishOptions &options, const std::string &password,
                      std::string &error) {
    return Launch(options, password, {}, error);
}

bool Publisher::Launch(const PublishOptions &options, const std::string &password,
                       std::vector<std::string> found, std::string &error) {
    Stop();
    warnings.clear();
    auto w = std::make_unique<Worker>();
    w->options = options;
    if (!ParseBrokerUrl(options.url, w->address, error))
        return false;
    if (!options.cafile.empty() && !w->address.tls)
        return Fail(error, "--mqtt-cafile needs an mqtts:// broker URL");
    if (!options.cafile.empty() && !ReadableCertificateFile(options.cafile, error))
        return false;
    if (options.rate < 0)
        return Fail(error, "the publishing rate must not be negative");
    w->password = password;
    if (!w->password.empty() && !w->address.tls)
        found.push_back("the broker password goes over mqtt:// unencrypted, readable on the way "
                        "to " +
                        w->address.host + ": use mqtts://");
    warnings = std::move(found);
    w->period = options.rate > 0 ? 1.0 / options.rate : 0;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return Fail(error, std::string("cannot start publishing: ") + std::strerror(errno));
    w->wakeRead = fds[0];
    w->wakeWrite = fds[1];
    std::call_once(libraryStarted, [] { mosquitto_lib_init(); });
    w->state = {BrokerState::CONNECTING, ""};
    Worker *raw = w.get();
    w->thread = std::thread([raw] { raw->Run(); });
    worker = std::move(w);
    return true;
}

void Publisher::Stop() {
    if (!worker)
        return;
    worker->stopping.store(true);
    worker->sleeping.store(true);
    worker->Wake();
    worker->thread.join();
    close(worker->wakeRead);
    close(worker->wakeWrite);
    worker.reset();
}

void Publisher::PublishStatus(const SensorStatus &status) {
    if (!worker)
        return;
    {
        std::lock_guard<std::mutex> guard(worker->lock);
        if (worker->status == status)
            return;
        worker->status = status;
        worker->statusDue = true;
        worker->topicBase = worker->address.prefix + "/" + SerialTopicLevel(status.serialNumber);
    }
    worker->Wake();
}

void Publisher::PublishMeasurement(const MeasurementFrame &frame, bool inTolerance,
                                   bool videoMode) {
    Worker *w = worker.get();
    if (!w)
        return;
    if (w->period > 0) {
        const Clock::time_point now = Clock::now();
        if (now < w->nextSample)
            return;
        // On the grid of the rate, with half a period of slack for a late frame.
        const auto period = std::chrono::duration_cast<Clock::duration>(Seconds(w->period));
        w->nextSample = std::max(w->nextSample + period, now + period / 2);
    }
    const uint32_t t = w->tail.load(std::memory_order_relaxed);
    if (!w->connected.load(std::memory_order_relaxed) ||
        t - w->head.load(std::memory_order_acquire) >= QUEUE_SLOTS) {
        w->dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Sample &slot = w->slots[t % QUEUE_SLOTS];
    slot.frame = frame;
    slot.time = WallClockNow();
    slot.inTolerance = inTolerance;
    slot.videoMode = videoMode;
    w->tail.store(t + 1); // sequentially consistent with `sleeping`: no wake-up is lost
    w->Wake();
}

void Publisher::PublishParameters(const ParameterSet &set, uint16_t softversion,
                                  uint16_t slopeScale) {
    if (!worker)
        return;
    std::string json = ParametersJson(set, softversion, slopeScale);
    {
        std::lock_guard<std::mutex> guard(worker->lock);
        worker->parameters = std::move(json);
        worker->parametersDue = true;
    }
    worker->Wake();
}

BrokerStatus Publisher::State() const {
    if (!worker)
        return {};
    std::lock_guard<std::mutex> guard(worker->lock);
    return worker->state;
}

uint64_t Publisher::DroppedCount() const {
    return worker ? worker->dropped.load(std::memory_order_relaxed) : 0;
}

std::string Publisher::TopicBase() const {
    if (!worker)
        return {};
    std::lock_guard<std::mutex> guard(worker->lock);
    return worker->topicBase;
}
