// CComponent: the flash plug-in's component: start-up, the host's questions and Install, over the workflow.
#pragma once

#include "framework/package/CBaseComponent.h"

#include <cstdint>
#include <string>
#include <vector>

class Device;
class FlashWorkflow;

// The component's summary of the option parse and of discovery.
enum OutcomeState : int32_t {
    OutcomeUsage = 0,
    OutcomeOptionMissing = 1,
    OutcomeAccepted = 2,
    OutcomeUnreachable = 3,
    OutcomeBadLogin = 4,
    OutcomeNoManageRole = 5,
    OutcomeNothingApplicable = 6,
    OutcomeRefused = 8,
    OutcomeNoFtpAccess = 9,
    // The command line was not valid text, or the run state refused the address: nothing reaches the array.
    OutcomeStartupFailed = 10,
};

class CComponent : public CBaseComponent {
public:
    CComponent();
    ~CComponent() override;

    // Package files, the workflow and the option parse; 1 when the options were accepted.
    int initialize() override;
    // The flash run: 1 done, 4 partly done, 0 otherwise.
    int install(int silent, LogCallback callback, char16_t* message, int messageSize,
        const char16_t* language) override;
    // The lowest firmware version of the targeted devices (runs discovery).
    int getInstalledVersion(char16_t* buffer, int size) override;
    // The ROM version of /v.
    int getVersion(char16_t* buffer, int size) override;
    // The install-state record with the array's gates (runs discovery).
    int getInstallState(InstallStateRecord* record, int size, const char16_t* language) override;

    // Gives the array back the FTP/SFTP settings this program changed.
    void finish();

    // Install's result for a run status: 13 partly done (4), 0 done (1), anything else failed (0).
    static int setupResult(int runStatus);

    // The devices that the targets name, filled by the first installed-version question of the load.
    static std::vector<Device*>& plannedDevices();

    // The process's arguments as the plug-in parses them: the host-only tokens ("/nui", "/lib:...") left out.
    static std::vector<std::string> pluginArguments(const std::vector<std::string>& processArguments);
    // True for a token of the host's own that must not become a plug-in value (any letter case).
    static bool isHostOnlyToken(const std::string& argument);

    int32_t getOutcomeState() const { return outcomeState; }
    FlashWorkflow* getWorkflow() const { return workflow; }
    bool isEnclosureTarget() const { return enclosureTarget != 0; }

private:
    // Outcome state from the run status that discovery left.
    void mapRunStatus();
    // Writes the texts of a refusing outcome state; false when the state refuses nothing.
    bool outcomeTexts(InstallStateRecord* record, std::uint16_t language);
    // The array's gates; true when one refused (state 7 and its texts written).
    bool arrayGates(InstallStateRecord* record, std::uint16_t language);
    void planDevices(InstallStateRecord* record, std::uint16_t language);

    unsigned char noHardwareLogged = 0;
    FlashWorkflow* workflow = nullptr;
    unsigned char enclosureTarget = 0;
    int32_t outcomeState = OutcomeAccepted;
    unsigned char generationLogged = 0;
    std::string startupFailure;
    std::string refusedAddress;
};
