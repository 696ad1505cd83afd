// The array's device node: field storage, the per-drive state tests, image preparation and version order.
#include "flash/TarqDevice.h"

#include "array/Tarq_Info.h"
#include "flash/CompressedImage.h"
#include "flash/VersionTail.h"
#include "flash/imgBundle.h"
#include "framework/Error.h"
#include "framework/Logging.h"
#include "framework/TarqVantorComponent.h"
#include "platform/PathMap.h"

namespace {

// Shared by all TarqDevice objects through imageUsable and setImageUsable. It starts true so that
// a run with no compressed image passes the disk check in flashDrive. A failed uncompressImage
// turns it false, which blocks every later disk flash until something sets it again.
constinit bool imageUsableFlag = true;

// Usage text that marks a leftover drive; isLeftover compares it exactly, case included.
const char* const leftoverUsage = "LEFTOVR";

const char* const notSupportedOutput = "Bundling: unsuccessfull, Device not supported\r\n";
const char* const notSupportedLog = "Bundling: unsuccessfull, Device not supported: %s\n";
const char* const bundlingFailed = "Drive Firmware Bundling unsuccessfull %s::%s\n try later\n";
const char* const uncompressing = "Compressed firmware image found! Uncompressing...";
const char* const uncompressFailed = "Firmware uncompress Unsuccessful!!\n";
const char* const uncompressDone = "Firmware uncompress done\n";
const char* const uncompressedSuffix = "_unc";

// The only disk-group states counted as healthy. Any other text, including an empty one that was
// never set, makes isVdiskUnhealthy true.
bool healthyVdiskState(const std::string& state)
{
    return state == "FTOL" || state == "UP" || state == "FTDN";
}

// Turns an uncompress failure code into a log line. Codes outside the four listed ones get the
// generic text.
const char* uncompressErrorText(int code)
{
    switch (code) {
    case UncompressNoMemory:
        return "Error in buffer allocation!!\n";
    case UncompressReadFailed:
        return "Error while uncompressing!!\n";
    case UncompressOpenFailed:
        return "File open error!!\n";
    case UncompressWriteFailed:
        return "Uncompressed data Write error!!\n";
    default:
        return "Unknown error!!\n";
    }
}

} // namespace

TarqDevice::TarqDevice() = default;

// Every device's destructor runs this, so with several devices the same path reaches removeFile
// more than once. The component singleton must still exist when a device is destroyed.
TarqDevice::~TarqDevice()
{
    // The decrypted or uncompressed image must not outlive the run.
    const std::string image = VantorComponent::instance()->getRomImage();
    if (!image.empty())
        platform::removeFile(image);
}

void TarqDevice::setVendor(std::string vendor)
{
    m_Vendor = std::move(vendor);
}

void TarqDevice::setDeviceId(std::string deviceId)
{
    m_DeviceId = std::move(deviceId);
}

void TarqDevice::setVersion(std::string version)
{
    m_Version = std::move(version);
}

void TarqDevice::setSerial(std::string serial)
{
    m_Serial = std::move(serial);
}

void TarqDevice::setUniqueId(std::string uniqueId)
{
    m_UniqueId = std::move(uniqueId);
}

// Versions shorter than 7 characters, or a given version starting with "NK", fall back to the base
// comparison. Otherwise the model prefix is compared first, then the tails, each passed through
// swapBuildLetter before the text comparison.
int TarqDevice::compareVersion(std::string given)
{
    const std::string device = getVersion();
    if (given.size() < 7 || device.size() < 7 || given.starts_with("NK"))
        return Device::compareVersion(given);

    TarqVantorComponent* VC_Ptr = runState();
    const bool hvxModel = VC_Ptr->firstTarget().starts_with("HVX-");
    // HVX targets compare 4 leading characters and all others compare 5. For "QR230R044" against
    // "QR230R050", the prefix "QR230" is equal, so the tails decide.
    const std::size_t prefix = hvxModel ? 4 : 5;
    const int prefixOrder = compareVersionText(device.substr(0, prefix), given.substr(0, prefix));
    if (prefixOrder != 0)
        return prefixOrder;

    std::string deviceTail = versionTail(device, given.size(), device.size());
    std::string givenTail = versionTail(given, given.size(), device.size());
    // An HVX target with a version key suffix drops the tails computed above and compares
    // everything after the 4-character prefix instead.
    if (hvxModel && !VC_Ptr->getVersionKeySuffix().empty()) {
        deviceTail = device.substr(4);
        givenTail = given.substr(4);
    } else if (!hvxModel) {
        const std::string id = getDeviceId();
        // Only these four exact spellings of the chassis id compare whole versions. Any other id
        // keeps the tails from versionTail.
        if (id == "ROZ Chassis" || id == "ROZ_Chassis" || id == "ROZ-CHASSIS" || id == "ROZ-Chassis") {
            deviceTail = device;
            givenTail = given;
        }
    }
    return compareVersionText(swapBuildLetter(deviceTail), swapBuildLetter(givenTail));
}

