// The array client: operations with their event loops, the command steps, the HTTPS log-in and the answer
// readers.
#include "array/Tarq_Info.h"

#include "array/LookupFiles.h"
#include "framework/Logging.h"
#include "framework/VantorComponent.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <clocale>
#include <functional>
#include <initializer_list>
#include <utility>

namespace {

const char* const ControllerIssuesFile = "ControllersWithIsuuesSNs";

const char* const CmdPager = "set cli-parameters api pager disabled";
const char* const CmdPagerTimeout = "set cli-parameters api pager disabled timeout 300";
const char* const CmdShowSystem = "show system";
const char* const CmdLocale = "set cli-parameters locale en";
const char* const CmdShowUsers = "show users ";
const char* const CmdWhoami = "whoami";
const char* const CmdShowLdap = "show ldap-parameters";
const char* const CmdShowUserGroups = "show user-groups ";
const char* const CmdShowConfiguration = "show configuration";
const char* const CmdShowProtocols = "show protocols";
const char* const CmdEnableSftp = "set protocols sftp enabled";
const char* const CmdEnableFtp = "set protocols ftp enabled";
const char* const CmdDisableFtp = "set protocols ftp disabled";
const char* const CmdDisableSftp = "set protocols sftp disabled";
const char* const CmdAdvancedSettings = "show advanced-settings";
const char* const CmdShowVdisks = "show vdisks";
const char* const CmdShowDiskGroups = "show disk-groups";
const char* const CmdShowDisks = "show disks ";

const char* const TextBlank = "BLANK";
const char* const TextFallback = "Connection to Https failed, Vantor Component will try to connect with "
                                 "Telnet if LDAP is not enabled.\n";
const char* const TextQuietFallback = "\n Connection to Https failed, Vantor Component will try to connect "
                                      "with Telnet if LDAP is not enabled. \n";
const char* const TextNoWbiAccess = "Invalid username/password or User doesn't have wbi access\n";
const char* const TextNoManageAccess = "Invalid username/password or User doesn't have manage access\n";
const char* const TextInventoryFailed = "Exiting - Device inventory failed!";

// The wait of every command request; the array answers a command well within it.
const int RequestTimeoutMs = 60000;
const int ListingWatchdogMs = 60000;
const int SftpSettleMs = 10000;

// Process-wide: "Device Inventory successful" is reported for the first two inventories only.
int inventoryReports = 0;
bool telnetLoginReported = false;

void consolePrint(const char* text)
{
    VantorComponent::instance()->print("%s", text);
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

QString elementName(const QXmlStreamReader& reader)
{
    return reader.attributes().value(QLatin1String("name")).toString();
}

bool isStart(const QXmlStreamReader& reader, const char* element)
{
    return reader.isStartElement() && reader.name() == QLatin1String(element);
}

// Moves to the next start tag of the element; false at the document's end.
bool nextStart(QXmlStreamReader& reader, const char* element)
{
    while (!reader.atEnd()) {
        reader.readNext();
        if (isStart(reader, element))
            return true;
    }
    return false;
}

// Starts reading a whole answer from its beginning.
void restart(QXmlStreamReader& reader, const QString& answer)
{
    reader.clear();
    reader.addData(answer);
}

bool isEnd(const QXmlStreamReader& reader, const char* element)
{
    return reader.isEndElement() && reader.name() == QLatin1String(element);
}

QString readText(QXmlStreamReader& reader)
{
    return reader.readElementText(QXmlStreamReader::IncludeChildElements);
}

// Moves to the next PROPERTY of the current object; false after the object's end tag or the document's end.
bool nextProperty(QXmlStreamReader& reader)
{
    while (!reader.atEnd()) {
        reader.readNext();
        if (isEnd(reader, "OBJECT"))
            return false;
        if (isStart(reader, "PROPERTY"))
            return true;
    }
    return false;
}

template <typename Record>
using FieldTable = std::initializer_list<std::pair<const char*, std::string Record::*>>;

// Stores the value in the record's field named after the property; false when no field has the name.
template <typename Record>
bool storeField(Record& record, FieldTable<Record> fields, const QString& name, const std::string& value)
{
    for (const auto& [property, field] : fields) {
        if (name == QLatin1String(property)) {
            record.*field = value;
            return true;
        }
    }
    return false;
}

// Decimal reading as the C library's atoi does it: blanks, a sign, then digits up to the first other
// character.
int leadingInteger(const QString& text)
{
    const std::string s = text.toStdString();
    size_t i = 0;
    while (i < s.size()
        && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    long long value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && value < 100000000000LL)
        value = value * 10 + (s[i++] - '0');
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(value);
}

QString md5Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString base64(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

} // namespace

Tarq_Info* Tarq_Info::instance_ = nullptr;

Tarq_Info* Tarq_Info::getInstance()
{
    if (instance_ == nullptr)
        instance_ = new Tarq_Info();
    return instance_;
}

void Tarq_Info::release()
{
    delete instance_;
    instance_ = nullptr;
}

void Tarq_Info::ensureApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    // Only a process without a host (the unit tests) gets here; the object is kept for the process's life.
    static int argc = 1;
    static char name[] = "Vorpane";
    static char* argv[] = { name, nullptr };
    new QCoreApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
}

Tarq_Info::Tarq_Info()
    : answerDecoder_(QStringDecoder::Utf8)
{
    ensureApplication();
    vdiskAnswer_.assign(2, std::string());

    manager_ = new QNetworkAccessManager(this);
    connect(manager_, &QNetworkAccessManager::sslErrors, this, &Tarq_Info::sslErrors);

    sleepTimer_ = new QTimer(this);
    sleepTimer_->setSingleShot(true);
    sleepTimer_->setTimerType(Qt::PreciseTimer);
    connect(sleepTimer_, &QTimer::timeout, this, &Tarq_Info::sleepTimeout);
    requestTimer_ = new QTimer(this);
    requestTimer_->setSingleShot(true);
    requestTimer_->setTimerType(Qt::PreciseTimer);
    connect(requestTimer_, &QTimer::timeout, this, &Tarq_Info::requestTimeout);

    // Older arrays speak TLS 1.0 with SHA-1 certificates and short keys; OpenSSL 3 accepts them only at
    // security level 0.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    ssl.setProtocol(QSsl::TlsV1_0OrLater);
    QT_WARNING_POP
    ssl.setBackendConfigurationOption(
        QByteArrayLiteral("CipherString"), QByteArrayLiteral("DEFAULT:@SECLEVEL=0"));
    request_.setSslConfiguration(ssl);
    request_.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request_.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

Tarq_Info::~Tarq_Info()
{
    closeTelnet();
    dropReply();
    delete sleepTimer_;
    delete requestTimer_;
}

void Tarq_Info::setCredentials(
    const std::string& address, const std::string& user, const std::string& password)
{
    address_ = address;
    userName_ = user;
    password_ = password;
    answerComplete_ = 0;
    collecting_ = 0;
}

ControllerInfo& Tarq_Info::getController(int which)
{
    return which == 0 ? controllerA_ : controllerB_;
}

bool Tarq_Info::isControllerSerialWithIssue(const std::string& serial)
{
    return lookupFileHasLine(ControllerIssuesFile, serial);
}

// ---------------------------------------------------------------------------------------------------------
// Operations

int Tarq_Info::runLoop(const std::function<void()>& start)
{
    QEventLoop loop;
    QEventLoop* outer = loop_;
    const bool outerEnded = loopEnded_;
    loop_ = &loop;
    loopEnded_ = false;
    start();
    const int value = loopEnded_ ? loopValue_ : loop.exec();
    loop_ = outer;
    loopEnded_ = outerEnded;
    // Nothing of this operation may reach the next one: a late answer or a pending watchdog.
    sleepTimer_->stop();
    dropReply();
    return value;
}

void Tarq_Info::exitLoop()
{
    if (loopEnded_)
        return;
    loopEnded_ = true;
    loopValue_ = result_;
    if (loop_ != nullptr)
        loop_->exit(result_);
}

void Tarq_Info::endLoop()
{
    exitLoop();
    if (useTelnet_)
        closeTelnet();
}

int Tarq_Info::runOperationLoop(int code)
{
    return runLoop([this, code] {
        operation_ = code;
        result_ = ResultSuccess;
        connectToArray();
    });
}

int Tarq_Info::runInventory()
{
    return runOperationLoop(OpInventory);
}

int Tarq_Info::enableFtp()
{
    if (refusalLatch_)
        return result_;
    return runOperationLoop(OpEnableFtp);
}

int Tarq_Info::ruthere(const std::string& host)
{
    return runLoop([this, host] {
        operation_ = OpReachability;
        result_ = ResultSuccess;
        connectToHost(host);
    });
}

int Tarq_Info::showConfiguration()
{
    if (refusalLatch_)
        return result_;
    return runOperationLoop(OpReread);
}

int Tarq_Info::runOperation(int code)
{
    if (refusalLatch_)
        return result_;
    return runOperationLoop(code);
}

int Tarq_Info::checkArraySettings()
{
    if (refusalLatch_)
        return result_;
    return runOperationLoop(OpSettingsCheck);
}

std::vector<std::string> Tarq_Info::queryVdisk(const std::string& key, const std::string& drive)
{
    runLoop([this, &key, &drive] {
        operation_ = OpVdiskQuery;
        vdiskKey_ = key;
        vdiskDrive_ = drive;
        vdiskAnswer_[0] = "UP";
        vdiskAnswer_[1] = "VDISK";
        if (useTelnet_) {
            connectTelnet(address_);
            return;
        }
        // The session key of the last log-in is reused: no new log-in.
        sendVdiskQuery();
    });
    return vdiskAnswer_;
}

int Tarq_Info::sleep(int seconds)
{
    // A negative or overlong wait would never expire: the timer takes 0 to the largest interval.
    const long long ms = std::clamp<long long>(seconds * 1000LL, 0, INT32_MAX);
    return runLoop([this, ms] { sleepTimer_->start(platform::scaledMs(static_cast<int>(ms))); });
}

void Tarq_Info::sleepTimeout()
{
    sleepTimer_->stop();
    util::log("Sleep called is exiting\n");
    result_ = ResultSuccess;
    exitLoop();
}

void Tarq_Info::connectToArray()
{
    connectToHost(address_);
}

void Tarq_Info::connectToHost(const std::string& host)
{
    if (useTelnet_)
        connectTelnet(host);
    else
        httpsLogin(host);
}

void Tarq_Info::connectTelnet(const std::string& host)
{
    // This build reaches the array over HTTPS only; an operation that needs the command line cannot run.
    util::log(" Telnet transport not available - ipaddress: %s\n", host.c_str());
    result_ = ResultUnreachable;
    exitLoop();
}

void Tarq_Info::closeTelnet()
{
    sessionLoggedIn_ = 0;
}

// ---------------------------------------------------------------------------------------------------------
// Generation, listing command and redundancy

void Tarq_Info::detectGeneration(const std::string& model)
{
    if (generationDetected_)
        return;
    generationDetected_ = 1;
    auto has = [&model](const char* text) { return model.find(text) != std::string::npos; };
    if (has("HVX-C1") || has("HVX-C2"))
        generation_ = "Mk1";
    else if (has("HVX-C3") || has("HVX-C4"))
        generation_ = "Mk2";
    else if (has("HVX-E"))
        generation_ = "Mk3";
    else if (has("HVX-D1") || has("HVX-D2"))
        generation_ = "Mk4";
    else
        generation_ = "Mk5";
}

void Tarq_Info::chooseVdiskCommand()
{
    if (generation_ == "Mk1" || generation_ == "Mk2" || generation_ == "Mk3") {
        useShowVdisks_ = 1;
    } else if (generation_ == "Mk4") {
        auto vdiskFirmware = [](const std::string& version) {
            return version.find("VN100") != std::string::npos || version.find("VN101") != std::string::npos
                || version.find("VN105") != std::string::npos;
        };
        useShowVdisks_ = vdiskFirmware(controllerA_.version) || vdiskFirmware(controllerB_.version) ? 1 : 0;
    } else {
        useShowVdisks_ = 0;
    }
}

int Tarq_Info::mapRedundancyStatus(const RedundancyInfo& r)
{
    const bool foundA
        = r.controllerAStatus != "Not installed" && r.controllerASerialNumber != "Not Available";
    const bool foundB
        = r.controllerBStatus != "Not installed" && r.controllerBSerialNumber != "Not Available";
    if (foundA) {
        controllerA_.found = 1;
        if (r.controllerAStatus != "Down")
            controllerA_.operational = 1;
    }
    if (foundB) {
        controllerB_.found = 1;
        if (r.controllerBStatus != "Down")
            controllerB_.operational = 1;
    }
    if (r.redundancyMode != "Active-Active ULP")
        return ResultSuccess;
    if (r.controllerAStatus == "Not installed" || r.controllerBStatus == "Not installed")
        return ResultSuccess;
    const bool redundant
        = r.redundancyStatus == "Redundant" || r.redundancyStatus == "Redundant with independent cache";
    if (redundant && r.controllerAStatus == "Operational" && r.controllerBStatus == "Operational")
        return ResultSuccess;
    return ResultCommandError;
}

// ---------------------------------------------------------------------------------------------------------
// Command steps

void Tarq_Info::sendCommand(const std::string& command)
{
    sendHttpsCommand(command);
}

bool Tarq_Info::checkReturnCode()
{
    restart(reader_, answerText_);
    while (nextStart(reader_, "PROPERTY")) {
        if (elementName(reader_) == QLatin1String("return-code")) {
            const QString text = reader_.readElementText(QXmlStreamReader::IncludeChildElements);
            if (reader_.hasError())
                break;
            bool ok = false;
            const int code = text.toInt(&ok, 10);
            return !ok || code == 0;
        }
    }
    if (!reader_.hasError())
        return true;
    util::log(useTelnet_ ? "telnet: XML Reader Error - %s line %d column %d character offset %d"
                         : "https: XML Reader Error - %s line %d column %d character offset %d",
        reader_.errorString().toStdString().c_str(), static_cast<int>(reader_.lineNumber()),
        static_cast<int>(reader_.columnNumber()), static_cast<int>(reader_.characterOffset()));
    return false;
}

void Tarq_Info::dispatchStep()
{
    if (!checkReturnCode()) {
        util::log(useTelnet_ ? "telnet: command error" : "https: command error");
        if (operation_ == OpInventory) {
            util::log("%s", TextInventoryFailed);
            consolePrint("Exiting - Device inventory failed!\n");
        }
        result_ = ResultCommandError;
        endLoop();
        return;
    }
    util::log(useTelnet_ ? "telnet: Command successful (%d)" : "https: Command successful (%d)", step_);
    if (useTelnet_ && !telnetLoginReported) {
        telnetLoginReported = true;
        util::log("Login to array is successful by local user.\n");
        familyCheck_ = 1;
    }

    switch (step_) {
    case 1:
        if (operation_ == OpInventory || operation_ == OpReread) {
            sendStep(CmdShowSystem, 2, "show system (%d)");
            break;
        }
        [[fallthrough]];
    case 2:
        if (startsWith(model_, "HVX-C1") || startsWith(model_, "HVX-C2")) {
            generation_ = "Mk1";
            afterLogin();
        } else if (useTelnet_) {
            sendStep(CmdLocale, 3, "set cli-parameters locale en (%d)");
        } else {
            afterLogin();
        }
        break;
    case 3:
        afterLogin();
        break;
    case 16:
        accessCheck(parseUser(), true);
        break;
    case 17:
        parseWhoami();
        sendStep(CmdShowLdap, 19, "show ldap-parameters (%d)");
        break;
    case 19: {
        parseLdapParameters();
        const std::string group = "\"" + logonUserGroup_ + "\"";
        sendStep(CmdShowUserGroups + group, 18, "show user-groups %s (%d)", group);
        break;
    }
    case 18:
        accessCheck(parseUserGroup(), false);
        break;
    case 5:
        parseConfiguration();
        parseDrives();
        parseVdisks();
        if (inventoryReports < 2) {
            ++inventoryReports;
            util::log("Device Inventory successful");
        }
        result_ = ResultSuccess;
        endLoop();
        break;
    case 24:
        parseDrives();
        parseVdisks();
        result_ = ResultSuccess;
        endLoop();
        break;
    case 6:
        parseLdapParameters();
        sendStep(CmdShowProtocols, 7, " show protocols (%d)");
        break;
    case 7:
        protocolDecision();
        break;
    case 8:
        sendStep(CmdAdvancedSettings, 10, "show advanced-settings (%d)");
        break;
    case 10:
        sendVdiskListing();
        break;
    case 35:
        sleepTimer_->stop();
        endLoop();
        break;
    case 37:
        result_ = ResultSuccess;
        endLoop();
        break;
    case 14:
        vdiskAnswer_[0] = readVdiskStatus();
        sendStep(CmdShowDisks + vdiskDrive_, 15, "show disks %s (%d)", vdiskDrive_);
        break;
    case 15:
        vdiskAnswer_[1] = readDriveState();
        result_ = ResultSuccess;
        endLoop();
        break;
    default:
        break;
    }
}

void Tarq_Info::afterLogin()
{
    switch (operation_) {
    case OpInventory:
        if (ldapFormUser_) {
            sendStep(CmdWhoami, 17, "WHOAMI (%d)");
        } else {
            sendStep(CmdShowUsers + userName_, 16, "show users %s (%d)", userName_);
        }
        break;
    case OpEnableFtp:
        sendStep(CmdEnableFtp, 37, "set protocols ftp enabled (%d)");
        break;
    case OpDisableFtp:
        disableService(ftpEnabledByUs_, CmdDisableFtp, "Disabling FTP protocol in Controller. \n",
            "set protocols ftp disable (%d)");
        break;
    case OpVdiskQuery:
        sendVdiskQuery();
        break;
    case OpReread:
        sendStep(CmdShowConfiguration, 24, "show configuration (%d)");
        break;
    case OpDisableSftp:
        disableService(sftpEnabledByUs_, CmdDisableSftp, "Disabling SFTP protocol in Controller. \n",
            "set protocols sftp disabled (%d)");
        break;
    case OpSettingsCheck:
        sendFamilyCheck();
        break;
    default:
        // No other operation continues after its log-in; end it rather than leave it waiting.
        endLoop();
        break;
    }
}

void Tarq_Info::sendFamilyCheck()
{
    bool oldFamily = false;
    if (familyCheck_) {
        const std::string& a = controllerA_.version;
        const std::string& b = controllerB_.version;
        oldFamily = startsWith(b, "XJ100") || startsWith(b, "YB100") || startsWith(a, "XJ100")
            || startsWith(a, "YB100") || startsWith(a, "VN220");
    }
    if (familyCheck_ && !oldFamily) {
        sendStep(CmdShowLdap, 6, "show ldap-parameters (%d)");
    } else {
        sendStep(CmdShowProtocols, 7, " show protocols (%d)");
    }
}

void Tarq_Info::accessCheck(bool manage, bool withMessages)
{
    if (manage && ftpAccess_) {
        consolePrint("Device inventory in progress\n");
        util::log("Device inventory in progress");
        sendStep(CmdShowConfiguration, 5, "show configuration (%d)");
        return;
    }
    if (manage) {
        if (withMessages) {
            consolePrint("User does not have FTP access\n");
            util::log("User does not have FTP access\n");
        }
        result_ = ResultNoFtpAccess;
    } else {
        if (withMessages) {
            consolePrint("User does not have Manage access rights!\n");
            util::log("User does not have Manage access rights");
        }
        result_ = ResultNoManageRole;
    }
    refusalLatch_ = 1;
    endLoop();
}

void Tarq_Info::protocolDecision()
{
    parseProtocols();
    if (sftpAvailable_ && !sftpEnabled_) {
        util::log("Enabling SFTP protocol in controller..\n");
        sftpEnabledByUs_ = 1;
        sendStep(CmdEnableSftp, 8, "set protocols Sftp enabled (%d)");
        platform::sleepMs(SftpSettleMs);
    } else if ((sftpAvailable_ && sftpEnabled_) || ftpEnabled_) {
        sendStep(CmdAdvancedSettings, 10, "show advanced-settings (%d)");
    } else {
        ftpEnabledByUs_ = 1;
        util::log("Enabling FTP protocol in controller..\n");
        sendStep(CmdEnableFtp, 8, "set protocols ftp enable (%d)");
    }
}

void Tarq_Info::sendStep(const std::string& command, int step, const char* logFormat)
{
    sendCommand(command);
    step_ = step;
    util::log(logFormat, step_);
}

void Tarq_Info::sendStep(const std::string& command, int step, const char* logFormat, const std::string& what)
{
    sendCommand(command);
    step_ = step;
    util::log(logFormat, what.c_str(), step_);
}

void Tarq_Info::sendVdiskQuery()
{
    sendStep(useShowVdisks_ ? CmdShowVdisks : CmdShowDiskGroups, 14,
        useShowVdisks_ ? "show vdisks [%s] (%d)" : "show disk-groups [%s] (%d)", vdiskKey_);
}

void Tarq_Info::disableService(
    bool enabledByUs, const char* command, const char* announce, const char* logFormat)
{
    if (!enabledByUs) {
        result_ = ResultSuccess;
        endLoop();
        return;
    }
    util::log("%s", announce);
    sendStep(command, 35, logFormat);
}

void Tarq_Info::sendVdiskListing()
{
    sendCommand(useShowVdisks_ ? CmdShowVdisks : CmdShowDiskGroups);
    util::log("collecting vdisks details");
    step_ = 35;
    sleepTimer_->start(platform::scaledMs(ListingWatchdogMs));
    // The listing's watchdog bounds this request; it ends the operation with success.
    requestTimer_->stop();
}

// ---------------------------------------------------------------------------------------------------------
// HTTPS transport

QString Tarq_Info::credentialUser(bool slashForm) const
{
    QString user = QString::fromStdString(userName_);
    if (slashForm && user.contains(QLatin1Char('\\')))
        user.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return user;
}

void Tarq_Info::sendHttpsLogin(const std::string& host, LoginForm form, const QString& user)
{
    const QString password = QString::fromStdString(password_);
    const QString base
        = QStringLiteral("https://") + QString::fromStdString(host) + QStringLiteral("/api/login/");
    QString url = base;
    switch (form) {
    case LoginForm::Hashed:
        url += md5Hex(user + QLatin1Char('_') + password);
        break;
    case LoginForm::Comma:
        url += base64(user + QLatin1Char(',') + password);
        break;
    case LoginForm::Basic:
        request_.setRawHeader(
            "Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
        break;
    }
    util::log("%s", base.toStdString().c_str());
    request_.setUrl(QUrl(url));
    startRequest();
}

int Tarq_Info::httpsLoginHashed()
{
    loginAwaited_ = 1;
    mailFormUser_ = 0;
    operation_ = OpInitial;
    quietFallback_ = 1;
    return runLoop([this] {
        const QString user = QString::fromStdString(userName_);
        if (user.contains(QLatin1Char('\\'))) {
            directoryForm_ = 1;
            sendHttpsLoginPrepared(LoginForm::Basic, credentialUser(true));
        } else {
            directoryForm_ = 0;
            sendHttpsLoginPrepared(LoginForm::Hashed, user);
        }
    });
}

void Tarq_Info::sendHttpsLoginPrepared(LoginForm form, const QString& user)
{
    const QString name = QString::fromStdString(userName_);
    if (name.contains(QLatin1Char('@')) && name.contains(QLatin1Char('.')))
        mailFormUser_ = 1;
    sendHttpsLogin(address_, form, user);
}

void Tarq_Info::prepareDirectoryProbe()
{
    directoryForm_ = 1;
    loginState_ = 0;
    loginAwaited_ = 1;
    commandAwaited_ = 1;
    refusalLatch_ = 0;
    firstProbe_ = 0;
}

int Tarq_Info::httpsLoginBasic()
{
    quietFallback_ = 1;
    basicTried_ = 1;
    useTelnet_ = 0;
    return runLoop([this] {
        prepareDirectoryProbe();
        sendHttpsLogin(address_, LoginForm::Basic, QString::fromStdString(userName_));
    });
}

int Tarq_Info::httpsLoginBase64()
{
    commaTried_ = 1;
    quietFallback_ = 0;
    useTelnet_ = 0;
    return runLoop([this] {
        prepareDirectoryProbe();
        sendHttpsLogin(address_, LoginForm::Comma, QString::fromStdString(userName_));
    });
}

void Tarq_Info::httpsLogin(const std::string& host)
{
    lastChunk_.clear();
    loginAwaited_ = 1;
    commandAwaited_ = 0;
    if (operation_ == OpReachability)
        loginState_ = 0;

    const QString name = QString::fromStdString(userName_);
    const bool backslash = name.contains(QLatin1Char('\\'));
    const bool mailForm = name.contains(QLatin1Char('@')) && name.contains(QLatin1Char('.'));
    LoginForm form = LoginForm::Hashed;
    if (commaWorks_) {
        if (backslash || mailForm)
            form = LoginForm::Comma;
    } else if (backslash || (mailForm && basicWorks_)) {
        form = LoginForm::Basic;
    }
    if (form == LoginForm::Hashed) {
        directoryForm_ = 0;
    } else {
        directoryForm_ = 1;
        ldapFormUser_ = 1;
    }
    sendHttpsLogin(host, form, credentialUser(true));
}

void Tarq_Info::sendHttpsCommand(const std::string& command)
{
    lastChunk_.clear();
    commandAwaited_ = 1;
    QString path = QString::fromStdString(command);
    path.replace(QLatin1Char(' '), QLatin1Char('/'));
    request_.setUrl(
        QUrl(QStringLiteral("https://") + QString::fromStdString(address_) + QStringLiteral("/api/") + path));

    sessionCookie_ = sessionKey_;
    userCookie_ = QString::fromStdString(userName_);
    QNetworkCookie session(QByteArrayLiteral("wbisessionkey"), sessionCookie_.toUtf8());
    session.setSecure(true);
    QNetworkCookie user(QByteArrayLiteral("wbiusername"), userCookie_.toUtf8());
    user.setSecure(true);
    request_.setHeader(
        QNetworkRequest::CookieHeader, QVariant::fromValue(QList<QNetworkCookie> { session, user }));
    request_.setRawHeader("sessionKey", sessionKey_.toUtf8());
    request_.setRawHeader("dataType", "api");
    startRequest();
}

void Tarq_Info::startRequest()
{
    dropReply();
    answerDecoder_.resetState();
    reply_ = manager_->get(request_);
    connect(reply_, &QNetworkReply::readyRead, this, &Tarq_Info::httpReadyRead);
    connect(reply_, &QNetworkReply::errorOccurred, this, &Tarq_Info::connectionError);
    connect(reply_, &QNetworkReply::finished, this, &Tarq_Info::httpFinished);
    requestTimer_->start(platform::scaledMs(RequestTimeoutMs));
}

void Tarq_Info::dropReply()
{
    requestTimer_->stop();
    if (reply_ == nullptr)
        return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    answerText_.clear();
    replyFailed_ = 0;
}

void Tarq_Info::requestTimeout()
{
    if (reply_ == nullptr)
        return;
    util::log("Https request timed out after %d ms", platform::scaledMs(RequestTimeoutMs));
    reply_->abort();
}

void Tarq_Info::readReply()
{
    if (!reply_->isOpen())
        return;
    const QByteArray bytes = reply_->readAll();
    if (bytes.isEmpty())
        return;
    lastChunk_ = answerDecoder_.decode(bytes);
    answerText_ += lastChunk_;
    if (!loginAwaited_)
        logHttpsLines(lastChunk_);
}

void Tarq_Info::httpReadyRead()
{
    if (sender() != reply_ || reply_ == nullptr)
        return;
    readReply();
}

void Tarq_Info::logHttpsLines(const QString& text)
{
    httpsLineBuffer_ += text.toStdString();
    for (;;) {
        const size_t start = httpsLineBuffer_.find_first_not_of("\r\n");
        if (start == std::string::npos) {
            httpsLineBuffer_.clear();
            return;
        }
        const size_t end = httpsLineBuffer_.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            httpsLineBuffer_.erase(0, start);
            return;
        }
        util::log(">  %s", httpsLineBuffer_.substr(start, end - start).c_str());
        httpsLineBuffer_.erase(0, end);
    }
}

void Tarq_Info::readLoginAnswer()
{
    restart(reader_, answerText_);
    while (nextStart(reader_, "PROPERTY")) {
        const QString name = elementName(reader_);
        if (name == QLatin1String("response")) {
            sessionKey_ = readText(reader_);
            const std::string key = sessionKey_.toStdString();
            if (sessionKey_.size() >= 5)
                util::log("Session Key Created: %s",
                    (sessionKey_.left(5) + QStringLiteral("XXXXXXXXXXXXXXXXXXXXXX")).toStdString().c_str());
            else
                util::log("%s", key.c_str());
        } else if (name == QLatin1String("return-code")) {
            loginState_ = readText(reader_).toInt();
            if (loginState_ == 1 && firstLoginReport_) {
                if (directoryForm_) {
                    util::log("Login to array is successful by LDAP user.\n");
                    familyCheck_ = 0;
                    if (commaTried_)
                        commaWorks_ = 1;
                } else {
                    util::log("Login to array is successful by local user. \n");
                    familyCheck_ = 1;
                }
                firstLoginReport_ = 0;
            }
            if (basicTried_ && loginState_ == 1)
                basicWorks_ = 1;
        }
    }
}

void Tarq_Info::httpFinished()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply == nullptr || reply != reply_) {
        if (reply != nullptr)
            reply->deleteLater();
        return;
    }
    requestTimer_->stop();
    readReply();
    reply_->deleteLater();
    reply_ = nullptr;
    const bool failed = replyFailed_ != 0;
    replyFailed_ = 0;

