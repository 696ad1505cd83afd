// TarqDevice: a controller or drive of the array in the device tree, with what the flash run needs per drive.
#pragma once

#include "framework/Device.h"

#include <string>
#include <vector>

class Tarq_FTP;
class Tarq_Info;
class TarqVantorComponent;

// Outcome of a drive's flash steps (flashStatus).
enum DriveFlashStatus : int {
    FlashStatusNotFinished = 0,
    FlashStatusCodeLoadEnded = 1,
    FlashStatusImageMissing = 7,
    FlashStatusRefused = 8,
    FlashStatusLoginThrew = 21,
    FlashStatusDrive = 99,
};

class TarqDevice : public Device {
public:
    TarqDevice();
    // Removes the image file named by the run state (the "_unc" file after uncompressing).
    ~TarqDevice() override;

    // Stored as given, without trimming.
    void setVendor(std::string vendor) override;
    void setDeviceId(std::string deviceId) override;
    void setVersion(std::string version) override;
    void setSerial(std::string serial) override;
    void setUniqueId(std::string uniqueId) override;
    // The array's version order: -1 this device is older than version, 0 equal, 1 newer.
    int compareVersion(std::string version) override;
    std::string getLocation() override;
    void setLocation(std::string location) override;
    void setKind(std::string kind) override;
    std::string getKind() override;

    // The drive's update function name for the image bundle; empty when the drive is not supported.
    std::string imageTypeFor(const std::string& fallbackVendor);
    // The location with its first ":" replaced by "." (the command line's disk id).
    std::string getDiskId();
    bool isLeftover() const;
    bool isVdiskUnhealthy() const;
    // Stores the disk-group query's answer: disk-group state and drive usage.
    void setVdiskAnswer(const std::string& state, const std::string& driveUsage);
    // True when the owning controller answers a log-in.
    bool probeController();

    // The drive's flash file, or "no_file".
    std::string bundleImage();
    // 0, or the uncompress error 1 to 4; makes the run state's image the "_unc" file on success.
    int uncompressImage();
    // Uploads the drive's image and waits for the code load; the outcome lands in flashStatus/resultState.
    void flashDrive();

    // While false (an uncompress failed), no drive is flashed.
    static bool imageUsable();
    static void setImageUsable(bool usable);

    Tarq_FTP* getUploader() const { return uploader; }
    void setUploader(Tarq_FTP* value) { uploader = value; }
    Tarq_Info* getArrayClient() const { return arrayClient; }
    void setArrayClient(Tarq_Info* value) { arrayClient = value; }
    std::string getInterfaceType() const { return interfaceType; }
    void setInterfaceType(const std::string& value) { interfaceType = value; }
    std::string getControllerAddress() const { return controllerAddress; }
    void setControllerAddress(const std::string& value) { controllerAddress = value; }
    std::string getPartnerAddress() const { return partnerAddress; }
    void setPartnerAddress(const std::string& value) { partnerAddress = value; }
    std::string getControllerSide() const { return controllerSide; }
    void setControllerSide(const std::string& value) { controllerSide = value; }
    bool isDualPort() const { return dualPort; }
    void setDualPort(bool value) { dualPort = value; }
    std::string getBundleFile() const { return bundleFile; }
    void setBundleFile(const std::string& value) { bundleFile = value; }
    std::string getJobRunning() const { return jobRunning; }
    void setJobRunning(const std::string& value) { jobRunning = value; }
    std::string getVdiskName() const { return vdiskName; }
    void setVdiskName(const std::string& value) { vdiskName = value; }
    const std::vector<std::string>& getAbortableJobs() const { return abortableJobs; }
    void setAbortableJobs(const std::vector<std::string>& value) { abortableJobs = value; }
    int getAbortableJobCount() const { return abortableJobCount; }
    void setAbortableJobCount(int value) { abortableJobCount = value; }
    std::string getVdiskState() const { return vdiskState; }
    void setVdiskState(const std::string& value) { vdiskState = value; }
    std::string getUsage() const { return usage; }
    void setUsage(const std::string& value) { usage = value; }
    std::string getSpareText() const { return spareText; }
    void setSpareText(const std::string& value) { spareText = value; }
    const std::vector<std::string>& getAbortableSerials() const { return abortableSerials; }
    void setAbortableSerials(const std::vector<std::string>& value) { abortableSerials = value; }
    std::string getVdiskSerialByPosition() const { return vdiskSerialByPosition; }
    void setVdiskSerialByPosition(const std::string& value) { vdiskSerialByPosition = value; }
    std::string getVdiskStatus() const { return vdiskStatus; }
    void setVdiskStatus(const std::string& value) { vdiskStatus = value; }
    std::string getVdiskAbortable() const { return vdiskAbortable; }
    void setVdiskAbortable(const std::string& value) { vdiskAbortable = value; }
    int getFlashStatus() const { return flashStatus; }
    void setFlashStatus(int value) { flashStatus = value; }
    int getResultState() const { return resultState; }
    void setResultState(int value) { resultState = value; }
    bool isOwnerReachable() const { return ownerReachable; }
    void setOwnerReachable(bool value) { ownerReachable = value; }
    // True once flashDrive has sent this drive's image.
    bool wasUploaded() const { return uploaded; }

private:
    static TarqVantorComponent* runState();

    Tarq_FTP* uploader = nullptr;
    Tarq_Info* arrayClient = nullptr;
    std::string kind;
    std::string location;
    std::string interfaceType;
    std::string controllerAddress;
    std::string partnerAddress;
    std::string controllerSide;
    bool dualPort = false;
    std::string bundleFile;
    std::string jobRunning;
    std::string vdiskName;
    std::vector<std::string> abortableJobs;
    int abortableJobCount = 0;
    std::string vdiskState;
    std::string usage;
    std::string spareText;
    std::vector<std::string> abortableSerials;
    std::string vdiskSerialByPosition;
    std::string vdiskStatus;
    std::string vdiskAbortable;
    int flashStatus = 0;
    int resultState = 7;
    bool ownerReachable = false;
    bool uploaded = false;
};
