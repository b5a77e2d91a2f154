// The publishing options of the command line.

#include "publish/command_line.h"

#include <cmath>
#include <cstdlib>

// --mqtt-password is listed so that it is recognised and refused, rather than treated as an
// unknown option.
bool IsPublishOption(const std::string &name) {
    return name == "--publish" || name == "--mqtt-cafile" || name == "--mqtt-user" ||
           name == "--mqtt-password-file" || name == "--publish-rate" || name == "--mqtt-password";
}

// Since --mqtt-password takes no value, the parser leaves the argument after it alone.
bool PublishOptionTakesValue(const std::string &name) {
    return IsPublishOption(name) && name != "--mqtt-password";
}

// Any broker option, or a rate above 0, given without a URL is refused.
bool CheckPublishOptions(const PublishOptions &options, std::string &error) {
    if (options.url.empty() && (!options.cafile.empty() || !options.user.empty() ||
                                !options.passwordFile.empty() || options.rate > 0)) {
        error = "the broker options go with --publish URL";
        return false;
    }
    return true;
}

PublishOption TakePublishOption(const std::string &name, const std::string &value,
                                PublishOptions &options, std::string &error) {
    if (!IsPublishOption(name))
        return PublishOption::NONE;
    // This comes before the value check, so the refusal holds whatever value is given.
    if (name == "--mqtt-password") {
        error = "a password is never given on the command line (others can read it there): set "
                "PDUX_MQTT_PASSWORD or name a file with --mqtt-password-file";
        return PublishOption::REFUSED;
    }
    if (value.empty()) {
        error = name + " needs a value";
        return PublishOption::REFUSED;
    }
    if (name == "--publish") {
        BrokerAddress address;
        // The whole URL is checked now, so a bad one fails on the command line; only its text is
        // kept, and the parsed address is discarded.
        if (!ParseBrokerUrl(value, address, error))
            return PublishOption::REFUSED;
        options.url = value;
    } else if (name == "--mqtt-cafile") {
        options.cafile = value;
    } else if (name == "--mqtt-user") {
        options.user = value;
    } else if (name == "--mqtt-password-file") {
        options.passwordFile = value;
    } else {
        // Only --publish-rate reaches here. `end` must reach the end of the text: "10x" is
        // refused, as are "inf", "nan", "0" and "-2".
        char *end = nullptr;
        const double rate = std::strtod(value.c_str(), &end);
        if (!end || *end != '\0' || !std::isfinite(rate) || rate <= 0) {
            error = "--publish-rate needs messages per second above 0";
            return PublishOption::REFUSED;
        }
        options.rate = rate;
    }
    return PublishOption::TAKEN;
}
