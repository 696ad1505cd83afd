// QtTelnetPrivate: option negotiation, the receive parser, prompts and the authentication option.
#include "array/QtTelnet_p.h"

#include "array/QtTelnetAuth.h"
#include "array/QtTelnetAuthNull.h"
#include "framework/Logging.h"
#include "platform/Clock.h"
#include "platform/UrgentData.h"

#include <QByteArrayView>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QtGlobal>

#include <utility>

using namespace telnetcode;

namespace {

// A subnegotiation longer than this is dropped: nothing this side understands comes near it.
const qsizetype MaxSuboptionBytes = 64 * 1024;

// The most the socket takes in at a time; the rest waits in the system, so a peer that sends faster than the
// parser reads costs no memory.
const qint64 ReadLimitBytes = 64 * 1024;

// The most output that may wait unsent, in the socket's write buffer and in the system's each: a peer that
// makes this side answer and never reads the answers would otherwise grow them without end (the system's up
// to megabytes). This side sends commands and option answers only; far less ever waits.
const qint64 MaxUnsentBytes = 64 * 1024;

unsigned char byteAt(QByteArrayView data, qsizetype index)
{
    return static_cast<unsigned char>(data.at(index));
}

QByteArray bytes(std::initializer_list<unsigned char> values)
{
    QByteArray result;
    for (unsigned char value : values)
        result.append(static_cast<char>(value));
    return result;
}

bool isOptionCommand(unsigned char command)
{
    return command == WILL || command == WONT || command == DO || command == DONT;
}

} // namespace

QtTelnetPrivate::QtTelnetPrivate(QtTelnet* parent)
    : owner(parent)
{
    setSocket(new QTcpSocket(this));
    ownSocket_ = true;
}

QtTelnetPrivate::~QtTelnetPrivate()
{
    dropUrgentNotifier();
    if (socket != nullptr)
        socket->disconnect(this);
    if (ownSocket_)
        delete socket;
    if (!authMethods.values().contains(activeAuth))
        delete activeAuth;
    qDeleteAll(authMethods);
}

void QtTelnetPrivate::setSocket(QTcpSocket* newSocket)
{
    if (socket != nullptr) {
        writeCommand(bytes({ IAC, DO, Logout }));
        socket->flush();
        dropUrgentNotifier();
        socket->disconnect(this);
        delete socket;
    }
    socket = newSocket;
    ownSocket_ = false;
    connected = false;
    if (socket == nullptr)
        return;
    socket->setReadBufferSize(ReadLimitBytes);
    connect(socket, &QTcpSocket::connected, this, &QtTelnetPrivate::socketConnected);
    connect(socket, &QTcpSocket::disconnected, this, &QtTelnetPrivate::socketConnectionClosed);
    connect(socket, &QTcpSocket::readyRead, this, &QtTelnetPrivate::socketReadyRead);
    connect(socket, &QTcpSocket::errorOccurred, this, &QtTelnetPrivate::socketError);
}

void QtTelnetPrivate::resetSession()
{
    // Options, requests, prompts and authentication belong to one connection.
    optionModes.clear();
    sentRequests.clear();
    dropReceived();
    promptCheckDone = false;
    loginPromptSeen = false;
    loginAwaited = false;
    passwordAwaited = false;
    promptCheckEnabled = false;
    if (!authMethods.values().contains(activeAuth))
        delete activeAuth;
    activeAuth = nullptr;
}

void QtTelnetPrivate::dropReceived()
{
    // What a session received and did not deliver yet ends with it; a walk over its bytes stops.
    receivedDropped_ = true;
    pendingData.clear();
    receive_ = Receive::Text;
    itemStart_ = true;
    text_.clear();
    suboption_.clear();
    suboptionDropped_ = false;
    decoder_.reset();
}

void QtTelnetPrivate::connectToHost(const QString& host, quint16 port)
{
    if (connected || socket == nullptr)
        return;
    // An attempt that never completed would make the socket ignore this one.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    resetSession();
    socket->connectToHost(host, port, QIODevice::ReadWrite);
}