    if (loginAwaited_) {
        readLoginAnswer();
        answerText_.clear();
        loginAwaited_ = 0;
    }

    if (firstProbe_) {
        if (loginState_ == 2) {
            useTelnet_ = 1;
            consolePrint("\nInvalid username/password or User doesn't have wbi access\n");
            consolePrint(
                "\nConnection to Https failed, Vantor Component will try to connect with Telnet if LDAP is "
                "not enabled.\n");
            util::log("%s", TextNoWbiAccess);
            util::log("%s", TextFallback);
        }
        firstProbe_ = 0;
        exitLoop();
        return;
    }

    if (commandAwaited_) {
        // A reply cut short by an error is no answer, however much of it came.
        if (failed)
            answerText_.clear();
        dispatchStep();
        answerText_.clear();
        return;
    }

    // The answer to the log-in of an operation.
    if (failed) {
        // A log-in that never reached the array is not a log-in, whatever an earlier one left.
        result_ = ResultCommandError;
        exitLoop();
        return;
    }
    if (loginState_ == 1) {
        sessionLoggedIn_ = 1;
        if (operation_ == OpReachability) {
            loginState_ = 0;
            result_ = ResultSuccess;
            exitLoop();
        } else if (operation_ == OpReread || operation_ == OpSettingsCheck) {
            sendStep(CmdPagerTimeout, 1, "set cli-parameters api pager disabled timeout 300 (%d)");
        } else {
            afterLogin();
        }
    } else if (loginState_ == 2) {
        consolePrint(TextNoManageAccess);
        util::log("%s", TextNoManageAccess);
        result_ = ResultBadLogin;
        exitLoop();
    } else {
        util::log(" Https login error");
        result_ = ResultCommandError;
        exitLoop();
    }
}

