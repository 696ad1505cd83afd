// QtTelnetPrivate: option negotiation, the receive parser, prompts and the authentication option.
#include "array/QtTelnet_p.h"

#include "array/QtTelnetAuth.h"
#include "array/QtTelnetAuthNull.h"
#include "platform/Clock.h"
#include "platform/UrgentData.h"

#include <QByteArrayView>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QtGlobal>

#include <utility>

using namespace telnetcode;

namespace {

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
    , decoder_(QStringDecoder::System)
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
    pendingData.clear();
    promptCheckDone = false;
    loginPromptSeen = false;
    loginAwaited = false;
    passwordAwaited = false;
    promptCheckEnabled = false;
    if (!authMethods.values().contains(activeAuth))
        delete activeAuth;
    activeAuth = nullptr;
    decoder_.resetState();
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
    socket->write(command);
}

void QtTelnetPrivate::writeOption(unsigned char command, unsigned char option)
{
    writeCommand(bytes({ IAC, command, option }));
}

void QtTelnetPrivate::writeText(const QString& text)
{
    if (!connected || text.isEmpty())
        return;
    socket->write(text.toLocal8Bit());
}

void QtTelnetPrivate::sendData(const QString& text)
{
    if (!connected)
        return;
    socket->write(text.toLocal8Bit());
    socket->write(QByteArray("\r\n\0", 3));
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
    emit owner->loggedOut();
}

void QtTelnetPrivate::socketReadyRead()
{
    pendingData.append(socket->readAll());
    processPending();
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
    QByteArray data;
    for (;;) {
        for (const QByteArray& piece : std::as_const(pendingData))
            data += piece;
        pendingData.clear();
        qsizetype position = 0;
        while (position < data.size() && connected) {
            const QByteArrayView rest = QByteArrayView(data).sliced(position);
            const unsigned char first = byteAt(rest, 0);
            int used;
            if (first == DM)
                used = 1;
            else if (first == IAC)
                used = parseIAC(rest);
            else
                used = handleText(rest);
            if (used <= 0)
                break;
            position += used;
        }
        data.remove(0, position);
        if (pendingData.isEmpty() || !connected)
            break;
    }
    if (!data.isEmpty())
        pendingData.prepend(data);
    processing_ = false;
}

int QtTelnetPrivate::handleText(QByteArrayView data)
{
    QByteArray text;
    qsizetype at = 0;
    while (at < data.size()) {
        const unsigned char byte = byteAt(data, at);
        if (byte == 0) {
            ++at; // NUL ends a message
            break;
        }
        if (byte == IAC) {
            if (at + 1 >= data.size())
                break; // the byte after IAC has not come yet
            if (byteAt(data, at + 1) == IAC) {
                text.append(static_cast<char>(IAC));
                at += 2;
                continue;
            }
            break; // a command follows the text
        }
        text.append(static_cast<char>(byte));
        ++at;
    }
    const QString decoded = decoder_.decode(text);
    if (promptCheckEnabled && !promptCheckDone)
        checkPrompts(decoded);
    if (!decoded.isEmpty())
        emit owner->message(decoded);
    return static_cast<int>(at);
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

bool QtTelnetPrivate::patternsEmpty() const
{
    return loginPattern.pattern().isEmpty() && passwordPattern.pattern().isEmpty();
}

int QtTelnetPrivate::parseIAC(QByteArrayView data)
{
    if (data.size() < 2)
        return 0;
    const unsigned char command = byteAt(data, 1);
    if (command == IAC)
        return handleText(data); // an escaped data byte 255
    if (isOptionCommand(command)) {
        if (data.size() < 3)
            return 0;
        const unsigned char option = byteAt(data, 2);
        if (command == WONT && option == Logout) {
            owner->close();
            return 3;
        }
        if (command == DONT && option == Authentication) {
            if (patternsEmpty())
                emit owner->loggedIn();
            promptCheckEnabled = true;
        }
        if (!needsAnswer(command, option))
            return 3;
        writeOption(answerFor(command, optionAccepted(option)), option);
        recordOption(command, option);
        return 3;
    }
    if (command != SB)
        return 2; // DM and the other two-byte commands (NOP, GA, AYT, ...) carry nothing for this side
    QByteArray suboption;
    const int used = extractSubnegotiation(data, suboption);
    if (used == 0 || suboption.isEmpty())
        return used;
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
    return used;
}

// The bytes between IAC SB and IAC SE go to suboption (a doubled 255 stands for one); returns how many bytes
// the subnegotiation takes, or 0 while its IAC SE has not come.
int QtTelnetPrivate::extractSubnegotiation(QByteArrayView data, QByteArray& suboption)
{
    if (data.size() < 4)
        return 0;
    qsizetype at = 2;
    for (;;) {
        if (at + 1 >= data.size())
            return 0;
        const unsigned char byte = byteAt(data, at);
        if (byte == IAC && byteAt(data, at + 1) == SE)
            break;
        if (byte == IAC && byteAt(data, at + 1) == IAC)
            ++at;
        suboption.append(static_cast<char>(byteAt(data, at)));
        ++at;
    }
    return static_cast<int>(at + 2);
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
