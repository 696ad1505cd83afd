// The setup session: start-up, plug-in binding, silent run, dialog pages, activity log and reboot.
#include "SetupSession.h"

#include "HostStrings.h"
#include "HostVersion.h"
#include "InstallDialog.h"
#include "MessageBox.h"
#include "SetupDll.h"
#include "SetupDllFile.h"
#include "SystemChecks.h"
#include "WordWrap.h"

#include "platform/AnsiCodePage.h"
#include "platform/Clock.h"
#include "platform/Environment.h"
#include "platform/ExclusiveFile.h"
#include "platform/PathMap.h"
#include "platform/RemovableMedia.h"
#include "platform/Shutdown.h"
#include "platform/StandardErrorHold.h"
#include "platform/WideFormat.h"
#include "platform/WideText.h"
#include "platform/Win32Error.h"
#include "platform/WindowSystem.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>

#include <algorithm>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// This is the session that logCallback writes to. It is set by setCurrent and cleared by the
// destructor of the session it names, so plug-in log lines after that are dropped.
SetupSession* currentSession = nullptr;

const char16_t dashLine[] = u"---------------------------------------------------------------------------";
// Filled with the dash line, title, host version, date, time and dash line again. It is written
// only when the log file's size is zero or less.
const char16_t bannerFormat[]
    = u"%s\r\n%s\r\nVersion %s\r\n\r\nActivity Log\r\nLog Created: %s - %s\r\n\r\n%s\r\n";
const char16_t bannerTitle[] = u"NKE Support Software Setup";
const char16_t headerFormat[] = u"%s\r\nSetup Session Beginned on %s - %s\r\n%s\r\n";
const char16_t componentFormat[] = u"Name:            %s\r\nNew Version:     %s\r\n";
const char16_t endFormat[] = u"%s\r\nSession Ended on %s - %s\r\n%s\r\n";

// The echo lists switch names only, never the values of /t or /reboot_message. The target's value
// follows echoTarget.
const char16_t echoStart[] = u"Command Line Parameters Given: ";
const char16_t echoTarget[] = u"\nController IP is  :";

const char16_t versionIncorrect[] = u"The setup DLL version is incorrect for this version of Setup.";
const char16_t beginInteractive[] = u"Beginning Interactive Session...";
const char16_t beginSilent[] = u"Beginning Silent Session...";
const char16_t propertiesError[] = u"An error occurred reading the component properties.";
const char16_t willNotContinue[] = u"Installation will not continue.";
const char16_t unexpectedError[]
    = u"An unexpected error occurred!  Installation was not completed successfully.";
const char16_t willBeUpdated[] = u"  - the component will be updated";
const char16_t willBeUpdatedToNew[] = u"  - the component will be updated to the new version";
const char16_t downgradeWillBePerformed[] = u"  - a downgrade will be performed";
const char16_t willBeInstalled[] = u"  - the component will be installed";
const char16_t forceNeeded[] = u"  - /f must be specified on the command-line to enable installation";
const char16_t noSilentUpdate[] = u"  - the component does not support a silent update";
const char16_t noDowngrade[] = u"  - the component does not support downgrade";
const char16_t noSilentInstall[] = u"  - the component does not support silent installation";
const char16_t notSuccessful[] = u"The operation was not successful.";
const char16_t successful[] = u"The operation was successful.";
const char16_t rebootRequired[] = u"A reboot is required to complete installation.";
const char16_t notPerformed[] = u"The operation was not performed.";
const char16_t partiallySuccessful[] = u"The operation was partially successful.";
const char16_t initiatingReboot[] = u"Setup is initiating a system reboot.";
const char16_t rebootNotPassed[] = u"Setup needed to reboot the system, but /reboot was not passed on the "
                                   u"command-line.  Setup will not be complete until the system is rebooted.";
// These two take a number through logf and end with their own line break, unlike the lines that
// logLine follows with one.
const char16_t rebootTimeoutRefused[]
    = u"The reboot time-out of %d seconds is out of range: the system is not rebooted.\r\n";
const char16_t unrecognizedResult[]
    = u"An unrecognized result code was returned from the installation: (%d)\r\n";

// Both messages go to standard error, outside the activity log.
const char noDisplay[] = "kvosetup: no display for the install dialog; run with /s or /nui\n";
const char logUnwritable[] = "kvosetup: the activity log %s cannot be written: %s\n";

// The status view refreshes every 10 seconds while the install runs, then once an hour after a
// result line has been logged. Both intervals pass through platform::scaledMs.
const int statusTimerMs = 10000;
const int finishedTimerMs = 3600000;
// Up to 30 tries two seconds apart, which is about a minute of waiting for another process to
// release the log file.
const int logOpenAttempts = 30;
const int logRetryMs = 2000;
const int logWrapWidth = 75;
const int alreadyExists = 183; // ERROR_ALREADY_EXISTS of a folder that is there
// Caps in characters on the dialog's result text and on the plug-in's closing message, as applied
// in showResultPage.
const std::size_t resultTextCapacity = 32767;
const std::size_t messageWorkCapacity = 8191;

const char16_t* const english = u"en";

// Loads a string by id from the host's table. A null language leaves the choice to
// loadStringInLanguage.
std::u16string S(unsigned id, const char16_t* language = nullptr)
{
    return loadStringInLanguage(id, language);
}

template <typename... Args> std::u16string fmt(const std::u16string& format, Args... args)
{
    return platform::wideFormat(format.c_str(), args...);
}