void QtTelnetPrivate::close()
{
    if (!connected)
        return;
    dropUrgentNotifier();
    connected = false;
    dropReceived();
    socket->close();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->waitForDisconnected(platform::scaledMs(1000));
    emit owner->loggedOut();
}

void QtTelnetPrivate::dropUrgentNotifier()
{
    delete urgentNotifier;
    urgentNotifier = nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Writing

void QtTelnetPrivate::writeCommand(const QByteArray& command)
{
    if (!connected || command.isEmpty())
        return;
    if (command.size() == 3 && static_cast<unsigned char>(command.at(0)) == IAC) {
        const QPair<unsigned char, unsigned char> request(
            static_cast<unsigned char>(command.at(1)), static_cast<unsigned char>(command.at(2)));
        const qsizetype sent = sentRequests.indexOf(request);
        if (sent >= 0) {
            // The peer confirms what this side asked for: no answer.
            sentRequests.removeAt(sent);
            return;
        }
        sentRequests.append(request);
    }
    write(command);
}

void QtTelnetPrivate::writeOption(unsigned char command, unsigned char option)
{
    writeCommand(bytes({ IAC, command, option }));
}

void QtTelnetPrivate::writeText(const QString& text)
{
    if (!connected || text.isEmpty())
        return;
    write(text.toLocal8Bit());
}

void QtTelnetPrivate::sendData(const QString& text)
{
    if (!connected)
        return;
    write(text.toLocal8Bit() + QByteArray("\r\n\0", 3));
}

void QtTelnetPrivate::write(const QByteArray& data)
{
    socket->write(data);
    limitUnsent();
}

void QtTelnetPrivate::limitUnsent()
{
    if (socket->bytesToWrite() <= MaxUnsentBytes)
        return;
    // What the system takes now does not wait; a write error is reported by the socket itself.
    socket->flush();
    if (!connected || socket->state() != QAbstractSocket::ConnectedState
        || socket->bytesToWrite() <= MaxUnsentBytes)
        return;
    util::log("Telnet peer %s reads nothing: more than %d bytes of output unsent, connection dropped",
        socket->peerName().toStdString().c_str(), static_cast<int>(MaxUnsentBytes));
    // Given up at once (a close would wait for the output to go); the walk over received bytes stops.
    dropUrgentNotifier();
    connected = false;
    dropReceived();
    socket->abort();
    emit owner->connectionError(QAbstractSocket::NetworkError);
    emit owner->loggedOut();
}

void QtTelnetPrivate::sendSync()
{
    if (!connected)
        return;
    socket->flush();
    platform::sendUrgentByte(socket->socketDescriptor(), DM);
}

void QtTelnetPrivate::setTerminalSize(const QSize& size)
{
    const bool wasValid = windowSize.isValid();
    windowSize = size;
    if (wasValid && windowSize.isValid())
        sendNaws();
    else if (!wasValid && windowSize.isValid())
        writeOption(WILL, Naws);
    else if (wasValid && !windowSize.isValid())
        writeOption(WONT, Naws);
}

QSize QtTelnetPrivate::terminalSize() const
{
    return optionModes.value(Naws, false) ? windowSize : QSize();
}

void QtTelnetPrivate::sendNaws()
{
    if (!optionModes.value(Naws, false) || !windowSize.isValid())
        return;
    const int width = windowSize.width();
    const int height = windowSize.height();
    writeCommand(bytes({ IAC, SB, Naws, static_cast<unsigned char>((width >> 8) & 0xff),
        static_cast<unsigned char>(width & 0xff), static_cast<unsigned char>((height >> 8) & 0xff),
        static_cast<unsigned char>(height & 0xff), IAC, SE }));
}

// ---------------------------------------------------------------------------------------------------------
// Socket signals

void QtTelnetPrivate::socketConnected()
{
    connected = true;
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, static_cast<int>(MaxUnsentBytes));
    dropUrgentNotifier();
    urgentNotifier = new QSocketNotifier(socket->socketDescriptor(), QSocketNotifier::Exception, this);
    connect(urgentNotifier, &QSocketNotifier::activated, this,
        [this](QSocketDescriptor descriptor) { socketException(static_cast<int>(descriptor)); });
    writeOption(WILL, Authentication);
    writeOption(DO, SuppressGoAhead);
    writeOption(WILL, Linemode);
    writeOption(DO, Status);
    // The terminal size is offered when one is set.
    if (windowSize.isValid())
        writeOption(WILL, Naws);
}

