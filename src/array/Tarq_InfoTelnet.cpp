// The array client: the TELNET transport (log-in at the prompts, command lines, answers cut out of the text).
#include "array/Tarq_Info.h"

#include "array/QtTelnet.h"
#include "array/Tarq_InfoXml.h"
#include "framework/Logging.h"
#include "framework/VantorComponent.h"
#include "platform/Clock.h"
#include "platform/PeerClose.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <string>

using namespace tarq;

namespace {

const quint16 TelnetPort = 23;

const int ConnectTimeoutMs = 20000;

const int DisconnectWaitMs = 1000;

// A line that never ends would hold the buffers without bound; as on the FTP control connection, a line
// past 1 MiB ends the operation.
const qsizetype MaxLineLength = 1024 * 1024;

const char* const WordLogin = "Login";
const char* const WordPassword = "Password";
const char* const BannerNk = "NK Tessaline HVX";
const char* const BannerStorage = "HVX Storage";

// The prompt words and banners may be cut between two pieces: this much of the line so far, which holds none
// of them, is looked at again with the next piece.
const qsizetype PromptTailLength = std::char_traits<char>::length(BannerNk) - 1;

const char* const CmdPager = "set cli-parameters api pager disabled";

const char* const TextCheckServicePrint
    = "\n Please check if HTTPS or TELNET service is  enabled in the controller and "
      "controller IP address is reachable. \n";

const char* const TextRerunPrint
    = "\n Please re-run the Vantor Component with HTTPS or TELNET service enabled and proper IP address \n";

const char* const TextNoManageAccess = "Invalid username/password! or User doesn't have manage access\n";

bool isAnswerEnd(const QString& line)
{
    for (const char* end : { "/RESPONSE", "RESPONSE>", "ESPONSE>", "SPONSE>" })
        if (line.contains(QLatin1String(end)))
            return true;
    return false;
}

qsizetype lineBreakAt(const QString& text, qsizetype from)
{
    for (qsizetype at = from; at < text.size(); ++at)
        if (text.at(at) == QLatin1Char('\r') || text.at(at) == QLatin1Char('\n'))
            return at;
    return -1;
}

} // namespace

void Tarq_Info::setUpTelnet()
{
    telnet_ = new QtTelnet(this);
    telnetSocket_ = new QTcpSocket(this);
    telnet_->setSocket(telnetSocket_);
    connectTimer_ = new QTimer(this);
    connectTimer_->setSingleShot(true);
    connectTimer_->setTimerType(Qt::PreciseTimer);
    connect(telnet_, &QtTelnet::message, this, &Tarq_Info::telnetMessage);
    connect(telnet_, &QtTelnet::connectionError, this, &Tarq_Info::tconError);
    connect(telnet_, &QtTelnet::loginFailed, this, &Tarq_Info::telnetLoginFailed);
    connect(connectTimer_, &QTimer::timeout, this, &Tarq_Info::connectionTimeout);
    connect(telnet_, &QtTelnet::loggedOut, this, &Tarq_Info::telnetLoggedOut);
}

void Tarq_Info::connectTelnet(const std::string& host)
{
    // Each operation is a session of its own: nothing of an earlier one counts. Its text up to the first
    // command's answer counts as that answer.
    sessionLoggedIn_ = 0;
    step_ = 0;
    releaseTelnetBuffers();
    answerComplete_ = 0;
    telnetAwaiting_ = 0;
    answerLength_ = 0;
    telnet_->connectToHost(QString::fromStdString(host), TelnetPort);
    connectTimer_->start(platform::scaledMs(ConnectTimeoutMs));
}

void Tarq_Info::closeTelnet()
{
    telnetAwaiting_ = 0;
    telnet_->logout();
    telnet_->close();
    sessionLoggedIn_ = 0;
}

void Tarq_Info::finishTelnet()
{
    connectTimer_->stop();
    telnetAwaiting_ = 0;
    if (telnetSocket_->state() == QAbstractSocket::ConnectedState)
        closeTelnet();
    if (telnetSocket_->state() != QAbstractSocket::UnconnectedState)
        telnetSocket_->abort();
    releaseTelnetBuffers();
}

void Tarq_Info::releaseTelnetBuffers()
{
    // Cleared and freed: an operation's long lines and answers do not stay with the client.
    telnetLines_.endAnswer(false, QString());
    telnetPromptLine_ = QString();
    telnetAnswerLine_ = QString();
    telnetLineLength_ = 0;
    answerText_ = QString();
    collecting_ = 0;
}

