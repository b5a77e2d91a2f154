#pragma once
// A real mosquitto broker on 127.0.0.1 at a free port, with its own configuration in a folder of
// its own, and a subscriber that keeps what it receives. Nothing listens or connects beyond the
// loopback address.

#include <gtest/gtest.h>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testbroker {

using namespace std::chrono_literals;

// 127.0.0.1:`port` (0: a free port, when bound).
inline sockaddr_in Loopback(int port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return a;
}

// Binds `s` to a free port on 127.0.0.1 and returns the port.
inline int BindLoopback(int s) {
    sockaddr_in a = Loopback();
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &size);
    return ntohs(a.sin_port);
}

inline int FreeLoopbackPort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const int port = BindLoopback(s);
    close(s);
    return port;
}

inline bool Accepts(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = Loopback(port);
    const bool ok = connect(s, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// Polls `done` every few milliseconds until it holds or `seconds` pass.
inline bool Eventually(const std::function<bool()> &done, double seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A folder of its own under the test's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = ::testing::TempDir() + "pdux-broker-XXXXXX";
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

struct BrokerTls {
    std::string cafile, certfile, keyfile;
};

class Broker {
public:
    explicit Broker(const std::string &folder) : dir(folder) {}
    ~Broker() { Stop(); }

    // With `passwords` (user, password): logins are checked. With `tls`: the listener speaks TLS.
    void Configure(const std::vector<std::pair<std::string, std::string>> &passwords = {},
                   const BrokerTls *tls = nullptr) {
        port = FreeLoopbackPort();
        std::ofstream conf(dir + "/mosquitto.conf");
        conf << "listener " << port << " 127.0.0.1\n"
             << "persistence false\n"
             << "log_dest file " << dir << "/mosquitto.log\n";
        if (getuid() == 0)
            conf << "user root\n"; // else it drops to a user that cannot read this folder
        if (passwords.empty()) {
            conf << "allow_anonymous true\n";
        } else {
            const std::string file = dir + "/passwords";
            std::ofstream(file).close();
            for (const auto &[user, password] : passwords) {
                const std::string command = "mosquitto_passwd -b '" + file + "' '" + user + "' '" +
                                            password + "' >/dev/null 2>&1";
                ASSERT_EQ(std::system(command.c_str()), 0) << command;
            }
            conf << "allow_anonymous false\npassword_file " << file << "\n";
        }
        if (tls)
            conf << "cafile " << tls->cafile << "\ncertfile " << tls->certfile << "\nkeyfile "
                 << tls->keyfile << "\n";
    }

    // Starts the broker and waits until it accepts connections.
    void Start() {
        pid = fork();
        if (pid == 0) {
            // What it says before its log file opens (the warning about running as root).
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
            const std::string conf = dir + "/mosquitto.conf";
            execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char *>(nullptr));
            // Debian puts it in /usr/sbin, which an ordinary user's PATH lacks.
            execl("/usr/sbin/mosquitto", "mosquitto", "-c", conf.c_str(),
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(Eventually([this] { return Accepts(port); }, 20))
            << "the broker did not start: see " << dir << "/mosquitto.log";
    }

    void Kill(int signal = SIGKILL) {
        if (pid <= 0)
            return;
        kill(pid, signal);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    void Stop() { Kill(SIGTERM); }

    std::string Url(const char *scheme = "mqtt", const char *prefix = "pdux") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/" + prefix;
    }

    int port = 0;

private:
    std::string dir;
    pid_t pid = -1;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retained;
};

// A libmosquitto subscriber on its own thread.
class Subscriber {
public:
    Subscriber() {
        mosquitto_lib_init();
        client = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(client, OnMessage);
        mosquitto_subscribe_callback_set(client, OnSubscribe);
    }
    ~Subscriber() {
        mosquitto_disconnect(client);
        mosquitto_loop_stop(client, true);
        mosquitto_destroy(client);
    }

    // Connects, subscribes to `pattern` and waits for the broker's acknowledgement.
    bool Subscribe(int port, const std::string &pattern, const BrokerTls *tls = nullptr,
                   const char *user = nullptr, const char *password = nullptr) {
        if (user)
            mosquitto_username_pw_set(client, user, password);
        if (tls)
            mosquitto_tls_set(client, tls->cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (mosquitto_connect(client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            return false;
        mosquitto_loop_start(client);
        mosquitto_subscribe(client, nullptr, pattern.c_str(), 1);
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 20s, [this] { return subscribed; });
    }

    // Waits until `done` holds for what has arrived.
    bool WaitFor(const std::function<bool(const std::vector<Message> &)> &done,
                 double seconds = 20) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::duration<double>(seconds),
                                [&] { return done(messages); });
    }

    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> guard(lock);
        return messages;
    }

    // What arrived on `topic`, oldest first.
    std::vector<Message> On(const std::string &topic) {
        std::vector<Message> found;
        for (const Message &m : Messages())
            if (m.topic == topic)
                found.push_back(m);
        return found;
    }

private:
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *m) {
        auto *s = static_cast<Subscriber *>(self);
        std::lock_guard<std::mutex> guard(s->lock);
        s->messages.push_back(
            {m->topic, std::string(static_cast<const char *>(m->payload), size_t(m->payloadlen)),
             m->retain});
        s->changed.notify_all();
    }
    static void OnSubscribe(mosquitto *, void *self, int, int, const int *) {
        auto *s = static_cast<Subscriber *>(self);
        std::lock_guard<std::mutex> guard(s->lock);
        s->subscribed = true;
        s->changed.notify_all();
    }

    mosquitto *client;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Message> messages;
    bool subscribed = false;
};

// Counts how many of `messages` on `topic` hold `text`.
inline size_t CountWith(const std::vector<Message> &messages, const std::string &topic,
                        const std::string &text) {
    size_t n = 0;
    for (const Message &m : messages)
        if (m.topic == topic && m.payload.find(text) != std::string::npos)
            ++n;
    return n;
}

} // namespace testbroker