void QtTelnetPrivate::socketConnectionClosed()
{
    dropUrgentNotifier();
    if (!connected)
        return; // closed from this side; close() reports it
    connected = false;
    dropReceived();
    emit owner->loggedOut();
}

void QtTelnetPrivate::socketReadyRead()
{
    pendingData.append(socket->readAll());
    processPending();
    // The owner answers what it receives (a prompt with the user name) by writing to the socket itself.
    limitUnsent();
}

void QtTelnetPrivate::socketError(QAbstractSocket::SocketError error)
{
    emit owner->connectionError(error);
}

void QtTelnetPrivate::socketException(int)
{
    // Urgent data arrives in line with the rest (the socket reads out-of-band data inline).
}

// ---------------------------------------------------------------------------------------------------------
// Receiving

void QtTelnetPrivate::processPending()
{
    if (processing_)
        return; // a slot that reads the socket again: the outer walk takes the new bytes
    processing_ = true;
    // Each byte is looked at once: a command or subnegotiation cut by the end of a read goes on from where
    // the walk stands.
    while (!pendingData.isEmpty() && connected) {
        // Bytes still pending belong to the session that is connected now.
        receivedDropped_ = false;
        const QList<QByteArray> pieces = std::exchange(pendingData, {});
        if (receive_ == Receive::Text)
            itemStart_ = true;
        for (const QByteArray& piece : pieces) {
            receive(piece);
            if (!walking())
                break;
        }
        // The text of a read is one message; an incomplete character waits for the next read.
        if (walking())
            emitText(false);
    }
    if (!connected)
        dropReceived();
    processing_ = false;
}

void QtTelnetPrivate::receive(QByteArrayView data)
{
    qsizetype at = 0;
    while (at < data.size() && walking()) {
        switch (receive_) {
        case Receive::Text:
            at += handleText(data.sliced(at));
            break;
        case Receive::Suboption:
            at += extractSubnegotiation(data.sliced(at));
            break;
        default:
            parseIAC(byteAt(data, at));
            ++at;
            break;
        }
    }
}

// Takes text up to NUL (which ends a message and is consumed) or IAC; returns the bytes consumed.
qsizetype QtTelnetPrivate::handleText(QByteArrayView data)
{
    qsizetype at = 0;
    while (itemStart_ && at < data.size() && byteAt(data, at) == DM)
        ++at;
    qsizetype end = at;
    while (end < data.size() && byteAt(data, end) != 0 && byteAt(data, end) != IAC)
        ++end;
    if (end > at) {
        text_ += data.sliced(at, end - at);
        itemStart_ = false;
    }
    if (end == data.size())
        return end;
    if (byteAt(data, end) == 0) {
        emitText(true);
        itemStart_ = true;
    } else {
        receive_ = Receive::Command;
    }
    return end + 1;
}

void QtTelnetPrivate::emitText(bool nul)
{
    if (text_.isEmpty() && !nul)
        return;
    QString decoded = decoder_.decode(text_);
    // NUL is a character: a sequence cut by it stays incomplete.
    if (nul)
        decoded += decoder_.flush();
    text_.clear();
    if (promptCheckEnabled && !promptCheckDone)
        checkPrompts(decoded);
    if (!decoded.isEmpty())
        emit owner->message(decoded);
}