void Tarq_Info::connectionError(QNetworkReply::NetworkError code)
{
    if (sender() != reply_ || reply_ == nullptr)
        return;
    replyFailed_ = 1;
    util::log("Https connection error :  %d", static_cast<int>(code));
    if (operation_ == OpInitial) {
        useTelnet_ = 1;
        if (!quietFallback_) {
            consolePrint(TextQuietFallback);
            util::log("%s", TextQuietFallback);
        }
        quietFallback_ = 0;
    } else {
        result_ = ResultCommandError;
    }
}

void Tarq_Info::sslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        util::log("%s", error.errorString().toStdString().c_str());
    reply->ignoreSslErrors();
}

// ---------------------------------------------------------------------------------------------------------
// Answer readers

bool Tarq_Info::walkToObject(const QStringList& names)
{
    while (!reader_.atEnd()) {
        reader_.readNext();
        if (isEnd(reader_, "OBJECT"))
            return false;
        if (isStart(reader_, "OBJECT") && names.contains(elementName(reader_)))
            return true;
    }
    return false;
}

void Tarq_Info::parseConfiguration()
{
    restart(reader_, answerText_);
    while (nextStart(reader_, "OBJECT")) {
        const QString name = elementName(reader_);
        if (name == QLatin1String("system-information") || name == QLatin1String("system-redundancy")
            || name == QLatin1String("controller-a") || name == QLatin1String("controller-a-versions")) {
            parseControllerProperties(0);
        } else if (name == QLatin1String("controller-b")) {
            parseControllerProperties(1);
        } else if (name == QLatin1String("controllers")) {
            parseControllerDescription();
        } else if (name == QLatin1String("controller-b-versions")) {
            parseControllerProperties(1);
            break;
        }
    }
    if (!controllerA_.productId.empty())
        util::log("Controller A: %s (%s)", controllerA_.productId.c_str(), controllerA_.version.c_str());
    if (!controllerB_.productId.empty())
        util::log("Controller B: %s (%s)", controllerB_.productId.c_str(), controllerB_.version.c_str());
    chooseVdiskCommand();
    RedundancyInfo redundancy;
    parseRedundancy(redundancy);
    mapRedundancyStatus(redundancy);
}

