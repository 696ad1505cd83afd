// The device tree's root: turns the controller, drive and disk-group records into TarqDevice nodes.
#include "flash/TarqRoot.h"

#include "array/LookupFiles.h"
#include "array/Tarq_Info.h"
#include "flash/FlashWorkflow.h"
#include "flash/TarqDevice.h"
#include "framework/Error.h"
#include "framework/TarqVantorComponent.h"

namespace {

// A controller record whose version text equals this is skipped by buildController, so that side
// gets no node.
const char* const notPresent = "Not Present";
const char* const kindController = "flash";
// The disk and enclosure tags both end in a colon, unlike the controller tag above.
const char* const kindDisk = "disk:";
const char* const kindEnclosure = "encl:";
const char* const controllerInterface = "SAS";

// The dynamic_cast yields null when the framework's single instance is missing or of another type,
// and the assertion then fires.
TarqVantorComponent* runState()
{
    TarqVantorComponent* VC_Ptr = dynamic_cast<TarqVantorComponent*>(VantorComponent::instance());
    KVO_ASSERT(VC_Ptr != 0);
    return VC_Ptr;
}

// The match is exact and case-sensitive against four spellings. Any other model, for example "roz
// chassis", leaves the enclosure node's interface type unset.
bool isChassisModel(const std::string& model)
{
    return model == "ROZ Chassis" || model == "ROZ_Chassis" || model == "ROZ-Chassis"
        || model == "ROZ-CHASSIS";
}

// Every node is parented to the root first and then appended, so devices lists nodes in the order
// they are created.
void attach(TarqRoot* root, TarqDevice* device, std::vector<Device*>& devices)
{
    device->setParent(root);
    devices.push_back(device);
}

} // namespace

TarqRoot::TarqRoot() = default;

TarqRoot::~TarqRoot() = default;

// The order fixes the layout of devices: controller A, controller B, enclosures, then drives. Each
// controller takes the other's IP address as partner, so both records are read before either node
// is built. The collections are references into client and must stay valid for the whole build.
void TarqRoot::build(Tarq_Info* client, std::vector<Device*>& devices)
{
    const ControllerInfo& a = client->getController(0);
    const ControllerInfo& b = client->getController(1);
    const std::vector<DriveInfo>& drives = client->getDrives();
    const std::vector<EnclosureInfo>& enclosures = client->getEnclosures();
    const std::vector<VdiskInfo>& vdisks = client->getVdisks();
    buildController(a, devices, "A", b.ipAddress, vdisks);
    buildController(b, devices, "B", a.ipAddress, vdisks);
    buildEnclosures(enclosures, devices);
    buildDisks(drives, vdisks, devices, client);
}

void TarqRoot::buildController(const ControllerInfo& controller, std::vector<Device*>& devices,
    const std::string& side, const std::string& partnerAddress, const std::vector<VdiskInfo>& vdisks)
{
    // An absent controller gets no node, but its address is still passed to the other side as
    // partner.
    if (controller.version == notPresent)
        return;
    TarqVantorComponent* VC_Ptr = runState();
    auto* device = new TarqDevice();
    device->setVendor(controller.scsiVendorId);
    device->setDeviceId(controller.productId);
    // Version mapping runs on a copy, so the caller's record stays as read.
    ControllerInfo mapped = controller;
    FlashWorkflow::mapControllerVersion(mapped);
    device->setVersion(mapped.version);

    const std::string id = device->getDeviceId();
    // This is set by every present controller, so with both present B's result is the one that
    // stays. rfind at position 0 is a prefix test: an id beginning "HVX-C1" or "HVX-C2" clears the
    // flag, and any other id, empty included, sets it.
    VC_Ptr->bundledImage = !(id.rfind("HVX-C1", 0) == 0 || id.rfind("HVX-C2", 0) == 0);

    device->setSerial(controller.serialNumber);
    device->setUniqueId("");
    device->setKind(kindController);
    device->setLocation("");
    device->setControllerAddress(controller.ipAddress);
    device->setPartnerAddress(partnerAddress);
    device->setControllerSide(side);
    device->setInterfaceType(controllerInterface);

    std::vector<std::string> jobs;
    std::vector<std::string> serials;
    // The loop collects every disk group whose job is not auto-abortable, keeping jobs and serials
    // index-aligned so the count equals both sizes. Only the exact text "false" qualifies; any
    // other value, empty included, is left out.
    for (const VdiskInfo& vdisk : vdisks) {
        if (vdisk.isJobAutoAbortable == "false") {
            jobs.push_back(vdisk.jobRunning);
            serials.push_back(vdisk.serialNumber);
        }
    }
    device->setAbortableJobs(jobs);
    device->setAbortableSerials(serials);
    device->setAbortableJobCount(static_cast<int>(jobs.size()));

    // Controllers get flash status 0, while enclosure and disk nodes get FlashStatusDrive.
    device->setFlashStatus(0);
    attach(this, device, devices);
}