void QtTelnetPrivate::checkPrompts(const QString& text)
{
    if (!promptPattern.pattern().isEmpty() && promptPattern.match(text).hasMatch()) {
        emit owner->loggedIn();
        promptCheckDone = true;
        return;
    }
    if (!loginPattern.pattern().isEmpty() && loginPattern.match(text).hasMatch()) {
        if (!loginPromptSeen) {
            emit owner->loginRequired();
            loginPromptSeen = true;
            loginAwaited = true;
        }
        if (loginKnown && loginAwaited) {
            sendData(loginText);
            loginAwaited = false;
        }
    }
    if (!passwordPattern.pattern().isEmpty() && passwordPattern.match(text).hasMatch()) {
        if (!loginPromptSeen) {
            emit owner->loginRequired();
            loginPromptSeen = true;
            passwordAwaited = true;
        }
        if (passwordKnown) {
            sendData(passwordText);
            passwordText.fill(QLatin1Char(' '));
            passwordText.clear();
            loginAwaited = true;
            passwordAwaited = true;
            // A repeated prompt after a failed log-in asks again.
            loginPromptSeen = false;
        }
    }
}

bool QtTelnetPrivate::walking() const
{
    return connected && !receivedDropped_;
}

bool QtTelnetPrivate::patternsEmpty() const
{
    return loginPattern.pattern().isEmpty() && passwordPattern.pattern().isEmpty();
}

void QtTelnetPrivate::parseIAC(unsigned char byte)
{
    switch (receive_) {
    case Receive::Command:
        if (byte == IAC) {
            // An escaped data byte 255.
            text_.append(static_cast<char>(IAC));
            itemStart_ = false;
            receive_ = Receive::Text;
            return;
        }
        // Text in front of a command is a message of its own; its slot may have closed the session, and
        // even have connected the next one.
        emitText(false);
        if (!walking())
            return;
        itemStart_ = true;
        if (isOptionCommand(byte)) {
            optionCommand_ = byte;
            receive_ = Receive::Option;
        } else if (byte == SB) {
            suboption_.clear();
            suboptionDropped_ = false;
            receive_ = Receive::Suboption;
        } else {
            receive_ = Receive::Text; // DM and the other two-byte commands (NOP, GA, AYT, ...) carry nothing
        }
        return;
    case Receive::Option:
        receive_ = Receive::Text;
        handleOption(optionCommand_, byte);
        return;
    case Receive::SuboptionCommand:
        if (byte == SE) {
            receive_ = Receive::Text;
            const QByteArray suboption = std::exchange(suboption_, QByteArray());
            if (!suboptionDropped_ && !suboption.isEmpty())
                handleSuboption(suboption);
            return;
        }
        // A doubled 255 stands for one; any other byte behind IAC is kept with it.
        if (byte != IAC)
            keepSuboption(QByteArrayView("\xff", 1));
        keepSuboption(QByteArrayView(reinterpret_cast<const char*>(&byte), 1));
        receive_ = Receive::Suboption;
        return;
    default:
        return;
    }
}

void QtTelnetPrivate::handleOption(unsigned char command, unsigned char option)
{
    if (command == WONT && option == Logout) {
        owner->close();
        return;
    }
    if (command == DONT && option == Authentication) {
        if (patternsEmpty())
            emit owner->loggedIn();
        promptCheckEnabled = true;
    }
    if (!needsAnswer(command, option))
        return;
    writeOption(answerFor(command, optionAccepted(option)), option);
    recordOption(command, option);
}

// Takes the bytes of a subnegotiation up to the next IAC; returns the bytes consumed.
qsizetype QtTelnetPrivate::extractSubnegotiation(QByteArrayView data)
{
    const qsizetype iac = data.indexOf(static_cast<char>(IAC));
    const qsizetype end = iac < 0 ? data.size() : iac;
    keepSuboption(data.first(end));
    if (iac < 0)
        return end;
    receive_ = Receive::SuboptionCommand;
    return end + 1;
}

