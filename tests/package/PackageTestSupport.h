// Helpers of the package tests: working in a temporary folder and a prepared sysfs tree.
#pragma once

#include "EnvironmentOverride.h"
#include "TempDir.h"
#include "platform/SysfsRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pkgtest {

// Makes a temporary folder the current one for the lifetime of the object.
class CurrentFolder {
public:
    CurrentFolder()
        : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(m_dir.path());
    }
    ~CurrentFolder() { std::filesystem::current_path(m_previous); }

    const kvotest::TempDir& dir() const { return m_dir; }
    void write(const std::string& name, const std::string& content) const { m_dir.write(name, content); }

private:
    kvotest::TempDir m_dir;
    std::filesystem::path m_previous;
};

using kvotest::EnvironmentOverride;

struct FakePciDevice {
    std::string address;
    std::string vendor;
    std::string device;
    std::string subsystemVendor;
    std::string subsystemDevice;
    std::string revision;
    std::string classCode;
};

// A folder of the shape of /sys with chosen PCI, ACPI and PnP devices and DMI product name; selected as the
// sysfs root while the object lives.
class FakeSysfs {
public:
    FakeSysfs() { platform::setSysfsRoot(m_dir.path()); }
    ~FakeSysfs() { platform::setSysfsRoot(""); }

    void addDevice(const FakePciDevice& d) const
    {
        const std::string base = "bus/pci/devices/" + d.address + "/";
        write(base + "vendor", d.vendor);
        write(base + "device", d.device);
        write(base + "subsystem_vendor", d.subsystemVendor);
        write(base + "subsystem_device", d.subsystemDevice);
        write(base + "revision", d.revision);
        write(base + "class", d.classCode);
    }
    // An ACPI namespace device; an empty hid or status leaves that file out.
    void addAcpiDevice(
        const std::string& folder, const std::string& hid, const std::string& status = "") const
    {
        const std::string base = "bus/acpi/devices/" + folder + "/";
        std::filesystem::create_directories(m_dir.file(base));
        write(base + "hid", hid);
        write(base + "status", status);
    }
    // A PnP device with its ids, one a line; acpi gives it the firmware node of an ACPI device.
    void addPnpDevice(const std::string& folder, const std::string& ids, bool acpi) const
    {
        const std::string base = "bus/pnp/devices/" + folder + "/";
        write(base + "id", ids);
        if (acpi)
            std::filesystem::create_directories(m_dir.file(base + "firmware_node"));
    }
    void setModel(const std::string& productName) const
    {
        m_dir.write("class/dmi/id/product_name", productName);
    }
    void write(const std::string& relative, const std::string& value) const
    {
        if (!value.empty())
            m_dir.write(relative, value + "\n");
    }
    const std::string& path() const { return m_dir.path(); }

private:
    kvotest::TempDir m_dir;
};

// The example device: PCI\VEN_8086&DEV_1234&SUBSYS_00AB1A2B&REV_02, a RAID controller.
inline FakePciDevice raidController(const std::string& address = "0000:00:1f.2")
{
    return { address, "0x8086", "0x1234", "0x1a2b", "0x00ab", "0x02", "0x010400" };
}

} // namespace pkgtest
