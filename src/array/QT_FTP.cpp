// QT_FTP: log-in, passive data connection, raw STOR and the controller's code-load replies over FtpControl.
#include "array/QT_FTP.h"

#include "array/FtpControl.h"
#include "framework/HostMessages.h"
#include "framework/Logging.h"
#include "framework/VantorComponent.h"
#include "platform/Clock.h"
#include "platform/PathMap.h"

#include <QFile>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>

namespace {

const int ControlPort = 21;
const int ConnectLimitMs = 20000;
// 5,400,000 ms is 90 minutes, the limit announced by TextSessionLimit once the connection is up.
const int SessionLimitMs = 5400000;

const char* const TextConnecting = "Connecting to controller...";
const char* const TextSending = "Sending Firmware files to controller.";
const char* const TextCannotOpenPrint = "Error: Cannot open %s image file\r\n";
const char* const TextCannotOpenLog = "Error: Cannot open %s image file";
const char* const TextCannotOpenLive = "Error: Cannot open image file.";
const char* const TextConnectFailed = "Connection to the controller failed.";
const char* const TextConnected = "Connected to the controller.";
const char* const TextSessionLimit = "Setting FTP session max time duration to 90 Minutes";
const char* const TextLoginRefused = "Login credential is incorrect - exiting";
const char* const TextLoggedIn = "Logged into the controller.";
const char* const TextUploaded = "File uploaded, bytes written: ";
// Filled by reportImageFailure with both counts cast to long long to match the two %lld fields.
const char* const TextUploadFailed = "File upload failed, bytes written: %lld of %lld";
const char* const TextStorRefused = "ftp: STOR %s refused: %d %s";
const char* const TextTransferred = "Firmware file is transferred\r\n";
const char* const TextTimedOut = "FTP Connection timed out";
const char* const TextTimedOutLive = "WARNING!!!FTP Connection timed out!!";

const char* const PassiveMode = "Entering Passive Mode";
// The passive-mode reply's text before the address and port fields: "Entering Passive Mode (".
const int PassivePrefixLength = 23;
const char* const TransferComplete = "Transfer complete";

// The texts below are searched for anywhere in a reply's detail by readCodeLoad.
const char* const CodeLoadFail = "Code Load Fail.";
const char* const CodeLoadSucceeded = "Code load completed successfully";
const char* const CodeLoadComplete = "Code load complete";
const char* const CpldFailed = "CPLD code load failed";
const char* const Restarting = "Restarting Management Controller...";
const char* const RetryLater = "next 60 minutes to perform the update.";
const char* const ClosedOnFail = "Closed the current FTP session because code load failed\r\n";
const char* const ClosedForReflash = "Closed the current FTP session to continue with Reflash\r\n";
const char* const ClosedAfterFlash = "Forcefully Closin the current FTP session after flash \r\n";

// Indexed by the FtpControl::State value, so the six entries must stay in the enum's order from
// Unconnected (0) to Closing (5).
const char* const StateLines[] = {
    "ftp state is : Unconnected - There is no connection to the host.\n",
    "ftp state is : HostLookup - A host name lookup is in progress.\n",
    "ftp state is : Connecting - An attempt to connect to the host is in progress.\n",
    "ftp state is : Connected - Connection to the host has been achieved.\n",
    "ftp state is : LoggedIn - Connection and user login have been achieved.\n",
    "ftp state is : Closing - The connection is closing down.\n",
};
const char* const StateUnknown = "ftp state is  unknown. \n";

// Qt's messages while an upload runs: warnings are dropped, the rest goes to standard error.
void uploadMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const QByteArray text = message.toLocal8Bit();
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        std::fprintf(stderr, "Debug: %s\n", text.constData());
        break;
    case QtWarningMsg:
        break;
    case QtCriticalMsg:
        std::fprintf(stderr, "Critical: %s\n", text.constData());
        break;
    case QtFatalMsg:
        std::fprintf(stderr, "Fatal: %s\n", text.constData());
        // A fatal message still ends the process, as Qt's default handler would.
        std::abort();
    }
}