void TarqRoot::buildEnclosures(const std::vector<EnclosureInfo>& enclosures, std::vector<Device*>& devices)
{
    // Each enclosure gives up to two nodes, one per side, read through references into the
    // enclosure record.
    for (const EnclosureInfo& enclosure : enclosures) {
        const struct {
            const std::string& value;
            const std::string& type;
            const char* suffix;
        } sides[]
            = { { enclosure.sideA, enclosure.typeA, "_A" }, { enclosure.sideB, enclosure.typeB, "_B" } };
        for (const auto& side : sides) {
            // Example: sideA "3" with sideB "N/A" gives one node, with id name + "_A" and location
            // enclosureId + ":3".
            if (side.value.empty() || side.value == "0" || side.value == "N/A")
                continue;
            auto* device = new TarqDevice();
            device->setVendor(enclosure.vendor);
            device->setDeviceId(enclosure.name + side.suffix);
            device->setSerial(enclosure.serialNumber);
            device->setKind(kindEnclosure);
            if (isChassisModel(enclosure.model))
                device->setInterfaceType(mapVersion(side.type));
            device->setLocation(enclosure.enclosureId + ":" + side.value);
            device->setFlashStatus(FlashStatusDrive);
            attach(this, device, devices);
        }
    }
}

void TarqRoot::buildDisks(const std::vector<DriveInfo>& drives, const std::vector<VdiskInfo>& vdisks,
    std::vector<Device*>& devices, Tarq_Info* client)
{
    // Both controllers are read again because a drive's attributes text picks the side whose
    // address it gets.
    const ControllerInfo& a = client->getController(0);
    const ControllerInfo& b = client->getController(1);
    for (std::size_t position = 0; position < drives.size(); ++position) {
        const DriveInfo& drive = drives[position];
        auto* device = new TarqDevice();
        device->setVendor(drive.vendor);
        device->setDeviceId(drive.model);
        device->setVersion(drive.revision);
        device->setSerial(drive.serialNumber);
        device->setUniqueId("");
        device->setUsage(drive.state);
        // Any text other than exactly "0", empty included, marks the drive dual-ported.
        device->setDualPort(drive.dualPort != "0");
        // Only "A" or "B" assign a controller; any other value leaves the address and side unset.
        if (drive.attributes == "A") {
            device->setControllerAddress(a.ipAddress);
            device->setControllerSide("A");
        } else if (drive.attributes == "B") {
            device->setControllerAddress(b.ipAddress);
            device->setControllerSide("B");
        }
        device->setJobRunning(drive.jobRunning);
        device->setVdiskName(drive.virtualDiskSerial);
        // Pairing is by index, not membership: drive 2 gets the third disk group's serial, and
        // drives past the end of vdisks get none.
        if (position < vdisks.size())
            device->setVdiskSerialByPosition(vdisks[position].serialNumber);
        // The scan does not stop at a match, so with duplicate serials the last match sets status
        // and abortable flag. A drive whose group is not found gets neither.
        for (const VdiskInfo& vdisk : vdisks) {
            if (vdisk.serialNumber == drive.virtualDiskSerial) {
                device->setVdiskStatus(vdisk.status);
                device->setVdiskAbortable(vdisk.isJobAutoAbortable);
            }
        }
        device->setKind(kindDisk);
        // Location joins enclosure id and slot with a colon; for example "1" and "12" give "1:12".
        device->setLocation(drive.enclosureId + ":" + drive.slot);
        device->setFlashStatus(FlashStatusDrive);
        device->setInterfaceType(drive.type);
        attach(this, device, devices);
    }
}