void Tarq_Info::writeTelnet(const std::string& text)
{
    telnetSocket_->write(QByteArray::fromStdString(text) + "\r\n");
    telnetSocket_->flush();
}

void Tarq_Info::sendTelnetCommand(const std::string& command)
{
    writeTelnet(command);
    telnetAwaiting_ = 1;
    startCommandBounds();
}

void Tarq_Info::telnetMessage(const QString& text)
{
    if (!telnetLineFits(text))
        return;
    if (!answerPieceFits(text.size(), telnetSocket_->peerName())) {
        dropTelnetSession();
        return;
    }
    logTelnetLines(text);
    // Text that comes when no operation waits for it (after its end) is only logged.
    if (loop_ == nullptr || loopEnded_)
        return;

    if (!sessionLoggedIn_) {
        // Prompts and the banner are looked for in the current line, which may come in pieces.
        const QString seen = telnetPromptLine_ + text;
        const qsizetype lineStart
            = std::max(seen.lastIndexOf(QLatin1Char('\r')), seen.lastIndexOf(QLatin1Char('\n'))) + 1;
        telnetPromptLine_ = seen.right(std::min(PromptTailLength, seen.size() - lineStart));
        if (seen.contains(QLatin1String(WordLogin), Qt::CaseInsensitive)) {
            telnetPromptLine_.clear();
            writeTelnet(userName_);
            return;
        }
        if (seen.contains(QLatin1String(WordPassword), Qt::CaseInsensitive) && step_ != 16) {
            telnetPromptLine_.clear();
            writeTelnet(password_);
            return;
        }
        if (seen.contains(QLatin1String(BannerNk)) || seen.contains(QLatin1String(BannerStorage))) {
            telnetLoggedIn();
            return;
        }
    }

    collectTelnetXml(text);
    if (answerComplete_) {
        telnetAwaiting_ = 0;
        stopCommandBounds();
        // What follows is the next answer's: its bounds count afresh.
        answerLength_ = 0;
        telnetLines_.startAnswer();
        dispatchStep();
        answerText_.clear();
        answerComplete_ = 0;
    }
}

void Tarq_Info::telnetLoggedIn()
{
    sessionLoggedIn_ = 1;
    refusalLatch_ = 0;
    connectTimer_->stop();
    telnetPromptLine_.clear();
    if (operation_ == OpReachability) {
        result_ = ResultSuccess;
        exitLoop();
        closeTelnet();
        return;
    }
    sendTelnetCommand(CmdPager);
    step_ = 1;
    util::log("set cli-parameters api pager disabled (%d)", step_);
}

bool Tarq_Info::telnetLineFits(const QString& text)
{
    qsizetype line = telnetLineLength_;
    qsizetype longest = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            longest = std::max(longest, line);
            line = 0;
        } else {
            ++line;
        }
    }
    if (std::max(longest, line) <= MaxLineLength) {
        telnetLineLength_ = line;
        return true;
    }
    util::log("Telnet line from %s longer than %d characters", telnetSocket_->peerName().toStdString().c_str(),
        static_cast<int>(MaxLineLength));
    dropTelnetSession();
    return false;
}

void Tarq_Info::dropTelnetSession()
{
    if (loop_ != nullptr && !loopEnded_) {
        result_ = ResultCommandError;
        exitLoop();
    }
    closeTelnet();
    releaseTelnetBuffers();
}

void Tarq_Info::logTelnetLines(const QString& text)
{
    telnetLines_.add(text, telnetSocket_->peerName());
}

void Tarq_Info::collectTelnetXml(const QString& text)
{
    // Whole lines only: a piece may end anywhere, also inside "<?xml" or the closing tag. The kept part
    // holds no line end, so the search goes on behind it, and the buffer is shortened once per piece.
    const qsizetype scanned = telnetAnswerLine_.size();
    telnetAnswerLine_ += text;
    qsizetype start = 0;
    for (qsizetype end = lineBreakAt(telnetAnswerLine_, scanned); end >= 0;
         end = lineBreakAt(telnetAnswerLine_, start)) {
        collectTelnetLine(telnetAnswerLine_.sliced(start, end - start));
        start = end + 1;
    }
    telnetAnswerLine_.remove(0, start);
    // The closing tag ends the answer even when no line break follows it (the prompt may stand behind it).
    if (collecting_) {
        const QLatin1String closing("</RESPONSE>");
        const qsizetype from = start > 0 ? 0 : std::max<qsizetype>(0, scanned - closing.size());
        const qsizetype at = telnetAnswerLine_.indexOf(closing, from);
        if (at >= 0) {
            const qsizetype cut = at + closing.size();
            collectTelnetLine(telnetAnswerLine_.left(cut));
            telnetAnswerLine_.remove(0, cut);
        }
    }
}

