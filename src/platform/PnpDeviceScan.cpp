// ACPI and PnP devices from sysfs: their id files turned into Windows-style hardware ids.
#include "platform/PnpDeviceScan.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

namespace platform {

namespace {

// Both folders are appended to the caller's sysfs root.
const char* const acpiDevicesFolder = "/bus/acpi/devices";
const char* const pnpDevicesFolder = "/bus/pnp/devices";
// _STA bit 0: the device is present.
const unsigned long acpiStatusPresent = 0x1;

// Entry names without "." and "..", in byte order; empty when the folder cannot be opened.
std::vector<std::string> sortedEntries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool isDirectory(const std::string& path)
{
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow the link, so a firmware_node link counts as present even when its target
// does not.
bool exists(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0;
}

// The first line of an attribute file without surrounding white space; false when it cannot be read.
bool readLine(const std::string& path, std::string& line)
{
    // For example "PNP0A08\n" reads as "PNP0A08"; a line of only blanks reads as "" and still
    // returns true, which callers reject through idText.
    std::ifstream in(path);
    if (!in || !std::getline(in, line))
        return false;
    const char* blanks = " \t\r\n";
    const std::size_t first = line.find_first_not_of(blanks);
    line = first == std::string::npos ? std::string()
                                      : line.substr(first, line.find_last_not_of(blanks) - first + 1);
    return true;
}

// A device id as Windows writes it: printable ASCII without separators, upper case.
bool idText(const std::string& id, std::u16string& out)
{
    if (id.empty())
        return false;
    out.clear();
    for (char c : id) {
        // Bytes at or below a space, above "~" (including every non-ASCII byte, whether char is
        // signed or not), a backslash or "*" make the id unusable, since "\" and "*" have their
        // own meaning inside hardware ids.
        if (c <= ' ' || c > '~' || c == '\\' || c == '*')
            return false;
        // Only a to z are upper-cased: "pnp0c0f" becomes "PNP0C0F".
        out += static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return true;
}

} // namespace

std::vector<std::u16string> acpiHardwareIds(const std::string& hid)
{
    std::u16string id;
    if (!idText(hid, id))
        return {};
    // "PNP0A08" yields "ACPI\PNP0A08" and "*PNP0A08"; an unusable hid yields an empty list.
    return { u"ACPI\\" + id, u"*" + id };
}

std::vector<PresentDevice> scanAcpiDevices(const std::string& sysfsRoot)
{
    std::vector<PresentDevice> devices;
    const std::string folder = sysfsRoot + acpiDevicesFolder;
    for (const std::string& name : sortedEntries(folder)) {
        const std::string path = folder + "/" + name + "/";
        std::string hid;
        // rfind(..., 0) == 0 is a prefix test: a hid beginning with "LNX" is skipped.
        if (!isDirectory(path) || !readLine(path + "hid", hid) || hid.rfind("LNX", 0) == 0)
            continue;
        std::string status;
        // A missing, empty or non-numeric status leaves the device in; a status is read as
        // decimal, so "15" has bit 0 set and stays, while "0" drops the device.
        if (readLine(path + "status", status) && !status.empty()) {
            char* end = nullptr;
            const unsigned long value = std::strtoul(status.c_str(), &end, 10);
            if (end != status.c_str() && (value & acpiStatusPresent) == 0)
                continue;
        }
        PresentDevice found;
        found.address = name;
        found.hardwareIds = acpiHardwareIds(hid);
        // An empty list means idText rejected the hid, so the device is left out.
        if (found.hardwareIds.empty())
            continue;
        found.classGuid = classSystem;
        devices.push_back(std::move(found));
    }
    return devices;
}

std::vector<PresentDevice> scanPnpDevices(const std::string& sysfsRoot)
{
    std::vector<PresentDevice> devices;
    const std::string folder = sysfsRoot + pnpDevicesFolder;
    for (const std::string& name : sortedEntries(folder)) {
        const std::string path = folder + "/" + name + "/";
        std::string first;
        std::u16string id;
        // A firmware_node entry means the device is an ACPI one that scanAcpiDevices already
        // lists.
        if (!isDirectory(path) || exists(path + "firmware_node") || !readLine(path + "id", first)
            || !idText(first, id))
            continue;
        PresentDevice found;
        found.address = name;
        // Only the first line of "id" is used: "PNP0501" becomes "*PNP0501".
        found.hardwareIds = { u"*" + id };
        found.classGuid = classSystem;
        devices.push_back(std::move(found));
    }
    return devices;
}

} // namespace platform