void Tarq_Info::parseControllerProperties(int which)
{
    ControllerInfo& record = which == 0 ? controllerA_ : controllerB_;
    const FieldTable<ControllerInfo> sameName = {
        { "mc-fw", &ControllerInfo::mcFw },
        { "sc-cpu-type", &ControllerInfo::scCpuType },
        { "build-date", &ControllerInfo::buildDate },
        { "sc-baselevel", &ControllerInfo::scBaselevel },
        { "sc-memory", &ControllerInfo::scMemory },
        { "sc-loader", &ControllerInfo::scLoader },
        { "capi-version", &ControllerInfo::capiVersion },
        { "mc-loader", &ControllerInfo::mcLoader },
        { "ec-fw", &ControllerInfo::ecFw },
        { "hw-rev", &ControllerInfo::hwRev },
        { "him-rev", &ControllerInfo::himRev },
        { "him-model", &ControllerInfo::himModel },
        { "backplane-type", &ControllerInfo::backplaneType },
        { "host-channel_revision", &ControllerInfo::hostChannelRevision },
        { "disk-channel_revision", &ControllerInfo::diskChannelRevision },
    };

    while (nextProperty(reader_)) {
        const QString name = elementName(reader_);
        const QString text = readText(reader_);
        if (text == QLatin1String("unknown"))
            continue;
        const std::string value = text.toStdString();
        if (name == QLatin1String("product-id")) {
            controllerA_.productId = value;
            controllerB_.productId = value;
            model_ = value;
        } else if (name == QLatin1String("scsi-vendor-id")) {
            controllerA_.scsiVendorId = value;
            controllerB_.scsiVendorId = value;
        } else if (name == QLatin1String("serial-number")) {
            record.serialNumber = value;
        } else if (name == QLatin1String("controller-a-serial-number")) {
            controllerA_.serialNumber = value;
        } else if (name == QLatin1String("controller-b-serial-number")) {
            controllerB_.serialNumber = value;
        } else if (name == QLatin1String("ip-address")) {
            record.ipAddress = value;
        } else if (name == QLatin1String("version") || name == QLatin1String("bundle-version")) {
            record.version = value;
        } else if (name == QLatin1String("sc-fw")) {
            record.scFw = value;
            if (record.version.empty())
                record.version = value;
        } else {
            storeField(record, sameName, name, value);
        }
    }
    detectGeneration(model_);
    controllerA_.generation = generation_;
    controllerB_.generation = generation_;
}