bool runIsSilent()
{
    const VantorComponent* runState = VantorComponent::slot();
    // With no VantorComponent slot the run counts as not silent, so code-load texts are still
    // logged.
    return runState != nullptr && runState->isSilent();
}

void logAndShow(const char* text)
{
    util::log("%s", text);
    hostLiveMessage(text);
}

} // namespace

// ftp and timer are children of this object; dataSocket has no parent and is deleted only in the
// destructor.
QT_FTP::QT_FTP()
    : ftp(new FtpControl(this))
    , dataSocket(new QTcpSocket())
    , timer(new QTimer(this))
{
    // commandFinished has two receivers and Qt calls them in connection order: ftpCommandFinished
    // acts first, then ftpcommandFinished logs.
    connect(ftp, &FtpControl::commandFinished, this, &QT_FTP::ftpCommandFinished);
    connect(ftp, &FtpControl::rawCommandReply, this, &QT_FTP::ftpRawCommandReply);
    // commandStarted likewise goes first to the logging slot, then to ftpCommandStarted, which
    // starts the connect timer.
    connect(ftp, &FtpControl::commandStarted, this, &QT_FTP::ftpcommandStarted);
    connect(ftp, &FtpControl::commandFinished, this, &QT_FTP::ftpcommandFinished);
    connect(ftp, &FtpControl::done, this, &QT_FTP::ftpDone);
    connect(ftp, &FtpControl::stateChanged, this, &QT_FTP::stateChanged);
    connect(ftp, &FtpControl::commandStarted, this, &QT_FTP::ftpCommandStarted);
    connect(dataSocket, &QTcpSocket::connected, this, &QT_FTP::socketConnected);
    connect(dataSocket, &QTcpSocket::disconnected, this, &QT_FTP::socketDisconnected);
    connect(dataSocket, &QTcpSocket::errorOccurred, this, &QT_FTP::socketError);
    connect(dataSocket, &QTcpSocket::bytesWritten, this, &QT_FTP::imageBytesWritten);
    connect(timer, &QTimer::timeout, this, &QT_FTP::connectionTimeout);
    // A coarse timer may fire 5 % early: four and a half minutes of a 90-minute limit.
    timer->setTimerType(Qt::PreciseTimer);
}

QT_FTP::~QT_FTP()
{
    // Cutting the data socket's connections first means deleting it below cannot call
    // socketDisconnected or socketError on this object while it is being torn down.
    dataSocket->disconnect(this);
    delete ftp;
    delete dataSocket;
    delete timer;
}

int QT_FTP::login()
{
    return 0;
}

int QT_FTP::upload(std::string remoteName)
{
    // Only for this upload: the host's own messages must reach its handler again afterwards.
    const QtMessageHandler previous = qInstallMessageHandler(uploadMessageHandler);
    // Per-upload state is reset before anything is queued, so a reply to this upload never sees
    // the phase or byte count of the previous one.
    codeLoadFinished = false;
    dataPhase_ = DataPhase::Idle;
    imageBytesSent_ = 0;
    // Only queues the connect, log-in, TYPE, PASV and STOR commands; FtpControl starts them from
    // the event loop, which runLoop drives.
    connectAndLogin();
    startTransfer(remoteName);
    const int value = runLoop();
    // Nothing of this upload may go on behind the caller: commands still queued (a log-in and STOR behind a
    // connect that timed out) are dropped and the connection is closed once the running command ends.
    if (ftp->currentCommand() != FtpControl::None || ftp->hasPendingCommands()) {
        ftp->clearPendingCommands();
        ftp->close();
    }
    // The limit belongs to this upload: it must not fire into whatever runs after it.
    timer->stop();
    imageData_.clear();
    qInstallMessageHandler(previous);
    return value;
}

void QT_FTP::connectAndLogin()
{
    ftp->connectToHost(QString::fromUtf8(address), ControlPort);
    ftp->login(QString::fromUtf8(user), QString::fromUtf8(password));
}