// Only ASCII letters are folded, so "/S" equals "/s" while other characters must match exactly.
// The lengths must also be equal, so "/silent" never matches "/s".
bool equalsIgnoringCase(const std::u16string& a, const char16_t* b)
{
    std::size_t n = platform::wideLength(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? static_cast<char16_t>(a[i] + 32) : a[i];
        char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? static_cast<char16_t>(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

bool isAnyOf(const std::u16string& token, std::initializer_list<const char16_t*> forms)
{
    for (const char16_t* form : forms) {
        if (equalsIgnoringCase(token, form))
            return true;
    }
    return false;
}

// Splits at spaces only. Runs of spaces produce no empty tokens, so "/s   /f" gives two tokens,
// while a tab stays inside its token.
std::vector<std::u16string> splitAtBlanks(const std::u16string& text)
{
    std::vector<std::u16string> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == u' ')
            ++i;
        std::size_t end = i;
        while (end < text.size() && text[end] != u' ')
            ++end;
        if (end > i)
            tokens.push_back(text.substr(i, end - i));
        i = end;
    }
    return tokens;
}

// A token read as the C library reads a decimal integer (a 32-bit long): leading white space, an optional
// sign, then digits; 0 when there are none; out-of-range values end at the range's limit.
int cLibraryNumber(const std::u16string& token)
{
    std::size_t i = 0;
    while (i < token.size() && (token[i] == u' ' || (token[i] >= u'\t' && token[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == u'+' || token[i] == u'-')) {
        negative = token[i] == u'-';
        ++i;
    }
    // The limit allows one more on the negative side. "-2147483648" stays exact, and "99999999999"
    // stops at 2147483647 because each step is clamped.
    const long long limit = negative ? 2147483648LL : 2147483647LL;
    long long value = 0;
    for (; i < token.size() && token[i] >= u'0' && token[i] <= u'9'; ++i)
        value = std::min(value * 10 + (token[i] - u'0'), limit);
    // Reading stops at the first non-digit, so "30s" gives 30 and "abc" gives 0.
    return static_cast<int>(negative ? -value : value);
}

std::u16string recordText(const InstallStateRecord& record)
{
    // The text is bounded at 1024 characters, since the plug-in may fill it without a terminator.
    return std::u16string(record.text, platform::wideLength(record.text, 1024));
}

// The text of an install state: states 2, 3 and 4 show the installed version before the record's text.
std::u16string installStateText(
    std::int32_t state, const char16_t* language, const std::u16string& installed, const std::u16string& text)
{
    // Each known state has its own string. States 2, 3 and 4 take the installed version as their
    // first argument, and any unknown state uses string 2008.
    switch (state) {
    case 1:
        return fmt(S(2001, language), text.c_str());
    case 2:
        return fmt(S(2002, language), installed.c_str(), text.c_str());
    case 3:
        return fmt(S(2003, language), installed.c_str(), text.c_str());
    case 4:
        return fmt(S(2000, language), installed.c_str(), text.c_str());
    case 5:
        return fmt(S(2006, language), text.c_str());
    case 6:
        return fmt(S(2009, language), text.c_str());
    case 7:
        return fmt(S(2007, language), text.c_str());
    default:
        return fmt(S(2008, language), text.c_str());
    }
}

std::u16string wide(const std::string& text)
{
    return platform::utf8ToUtf16(text);
}

// Qt's messages while the widget application is made: shown when a window system was reached, dropped
// when it was not (the run then says so in one line of its own).
std::vector<std::pair<QtMsgType, QString>>& startMessages()
{
    // The list is static so that the plain-function message handler can reach it.
    static std::vector<std::pair<QtMsgType, QString>> messages;
    return messages;
}

void collectStartMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    startMessages().emplace_back(type, text);
}

// A widget application on the window system the environment names, or null when none can be reached (a
// stale DISPLAY, a display without its access cookie): Qt would abort, so the platform list ends with one
// that always starts, and landing on it means no window system was reached.
std::unique_ptr<QCoreApplication> makeWidgetApplication(int& argc, char** argv)
{
    // Qt accepts a ';'-separated list of platforms and tries them in order. With the sentinel
    // last, landing on it means every platform before it failed to start.
    const char* const sentinel = "minimal";
    std::string platforms = platform::windowSystemPlatforms();
    bool sentinelWanted = false;
    // For example, "xcb;wayland" contains no "minimal", so the list becomes "xcb;wayland;minimal".
    for (std::size_t start = 0; start <= platforms.size();) {
        std::size_t end = platforms.find(';', start);
        if (end == std::string::npos)
            end = platforms.size();
        sentinelWanted = sentinelWanted || platforms.compare(start, end - start, sentinel) == 0;
        start = end + 1;
    }
    if (!sentinelWanted)
        platforms += std::string(";") + sentinel;
    // These are static because Qt keeps the argument vector after the constructor returns. argv
    // slots 1 to 3 are overwritten and argc becomes 3.
    static std::string platformList;
    platformList = platforms;
    static char platformSwitch[] = "-platform";
    argv[1] = platformSwitch;
    argv[2] = platformList.data();
    argv[3] = nullptr;
    argc = 3;

    // Qt's messages and the window system library's own lines go out only when a display was reached.
    startMessages().clear();
    // Standard error is held while the application is made, then released knowing whether a
    // display was reached.
    platform::StandardErrorHold held;
    QtMessageHandler previous = qInstallMessageHandler(collectStartMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    // If the environment itself asked for the sentinel platform, landing on it still counts as
    // reached.
    const bool reached = sentinelWanted || QGuiApplication::platformName() != QLatin1String(sentinel);
    held.release(reached);
    if (!reached) {
        // The application is destroyed here, and the caller then makes a core application instead.
        application.reset();
    } else {
        for (const auto& [type, text] : startMessages())
            qt_message_output(type, QMessageLogContext(), text);
    }
    startMessages().clear();
    return application;
}

// Restores the previous cursor also when an exception passes.
class WaitCursor {
public:
    // Does nothing without a widget application, so silent runs and core-application runs are
    // unaffected.
    WaitCursor()
        : active_(qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
    {
        if (active_)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor()
    {
        if (active_)
            QGuiApplication::restoreOverrideCursor();
    }

private:
    bool active_;
};

} // namespace

SetupSession::SetupSession() = default;

SetupSession::~SetupSession()
{
    // The plug-in is unloaded while this session is still the current one.
    dll_.reset();
    if (currentSession == this)
        currentSession = nullptr;
}

SetupSession* SetupSession::current()
{
    return currentSession;
}

void SetupSession::setCurrent(SetupSession* session)
{
    currentSession = session;
}

void SetupSession::setCallbacks(LogCallback callback)
{
    logCallback_ = callback;
}

std::string SetupSession::systemDrive()
{
    std::string drive;
    // Falls back to "C:" when the variable is unset or empty.
    if (!platform::getEnv("SYSTEMDRIVE", drive) || drive.empty())
        drive = "C:";
    return drive;
}

std::string SetupSession::logFilePath()
{
    return systemDrive() + "\\kvosystem\\log\\kvosetup.log";
}

// ---------------------------------------------------------------------------------------------------
// Start-up and command line

int SetupSession::start(const std::u16string& commandLine)
{
    // The order matters. The command line decides whether a widget application is attempted, and
    // logging the command line may show a message box that needs that application.
    parseCommandLine(commandLine);
    ensureApplication();
    logCommandLine();
    winPE_ = isWinPE();
    language_ = getUiLanguage();
    return 1;
}

void SetupSession::ensureApplication()
{
    // Qt gets a minimal argument vector so that it consumes none of the host's switches.
    static int argc = 1;
    static char name[] = "kvosetup";
    static char* argv[] = { name, nullptr, nullptr, nullptr };
    QCoreApplication* existing = QCoreApplication::instance();
    // An application made elsewhere is reused, and dialogs are possible only if it is a widget
    // application.
    if (existing != nullptr) {
        dialogAvailable_ = qobject_cast<QApplication*>(existing) != nullptr;
        return;
    }
    // A widget application is tried only for an interactive run in which a window system is named.
    if (!silent_ && !nui_ && platform::windowSystemNamed())
        application_ = makeWidgetApplication(argc, argv);
    dialogAvailable_ = application_ != nullptr;
    if (!dialogAvailable_) {
        // makeWidgetApplication may have filled argv slots 1 to 3, so the core application is
        // given the program name alone.
        argc = 1;
        argv[1] = nullptr;
        application_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Log lines print numbers the same way whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
}

void SetupSession::parseCommandLine(const std::u16string& commandLine)
{
    // Every switch test runs on every token. An unknown token is ignored, a repeated switch is
    // harmless, and the last /lib:, /t or /target wins.
    std::vector<std::u16string> tokens = splitAtBlanks(commandLine);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        std::u16string token = tokens[i];
        // A value switch takes the next token, and the remaining tests look at that value.
        auto takeValue = [&]() {
            // A value switch at the end of the line has no value and is ignored.
            if (i + 1 >= tokens.size())
                return false;
            token = tokens[++i];
            return true;
        };
        if (isAnyOf(token, { u"/silent", u"/s" }))
            silent_ = true;
        if (isAnyOf(token, { u"/nui", u"-nui", u"--nui" }))
            nui_ = true;
        if (isAnyOf(token, { u"/force", u"-force", u"--force", u"/f", u"-f" }))
            force_ = true;
        // /e and /g each imply /f.
        if (isAnyOf(token, { u"/e", u"-e" })) {
            e_ = true;
            force_ = true;
        }
        if (isAnyOf(token, { u"/g", u"-g" })) {
            g_ = true;
            force_ = true;
        }
        if (isAnyOf(token, { u"/reboot", u"-reboot", u"--reboot", u"/r", u"-r" }))
            reboot_ = true;
        if (isAnyOf(token, { u"/target", u"-target", u"--target", u"/n", u"-n" }) && takeValue()) {
            // An address longer than the member is refused rather than cut into another address.
            if (token.size() <= targetCapacity)
                target_ = token;
        }
        if (isAnyOf(token, { u"/user", u"-user", u"--user", u"/u", u"-u" }))
            user_ = true;
        // The value is converted as the C library would, so "/t 60" gives 60 and "/t x" gives 0.
        if (equalsIgnoringCase(token, u"/t") && takeValue())
            rebootTimeout_ = cLibraryNumber(token);
        // The prefix is matched without regard to case, and the rest of the token, which contains
        // no spaces, is the path.
        if (token.size() >= 5 && equalsIgnoringCase(token.substr(0, 5), u"/lib:")) {
            std::u16string path = token.substr(5);
            // A path too long for the member is refused; the run then fails instead of taking another file.
            dllPathRefused_ = path.size() > pathCapacity;
            dllPath_ = dllPathRefused_ ? std::u16string() : path;
        }
        // The message is one token, because values are split at spaces, and a longer one is cut at
        // rebootMessageCapacity.
        if (equalsIgnoringCase(token, u"/reboot_message") && takeValue())
            rebootMessage_ = token.substr(0, rebootMessageCapacity);
        if (equalsIgnoringCase(token, u"/hwdbypass"))
            hwdbypass_ = true;
    }
}

void SetupSession::logCommandLine()
{
    logSessionHeader();
    // A user without administrator rights sees a warning only in an interactive run. The English
    // line is logged either way, and the run continues.
    if (!isUserAdministrator()) {
        if (!silent_ && !nui_)
            messageBoxFromResource(nullptr, 711, S(100), MessageBoxStyle::Warning);
        log(S(711, english));
    }
    std::u16string echo = echoStart;
    // Only one of /e, /g and /f is echoed, in that order of precedence.
    if (e_)
        echo += u"/e ";
    else if (g_)
        echo += u"/g ";
    else if (force_)
        echo += u"/f ";
    if (silent_)
        echo += u"/s ";
    if (reboot_)
        echo += u"/r ";
    if (nui_)
        echo += u"/nui ";
    if (rebootTimeout_ != 0)
        echo += u"/t ";
    if (hwdbypass_)
        echo += u"/hwdbypass";
    if (!rebootMessage_.empty())
        echo += u"/reboot_message ";
    if (!target_.empty())
        echo += echoTarget;
    echo += target_;
    log(echo);
    // The empty log call adds the line break that ends the echo.
    log(u"");
}

// ---------------------------------------------------------------------------------------------------
// Plug-in selection and binding

bool SetupSession::findSetupDll(std::u16string& path)
{
    // With /user only the fixed plug-in name, a path relative to the working directory, is tried.
    if (user_) {
        const char16_t plugin[] = u"Vorpane.so";
        if (isSetupDllFile(plugin)) {
            path = plugin;
            return true;
        }
        return false;
    }
    // Otherwise the first listed .so file that passes the file test is taken, so the listing's
    // order decides among several.
    for (const std::string& name : platform::listFiles("", "*.so")) {
        std::u16string candidate = wide(name);
        if (isSetupDllFile(candidate)) {
            path = candidate;
            return true;
        }
    }
    return false;
}

int SetupSession::failBinding()
{
    // Logged as a line of its own so that the end block that follows stays intact.
    logLine(S(714, english));
    if (!silent_ && !nui_)
        messageBoxFromResource(nullptr, 714, title_, MessageBoxStyle::Warning);
    flushLog();
    // result_ is stored as well as returned, so a later read of it sees the failure.
    result_ = setupNotSuccessful;
    return result_;
}

int SetupSession::run()
{
    // With /user the title also names the target.
    title_ = S(100);
    if (user_)
        title_ += u"  " + target_;
    if (dllPathRefused_)
        return failBinding();
    // When no plug-in is found, dllPath_ stays empty, the file test fails on the empty path, and
    // the binding fails just below.
    if (dllPath_.empty())
        findSetupDll(dllPath_);
    dll_ = std::make_unique<SetupDll>(dllPath_);
    if (!dll_->isValid())
        return failBinding();
    std::int32_t version = 0;
    // An interface version below 100 is logged as incorrect and then fails like a missing plug-in.
    if (dll_->getInterfaceVersion(version) == 0 || static_cast<std::uint32_t>(version) < 100) {
        logLine(versionIncorrect);
        return failBinding();
    }
    // The UI language, cut to two characters by setLanguage, becomes the plug-in's default for
    // calls that pass no language.
    dll_->setLanguage(language_.c_str());

    // /nui also takes the silent path. Only writeLog tells the two apart, by echoing the log under
    // /nui.
    if (silent_ || nui_) {
        result_ = runSilent();
    } else {
        log(beginInteractive);
        log(u"");
        result_ = runDialog();
    }
    // The log file is written before the plug-in's WrapUp is called, and WrapUp's result is not
    // used.
    flushLog();
    dll_->wrapUp();
    return result_;
}

int SetupSession::exitCode(std::int32_t result)
{
    // Any result outside the range from setupNotSuccessful to setupPartiallySuccessful, such as an
    // unrecognized plug-in code, exits as not successful.
    return result >= setupNotSuccessful && result <= setupPartiallySuccessful ? result : setupNotSuccessful;
}

// ---------------------------------------------------------------------------------------------------
// Silent run

void SetupSession::logLine(const std::u16string& line)
{
    log(line);
    log(u"");
}

void SetupSession::logLineBetweenEmptyLines(const std::u16string& line)
{
    log(u"");
    log(line);
    log(u"");
}

int SetupSession::runSilent()
{
    // This stays the result whenever nothing is installed, except for state 7.
    std::int32_t result = setupNotPerformed;
    try {
        logComponentInfo();
        log(beginSilent);
        log(u"");

        InstallStateRecord record {};
        // The state is read in English, because the silent path writes only to the log.
        if (dll_->getInstallState(record, english) == 0) {
            log(propertiesError);
            log(u"");
            return setupNotSuccessful;
        }
        std::int32_t silentInstall = 0, silentUpdate = 0, downgrade = 0;
        // Each property is read even after an earlier failure, because the call comes before the
        // && test.
        bool ok = dll_->getIntProperty(6, silentInstall) != 0;
        ok = dll_->getIntProperty(7, silentUpdate) != 0 && ok;
        ok = dll_->getIntProperty(8, downgrade) != 0 && ok;
        if (!ok) {
            log(propertiesError);
            log(u"");
            log(willNotContinue);
            log(u"");
            return setupNotSuccessful;
        }

        std::int32_t state = record.state;
        // With /hwdbypass, states 4 and 6 are treated as state 5, which can install.
        if (hwdbypass_ && (state == 4 || state == 6))
            state = 5;
        std::u16string text = recordText(record);
        std::u16string installed;
        // Only states 2, 3 and 4 show an installed version, and string 1003 stands in when it
        // cannot be read.
        if (state == 2 || state == 3 || state == 4) {
            if (dll_->getInstalledVersion(installed, english) == 0)
                installed = S(1003, english);
        }

        log(u"");
        log(installStateText(state, english, installed, text));
        bool install = false;
        // A state installs only when the plug-in's properties allow it, and for states 1 and 3
        // also /f. Otherwise every missing condition is logged. States 4, 6 and unknown states
        // install nothing and log no reason.
        switch (state) {
        case 1:
            if (force_ && silentUpdate != 0) {
                install = true;
                logLine(willBeUpdated);
            } else {
                if (!force_)
                    logLine(forceNeeded);
                if (silentUpdate == 0)
                    logLine(noSilentUpdate);
            }
            break;
        case 2:
            if (silentUpdate != 0) {
                install = true;
                logLine(willBeUpdatedToNew);
            } else {
                logLine(noSilentUpdate);
            }
            break;
        case 3:
            if (downgrade != 0 && silentUpdate != 0 && force_) {
                install = true;
                logLine(downgradeWillBePerformed);
            } else {
                if (!force_)
                    logLine(forceNeeded);
                if (silentUpdate == 0)
                    logLine(noSilentUpdate);
                if (downgrade == 0)
                    logLine(noDowngrade);
            }
            break;
        case 5:
            if (silentInstall != 0) {
                install = true;
                logLine(willBeInstalled);
            } else {
                logLine(noSilentInstall);
            }
            break;
        case 7:
            // State 7 installs nothing and the run reports not successful.
            result = setupNotSuccessful;
            break;
        default:
            break;
        }
        log(u"");

        if (!install) {
            logLineBetweenEmptyLines(willNotContinue);
            return result;
        }

        // The install is silent, /f is passed through as force, and the log callback is the one
        // set by setCallbacks.
        result = dll_->install(1, force_ ? 1 : 0, logCallback_);
        switch (result) {
        case setupNotSuccessful:
            logLineBetweenEmptyLines(notSuccessful);
            break;
        case setupSuccessful:
            logLineBetweenEmptyLines(successful);
            break;
        case setupRebootRequired:
            // Without /reboot the user is only told a restart is needed. With an out-of-range
            // time-out, the refusal replaces the announcement.
            if (!reboot_) {
                logLineBetweenEmptyLines(rebootNotPassed);
            } else if (!rebootTimeoutInRange()) {
                // Said instead of the announcement: no reboot follows.
                log(u"");
                logRebootTimeoutRefused();
                log(u"");
            } else {
                logLineBetweenEmptyLines(initiatingReboot);
                // An unattended reboot skips the question and the removable-media warning.
                reboot(true, nullptr);
            }
            break;
        // A result of not performed logs nothing further.
        case setupNotPerformed:
            break;
        case setupPartiallySuccessful:
            logLineBetweenEmptyLines(partiallySuccessful);
            break;
        default:
            log(u"");
            // An unknown result such as 42 logs its number in parentheses, and it is returned
            // unchanged.
            logf(unrecognizedResult, result);
            log(u"");
            break;
        }
    } catch (...) {
        // Any exception that escapes the plug-in binding or the logging ends the run as not
        // successful.
        logLine(unexpectedError);
        result = setupNotSuccessful;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Install dialog

int SetupSession::runDialog()
{
    if (!dialogAvailable_) {
        // Without a display the interactive path fails at once, and the message goes to standard
        // error.
        std::fputs(noDisplay, stderr);
        return setupNotSuccessful;
    }
    // The smaller Japanese template is chosen when the UI language maps to the same language id as
    // "ja".
    InstallDialog dialog(*this, languageToLangId(getUiLanguage()) == languageToLangId(u"ja"));
    onInitDialog(dialog);
    // The dialog's result is the value that endDialog passed in onCommand.
    int result = dialog.exec();
    onDestroy(dialog);
    return result;
}

void SetupSession::onInitDialog(InstallDialog& dialog)
{
    dialog.loadIcons();
    dialog.setWindowIcon(dialog.icon(100));
    dialog.setWindowTitle(QString::fromStdU16String(title_));

    std::u16string name;
    if (dll_->getName(name) == 0)
        name = S(1001);
    std::u16string version;
    // When no new version can be read, string 1002 is shown instead of the formatted version line.
    std::u16string versionLine = dll_->getNewVersion(version) != 0 ? fmt(S(1000), version.c_str()) : S(1002);

    dialog.setStatusIcon(105);
    dialog.setItemText(1005, name);
    dialog.setItemText(1006, versionLine);
    showStartPage(dialog);
}

void SetupSession::onDestroy(InstallDialog& dialog)
{
    dialog.stopStatusTimer();
    dialog.releaseIcons();
}

void SetupSession::onCommand(InstallDialog& dialog, int id)
{
    // page_ moves from 3 to 1 to 2. The start page clicks button 1 itself, button 1 on the
    // confirmation page installs and shows the result, and on the result page button 1 offers the
    // reboot.
    if (id == 1) {
        if (page_ == 3) {
            showConfirmationPage(dialog);
        } else if (page_ == 1) {
            showInstallPage(dialog);
            runInstall(dialog);
            showResultPage(dialog);
        } else if (page_ == 2) {
            reboot(false, &dialog);
        }
    } else if (id == 2) {
        // Button 2 ends the dialog with the session's result after the confirmation or install
        // page. From the start page it ends as not successful.
        dialog.endDialog(page_ == 1 || page_ == 2 ? result_ : setupNotSuccessful);
    }
}

void SetupSession::showStartPage(InstallDialog& dialog)
{
    dialog.enableItem(2, true);
    dialog.setItemText(1003, S(504));
    dialog.enableItem(1, true);
    dialog.setResultIcon(0);
    dialog.showItem(1000, false);
    dialog.showItem(1012, false);
    dialog.showItem(1008, false);
    page_ = 3;
    // The click is posted, so the confirmation page is built only after the dialog is shown and
    // the current message has been handled.
    dialog.clickLater(1);
}

void SetupSession::showConfirmationPage(InstallDialog& dialog)
{
    dialog.enableItem(1, false);
    logComponentInfo();

    // The state is read twice: in the UI language for the dialog and in English for the log.
    InstallStateRecord shown {};
    InstallStateRecord logged {};
    bool readShown = dll_->getInstallState(shown) != 0;
    bool readLogged = dll_->getInstallState(logged, english) != 0;

    bool allowed = false;
    int icon = 0;
    std::u16string display;
    std::u16string logText;
    // If either read fails, string 715 is shown and logged and the install is not allowed.
    if (!readShown || !readLogged) {
        display = S(715);
        logText = S(715, english);
    } else {
        std::int32_t state = shown.state;
        if (hwdbypass_ && (state == 4 || state == 6))
            state = 5;
        bool propertiesOk = true;
        bool downgrade = false;
        // Only state 3 needs the downgrade property, and failing to read it counts like failing to
        // read the state.
        if (state == 3) {
            std::int32_t value = 0;
            propertiesOk = dll_->getIntProperty(8, value) != 0;
            downgrade = value != 0;
        }
        if (!propertiesOk) {
            display = S(715);
            logText = S(715, english);
        } else {
            std::u16string installedShown;
            std::u16string installedLogged;
            // The installed version is read in both languages, each with its own fallback string.
            if (state == 2 || state == 3 || state == 4) {
                if (dll_->getInstalledVersion(installedShown) == 0)
                    installedShown = S(1003);
                if (dll_->getInstalledVersion(installedLogged, english) == 0)
                    installedLogged = S(1003, english);
            }
            display = installStateText(state, nullptr, installedShown, recordText(shown));
            logText = installStateText(state, english, installedLogged, recordText(logged));
            allowed = true;
            switch (state) {
            case 1:
                icon = 110;
                break;
            case 2:
                icon = 111;
                break;
            case 3:
                icon = 114;
                // State 3 is allowed only when downgrade is supported. The display always gets
                // string 2004 or 2005, but the log gets string 2005 only when downgrade is not
                // supported.
                display += S(downgrade ? 2004 : 2005);
                if (!downgrade)
                    logText += S(2005, english);
                allowed = downgrade;
                break;
            case 4:
                icon = 115;
                allowed = false;
                break;
            case 5:
                icon = 113;
                break;
            case 6:
                icon = 112;
                allowed = false;
                break;
            case 7:
                icon = 112;
                allowed = false;
                // State 7 sets the result so that button 2 ends the dialog as not successful.
                result_ = setupNotSuccessful;
                break;
            // An unknown state is allowed and gets icon 116.
            default:
                icon = 116;
                break;
            }
        }
    }

    dialog.setResultIcon(icon);
    dialog.enableItem(1, allowed);
    dialog.setDefaultButton(allowed ? 1 : 2);
    dialog.focusItem(allowed ? 1 : 2);
    // The display ends with string 2010 when the install is allowed and with 2011 when it is not.
    display += S(allowed ? 2010 : 2011);
    dialog.setItemText(1003, S(501));
    dialog.setItemText(1000, display);

    log(u"");
    log(logText);
    log(u"");
    if (!allowed)
        logLineBetweenEmptyLines(willNotContinue);

    dialog.stopAnimation();
    dialog.setItemText(1, S(602));
    dialog.showItem(1000, true);
    dialog.showItem(1003, true);
    dialog.repaint();
    page_ = 1;
}

void SetupSession::showInstallPage(InstallDialog& dialog)
{
    dialog.enableItem(2, true);
    dialog.setItemText(1003, S(503));
    dialog.startAnimation();
    // The messages are bound on the install page, and the status and live controls are shown only
    // when both exports exist.
    dll_->bindMessages();
    const char16_t* status = SetupDll::statusMessage();
    const char16_t* live = SetupDll::liveMessage();
    if (status != nullptr && live != nullptr) {
        dialog.showItem(1004, true);
        dialog.showItem(1008, true);
        dialog.showItem(1012, true);
        dialog.setItemText(
            1004, std::u16string(status, platform::wideLength(status, SetupDll::statusMessageSize)));
        dialog.setItemText(1012, std::u16string(live, platform::wideLength(live, SetupDll::liveMessageSize)));
        // The first refresh comes after the status interval, and statusTimerProc schedules each
        // refresh after it.
        dialog.startStatusTimer(platform::scaledMs(statusTimerMs));
    }
    dialog.setResultIcon(0);
    dialog.showItem(1000, false);
}

void SetupSession::runInstall(InstallDialog& dialog)
{
    // Both buttons are disabled and the window is repainted first, because the install call blocks
    // this thread until the plug-in returns.
    dialog.enableItem(1, false);
    dialog.enableItem(2, false);
    dialog.repaint();
    WaitCursor cursor;
    // The dialog always installs with silent 0 and force 1, after the confirmation page has
    // checked the state.
    result_ = dll_->install(0, 1, logCallback_);
}

void SetupSession::statusTimerProc(InstallDialog& dialog)
{
    // The timer is stopped, the view refreshed and the timer restarted, so each interval counts
    // from the end of a refresh. Once a result has been logged, the interval becomes an hour.
    dialog.stopStatusTimer();
    const char16_t* status = SetupDll::statusMessage();
    const char16_t* live = SetupDll::liveMessage();
    if (status != nullptr)
        dialog.setItemText(
            1004, std::u16string(status, platform::wideLength(status, SetupDll::statusMessageSize)));
    if (live != nullptr)
        dialog.setItemText(1012, std::u16string(live, platform::wideLength(live, SetupDll::liveMessageSize)));
    dialog.scrollLiveLogToEnd();
    dialog.repaint();
    dialog.startStatusTimer(platform::scaledMs(finished_ ? finishedTimerMs : statusTimerMs));
}

void SetupSession::showResultPage(InstallDialog& dialog)
{
    dialog.enableItem(1, true);
    dialog.enableItem(2, true);
    // Button 1 stays only for a reboot-required result, where onCommand on page 2 offers the
    // reboot.
    if (result_ != setupRebootRequired) {
        dialog.enableItem(1, false);
        dialog.showItem(1, false);
    }
    dialog.setDefaultButton(2);
    dialog.focusItem(2);

    dialog.stopAnimation();
    // The status line is hidden while the live log stays visible for reading.
    if (SetupDll::statusMessage() != nullptr && SetupDll::liveMessage() != nullptr) {
        dialog.showItem(1004, false);
        dialog.showItem(1008, true);
        dialog.showItem(1012, true);
    }
    dialog.showItem(1000, true);
    dialog.setItemText(1003, S(502));
    // Icon 109 is kept for any result not listed below.
    int icon = 109;
    if (result_ == setupNotSuccessful)
        icon = 108;
    else if (result_ == setupSuccessful || result_ == setupRebootRequired)
        icon = 107;
    else if (result_ == setupPartiallySuccessful)
        icon = 123;
    dialog.setResultIcon(icon);

    std::u16string message;
    // The plug-in's message is cut at its terminator or at the buffer's 32768 characters, then cut
    // again below to messageWorkCapacity.
    if (const char16_t* buffer = dll_->messageBuffer())
        message.assign(buffer, platform::wideLength(buffer, SetupDll::messageBufferSize));
    // The message goes through a work area of 8192 characters; longer ones are cut.
    if (message.size() > messageWorkCapacity)
        message.resize(messageWorkCapacity);
    auto additional = [&](const char16_t* format) {
        // An empty message adds nothing. Otherwise string 710 is added, followed by the message in
        // the given format, which starts with a space for every result except success and reboot
        // required.
        return message.empty() ? std::u16string() : S(710) + fmt(format, message.c_str());
    };

    std::u16string text;
    const char16_t* line = nullptr;
    switch (result_) {
    case setupNotSuccessful:
        text = S(704) + S(702) + additional(u" %s\r\n\r\n") + S(703);
        line = notSuccessful;
        break;
    case setupSuccessful:
        text = S(700) + S(702) + additional(u"%s\r\n\r\n") + S(703);
        line = successful;
        break;
    case setupRebootRequired:
        text = S(700) + S(701) + S(702) + additional(u"%s\r\n\r\n") + S(705);
        line = rebootRequired;
        break;
    case setupNotPerformed:
        text = S(716) + S(702) + additional(u" %s\r\n\r\n") + S(703);
        line = notPerformed;
        break;
    case setupPartiallySuccessful:
        text = S(717) + S(702) + additional(u" %s\r\n\r\n") + S(703);
        line = partiallySuccessful;
        break;
    default:
        break;
    }
    if (text.size() > resultTextCapacity)
        text.resize(resultTextCapacity);
    dialog.setItemText(1000, text);
    // An unknown result logs no line and leaves finished_ false, so the status timer keeps its
    // short interval.
    if (line != nullptr) {
        logLineBetweenEmptyLines(line);
        finished_ = true;
    }
    dialog.setItemText(1, S(603));
    page_ = 2;
}

// ---------------------------------------------------------------------------------------------------
// Activity log

int SetupSession::log(const std::u16string& text)
{
    // Under WinPE nothing is logged, yet both log calls still report 1.
    if (winPE_)
        return 1;
    // An empty text is the line break. Other texts carry none, so logLine ends a line by logging
    // an empty one.
    if (text.empty())
        logText_ += u"\r\n";
    else
        logText_ += text;
    return 1;
}

int SetupSession::logf(const char16_t* format, ...)
{
    if (winPE_)
        return 1;
    va_list args;
    va_start(args, format);
    std::u16string text = platform::wideVFormat(format, args);
    va_end(args);
    return log(text);
}

void SetupSession::logSessionHeader()
{
    platform::LocalTime now = platform::localTimeNow();
    std::u16string date = wide(platform::localeDateText(now));
    std::u16string time = wide(platform::localeTimeText(now));
    // The file itself is opened only at the end; its size now decides whether it gets the banner.
    if (platform::fileSize(logFilePath()) <= 0) {
        std::u16string version = wide(hostFileVersion);
        logf(bannerFormat, dashLine, bannerTitle, version.c_str(), date.c_str(), time.c_str(), dashLine);
    }
    // The header opens every session, whether or not the banner was written.
    logf(headerFormat, dashLine, date.c_str(), time.c_str(), dashLine);
}

void SetupSession::logComponentInfo()
{
    std::u16string name;
    std::u16string version;
    std::u16string installed;
    if (dll_->getName(name, english) == 0)
        name = S(1001);
    if (dll_->getNewVersion(version, english) == 0)
        version = S(1002);
    dll_->getInstalledVersion(installed, english);
    logf(componentFormat, name.c_str(), version.c_str());
}

void SetupSession::logSessionEnd()
{
    platform::LocalTime now = platform::localTimeNow();
    std::u16string date = wide(platform::localeDateText(now));
    std::u16string time = wide(platform::localeTimeText(now));
    logf(endFormat, dashLine, date.c_str(), time.c_str(), dashLine);
}

void SetupSession::flushLog()
{
    std::string drive = systemDrive();
    // The first folder that could not be made (other than one that exists) is why the open then fails.
    int folderError = 0;
    // The two folders are made in order, and a folder that already exists is not an error.
    for (const char* folder : { "\\KVOSYSTEM", "\\KVOSYSTEM\\log" }) {
        int error = 0;
        if (!platform::createDirectory(drive + folder, &error) && folderError == 0 && error != alreadyExists)
            folderError = error;
    }

    platform::ExclusiveFile file;
    bool opened = false;
    for (int attempt = 0; attempt < logOpenAttempts; ++attempt) {
        if (file.open(logFilePath())) {
            opened = true;
            break;
        }
        // Only a file that another process holds is worth waiting for.
        if (winPE_ || file.error() != platform::ExclusiveFile::sharingViolation)
            break;
        platform::sleepMs(logRetryMs);
    }
    if (!opened) {
        // If every try found the file held, this session's text is neither written nor echoed.
        if (file.error() == platform::ExclusiveFile::sharingViolation)
            return;
        // Any other failure (no folder, no right to write) is said once; the run goes on, and /nui still
        // echoes the log.
        const int error = folderError != 0 ? folderError : file.error();
        std::string reason;
        // Without a system text the reason becomes a plain number, such as "Error 5".
        if (!platform::win32ErrorText(error, reason))
            reason = "Error " + std::to_string(error);
        // Trailing line breaks are stripped so that the standard error message ends with a single
        // line break of its own.
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
            reason.pop_back();
        std::fprintf(stderr, logUnwritable, platform::nativePath(logFilePath()).c_str(), reason.c_str());
        // The end block is still added, and writeLog with no open file only echoes under /nui.
        logSessionEnd();
        writeLog(logText_);
        return;
    }
    logSessionEnd();
    // The file is written by writeLog through the open handle.
    logFile_ = &file;
    writeLog(logText_);
    logFile_ = nullptr;
    file.close();
}

void SetupSession::writeLog(const std::u16string& text)
{
    std::u16string wrapped;
    // The text is wrapped at 75 columns with CRLF breaks. If wrapping fails, nothing is written or
    // echoed.
    if (!wordWrap(wrapped, text, logWrapWidth, u"\r\n"))
        return;
    // The same code-page bytes go to both the file and the echo.
    std::string bytes = platform::toAnsiCodePage(wrapped);
    // The closing CRLF is added only after the text itself was appended.
    if (logFile_ != nullptr && logFile_->append(bytes.data(), bytes.size()))
        logFile_->append("\r\n", 2);
    // The echo happens only under /nui without /s.
    if (nui_ && !silent_) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        std::fwrite("\r\n", 1, 2, stdout);
        std::fflush(stdout);
    }
}

// ---------------------------------------------------------------------------------------------------
// Reboot

// A negative time-out, or one longer than a restart can be put off, schedules nothing.
bool SetupSession::rebootTimeoutInRange() const
{
    // -1 and any delay longer than platform::longestShutdownDelaySeconds are refused, while 0 is
    // in range.
    return rebootTimeout_ >= 0
        && static_cast<unsigned>(rebootTimeout_) <= platform::longestShutdownDelaySeconds;
}

void SetupSession::logRebootTimeoutRefused()
{
    logf(rebootTimeoutRefused, rebootTimeout_);
}

void SetupSession::reboot(bool unattended, QWidget* owner)
{
    if (!unattended) {
        // An interactive reboot asks first, and declining returns without rebooting or logging.
        if (!messageBoxFromResource(owner, 707, S(706), MessageBoxStyle::Question))
            return;
        // The removable-media warning does not stop the reboot.
        if (platform::hasMediaInRemovableDrive())
            messageBoxFromResource(owner, 713, S(712), MessageBoxStyle::Warning);
    }
    if (!rebootTimeoutInRange()) {
        logRebootTimeoutRefused();
        return;
    }
    // When no /reboot_message was given, string 708 is used.
    std::u16string message = rebootMessage_.empty() ? S(708) : rebootMessage_;
    // The range check above keeps the unsigned cast from changing the time-out's value.
    platform::requestShutdown(platform::utf16ToUtf8(message), static_cast<unsigned>(rebootTimeout_));
}
