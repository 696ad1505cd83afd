// The drive's upload step: the uploader, the file to send, the owner test and the wait for the code load.
#include "flash/TarqDevice.h"

#include "array/Tarq_FTP.h"
#include "array/Tarq_Info.h"
#include "array/Uploaders.h"
#include "flash/PluginStrings.h"
#include "flash/imgBundle.h"
#include "framework/Error.h"
#include "framework/HostMessages.h"
#include "framework/Logging.h"
#include "framework/TarqVantorComponent.h"

namespace {

// Targets whose kind plus location starts with this text get the image, bundle and owner checks in
// flashDrive. Other targets go straight to the upload.
const char* const diskKind = "disk:";
const char* const imageNotFound = "Uncompressed disk drive image not found - target : %s\r\n";
const char* const bundleNotFound = "Bundled Image not found...quiting flash for %s";
const char* const usingBundled = "Using Bundled Image\r\n";
const char* const usingUnbundled = "Using UnBundled Image\r\n";
const char* const startingFlash = "Starting Drive Flash: might take a few mins.- target : %s\r\n";
const char* const pleaseWait = "Please Wait...\r\n";
const char* const noUploader = "No uploader can be made for this array: %s is not flashed\r\n";

// Message id whose text has one %hs, filled with the target.
constexpr unsigned flashingStatusText = 222;
// The status text is loaded into a buffer of this many wide characters.
constexpr std::size_t statusTextUnits = 260;
// Seconds waited after the upload before codeLoadFinished is read.
constexpr int codeLoadSettleSeconds = 30;

} // namespace

// The early returns leave uploaded false. A missing uploader, an unusable image or a missing
// bundle each give FlashStatusImageMissing. An unreachable single-port owner gives
// FlashStatusNotFinished with resultState 10.
void TarqDevice::flashDrive()
{
    TarqVantorComponent* VC_Ptr = runState();
    uploaded = false;
    // Drops any uploader left from an earlier call before a fresh one is made.
    releaseUploader();
    uploader = createUploader();
    arrayClient = Tarq_Info::getInstance();
    const std::string target = getKind() + getLocation();
    // The FTP-only uploader is not built: an array without SFTP has none, and the drive is not sent.
    if (uploader == nullptr) {
        util::log(noUploader, target.c_str());
        flashStatus = FlashStatusImageMissing;
        return;
    }
    uploader->setParams(
        VC_Ptr->getAddress(), VC_Ptr->getUserName(), VC_Ptr->getPassword(), VC_Ptr->getRomImage());

    if (target.rfind(diskKind, 0) == 0) {
        if (!imageUsable()) {
            flashStatus = FlashStatusImageMissing;
            util::log(imageNotFound, target.c_str());
            return;
        }
        std::string file;
        if (VC_Ptr->isBundledImage()) {
            if (bundleFile == kNoFile) {
                util::log(bundleNotFound, target.c_str());
                flashStatus = FlashStatusImageMissing;
                return;
            }
            util::log("%s", usingBundled);
            file = bundleFile;
        } else {
            util::log("%s", usingUnbundled);
            file = VC_Ptr->getRomImage();
        }
        uploader->setImagePath(file);
        // A single-ported drive depends on its owner controller. If the owner is reachable, the
        // upload goes to the run's address.
        if (!dualPort) {
            if (!ownerReachable) {
                flashStatus = FlashStatusNotFinished;
                resultState = 10;
                return;
            }
            uploader->address = VC_Ptr->getAddress();
        }
        VC_Ptr->print(startingFlash, target.c_str());
        util::log(startingFlash, target.c_str());
        VC_Ptr->print("%s", pleaseWait);
        std::u16string status = formatPluginString(pluginLanguage(), flashingStatusText, target.c_str());
        // Truncates to 259 units so the text fits the 260-unit buffer with its terminator; a
        // 300-unit text is cut to 259.
        if (status.size() >= statusTextUnits)
            status.resize(statusTextUnits - 1);
        hostStatusMessage(status);
    }

    uploader->upload(target);
    uploaded = true;
    arrayClient->sleep(codeLoadSettleSeconds);
    // If the code load has not finished after the wait, the status is FlashStatusNotFinished, even
    // though the image was sent.
    flashStatus = uploader->codeLoadFinished ? FlashStatusCodeLoadEnded : FlashStatusNotFinished;
}