void Tarq_Info::parseControllerDescription()
{
    while (nextProperty(reader_)) {
        if (elementName(reader_) != QLatin1String("description"))
            continue;
        if (readText(reader_) == QLatin1String("NK HVX-E Mk3 1Gb iSCSI Array Controller")) {
            controllerA_.productId = "HVX-E Mk3 1Gb iSCSI";
            controllerB_.productId = "HVX-E Mk3 1Gb iSCSI";
        }
    }
}

void Tarq_Info::parseDrives()
{
    restart(reader_, answerText_);
    drives_.clear();
    while (nextStart(reader_, "OBJECT")) {
        const QStringView basetype = reader_.attributes().value(QLatin1String("basetype"));
        if ((basetype != QLatin1String("drives") && basetype != QLatin1String("drive"))
            || elementName(reader_) != QLatin1String("drive"))
            continue;
        DriveInfo drive;
        parseDrive(drive);
        util::log("Found %s disk: %s %s (%s:%s %s)", drive.type.c_str(), drive.vendor.c_str(),
            drive.model.c_str(), drive.enclosureId.c_str(), drive.slot.c_str(), drive.revision.c_str());
        drives_.push_back(drive);
    }
}

void Tarq_Info::parseDrive(DriveInfo& drive)
{
    const FieldTable<DriveInfo> fields = {
        { "enclosure-id", &DriveInfo::enclosureId },
        { "slot", &DriveInfo::slot },
        { "serial-number", &DriveInfo::serialNumber },
        { "vendor", &DriveInfo::vendor },
        { "model", &DriveInfo::model },
        { "revision", &DriveInfo::revision },
        { "type", &DriveInfo::type },
        { "dual-port", &DriveInfo::dualPort },
        { "attributes", &DriveInfo::attributes },
        { "job-running", &DriveInfo::jobRunning },
        { "virtual-disk-serial", &DriveInfo::virtualDiskSerial },
        { "state", &DriveInfo::state },
        { "status", &DriveInfo::status },
        { "size", &DriveInfo::size },
    };
    while (nextProperty(reader_)) {
        const QString name = elementName(reader_);
        storeField(drive, fields, name, readText(reader_).toStdString());
        if (name == QLatin1String("model") && drive.vendor == "SEAGATE") {
            const std::string prefix = QString::fromStdString(drive.serialNumber).left(8).toStdString();
            if (isDriveSerialWithIssue(prefix))
                drivesWithIssues_.push_back(drive.serialNumber);
        }
    }
}

