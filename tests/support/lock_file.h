#pragma once
// The lock file the serial layer keeps for a device while it is open: "LCK.." and the device's
// name below /dev with '/' as '_' ("/dev/pts/3": "LCK..pts_3"), in the system's lock folder.

#include <algorithm>
#include <string>
#include <unistd.h>

// The path where the lock file of `device` is while the device is open; empty when there is none.
inline std::string LockFileOf(const std::string &device) {
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    std::replace(name.begin(), name.end(), '/', '_');
    for (const char *folder : {"/var/lock", "/run/lock", "/var/spool/locks", "/tmp", "/var/tmp"}) {
        const std::string path = std::string(folder) + "/LCK.." + name;
        if (access(path.c_str(), F_OK) == 0)
            return path;
    }
    return {};
}
