// Settings kept between runs, through QSettings in the platform's standard place for a user's
// settings: $XDG_CONFIG_HOME/pdux-ka/pdux-ka.conf (~/.config/... without it) on Linux, the
// registry on Windows.

#include "platform/runtime.h"

#include <QSettings>
#include <QString>

#include <cstdlib>
#include <memory>

namespace {

// Made at the first use: QSettings works out its folders then, so a test that sets
// XDG_CONFIG_HOME before that keeps away from the user's own settings.
QSettings &Store() {
    static std::unique_ptr<QSettings> store =
        std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                    QStringLiteral("pdux-ka"), QStringLiteral("pdux-ka"));
    return *store;
}

} // namespace

std::string GetSetting(const char *key, const char *fallback) {
    const QVariant value = Store().value(QString::fromUtf8(key ? key : ""));
    if (!value.isValid())
        return fallback ? fallback : "";
    return value.toString().toStdString();
}

int GetSettingInt(const char *key, int fallback) {
    bool ok = false;
    const int value = Store().value(QString::fromUtf8(key ? key : "")).toInt(&ok);
    return ok ? value : fallback;
}

int PutSetting(const char *key, const std::string &value) {
    QSettings &store = Store();
    store.setValue(QString::fromUtf8(key ? key : ""), QString::fromStdString(value));
    // Written at once: a setting must survive a program that does not end normally.
    store.sync();
    return store.status() == QSettings::NoError ? 0 : -1;
}

int PutSettingInt(const char *key, int value) {
    return PutSetting(key, std::to_string(value));
}

std::string SettingsLocation() {
    return Store().fileName().toStdString();
}

void ClearSettings() {
    Store().clear();
    Store().sync();
}
