// The tool's JSON documents.

#include "cli/json.h"

#include "publish/payload.h"

#include <cmath>
#include <cstdio>

std::string JsonString(const std::string &text) {
    return "\"" + JsonEscaped(text) + "\"";
}

// A comma goes before every key but the first, since an empty body means no field yet: Add("a",1)
// then Add("b",2) gives "a":1,"b":2.
void JsonObject::Key(const char *key) {
    if (!body_.empty())
        body_ += ',';
    body_ += JsonString(key);
    body_ += ':';
}

JsonObject &JsonObject::Add(const char *key, const std::string &value) {
    Key(key);
    body_ += JsonString(value);
    return *this;
}

JsonObject &JsonObject::Add(const char *key, const char *value) {
    // A null pointer is written as the empty string "".
    return Add(key, std::string(value ? value : ""));
}

JsonObject &JsonObject::Add(const char *key, long long value) {
    Key(key);
    body_ += std::to_string(value);
    return *this;
}

JsonObject &JsonObject::Add(const char *key, double value) {
    Key(key);
    // JSON has no NaN or infinity, so such values are written as null.
    if (!std::isfinite(value)) {
        body_ += "null";
        return *this;
    }
    char text[32];
    // Ten significant digits: 0.1 is written 0.1 and 1e20 as 1e+20, both valid JSON numbers.
    std::snprintf(text, sizeof text, "%.10g", value);
    body_ += text;
    return *this;
}

JsonObject &JsonObject::Add(const char *key, bool value) {
    Key(key);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject &JsonObject::AddRaw(const char *key, const std::string &json) {
    Key(key);
    // Inserted as given, with no checking.
    body_ += json;
    return *this;
}