void Tarq_Info::parseVdisks()
{
    restart(reader_, answerText_);
    while (nextStart(reader_, "OBJECT")) {
        const QStringView basetype = reader_.attributes().value(QLatin1String("basetype"));
        const QString name = elementName(reader_);
        const bool vdisk
            = basetype == QLatin1String("virtual-disks") && name == QLatin1String("virtual-disk");
        const bool diskGroup
            = basetype == QLatin1String("disk-groups") && name == QLatin1String("disk-group");
        if (!(vdisk && useShowVdisks_) && !(diskGroup && !useShowVdisks_))
            continue;
        VdiskInfo record;
        parseVdisk(record);
        bool known = false;
        for (const VdiskInfo& listed : vdisks_)
            known = known || listed.serialNumber == record.serialNumber;
        if (!known)
            vdisks_.push_back(record);
    }
}

void Tarq_Info::parseVdisk(VdiskInfo& vdisk)
{
    const FieldTable<VdiskInfo> fields = {
        { "name", &VdiskInfo::name },
        { "status", &VdiskInfo::status },
        { "serial-number", &VdiskInfo::serialNumber },
        { "job-running", &VdiskInfo::jobRunning },
        { "is-job-auto-abortable", &VdiskInfo::isJobAutoAbortable },
    };
    while (nextProperty(reader_)) {
        const QString name = elementName(reader_);
        storeField(vdisk, fields, name, readText(reader_).toStdString());
    }
}