void QtTelnetPrivate::keepSuboption(QByteArrayView bytes)
{
    if (suboptionDropped_ || bytes.isEmpty())
        return;
    if (suboption_.size() + bytes.size() > MaxSuboptionBytes) {
        const int code = suboption_.isEmpty() ? byteAt(bytes, 0) : static_cast<unsigned char>(suboption_.at(0));
        util::log("Telnet subnegotiation of option %d longer than %d bytes dropped", code,
            static_cast<int>(MaxSuboptionBytes));
        suboptionDropped_ = true;
        suboption_ = QByteArray();
        return;
    }
    suboption_ += bytes;
}

void QtTelnetPrivate::handleSuboption(const QByteArray& suboption)
{
    const unsigned char code = static_cast<unsigned char>(suboption.at(0));
    switch (code) {
    case TerminalType:
        if (suboption.size() >= 2 && static_cast<unsigned char>(suboption.at(1)) == Send) {
            writeCommand(bytes({ IAC, SB, TerminalType, Is }));
            writeText(QStringLiteral("UNKNOWN"));
            writeCommand(bytes({ IAC, SE }));
        }
        break;
    case Naws:
        break;
    case Authentication:
        handleAuthSub(suboption);
        break;
    default:
        qWarning("QtTelnetPrivate::parseIAC: unknown suboption %d", code);
        break;
    }
}

void QtTelnetPrivate::handleAuthSub(const QByteArray& suboption)
{
    if (activeAuth == nullptr && suboption.size() >= 2
        && static_cast<unsigned char>(suboption.at(1)) == Send) {
        for (qsizetype at = 2; at < suboption.size(); at += 2) {
            const int type = static_cast<unsigned char>(suboption.at(at));
            if (authMethods.contains(type)) {
                activeAuth = authMethods.value(type);
                emit owner->loginRequired();
                break;
            }
        }
        if (activeAuth == nullptr) {
            activeAuth = new QtTelnetAuthNull();
            promptCheckEnabled = true;
            if (patternsEmpty())
                promptCheckDone = true;
        }
    }
    if (activeAuth == nullptr)
        return;
    const QByteArray answer = activeAuth->respond(suboption);
    if (!answer.isEmpty())
        writeCommand(answer);
    if (activeAuth->state == QtTelnetAuth::Failed) {
        emit owner->loginFailed();
    } else if (activeAuth->state == QtTelnetAuth::Succeeded) {
        if (patternsEmpty())
            emit owner->loggedIn();
        if (!promptCheckEnabled)
            promptCheckDone = true;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Options

bool QtTelnetPrivate::needsAnswer(unsigned char command, unsigned char option) const
{
    // A request for the state the option is already in is not answered.
    if (command == DO && optionModes.value(option, false))
        return false;
    if (command == DONT && !optionModes.value(option, false))
        return false;
    return true;
}

bool QtTelnetPrivate::optionAccepted(unsigned char option) const
{
    switch (option) {
    case Authentication:
    case SuppressGoAhead:
    case Linemode:
    case Status:
    case Logout:
    case TerminalType:
        return true;
    case Naws:
        return windowSize.isValid();
    default:
        return false;
    }
}

unsigned char QtTelnetPrivate::answerFor(unsigned char command, bool accepted)
{
    switch (command) {
    case DO:
        return accepted ? WILL : WONT;
    case DONT:
        return WONT;
    case WILL:
        return accepted ? DO : DONT;
    default:
        return DONT;
    }
}

void QtTelnetPrivate::recordOption(unsigned char command, unsigned char option)
{
    if (command != DO && command != DONT)
        return;
    const bool wasOn = optionModes.value(option, false);
    optionModes[option] = command == DO;
    if (option == Naws && !wasOn && command == DO)
        sendNaws();
}
