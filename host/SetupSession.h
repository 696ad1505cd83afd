// Everything the setup host knows about one run: switches, the plug-in binding, the pages and the log.
#pragma once

#include "LogCallback.h"

#include <cstdint>
#include <memory>
#include <string>

class InstallDialog;
class QCoreApplication;
class QWidget;
class SetupDll;
namespace platform {
class ExclusiveFile;
}

// The process exit code.
enum SetupResult : std::int32_t {
    setupNotSuccessful = 0,
    setupSuccessful = 1,
    setupRebootRequired = 2,
    setupNotPerformed = 3,
    setupPartiallySuccessful = 4,
};

class SetupSession {
public:
    // Capacities of the value switches, terminator excluded.
    static const std::size_t targetCapacity = 25;
    static const std::size_t pathCapacity = 259;
    static const std::size_t rebootMessageCapacity = 511;

    SetupSession();
    ~SetupSession();
    SetupSession(const SetupSession&) = delete;
    SetupSession& operator=(const SetupSession&) = delete;

    // The one session of the process, reached by the log callback and the dialog.
    static SetupSession* current();
    static void setCurrent(SetupSession* session);

    void setCallbacks(LogCallback callback);

    // Parses the switches, creates the application object, logs the header, the administrator test and
    // the echo, tests for WinPE and picks the UI language. Returns 1.
    int start(const std::u16string& commandLine);
    void parseCommandLine(const std::u16string& commandLine);
    void logCommandLine();

    // Binds the plug-in, runs the dialog or the silent run, writes the log, wraps up; the result.
    int run();
    // The process exit code of a result: the result when it is one of the known ones, else 0 (not
    // successful), so that no unrecognised value can reach the shell as 1 or any other known code.
    static int exitCode(std::int32_t result);
    bool findSetupDll(std::u16string& path);

    // Silent run and dialog.
    int runSilent();
    int runDialog();
    void onInitDialog(InstallDialog& dialog);
    void onCommand(InstallDialog& dialog, int id);
    void onDestroy(InstallDialog& dialog);
    void showStartPage(InstallDialog& dialog);
    void showConfirmationPage(InstallDialog& dialog);
    void showInstallPage(InstallDialog& dialog);
    void runInstall(InstallDialog& dialog);
    void showResultPage(InstallDialog& dialog);
    void statusTimerProc(InstallDialog& dialog);

    // Activity log.
    int log(const std::u16string& text);
    int logf(const char16_t* format, ...);
    void logSessionHeader();
    void logComponentInfo();
    void logSessionEnd();
    void flushLog();
    void writeLog(const std::u16string& text);
    void reboot(bool unattended, QWidget* owner);

    // "%s\kvosystem\log\kvosetup.log" on the system drive.
    static std::string logFilePath();
    // The drive of the system: SYSTEMDRIVE, "C:" when unset.
    static std::string systemDrive();

    // State, read by the run and by tests.
    bool silent() const { return silent_; }
    bool nui() const { return nui_; }
    bool force() const { return force_; }
    bool e() const { return e_; }
    bool g() const { return g_; }
    bool rebootSwitch() const { return reboot_; }
    bool user() const { return user_; }
    bool hwdbypass() const { return hwdbypass_; }
    int rebootTimeout() const { return rebootTimeout_; }
    const std::u16string& rebootMessage() const { return rebootMessage_; }
    const std::u16string& dllPath() const { return dllPath_; }
    const std::u16string& target() const { return target_; }
    const std::u16string& title() const { return title_; }
    const std::u16string& language() const { return language_; }
    const std::u16string& logText() const { return logText_; }
    std::int32_t result() const { return result_; }
    int page() const { return page_; }
    bool winPE() const { return winPE_; }
    bool finished() const { return finished_; }
    SetupDll* setupDll() const { return dll_.get(); }

private:
    void ensureApplication();
    void logLineBetweenEmptyLines(const std::u16string& line);
    void logLine(const std::u16string& line);
    bool rebootTimeoutInRange() const;
    void logRebootTimeoutRefused();
    int failBinding();

    std::u16string logText_;
    LogCallback logCallback_ = nullptr;
    bool silent_ = false;
    bool nui_ = false;
    bool force_ = false;
    bool e_ = false;
    bool g_ = false;
    bool reboot_ = false;
    bool user_ = false;
    bool hwdbypass_ = false;
    int rebootTimeout_ = 0;
    std::u16string rebootMessage_;
    std::u16string dllPath_;
    bool dllPathRefused_ = false;
    std::u16string target_;
    std::int32_t result_ = setupNotPerformed;
    int page_ = -1;
    std::unique_ptr<SetupDll> dll_;
    std::u16string language_ = u"en";
    std::u16string title_;
    bool winPE_ = false;
    bool finished_ = false;
    bool dialogAvailable_ = false;
    std::unique_ptr<QCoreApplication> application_;
    platform::ExclusiveFile* logFile_ = nullptr;
};
