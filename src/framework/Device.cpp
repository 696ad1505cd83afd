// Device tree nodes: trimmed properties, unique id, version comparison, tree moves and the XML body.
#include "framework/Device.h"

#include "framework/Error.h"
#include "framework/Logging.h"
#include "framework/Mutex.h"
#include "framework/Report.h"
#include "framework/StringUtil.h"

#include <algorithm>

namespace {

// Formatted with a method name, so each unimplemented operation throws a NotImplemented data error
// whose description reads, for example, "9: DoviDev::Device::flash".
const char* const notImplemented = "DoviDev::Device::%s";
// The vendor is padded or cut to 8 characters and the device id to 16, both after escaping, so a
// backslash counts toward the width; the serial is taken whole.
const char* const uniqueIdFormat = "DARI;DARI;%-8.8s+%-16.16s+%s";
const char* const descriptionVersionPrefix = " V";

// Puts a backslash before every "+".
std::string escapePlus(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // The "+" separates the fields of the unique id, so a "+" inside a field is marked: "a+b"
    // becomes "a\+b".
    for (char c : text) {
        if (c == '+')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace

Device::Device() = default;

Device::~Device() = default;

void Device::noop()
{
}

bool Device::getFlag()
{
    return m_Flag;
}

void Device::setFlag(bool flag)
{
    m_Flag = flag;
}

std::string Device::getVendor()
{
    return m_Vendor;
}

void Device::setVendor(std::string vendor)
{
    m_Vendor = trimmed(vendor);
}

std::string Device::getDeviceId()
{
    return m_DeviceId;
}

void Device::setDeviceId(std::string deviceId)
{
    m_DeviceId = trimmed(deviceId);
}

std::string Device::getVersion()
{
    return m_Version;
}

void Device::setVersion(std::string version)
{
    m_Version = trimmed(version);
}

std::string Device::getSerial()
{
    return m_Serial;
}

void Device::setSerial(std::string serial)
{
    m_Serial = trimmed(serial);
}

std::string Device::getUniqueId()
{
    // Built on demand from vendor, device id and serial as they are at the first call where all
    // three are set; later setter calls do not rebuild it.
    ensureUniqueId();
    return m_UniqueId;
}

void Device::setUniqueId(std::string uniqueId)
{
    m_UniqueId = trimmed(uniqueId);
}

std::string Device::getDescription()
{
    // Cached on the first call: device id "XY" and version "1.2" give "XY V1.2", and a later
    // setVersion leaves that text unchanged.
    if (m_Description.empty())
        m_Description = getProductId() + descriptionVersionPrefix + getVersion();
    return m_Description;
}

void Device::setDescription(std::string description)
{
    m_Description = trimmed(description);
}

std::string Device::getType()
{
    return m_Type;
}

void Device::setType(std::string type)
{
    m_Type = trimmed(type);
}

std::string Device::getProductId()
{
    return getDeviceId();
}

int Device::compareVersion(std::string version)
{
    // std::string compares as unsigned bytes, a proper prefix being smaller.
    const int order = getVersion().compare(version);
    // Folds compare's sign into -1, 0 or 1; being byte-wise, "10" orders before "9" and "1.2"
    // before "1.2.1".
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

void Device::discoverDevices()
{
    error::throwData<error::NotImplemented>(notImplemented, "discoverDevices");
}

void Device::writeXml(Report& report)
{
    // A skipped node is written only in verbose mode; its children are still visited, so they land
    // directly in the enclosing element.
    const bool written = getAction() != ActionSkip || util::Logging::instance()->isVerbose();
    if (written) {
        report.startElement("device");
        writeXmlBody(report);
    }
    for (Device* child : m_Children)
        child->writeXml(report);
    // Closes only what was opened above, keeping the report's elements balanced.
    if (written)
        report.endElement();
}

void Device::flash()
{
    error::throwData<error::NotImplemented>(notImplemented, "flash");
}

void Device::noopWithArgument(void*)
{
}

void Device::SEP_flash()
{
    error::throwData<error::NotImplemented>(notImplemented, "SEP_flash");
}

void Device::ensureUniqueId()
{
    // Retried on every call while empty, because makeUniqueId leaves the id empty until vendor,
    // device id and serial are all set.
    if (m_UniqueId.empty())
        makeUniqueId();
}

void Device::makeUniqueId()
{
    const std::string vendor = escapePlus(getVendor());
    const std::string deviceId = escapePlus(getDeviceId());
    const std::string serial = escapePlus(getSerial());
    // Any empty part leaves the id empty, so sameDevice then answers false.
    if (vendor.empty() || deviceId.empty() || serial.empty())
        return;
    // Example: vendor "AB", device id "X1" and serial "S+1" give "DARI;DARI;", then "AB" padded
    // with six blanks, "+", "X1" padded with fourteen blanks, "+S\+1".
    m_UniqueId = util::format(uniqueIdFormat, vendor.c_str(), deviceId.c_str(), serial.c_str());
}

void Device::writeXmlBody(Report& report)
{
    report.valueElement("device_id", getDeviceId(), false);
    report.valueElement("product_id", getProductId(), false);
    report.valueElement("vendor", getVendor(), true);
    report.valueElement("serial", getSerial(), true);
    report.valueElement("unique_id", getUniqueId(), true);
    report.valueElement("description", getDescription(), true);
    report.startElement("fw_item");
    report.valueElement("type", getType(), true);
    const std::string version = getVersion();
    report.valueElement("version", version, false);
    // The same version is reported both as the installed and as the active one.
    report.valueElement("active_version", version, false);
    report.valueElement("action", actionWord(getAction()), false);
    // Duration and sharing are fixed values, not taken from the device.
    report.valueElement("duration", "300", false);
    report.valueElement("shared", "no", false);
    report.endElement();
}

void Device::setParent(Device* parent)
{
    // The lock covers both the old and the new parent's child lists, so for other callers taking
    // this mutex a move is one step.
    sys::Lock lock(treeMutex());
    if (m_Parent != nullptr) {
        std::vector<Device*>& siblings = m_Parent->m_Children;
        // Removes every entry of this node; passing the current parent again moves the node to the
        // end of its siblings.
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    m_Parent = parent;
    if (parent != nullptr)
        parent->m_Children.push_back(this);
}

void Device::visit(DevicePredicate predicate, VantorComponent* context, std::vector<Device*>& result)
{
    if (predicate(this, context))
        result.push_back(this);
    for (Device* child : m_Children)
        child->visit(predicate, context, result);
}

bool Device::sameDevice(Device* other)
{
    if (other == nullptr)
        return false;
    const std::string mine = getUniqueId();
    // Two nodes without ids are never the same, not even a node compared with itself.
    return !mine.empty() && mine == other->getUniqueId();
}

// Never destroyed, like the nodes it guards: a thread may still attach one while the process ends.
sys::Mutex& Device::treeMutex()
{
    static sys::Mutex& mutex = *new sys::Mutex;
    return mutex;
}

std::string Device::trimmed(const std::string& text)
{
    // Example: "  ST 1 " followed by a NUL and more bytes gives "ST 1"; blanks inside the text are
    // kept.
    return util::trim(std::string(text.c_str()));
}

const char* Device::actionWord(int action)
{
    switch (action) {
    case ActionDowngrade:
        return "downgrade";
    case ActionRewrite:
        return "rewrite";
    case ActionUpgrade:
        return "upgrade";
    default:
        return "skip";
    }
}