std::string TarqDevice::getLocation()
{
    return location;
}

void TarqDevice::setLocation(std::string value)
{
    location = std::move(value);
}

void TarqDevice::setKind(std::string value)
{
    kind = std::move(value);
}

std::string TarqDevice::getKind()
{
    return kind;
}

// The vendor matters only for SATA interfaces. An "ATA" vendor is replaced by fallbackVendor
// before the SATA vendor checks. All tests are case-sensitive prefix tests, so "sSAS" does not
// match "SAS". A SATA drive from any other vendor, or any other interface, yields empty.
std::string TarqDevice::imageTypeFor(const std::string& fallbackVendor)
{
    std::string vendor = getVendor();
    if (vendor == "ATA")
        vendor = fallbackVendor;
    if (interfaceType.compare(0, 3, "SAS") == 0)
        return "General_SAS";
    if (interfaceType.compare(0, 4, "sSAS") == 0)
        return "SSD_SAS";
    if (interfaceType.compare(0, 4, "SATA") == 0) {
        if (vendor.compare(0, 7, "HITACHI") == 0)
            return "HITACHI_SATA";
        if (vendor.compare(0, 6, "MAXTOR") == 0)
            return "MAXTOR_SATA";
        if (vendor.compare(0, 7, "SEAGATE") == 0)
            return "SEAGATE_SATA";
    }
    return std::string();
}

// Only the first colon is replaced: "1:5" becomes "1.5". A location without a colon is returned
// unchanged.
std::string TarqDevice::getDiskId()
{
    std::string id = location;
    const std::size_t colon = id.find(':');
    if (colon != std::string::npos)
        id[colon] = '.';
    return id;
}

bool TarqDevice::isLeftover() const
{
    return usage == leftoverUsage;
}

bool TarqDevice::isVdiskUnhealthy() const
{
    return !healthyVdiskState(vdiskState);
}

// isLeftover and isVdiskUnhealthy read these two fields, so they report the last answer stored
// here.
void TarqDevice::setVdiskAnswer(const std::string& state, const std::string& driveUsage)
{
    vdiskState = state;
    usage = driveUsage;
}

// Credentials are set before ruthere because the probe logs in to the controller address; a return
// of 0 means it answered.
bool TarqDevice::probeController()
{
    TarqVantorComponent* VC_Ptr = runState();
    Tarq_Info* client = Tarq_Info::getInstance();
    client->setCredentials(controllerAddress, VC_Ptr->getUserName(), VC_Ptr->getPassword());
    return client->ruthere(controllerAddress) == 0;
}

// An unsupported drive is reported on the console and in the log, and kNoFile is returned without
// calling the bundler. flashDrive later compares bundleFile with kNoFile to refuse the flash.
std::string TarqDevice::bundleImage()
{
    TarqVantorComponent* VC_Ptr = runState();
    const std::string type = imageTypeFor(VC_Ptr->vendor);
    if (type.empty()) {
        VC_Ptr->print("%s", notSupportedOutput);
        util::log(notSupportedLog, VC_Ptr->vendor.c_str());
        return kNoFile;
    }
    const std::string file
        = bundleDriveImage(getVendor(), getDeviceId(), VC_Ptr->getRomVersion(), VC_Ptr->getRomImage(), type);
    if (file == kNoFile) {
        VC_Ptr->print(bundlingFailed, getVendor().c_str(), getDeviceId().c_str());
        util::log(bundlingFailed, getVendor().c_str(), getDeviceId().c_str());
    }
    return file;
}

// An image that is not compressed returns 0 and leaves the shared flag as it was. The output goes
// to the image path plus "_unc".
int TarqDevice::uncompressImage()
{
    TarqVantorComponent* VC_Ptr = runState();
    const std::string image = VC_Ptr->getRomImage();
    if (!isCompressedImage(image))
        return 0;
    util::log("%s", uncompressing);
    std::string output = image + uncompressedSuffix;
    const int code = uncompressDriveImage(image, output);
    if (code != UncompressOk) {
        imageUsableFlag = false;
        util::log("%s", uncompressFailed);
        util::log("%s", uncompressErrorText(code));
        // The failure code is returned, while the shared flag now blocks every disk flash.
        return code;
    }
    util::log("%s", uncompressDone);
    imageUsableFlag = true;
    // From here on, getRomImage returns the "_unc" path, so flashDrive uploads that file and the
    // destructor removes it rather than the original.
    VC_Ptr->romImage = image + uncompressedSuffix;
    return 0;
}

bool TarqDevice::imageUsable()
{
    return imageUsableFlag;
}

void TarqDevice::setImageUsable(bool usable)
{
    imageUsableFlag = usable;
}

// Every caller uses the pointer without checking it, so the assertion is the only guard against a
// component of another type.
TarqVantorComponent* TarqDevice::runState()
{
    TarqVantorComponent* VC_Ptr = dynamic_cast<TarqVantorComponent*>(VantorComponent::instance());
    KVO_ASSERT(VC_Ptr != 0);
    return VC_Ptr;
}