void Tarq_Info::parseRedundancy(RedundancyInfo& redundancy)
{
    restart(reader_, answerText_);
    const FieldTable<RedundancyInfo> fields = {
        { "redundancy-mode", &RedundancyInfo::redundancyMode },
        { "redundancy-status", &RedundancyInfo::redundancyStatus },
        { "controller-a-status", &RedundancyInfo::controllerAStatus },
        { "controller-b-status", &RedundancyInfo::controllerBStatus },
        { "controller-a-serial-number", &RedundancyInfo::controllerASerialNumber },
        { "controller-b-serial-number", &RedundancyInfo::controllerBSerialNumber },
    };
    bool inside = false;
    while (!reader_.atEnd()) {
        reader_.readNext();
        if (!inside) {
            inside = isStart(reader_, "OBJECT") && elementName(reader_) == QLatin1String("system-redundancy");
            continue;
        }
        if (!isStart(reader_, "PROPERTY"))
            continue;
        const QString name = elementName(reader_);
        storeField(redundancy, fields, name, readText(reader_).toStdString());
    }
}

std::string Tarq_Info::readVdiskStatus()
{
    restart(reader_, answerText_);
    if (!walkToObject({ QStringLiteral("virtual-disk"), QStringLiteral("disk-group") }))
        return TextBlank;
    const QString key = QString::fromStdString(vdiskKey_);
    QString status;
    QString serial;
    while (!reader_.atEnd()) {
        reader_.readNext();
        if (isEnd(reader_, "OBJECT")) {
            status.clear();
            serial.clear();
            continue;
        }
        if (!isStart(reader_, "PROPERTY"))
            continue;
        const QString name = elementName(reader_);
        if (name == QLatin1String("status")) {
            status = readText(reader_);
        } else if (name == QLatin1String("serial-number")) {
            serial = readText(reader_);
            if (serial == key)
                return status.toStdString();
        }
    }
    return TextBlank;
}

