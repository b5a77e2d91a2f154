// Settings kept between runs, through QSettings in the platform's standard place for a user's
// settings: $XDG_CONFIG_HOME/pdux-ka/pdux-ka.conf (~/.config/... without it) on Linux, the
// registry on Windows.
//
// The settings file gets the checks of every file the program is given: only a regular file (or
// a link to one) is read or written. A FIFO there would block the program in its first read, and
// a save through a link to a device would replace the device node (people link configuration
// files to /dev/null). A refused file is left as it is, read and written by nobody for the rest
// of the run; the program runs on without remembering.

#include "platform/runtime.h"

#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include <filesystem>
#include <memory>

namespace {

#ifdef Q_OS_WIN
QSettings *Store() {
    static QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("pdux-ka"),
                           QStringLiteral("pdux-ka"));
    return &store;
}

std::string Location() {
    return Store()->fileName().toStdString();
}

std::string Refusal() {
    return {};
}

bool StillWritable() {
    return true;
}
#else
// The file in the standard place as it is now, so that a test that points XDG_CONFIG_HOME at a
// folder of its own keeps away from the user's settings.
std::string Location() {
    return (QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
            QStringLiteral("/pdux-ka/pdux-ka.conf"))
        .toStdString();
}

// Why `file` must not be touched, or "" when it may be read and written: a regular file, a link
// to one, or no file yet (its folder is made at the first put).
std::string RefusalOf(const std::string &file) {
    if (CheckFileName(file.c_str(), FILE_WRITE) == 0)
        return {};
    std::error_code ec;
    if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found)
        return {};
    return FileLastErrorText();
}

struct Kept {
    std::string file;
    std::string refusal; // non-empty: nothing is read or written for this file any more
    std::unique_ptr<QSettings> store;
};

Kept &Current() {
    static Kept kept;
    const std::string file = Location();
    if (kept.file != file) {
        kept = {file, RefusalOf(file), nullptr};
        if (kept.refusal.empty())
            kept.store =
                std::make_unique<QSettings>(QString::fromStdString(file), QSettings::IniFormat);
    }
    return kept;
}

QSettings *Store() {
    return Current().store.get();
}

std::string Refusal() {
    return Current().refusal;
}

// Before every write: the name may have been replaced since it was looked at.
bool StillWritable() {
    Kept &kept = Current();
    if (!kept.store)
        return false;
    std::string why = RefusalOf(kept.file);
    if (why.empty())
        return true;
    kept.store.reset(); // every put was written at once: dropping it writes nothing
    kept.refusal = std::move(why);
    return false;
}
#endif

// Writes what was put at once: a setting must survive a program that does not end normally.
int Sync(QSettings &store) {
    store.sync();
    return store.status() == QSettings::NoError ? 0 : -1;
}

} // namespace

std::string GetSetting(const char *key, const char *fallback) {
    QSettings *store = Store();
    const QVariant value = store ? store->value(QString::fromUtf8(key ? key : "")) : QVariant();
    if (!value.isValid())
        return fallback ? fallback : "";
    return value.toString().toStdString();
}

int GetSettingInt(const char *key, int fallback) {
    QSettings *store = Store();
    bool ok = false;
    const int value = store ? store->value(QString::fromUtf8(key ? key : "")).toInt(&ok) : 0;
    return ok ? value : fallback;
}

int PutSetting(const char *key, const std::string &value) {
    if (!StillWritable())
        return -1;
    QSettings &store = *Store();
    store.setValue(QString::fromUtf8(key ? key : ""), QString::fromStdString(value));
    return Sync(store);
}

int PutSettingInt(const char *key, int value) {
    return PutSetting(key, std::to_string(value));
}

std::string SettingsLocation() {
    return Location();
}

std::string SettingsRefusal() {
    return Refusal();
}

void ClearSettings() {
    if (!StillWritable())
        return;
    QSettings &store = *Store();
    store.clear();
    Sync(store);
}
