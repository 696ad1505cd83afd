// The array client: lifecycle and operations with their event loops, generation and redundancy.
#include "array/Tarq_Info.h"

#include "array/LookupFiles.h"
#include "array/QtTelnet.h"
#include "array/Tarq_InfoXml.h"
#include "framework/Logging.h"
#include "framework/Thread.h"
#include "framework/VantorComponent.h"
#include "platform/Clock.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QTimer>

#include <functional>

using namespace tarq;

namespace {

// Name of the lookup file that isControllerSerialWithIssue searches for a line equal to a
// controller's serial number.
const char* const ControllerIssuesFile = "ControllersWithIsuuesSNs";

// The longest silence of a command's answer; every piece that arrives starts it again.
const int CommandTimeoutMs = 60000;

// The longest a command's answer may take in all, however steadily it arrives.
const int CommandCeilingMs = 10 * CommandTimeoutMs;

// The silence bound's lines report milliseconds; the ceiling's lines report whole seconds, as
// commandCeilingTimeout converts them.
const char* const HttpsTimeoutLog = "Https request timed out after %d ms";
const char* const TelnetTimeoutLog = "Telnet request timed out after %d ms";
const char* const HttpsCeilingLog = "Https request not answered in full within %d s";
const char* const TelnetCeilingLog = "Telnet request not answered in full within %d s";
// Filled with the peer's host and MaxAnswerMiB; answerPieceFits logs it at most once per answer.
const char* const AnswerTooLongLog = "Answer from %s longer than %d MiB: the query has failed";

} // namespace

// Created on first use by getInstance; release deletes it and resets it, so the next getInstance
// builds a client with fresh state.
Tarq_Info* Tarq_Info::instance_ = nullptr;

Tarq_Info* Tarq_Info::getInstance()
{
    if (instance_ == nullptr)
        instance_ = new Tarq_Info();
    return instance_;
}

// Deleting a null pointer does nothing, so a second release in a row is harmless.
void Tarq_Info::release()
{
    delete instance_;
    instance_ = nullptr;
}

Tarq_Info::Tarq_Info()
{
    sys::ensureApplication();
    // queryVdisk writes entries 0 and 1 directly, so the vector must hold two strings before any
    // query.
    vdiskAnswer_.assign(2, std::string());

    // Owned by this object, so it lives as long as the client; every HTTPS request goes through
    // it.
    manager_ = new QNetworkAccessManager(this);
    connect(manager_, &QNetworkAccessManager::sslErrors, this, &Tarq_Info::sslErrors);

    // All three timers are single-shot: each bound fires once per start and must be restarted for
    // the next command.
    sleepTimer_ = new QTimer(this);
    sleepTimer_->setSingleShot(true);
    sleepTimer_->setTimerType(Qt::PreciseTimer);
    connect(sleepTimer_, &QTimer::timeout, this, &Tarq_Info::sleepTimeout);
    requestTimer_ = new QTimer(this);
    requestTimer_->setSingleShot(true);
    requestTimer_->setTimerType(Qt::PreciseTimer);
    connect(requestTimer_, &QTimer::timeout, this, &Tarq_Info::requestTimeout);
    ceilingTimer_ = new QTimer(this);
    ceilingTimer_->setSingleShot(true);
    ceilingTimer_->setTimerType(Qt::PreciseTimer);
    connect(ceilingTimer_, &QTimer::timeout, this, &Tarq_Info::commandCeilingTimeout);

    // Older arrays speak TLS 1.0 with SHA-1 certificates and short keys; OpenSSL 3 accepts them only at
    // security level 0.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Setting a TLS 1.0 floor is deprecated API, so only its deprecation warning is silenced here.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    ssl.setProtocol(QSsl::TlsV1_0OrLater);
    QT_WARNING_POP
    ssl.setBackendConfigurationOption(
        QByteArrayLiteral("CipherString"), QByteArrayLiteral("DEFAULT:@SECLEVEL=0"));
    // The configuration lives on request_, which every login and command reuses, so each request
    // carries it.
    request_.setSslConfiguration(ssl);
    request_.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Redirects are not followed: a redirect status finishes the reply itself and reaches
    // httpFinished.
    request_.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    setUpTelnet();
}