std::string Tarq_Info::readDriveState()
{
    restart(reader_, answerText_);
    if (!walkToObject({ QStringLiteral("drive") }))
        return TextBlank;
    while (nextStart(reader_, "PROPERTY")) {
        if (elementName(reader_) == QLatin1String("state"))
            return readText(reader_).toStdString();
    }
    return TextBlank;
}

bool Tarq_Info::parseAccess(const QString& objectName)
{
    restart(reader_, answerText_);
    if (!walkToObject({ objectName }))
        return false;
    QString role;
    bool ftpSeen = false;
    while (nextStart(reader_, "PROPERTY")) {
        const QString name = elementName(reader_);
        if (name == QLatin1String("access-level") || name == QLatin1String("roles")) {
            role = readText(reader_);
        } else if (name.toLower().contains(QLatin1String("interface-access-ftp"))) {
            if (readText(reader_) == QLatin1String("x"))
                ftpSeen = true;
        }
    }
    const bool manage = role.toLower().contains(QLatin1String("manage"));
    if (manage && ftpSeen)
        ftpAccess_ = 1;
    return manage;
}

bool Tarq_Info::parseUser()
{
    return parseAccess(QStringLiteral("user"));
}

bool Tarq_Info::parseUserGroup()
{
    return parseAccess(QStringLiteral("usergroup"));
}

void Tarq_Info::parseWhoami()
{
    restart(reader_, answerText_);
    if (!walkToObject({ QStringLiteral("logon-user-detail") }))
        return;
    while (nextStart(reader_, "PROPERTY")) {
        const QString name = elementName(reader_);
        if (name == QLatin1String("logon-user"))
            logonUser_ = readText(reader_).toStdString();
        else if (name == QLatin1String("logon-user-type"))
            logonUserType_ = readText(reader_).toStdString();
        else if (name == QLatin1String("logon-usergroup"))
            logonUserGroup_ = readText(reader_).toStdString();
    }
}

void Tarq_Info::parseLdapParameters()
{
    restart(reader_, answerText_);
    if (!walkToObject({ QStringLiteral("ldap-parameters") }))
        return;
    while (nextStart(reader_, "PROPERTY")) {
        if (elementName(reader_) == QLatin1String("ldap-protocol"))
            ldapEnabled_ = readText(reader_).toLower() == QLatin1String("disabled") ? 0 : 1;
    }
}

void Tarq_Info::parseProtocols()
{
    restart(reader_, answerText_);
    while (nextStart(reader_, "PROPERTY")) {
        const QString name = elementName(reader_);
        if (name == QLatin1String("ftp")) {
            ftpEnabled_ = readText(reader_) == QLatin1String("Disabled") ? 0 : 1;
        } else if (name == QLatin1String("sftp")) {
            sftpAvailable_ = 1;
            if (readText(reader_) == QLatin1String("Disabled")) {
                sftpEnabled_ = 0;
                sftpEnabledByUs_ = 1;
            } else {
                sftpEnabled_ = 1;
            }
        } else if (name == QLatin1String("ssh-port")) {
            sshPort_ = readText(reader_).toStdString();
        } else if (name == QLatin1String("sftp-port")) {
            sftpPort_ = leadingInteger(readText(reader_));
            util::log("Fetched SFTP Port : %d\n", sftpPort_);
            return;
        }
    }
}