void QT_FTP::startTransfer(const std::string& remoteName)
{
    // Cleared first so that, when the image cannot be opened, no reply is matched to the STOR id
    // of an earlier upload.
    storId_ = 0;
    storName_ = remoteName;
    imageFile.setFileName(QFile::decodeName(QByteArray::fromStdString(platform::nativePath(imagePath))));
    if (imageFile.open(QIODevice::ReadOnly)) {
        logAndShow(TextConnecting);
        // rawCommand drops the text's own trailing line end and adds one CR LF, so each line goes
        // out once.
        ftp->rawCommand(QStringLiteral("TYPE I\r\n"));
        ftp->rawCommand(QStringLiteral("PASV\r\n"));
        hostLiveMessage(TextSending);
        storId_ = ftp->rawCommand(
            QStringLiteral("STOR ") + QString::fromUtf8(remoteName) + QStringLiteral("\r\n"));
        return;
    }
    VantorComponent::instance()->print(TextCannotOpenPrint, imagePath.c_str());
    util::log(TextCannotOpenLog, imagePath.c_str());
    hostLiveMessage(TextCannotOpenLive);
    // On an unreadable image no transfer commands are queued; the close runs after the connect and
    // log-in already queued.
    result = 7;
    ftp->close();
}

void QT_FTP::closeAndFinish()
{
    timer->stop();
    ftp->close();
    finish();
}

void QT_FTP::ftpCommandStarted(int)
{
    // The 20-second limit covers only the connect; once the connect succeeds it is replaced by the
    // 90-minute session limit.
    if (ftp->currentCommand() == FtpControl::ConnectToHost)
        timer->start(platform::scaledMs(ConnectLimitMs));
}

void QT_FTP::ftpCommandFinished(int, bool error)
{
    // Which command ended is read from currentCommand(); only connect and log-in outcomes are
    // handled here, raw commands are handled through their replies.
    switch (ftp->currentCommand()) {
    case FtpControl::ConnectToHost:
        if (error) {
            logAndShow(TextConnectFailed);
            result = 4;
            closeAndFinish();
            return;
        }
        util::log("%s", TextConnected);
        util::log("%s", TextSessionLimit);
        hostLiveMessage(TextConnected);
        timer->stop();
        timer->start(platform::scaledMs(SessionLimitMs));
        return;
    case FtpControl::Login:
        if (error) {
            logAndShow(TextLoginRefused);
            VantorComponent::instance()->print("%s\r\n", TextLoginRefused);
            result = 7;
            closeAndFinish();
            return;
        }
        logAndShow(TextLoggedIn);
        VantorComponent::instance()->print("%s\r\n", TextLoggedIn);
        return;
    default:
        return;
    }
}

void QT_FTP::ftpcommandStarted(int id)
{
    util::log("ftpcommandStarted");
    util::log("id is %d", id);
}

void QT_FTP::ftpcommandFinished(int id, bool error)
{
    util::log("ftpcommandFinished");
    util::log("id and error is %d  , %d", id, error ? 1 : 0);
}