Tarq_Info::~Tarq_Info()
{
    // The session is closed before its object is deleted, and the pending reply is disconnected
    // and aborted, so no slot runs during destruction.
    closeTelnet();
    delete telnet_;
    telnet_ = nullptr;
    dropReply();
    delete sleepTimer_;
    delete requestTimer_;
    delete ceilingTimer_;
}

void Tarq_Info::setCredentials(
    const std::string& address, const std::string& user, const std::string& password)
{
    address_ = address;
    userName_ = user;
    password_ = password;
    // Only the answer state is reset here; session keys, the chosen transport and the refusal
    // latch carry over to the new credentials.
    answerComplete_ = 0;
    collecting_ = 0;
}

ControllerInfo& Tarq_Info::getController(int which)
{
    // Any value other than 0 selects controller B.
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
    // Operations can nest, for example a sleep inside another operation's handling, so the outer
    // loop and its ended flag are saved and restored afterwards.
    QEventLoop* outer = loop_;
    const bool outerEnded = loopEnded_;
    loop_ = &loop;
    loopEnded_ = false;
    start();
    // When start() already ended the operation synchronously through exitLoop, its value is taken
    // without running the loop.
    const int value = loopEnded_ ? loopValue_ : loop.exec();
    // Marked ended before the cleanup, so signals that the cleanup raises cannot call exitLoop and
    // change this operation's value.
    loopEnded_ = true;
    // Nothing of this operation may reach the next one: a late answer or a pending watchdog. It is cleared
    // while the operation is still the current one, so that what the clearing reports (the session it
    // closes) goes to this ended operation, not to an outer one.
    sleepTimer_->stop();
    stopCommandBounds();
    dropReply();
    finishTelnet();
    loop_ = outer;
    loopEnded_ = outerEnded;
    return value;
}

void Tarq_Info::exitLoop()
{
    // Only the first exit of an operation counts; its result_ at that moment becomes the loop's
    // value.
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
    // On TELNET the session is also closed; on HTTPS the reply is dropped later by runLoop.
    if (useTelnet_)
        closeTelnet();
}

