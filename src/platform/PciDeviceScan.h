// The present PCI devices read from sysfs, with their hardware ids formed as Windows reports them.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Windows device setup classes, as their GUID texts.
inline constexpr char16_t classScsiAdapter[] = u"{4d36e97b-e325-11ce-bfc1-08002be10318}";
inline constexpr char16_t classNet[] = u"{4d36e972-e325-11ce-bfc1-08002be10318}";
inline constexpr char16_t classHdc[] = u"{4d36e96a-e325-11ce-bfc1-08002be10318}";
inline constexpr char16_t classDisplay[] = u"{4d36e968-e325-11ce-bfc1-08002be10318}";
inline constexpr char16_t classSystem[] = u"{4d36e97d-e325-11ce-bfc1-08002be10318}";
inline constexpr char16_t classPorts[] = u"{4d36e978-e325-11ce-bfc1-08002be10318}";
inline constexpr char16_t classMultifunction[] = u"{4d36e971-e325-11ce-bfc1-08002be10318}";
inline constexpr char16_t classUsb[] = u"{36fc9e60-c465-11cf-8056-444553540000}";
inline constexpr char16_t class1394[] = u"{6bdd1fc1-810f-11d0-bec7-08002be2092f}";
inline constexpr char16_t classAdapter[] = u"{4d36e964-e325-11ce-bfc1-08002be10318}";
inline constexpr char16_t classComputer[] = u"{4d36e966-e325-11ce-bfc1-08002be10318}";
inline constexpr char16_t classFdc[] = u"{4d36e969-e325-11ce-bfc1-08002be10318}";
inline constexpr char16_t classInfiniband[] = u"{30ef7132-d858-4a0c-ac24-b9028a5cca3f}";
inline constexpr char16_t classMtd[] = u"{4d36e970-e325-11ce-bfc1-08002be10318}";
inline constexpr char16_t classNoDriver[] = u"{4d36e976-e325-11ce-bfc1-08002be10318}";
inline constexpr char16_t classProcessor[] = u"{50127dc3-0f36-415e-a6cc-4cb3be910b65}";
inline constexpr char16_t classOther[] = u"{4d36e97e-e325-11ce-bfc1-08002be10318}";

// One present device of any bus the device list reads.
struct PresentDevice {
    std::string address; // sysfs folder name, e.g. "0000:00:1f.2" or "PNP0A08:00"
    std::vector<std::u16string> hardwareIds; // most specific first, upper case
    std::u16string classGuid; // Windows setup class, lower case with braces; empty when none fits
};

// Devices under <sysfsRoot>/bus/pci/devices, sorted by address. A device whose vendor or device id cannot
// be read is left out; a missing subsystem, revision or class reads as 0.
std::vector<PresentDevice> scanPciDevices(const std::string& sysfsRoot);

// The hardware-id list of one device, in Windows' order:
// PCI\VEN_v&DEV_d&SUBSYS_sdsv&REV_r, PCI\VEN_v&DEV_d&SUBSYS_sdsv, PCI\VEN_v&DEV_d&CC_ccsspp,
// PCI\VEN_v&DEV_d&CC_ccss.
std::vector<std::u16string> pciHardwareIds(unsigned vendor, unsigned device, unsigned subsystemVendor,
    unsigned subsystemDevice, unsigned revision, unsigned classCode);

// The setup class GUID that Windows would give a device of this 24-bit PCI class code; empty when none of the
// classes the device list knows fits.
std::u16string setupClassForPciClass(unsigned classCode);

} // namespace platform