void QT_FTP::ftpRawCommandReply(int replyCode, QString detail)
{
    const bool silent = runIsSilent();
    // The controller refused the file: nothing else would say why no code load follows.
    if (replyCode >= 400 && ftp->currentCommand() == FtpControl::RawCommand && ftp->currentId() == storId_)
        util::log(TextStorRefused, storName_.c_str(), replyCode,
            QString(detail).replace(u'\n', u' ').toLocal8Bit().constData());
    if (replyCode == 226)
        logReply(detail);
    // The controller ended the STOR while the file was still going out: the file did not arrive whole.
    if (replyCode >= 200 && (dataPhase_ == DataPhase::Waiting || dataPhase_ == DataPhase::Sending)) {
        failImage();
        return;
    }
    // 5xx replies are not read for a passive address or code-load texts.
    if (replyCode >= 500)
        return;
    // A 150 reply starts the file, and the same detail is still checked below.
    if (replyCode == 150)
        sendImage();
    if (detail.contains(QLatin1String(PassiveMode))) {
        // Assumes the detail starts with the passive prefix: mid(23) keeps "h1,h2,h3,h4,p1,p2)"
        // and chop drops the closing bracket; a missing field reads as 0.
        QString fields = detail.mid(PassivePrefixLength);
        fields.chop(1);
        const QStringList parts = fields.split(u',');
        const int p1 = parts.value(4).toInt();
        const int p2 = parts.value(5).toInt();
        // The port is p1 in the high byte and p2 in the low byte; for example p1 = 4, p2 = 1 gives
        // 4 * 256 + 1 = 1025.
        dataPort = ((p1 * 256) & 0xFF00) + (p2 & 0xFF);
        // The configured address: a controller behind address translation names one we cannot reach.
        dataSocket->connectToHost(
            QString::fromUtf8(address), static_cast<quint16>(dataPort), QIODevice::ReadWrite);
    } else {
        readCodeLoad(replyCode, detail, silent);
    }
    // The transfer-complete text stops the session limit and queues a close; the upload ends
    // through the state change or done that follows.
    if (detail.contains(QLatin1String(TransferComplete))) {
        if (!silent)
            VantorComponent::instance()->logFile("%s", TextTransferred);
        timer->stop();
        ftp->close();
    }
}

void QT_FTP::readCodeLoad(int replyCode, const QString& detail, bool silent)
{
    const auto tailOf = [&detail](const char* text) {
        // Keeps the detail from the last occurrence of the text to its end; callers check contains
        // first, so the index is never -1.
        return detail.mid(detail.lastIndexOf(QLatin1String(text))).toLocal8Bit();
    };
    VantorComponent* runState = VantorComponent::instance();

    // The failure text counts only in a 226 reply, unlike the table below, which matches any reply
    // code under 500.
    if (replyCode == 226 && detail.contains(QLatin1String(CodeLoadFail))) {
        if (!silent)
            util::log("%s\r\n", tailOf(CodeLoadFail).constData());
        result = 6;
        codeLoadFinished = false;
        closeAndFinish();
        if (!silent)
            runState->logFile("%s", ClosedOnFail);
        return;
    }
    struct Row {
        const char* text;
        int result;
        bool finished;
        bool closes;
        const char* closing;
        bool closingToEngineLog;
    };
    // The first match wins, so the success text must stay before "Code load complete": "Code load
    // completed successfully" contains it and would otherwise get result 2.
    static const Row rows[] = {
        { CodeLoadSucceeded, 0, true, false, nullptr, false },
        { CodeLoadComplete, 2, true, false, nullptr, false },
        { CpldFailed, 15, true, true, ClosedForReflash, false },
        { Restarting, 0, true, true, ClosedAfterFlash, true },
        { RetryLater, 16, false, true, ClosedForReflash, false },
    };
    for (const Row& row : rows) {
        if (!detail.contains(QLatin1String(row.text)))
            continue;
        if (!silent)
            runState->logFile("%s\r\n", tailOf(row.text).constData());
        result = row.result;
        codeLoadFinished = row.finished;
        if (row.closes) {
            closeAndFinish();
            // Only the Restarting row writes its closing text to the engine log; the others go to
            // the component's log file.
            if (!silent && row.closingToEngineLog)
                util::log("%s", row.closing);
            else if (!silent)
                runState->logFile("%s", row.closing);
        }
        return;
    }
}

void QT_FTP::ftpDone(bool error)
{
    if (error)
        util::log("ftp: %s", ftp->errorString().toLocal8Bit().constData());
    finish();
}

void QT_FTP::stateChanged(int state)
{
    const bool known = state >= FtpControl::Unconnected && state <= FtpControl::Closing;
    util::log("%s", known ? StateLines[state] : StateUnknown);
    // Entering Unconnected, or a value outside the enum, sets result 7 and ends the upload.
    if (!known || state == FtpControl::Unconnected) {
        result = 7;
        closeAndFinish();
    }
}

