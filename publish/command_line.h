#pragma once
// The publishing options, as both programs' command lines take them: --publish URL,
// --mqtt-cafile FILE, --mqtt-user NAME, --mqtt-password-file FILE, --publish-rate HZ. A
// password on the command line (--mqtt-password) is refused: any user of the machine could
// read it in the process list.

#include <string>

#include "publish/publisher.h"

enum class PublishOption {
    NONE,    // not a publishing option
    TAKEN,   // stored in the options
    REFUSED, // a publishing option with a value it cannot take; `error` says why
};
// `name` is the option without "=VALUE"; `value` its value (empty when none was given).
PublishOption TakePublishOption(const std::string &name, const std::string &value,
                                PublishOptions &options, std::string &error);
// Whether `name` is one of them and takes a value.
bool IsPublishOption(const std::string &name);
