// The device tree's root: the discovery document's root element and the list filter.
#include "framework/RootDevice.h"

#include "framework/Report.h"

namespace {

const char* const rootElement = "nk_rom_discovery";
const char* const documentVersion = "2.0.0.0";
// Returned for both location and kind; the setters discard their argument, so the root's values
// never change.
const char* const rootPlaceholder = "Test";

} // namespace

RootDevice::RootDevice() = default;

RootDevice::~RootDevice() = default;

void RootDevice::writeXml(Report& report)
{
    writeRootXml(report);
    for (Device* child : m_Children)
        child->writeXml(report);
    closeElement(report);
}

std::string RootDevice::getLocation()
{
    return rootPlaceholder;
}

void RootDevice::setLocation(std::string)
{
}

void RootDevice::setKind(std::string)
{
}

std::string RootDevice::getKind()
{
    return rootPlaceholder;
}

void RootDevice::writeRootXml(Report& report)
{
    report.startElement(rootElement);
    // The attribute has to come before valueElement, which flushes the root's start tag.
    report.attribute("version", documentVersion);
    report.valueElement("takes_effect", "deferred", false);
}

void RootDevice::closeElement(Report& report)
{
    report.endElement();
}

void RootDevice::collect(DevicePredicate predicate, VantorComponent* context,
    const std::vector<Device*>& devices, std::vector<Device*>& result)
{
    // result is not cleared: matches are appended after its existing entries, and context is
    // handed to the predicate unchanged.
    for (Device* device : devices) {
        if (predicate(device, context))
            result.push_back(device);
    }
}
