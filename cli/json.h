#pragma once
// A JSON object written field by field, in the order given: enough for the tool's documents.

#include <cstdint>
#include <string>

class JsonObject {
public:
    JsonObject &Add(const char *key, const std::string &value);
    JsonObject &Add(const char *key, const char *value);
    JsonObject &Add(const char *key, long long value);
    JsonObject &Add(const char *key, int value) { return Add(key, (long long)value); }
    JsonObject &Add(const char *key, unsigned value) { return Add(key, (long long)value); }
    JsonObject &Add(const char *key, double value);
    JsonObject &Add(const char *key, bool value);
    // `json`: an object or array already written.
    JsonObject &AddRaw(const char *key, const std::string &json);
    std::string Text() const { return "{" + body_ + "}"; }

private:
    void Key(const char *key);
    std::string body_;
};

// `text` as a JSON string, quotes included (escaped as the published payloads are).
std::string JsonString(const std::string &text);