void Tarq_Info::collectTelnetLine(QString line)
{
    if (line.isEmpty())
        return;
    // The answer starts at "<?xml", also behind a prompt that shares its line.
    const qsizetype start = line.indexOf(QLatin1String("<?xml"));
    if (start >= 0) {
        collecting_ = 1;
        answerText_ = line.mid(start);
        return;
    }
    if (!collecting_)
        return; // text between answers is only logged
    answerText_ += line;
    if (isAnswerEnd(line)) {
        collecting_ = 0;
        answerComplete_ = 1;
    }
}

void Tarq_Info::tconError(QAbstractSocket::SocketError code)
{
    util::log("Exiting - telnet connection error: %d", static_cast<int>(code));
    // An error of a session whose operation has ended (closing it, say) changes nothing.
    if (loop_ == nullptr || loopEnded_)
        return;
    if (operation_ != OpReachability)
        consolePrint("\n Closing Telnet Connection...\n");
    if (sessionLoggedIn_) {
        util::log("\n Telnet Error !!  \n");
        result_ = ResultCommandError;
    } else {
        tconErrorResult(code);
    }
    if (operation_ != OpReachability)
        latchRefusal();
    exitLoop();
}

void Tarq_Info::tconErrorResult(QAbstractSocket::SocketError code)
{
    switch (code) {
    case QAbstractSocket::NetworkError:
        if (operation_ == OpReachability) {
            util::log("ruthere is hitting error code as 7. \n");
            result_ = ResultCommandError;
        } else {
            consolePrint(TextCheckServicePrint);
            consolePrint(TextRerunPrint);
            util::log("\n Please check if HTTPS or TELNET service is enabled or controller IP address is "
                      "reachable. \n");
            util::log(
                "\n Please re-run the Vantor Component with HTTPS or TELNET services enabled and proper IP "
                "address.\n");
            result_ = ResultUnreachable;
        }
        break;
    case QAbstractSocket::RemoteHostClosedError:
        consolePrint(TextNoManageAccess);
        util::log("%s", TextNoManageAccess);
        result_ = ResultBadLogin;
        break;
    case QAbstractSocket::ConnectionRefusedError:
        consolePrint(TextCheckServicePrint);
        consolePrint(TextRerunPrint);
        util::log("\n Please check if HTTPS or TELNET services are enabled or controller IP address is "
                  "reachable. \n");
        util::log("\n Please re-run the Vantor Component with HTTPS or TELNET service enabled and proper IP "
                  "address.n");
        result_ = ResultRefused;
        break;
    default:
        // Any other failure before the log-in (an unknown host, say) leaves the controller unreached.
        result_ = ResultUnreachable;
        break;
    }
}

void Tarq_Info::telnetLoginFailed()
{
    util::log("Telnet Login failed");
    if (loop_ == nullptr || loopEnded_)
        return;
    result_ = ResultCommandError;
    if (operation_ != OpReachability) {
        latchRefusal();
        consolePrint("Telnet Login failed\n");
    }
    exitLoop();
}

void Tarq_Info::connectionTimeout()
{
    connectTimer_->stop();
    util::log(" Telnet connectionTimeout: Host not found! - ipaddress: %s\n", address_.c_str());
    result_ = ResultUnreachable;
    if (operation_ != OpReachability) {
        latchRefusal();
        VantorComponent::instance()->print("Telnet : Host not found! - ipaddress: %s\n", address_.c_str());
    }
    // The operation ends here: the session given up below is not a connection lost under it.
    exitLoop();
    if (telnetSocket_->state() != QAbstractSocket::UnconnectedState) {
        // Nothing more is read once the time is up: a peer that keeps sending cannot stretch the wait, which
        // only watches for its close.
        if (platform::waitForPeerClose(telnetSocket_->socketDescriptor(), platform::scaledMs(DisconnectWaitMs)))
            telnetSocket_->abort();
        util::log(" Telnet waitForDisconnected: The state after wait is %d",
            static_cast<int>(telnetSocket_->state()));
    }
    // The attempt is given up, so that the next operation connects afresh.
    if (telnetSocket_->state() != QAbstractSocket::UnconnectedState)
        telnetSocket_->abort();
}

void Tarq_Info::telnetLoggedOut()
{
    // The session closed while its operation waits (the peer's WONT LOGOUT, say): no answer can come any
    // more, so the operation ends now, as when the array drops the connection.
    if (loop_ == nullptr || loopEnded_)
        return;
    tconError(QAbstractSocket::RemoteHostClosedError);
}
