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
// Whether `name` is one of them (--mqtt-password included, to be refused).
bool IsPublishOption(const std::string &name);
// Whether the option `name` takes a value: all but --mqtt-password, which is refused whatever
// follows it.
bool PublishOptionTakesValue(const std::string &name);
// The options taken together: the broker options go with --publish. False with `error` set.
bool CheckPublishOptions(const PublishOptions &options, std::string &error);