// The file goes out only over a data connection that is up, and counts as uploaded only when every byte
// was handed to it; anything less is a failed upload, never a wait for a code load that cannot come.
void QT_FTP::sendImage()
{
    // Only the first 150 reply starts the file; any later one finds the phase past Idle and is
    // ignored.
    if (dataPhase_ != DataPhase::Idle)
        return;
    imageData_ = imageFile.readAll();
    // A short read would send a partial file, so it fails before anything goes out.
    if (imageData_.size() != imageFile.size()) {
        failImage();
        return;
    }
    // Connected: write now; still looking up or connecting: mark Waiting so socketConnected writes
    // later; any other state: the data connection is gone, so fail.
    switch (dataSocket->state()) {
    case QAbstractSocket::ConnectedState:
        writeImage();
        return;
    case QAbstractSocket::HostLookupState:
    case QAbstractSocket::ConnectingState:
        dataPhase_ = DataPhase::Waiting;
        return;
    default:
        failImage();
        return;
    }
}

void QT_FTP::writeImage()
{
    dataPhase_ = DataPhase::Sending;
    imageBytesSent_ = 0;
    // An empty write emits no bytesWritten, so the zero count is reported directly and the phase
    // still reaches Sent.
    if (imageData_.isEmpty()) {
        imageBytesWritten(0);
        return;
    }
    // A short or failed write (-1) fails the upload.
    if (dataSocket->write(imageData_) != imageData_.size())
        failImage();
}

void QT_FTP::imageBytesWritten(qint64 count)
{
    if (dataPhase_ != DataPhase::Sending)
        return;
    imageBytesSent_ += count;
    // Counts add up across bytesWritten signals; for example 3 chunks of 400 KiB finish a 1200 KiB
    // image on the third.
    if (imageBytesSent_ < imageData_.size())
        return;
    dataPhase_ = DataPhase::Sent;
    const std::string line = TextUploaded + std::to_string(imageBytesSent_);
    util::log("%s", line.c_str());
    hostLiveMessage(line);
    // Closing the data connection marks the end of the file for the server.
    dataSocket->disconnectFromHost();
}

void QT_FTP::reportImageFailure()
{
    // Set before the socket is aborted, so a disconnect signal raised by that abort finds the
    // phase Failed and does not fail the image twice.
    dataPhase_ = DataPhase::Failed;
    char line[128];
    // snprintf writes at most 128 bytes, cutting a longer line short.
    std::snprintf(line, sizeof line, TextUploadFailed, static_cast<long long>(imageBytesSent_),
        static_cast<long long>(imageFile.size()));
    logAndShow(line);
}

void QT_FTP::failImage()
{
    reportImageFailure();
    dataSocket->abort();
    result = 7;
    closeAndFinish();
}

void QT_FTP::socketConnected()
{
    if (dataPhase_ == DataPhase::Waiting)
        writeImage();
}

void QT_FTP::socketDisconnected()
{
    util::log("ftp: socket disconnect");
    // Losing the data connection after the file is Sent is normal; before that it means the file
    // did not arrive whole.
    if (dataPhase_ == DataPhase::Waiting || dataPhase_ == DataPhase::Sending)
        failImage();
}

void QT_FTP::socketError(QAbstractSocket::SocketError)
{
    util::log("ftp: socket error - %s", dataSocket->errorString().toLocal8Bit().constData());
    // The failure line is only reported while the file is waiting or going out, but every data
    // socket error sets result 7 and ends the upload.
    if (dataPhase_ == DataPhase::Waiting || dataPhase_ == DataPhase::Sending)
        reportImageFailure();
    result = 7;
    closeAndFinish();
}

void QT_FTP::connectionTimeout()
{
    timer->stop();
    util::log("%s", TextTimedOut);
    VantorComponent::instance()->print("%s\r\n", TextTimedOut);
    hostLiveMessage(TextTimedOutLive);
    result = 7;
    // The timeout repeats closeAndFinish's steps inline: the timer is already stopped at the top
    // of this slot.
    ftp->close();
    finish();
}