int Tarq_Info::runOperationLoop(int code)
{
    return runLoop([this, code] {
        operation_ = code;
        // Each operation starts as a success; handlers only lower it to an error code.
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
    // Once a refusal is latched, this call and showConfiguration, runOperation and
    // checkArraySettings return the latched code without contacting the array.
    if (refusalLatch_)
        return latchedResult_;
    return runOperationLoop(OpEnableFtp);
}

int Tarq_Info::ruthere(const std::string& host)
{
    // Connects to the given host rather than address_; httpFinished ends a reachability operation
    // right after a successful login.
    return runLoop([this, host] {
        operation_ = OpReachability;
        result_ = ResultSuccess;
        connectToHost(host);
    });
}

int Tarq_Info::showConfiguration()
{
    if (refusalLatch_)
        return latchedResult_;
    return runOperationLoop(OpReread);
}

int Tarq_Info::runOperation(int code)
{
    if (refusalLatch_)
        return latchedResult_;
    return runOperationLoop(code);
}

int Tarq_Info::checkArraySettings()
{
    if (refusalLatch_)
        return latchedResult_;
    return runOperationLoop(OpSettingsCheck);
}

std::vector<std::string> Tarq_Info::queryVdisk(const std::string& key, const std::string& drive)
{
    runLoop([this, &key, &drive] {
        operation_ = OpVdiskQuery;
        vdiskKey_ = key;
        vdiskDrive_ = drive;
        // These defaults are what the caller gets when the query ends before any answer replaces
        // them.
        vdiskAnswer_[0] = "UP";
        vdiskAnswer_[1] = "VDISK";
        // Allows renewSession one new login for this query.
        sessionRenewed_ = 0;
        if (useTelnet_) {
            connectTelnet(address_);
            return;
        }
        // The session key of the last log-in to this address is reused: no new log-in. A key is only ever
        // sent to the controller that issued it, so an address without one logs in first.
        if (sessionKeys_.find(address_) == sessionKeys_.end()) {
            httpsLogin(address_);
            return;
        }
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
    // If the operation already ended, exitLoop ignores this and the earlier result stands.
    result_ = ResultSuccess;
    exitLoop();
}

void Tarq_Info::startCommandBounds()
{
    // The silence timer is restarted by each answer piece; the ceiling runs once for the whole
    // command.
    requestTimer_->start(platform::scaledMs(CommandTimeoutMs));
    ceilingTimer_->start(platform::scaledMs(CommandCeilingMs));
}

void Tarq_Info::stopCommandBounds()
{
    requestTimer_->stop();
    ceilingTimer_->stop();
}

bool Tarq_Info::answerPieceFits(qsizetype length, const QString& peer)
{
    // Only a running bound is restarted, so a piece arriving after stopCommandBounds does not
    // rearm it.
    if (requestTimer_->isActive())
        requestTimer_->start(platform::scaledMs(CommandTimeoutMs));
    // Once over the limit, further pieces are neither counted nor logged again.
    if (answerTooLong())
        return false; // reported already
    answerLength_ += length;
    if (!answerTooLong())
        return true;
    util::log(AnswerTooLongLog, peer.toStdString().c_str(), MaxAnswerMiB);
    return false;
}

bool Tarq_Info::answerTooLong() const
{
    // The limit is counted in decoded characters: 32 MiB gives 33,554,432, so 33,554,000 followed
    // by a piece of 1,000 ends the answer.
    return answerLength_ > static_cast<qsizetype>(MaxAnswerMiB) * 1024 * 1024;
}

void Tarq_Info::requestTimeout()
{
    commandTimedOut(HttpsTimeoutLog, TelnetTimeoutLog, platform::scaledMs(CommandTimeoutMs));
}

void Tarq_Info::commandCeilingTimeout()
{
    // Rounds to whole seconds, e.g. (600000 + 500) / 1000 = 600.
    commandTimedOut(HttpsCeilingLog, TelnetCeilingLog, (platform::scaledMs(CommandCeilingMs) + 500) / 1000);
}

void Tarq_Info::commandTimedOut(const char* httpsLine, const char* telnetLine, int bound)
{
    stopCommandBounds();
    if (reply_ != nullptr) {
        // The reply reports the abort as an error and finishes: the operation ends as on a network error.
        util::log(httpsLine, bound);
        // Aborting raises the reply's error and finished signals, and their handlers set the
        // result and end the operation.
        reply_->abort();
    } else if (telnetAwaiting_) {
        // Cleared so a late TELNET answer is not taken for this command.
        telnetAwaiting_ = 0;
        util::log(telnetLine, bound);
        result_ = ResultCommandError;
        endLoop();
    }
}

void Tarq_Info::connectToArray()
{
    connectToHost(address_);
}

void Tarq_Info::connectToHost(const std::string& host)
{
    // useTelnet_ is set by the discovery probes and by a failed initial HTTPS request.
    if (useTelnet_)
        connectTelnet(host);
    else
        httpsLogin(host);
}

// ---------------------------------------------------------------------------------------------------------
// Generation, listing command and redundancy

void Tarq_Info::detectGeneration(const std::string& model)
{
    // Only the first model seen decides the generation; later calls keep it.
    if (generationDetected_)
        return;
    generationDetected_ = 1;
    auto has = [&model](const char* text) { return model.find(text) != std::string::npos; };
    // The first matching test wins, and a model matching none counts as Mk5; for example, "HVX-C3"
    // gives Mk2.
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

// For Mk4 this needs both controllers' versions already parsed; for example, A at "VN101R007"
// selects the vdisk listing even if B's version is empty.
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
    // A controller counts as found only when it is installed and its serial number is available.
    const bool foundA
        = r.controllerAStatus != "Not installed" && r.controllerASerialNumber != "Not Available";
    const bool foundB
        = r.controllerBStatus != "Not installed" && r.controllerBSerialNumber != "Not Available";
    if (foundA) {
        controllerA_.found = 1;
        // Any status other than "Down" counts as operational; these flags are only ever set here,
        // never cleared.
        if (r.controllerAStatus != "Down")
            controllerA_.operational = 1;
    }
    if (foundB) {
        controllerB_.found = 1;
        if (r.controllerBStatus != "Down")
            controllerB_.operational = 1;
    }
    // Only Active-Active ULP with both controllers installed can fail; for example, both
    // "Operational" with status "Fail Over" gives 7.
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
