// PCI devices from sysfs: hex attribute files turned into Windows-style hardware ids.
#include "platform/PciDeviceScan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

namespace platform {

namespace {

// Appended to the caller's root, so "/sys" gives "/sys/bus/pci/devices" and another root can point
// at a copied tree.
const char* const pciDevicesFolder = "/bus/pci/devices";

// Reads a sysfs attribute such as "0x8086\n"; false when missing or not a hex number.
bool readHex(const std::string& path, unsigned& value)
{
    // Only the first line counts; strtoul in base 16 accepts a "0x" prefix, so "0x8086\n" reads as
    // 0x8086, and anything after the digits is ignored.
    std::ifstream in(path);
    std::string text;
    if (!in || !std::getline(in, text))
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    unsigned long parsed = std::strtoul(begin, &end, 16);
    // The range check rejects values that fit in a 64-bit unsigned long but not in the 32-bit
    // result.
    if (end == begin || parsed > 0xFFFFFFFFul)
        return false;
    value = static_cast<unsigned>(parsed);
    return true;
}

unsigned readHexOrZero(const std::string& path)
{
    unsigned value = 0;
    return readHex(path, value) ? value : 0;
}

std::u16string ascii(const std::string& text)
{
    // Each byte becomes one UTF-16 unit; the ids built here hold only hex digits and ASCII text.
    return std::u16string(text.begin(), text.end());
}

std::string hex(unsigned value, int digits)
{
    char buffer[16];
    // "%0*X" pads with zeros to digits upper-case hex digits but does not cut longer values, which
    // is why callers mask first: hex(0x8086, 4) is "8086" and hex(3, 2) is "03".
    std::snprintf(buffer, sizeof buffer, "%0*X", digits, value);
    return buffer;
}

} // namespace

std::vector<std::u16string> pciHardwareIds(unsigned vendor, unsigned device, unsigned subsystemVendor,
    unsigned subsystemDevice, unsigned revision, unsigned classCode)
{
    const std::string base = "PCI\\VEN_" + hex(vendor & 0xFFFF, 4) + "&DEV_" + hex(device & 0xFFFF, 4);
    const std::string subsys
        = base + "&SUBSYS_" + hex(subsystemDevice & 0xFFFF, 4) + hex(subsystemVendor & 0xFFFF, 4);
    // Most specific first; class code 0x010601 gives "CC_010601" and then "CC_0106", which drops
    // the programming interface.
    return {
        ascii(subsys + "&REV_" + hex(revision & 0xFF, 2)),
        ascii(subsys),
        ascii(base + "&CC_" + hex(classCode & 0xFFFFFF, 6)),
        ascii(base + "&CC_" + hex((classCode >> 8) & 0xFFFF, 4)),
    };
}

std::u16string setupClassForPciClass(unsigned classCode)
{
    // For 0x010601 the base class is 0x01 and the subclass 0x06, which the switch maps to
    // classHdc.
    const unsigned base = (classCode >> 16) & 0xFF;
    const unsigned sub = (classCode >> 8) & 0xFF;
    switch (base) {
    case 0x01: // mass storage
        if (sub == 0x01 || sub == 0x05 || sub == 0x06)
            return classHdc;
        if (sub == 0x02)
            return classFdc;
        return classScsiAdapter;
    case 0x02:
        return classNet;
    case 0x03:
        return classDisplay;
    case 0x05: // memory controllers
    case 0x06: // bridges
    case 0x08: // base system peripherals
        return classSystem;
    case 0x07:
        // Only subclasses 0x00 to 0x03 of base class 0x07 get the ports class; the others get
        // none.
        return sub <= 0x03 ? std::u16string(classPorts) : std::u16string();
    case 0x0B:
        return classProcessor;
    case 0x0C: // serial bus controllers
        if (sub == 0x00)
            return class1394;
        if (sub == 0x03)
            return classUsb;
        if (sub == 0x05)
            return classSystem;
        if (sub == 0x06)
            return classInfiniband;
        return {};
    default:
        return {};
    }
}

std::vector<PresentDevice> scanPciDevices(const std::string& sysfsRoot)
{
    std::vector<PresentDevice> devices;
    const std::string folder = sysfsRoot + pciDevicesFolder;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return devices;
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    // Sorting makes the result independent of readdir's order.
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        const std::string path = folder + "/" + name + "/";
        struct stat st { };
        // stat follows links, so an entry that links to a device folder counts as a folder;
        // anything else is skipped.
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        unsigned vendor = 0, device = 0;
        // Vendor and device ids are required; every other attribute falls back to 0 when it is
        // missing.
        if (!readHex(path + "vendor", vendor) || !readHex(path + "device", device))
            continue;
        const unsigned classCode = readHexOrZero(path + "class");
        PresentDevice found;
        found.address = name;
        found.hardwareIds = pciHardwareIds(vendor, device, readHexOrZero(path + "subsystem_vendor"),
            readHexOrZero(path + "subsystem_device"), readHexOrZero(path + "revision"), classCode);
        found.classGuid = setupClassForPciClass(classCode);
        devices.push_back(std::move(found));
    }
    return devices;
}

} // namespace platform
