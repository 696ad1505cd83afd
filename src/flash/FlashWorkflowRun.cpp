// The flash run: discovery, the discovery document, the drives to flash, and the restore step afterwards.
#include "array/Tarq_Info.h"
#include "flash/CComponent.h"
#include "flash/FlashWorkflow.h"
#include "flash/TarqDevice.h"
#include "flash/TarqRoot.h"
#include "framework/HostMessages.h"
#include "framework/Logging.h"
#include "framework/ReportXML.h"
#include "framework/TarqVantorComponent.h"
#include "platform/PathMap.h"

#include <fstream>

namespace {

const char* const cannotOpenDiscovery = "Cannot open file \"%s\" for discovery XML\n";
const char* const discoveryWritten = "Discovery information written to \"%s\" file\n";
const char16_t* const noMatchingProductCallback = u"No matching product found for flashing.\n";
const char* const noMatchingProduct = "No matching product found.";
const char* const notADevice = "Error: Not a HVX-C device";
const char16_t* const nothingToFlashCallback
    = u"There is no device that requires flashing with this firmware.\n";
const char* const nothingToFlash = "There is no device that requires flashing with this firmware.";
const char* const restoreBoth
    = "Vantor Component will restore initial FTP and SFTP setting , if setting was modified during flashing ";
const char* const restoreFtp
    = "Vantor Component will restore initial FTP setting , if setting was modified during "
      "flashing ";

// Not built yet: the per-drive passes.
const char* const passesNotBuilt = "The per-drive flash passes are not built: no drive was flashed.";

} // namespace

void FlashWorkflow::run(LogCallback callback, char16_t* message)
{
    TarqVantorComponent* VC_Ptr = runState();
    // Options that were refused leave nothing to run, and the array is not contacted.
    if (!sessionStarted)
        return;
    discover();
    if (VC_Ptr->runStatus == 12 || VC_Ptr->runStatus == 4)
        return;

    if (!VC_Ptr->discoveryFile.empty()) {
        std::ofstream out(platform::nativePath(VC_Ptr->discoveryFile), std::ios::out | std::ios::trunc);
        if (!out.is_open()) {
            VC_Ptr->print(cannotOpenDiscovery, VC_Ptr->discoveryFile.c_str());
            VC_Ptr->runStatus = 6;
            return;
        }
        {
            ReportXML report(out);
            root->writeXml(report);
        }
        out.close();
        VC_Ptr->runStatus = 3;
        VC_Ptr->print(discoveryWritten, VC_Ptr->discoveryFile.c_str());
        return;
    }

    std::vector<Device*>& planned = CComponent::plannedDevices();
    if (planned.empty()) {
        if (callback != nullptr)
            callback(noMatchingProductCallback);
        util::log("%s", noMatchingProduct);
        hostLiveMessage(noMatchingProduct);
        VC_Ptr->runStatus = 3;
        return;
    }

    for (auto it = planned.rbegin(); it != planned.rend(); ++it) {
        auto* device = dynamic_cast<TarqDevice*>(*it);
        if (device == nullptr) {
            VC_Ptr->print("%s", notADevice);
            continue;
        }
        hostLiveMessage("Found " + device->getInterfaceType() + " disk: " + device->getDeviceId() + " : "
            + device->getLocation() + " :" + device->getVersion());
    }

    std::vector<Device*> collected;
    root->collect(VantorComponent::planDevice, VC_Ptr, planned, collected);
    if (collected.empty()) {
        if (callback != nullptr)
            callback(nothingToFlashCallback);
        util::log("%s", nothingToFlash);
        hostLiveMessage(nothingToFlash);
        VC_Ptr->runStatus = 7;
        return;
    }

    // STUB, filled in by the flash run: disk-group records, the probe and image passes, passes A and B with
    // the file-transfer log-in and upload, verifyFlash, the result lines and the closing summary into
    // message. Until then the run ends as one that flashed nothing.
    (void)message;
    util::log("%s", passesNotBuilt);
    hostLiveMessage(passesNotBuilt);
    VC_Ptr->runStatus = 7;
}

int FlashWorkflow::restoreProtocols()
{
    driveRecords.clear();
    discoveryDone = 0;
    TarqVantorComponent* VC_Ptr = runState();
    // A client that never got the run's credentials cannot have changed anything on the array.
    if (!sessionStarted)
        return 0;
    Tarq_Info* info = client();
    info->setCredentials(VC_Ptr->getAddress(), VC_Ptr->getUserName(), VC_Ptr->getPassword());
    if (info->isSftpAvailable()) {
        util::log("%s", restoreBoth);
        info->runOperation(Tarq_Info::OpDisableSftp);
    } else {
        util::log("%s", restoreFtp);
    }
    return info->runOperation(Tarq_Info::OpDisableFtp);
}
