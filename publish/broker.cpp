// What needs no broker connection, in every build (with the broker thread of publisher.cpp or
// without one, publisher_absent.cpp): the broker URL's parts and the broker's state in words.
#include "publish/publisher.h"

namespace {

// Sets `error` and returns false, so that each refusal below fits in one `return Fail(...)`.
bool Fail(std::string &error, const std::string &text) {
    error = text;
    return false;
}

// The longest topic prefix taken: every topic stays far inside MQTT's 65,535 bytes whatever the
// serial number after it.
constexpr size_t MAX_PREFIX_BYTES = 1024;

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF), as MQTT requires of a topic.
bool ValidUtf8(const std::string &text) {
    // `i` always moves to the start of the next sequence: one byte for ASCII, otherwise the length
    // the lead byte announces.
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 could only begin overlong two-byte forms, and 0xF5 and above would pass
        // U+10FFFF. A stray continuation byte (0x80..0xBF) as a lead also gets 0, so all of these
        // are refused.
        const size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                         : lead >= 0xE0 && lead <= 0xEF ? 3
                         : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                        : 0;
        // A sequence cut off by the end of the text is refused: "\xE2\x82" has size 2, and 0 + 3 >
        // 2.
        if (n == 0 || i + n > text.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        // Reading text[i + 1] stays in range because n is at least 2 here. E0 below A0 and F0
        // below 90 are overlong, ED above 9F encodes a surrogate, and F4 above 8F passes U+10FFFF.
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
            (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
            return false;
        i += n;
    }
    return true;
}

// Why `prefix` cannot begin every topic, or "".
std::string PrefixRefusal(const std::string &prefix) {
    // This indexes prefix[0] below, so it relies on the caller having refused an empty prefix
    // already.
    const std::string quoted = "the topic prefix '" + prefix + "'";
    if (prefix.size() > MAX_PREFIX_BYTES)
        return "the topic prefix is longer than " + std::to_string(MAX_PREFIX_BYTES) + " bytes";
    if (!ValidUtf8(prefix))
        return "the topic prefix is not valid UTF-8";
    // Bytes from 0x80 up have already passed the UTF-8 check, so only C0 and DEL remain to catch
    // here.
    for (const char c : prefix)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "the topic prefix must not hold control characters";
    if (prefix[0] == '$')
        return quoted + " must not begin with '$': brokers keep such topics for themselves and "
                        "take no message on them";
    // '+' and '#' are MQTT's wildcards. "//" or a leading '/' would make an empty level, while
    // trailing slashes were stripped by the caller.
    if (prefix.find_first_of("+#") != std::string::npos || prefix.find("//") != std::string::npos ||
        prefix[0] == '/')
        return quoted + " must not hold '+', '#' or an empty level";
    return "";
}

} // namespace

bool ParseBrokerUrl(const std::string &url, BrokerAddress &address, std::string &error) {
    address = {};
    std::string rest;
    if (url.rfind("mqtt://", 0) == 0) {
        rest = url.substr(7);
    } else if (url.rfind("mqtts://", 0) == 0) {
        address.tls = true;
        rest = url.substr(8);
    } else {
        return Fail(error, "the broker URL must begin with mqtt:// or mqtts://");
    }
    // Without a slash, the whole rest is the authority and the prefix stays empty, which is
    // refused further down.
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    address.prefix = slash == std::string::npos ? "" : rest.substr(slash + 1);
    if (authority.find('@') != std::string::npos)
        return Fail(error, "the broker URL must not hold a login: give the user with --mqtt-user "
                           "and the password in PDUX_MQTT_PASSWORD or --mqtt-password-file");
    std::string portText;
    // An IPv6 literal sits in brackets because its own colons would otherwise be taken as the
    // start of the port.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return Fail(error, "the broker URL's host lacks its closing ']'");
        address.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return Fail(error, "the broker URL's host is followed by '" +
                                       authority.substr(close + 1) + "'");
            // close + 2 skips "]:".
            portText = authority.substr(close + 2);
            if (portText.empty())
                return Fail(error, "the broker URL has an empty port");
        }
    } else {
        // The first colon splits host and port: "h:1:2" leaves "1:2", which the digit loop
        // refuses.
        const size_t colon = authority.find(':');
        address.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty())
                return Fail(error, "the broker URL has an empty port");
        }
    }
    if (address.host.empty())
        return Fail(error, "the broker URL names no host");
    address.port = address.tls ? 8883 : 1883;
    if (!portText.empty()) {
        int port = 0;
        // The check at each digit keeps `port` far below int overflow on a long digit string.
        // "99999" ends the loop at 99999 and fails the range check, and "0" fails it too.
        for (const char c : portText) {
            if (c < '0' || c > '9' || port > 65535)
                return Fail(error, "the broker URL's port '" + portText + "' is not a number");
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535)
            return Fail(error, "the broker URL's port must lie between 1 and 65535");
        address.port = port;
    }
    while (!address.prefix.empty() && address.prefix.back() == '/')
        address.prefix.pop_back();
    if (address.prefix.empty())
        return Fail(error, "the broker URL names no topic prefix: mqtt://HOST[:PORT]/PREFIX");
    if (const std::string why = PrefixRefusal(address.prefix); !why.empty())
        return Fail(error, why);
    return true;
}

// OFF gives no text at all. For example, RECONNECTING with 12 dropped and the reason "x" gives
// "Broker: reconnecting · 12 messages dropped", then "x" on a second line.
std::string BrokerStatusText(const BrokerStatus &status, uint64_t dropped) {
    std::string text;
    switch (status.state) {
    case BrokerState::OFF:
        return "";
    case BrokerState::CONNECTING:
        text = "Broker: connecting";
        break;
    case BrokerState::CONNECTED:
        text = "Broker: connected";
        break;
    case BrokerState::RECONNECTING:
        text = "Broker: reconnecting";
        break;
    case BrokerState::REFUSED:
        text = "Broker: refused";
        break;
    }
    if (dropped > 0)
        text += " \u00B7 " + std::to_string(dropped) + " messages dropped";
    if (!status.reason.empty())
        text += "\n" + status.reason;
    return text;
}
