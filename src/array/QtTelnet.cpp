// QtTelnet: the public face of the TELNET client; the work is done by QtTelnetPrivate.
#include "array/QtTelnet.h"

#include "array/QtTelnet_p.h"

#include <QRegularExpression>
#include <QTcpSocket>

using namespace telnetcode;

QtTelnet::QtTelnet(QObject* parent)
    : QObject(parent)
    , d(new QtTelnetPrivate(this))
{
    // Default prompts, matched against each decoded message once the peer answers DONT
    // Authentication; with both login and password patterns empty, loggedIn is emitted at that
    // point instead.
    d->loginPattern.setPattern(QStringLiteral("login:"));
    d->passwordPattern.setPattern(QStringLiteral("Password:"));
}

QtTelnet::~QtTelnet()
{
    // The private object has no QObject parent, since its constructor only stores the owner, so it
    // is deleted here; it deletes the socket only when it created that socket itself.
    delete d;
}

void QtTelnet::connectToHost(const QString& host, quint16 port)
{
    d->connectToHost(host, port);
}

void QtTelnet::setSocket(QTcpSocket* socket)
{
    d->setSocket(socket);
}

QTcpSocket* QtTelnet::tcpSocket() const
{
    return d->socket;
}

void QtTelnet::provideLogin(const QString& login, const QString& password)
{
    d->loginKnown = true;
    d->passwordKnown = true;
    d->loginText = login;
    d->passwordText = password;
    // A prompt already seen and left unanswered is answered now; otherwise checkPrompts sends the
    // stored text when the prompt arrives.
    if (d->loginAwaited) {
        d->sendData(d->loginText);
        d->loginAwaited = false;
    }
    if (d->passwordAwaited) {
        d->sendData(d->passwordText);
        d->passwordAwaited = false;
    }
}

void QtTelnet::setTerminalSize(int width, int height)
{
    d->setTerminalSize(QSize(width, height));
}

QSize QtTelnet::terminalSize() const
{
    return d->terminalSize();
}

bool QtTelnet::hasTerminalSize() const
{
    return terminalSize().isValid();
}

void QtTelnet::setShellPromptPattern(const QRegularExpression& pattern)
{
    d->promptPattern = pattern;
}

void QtTelnet::setLoginPromptPattern(const QRegularExpression& pattern)
{
    d->loginPattern = pattern;
}

void QtTelnet::setPasswordPromptPattern(const QRegularExpression& pattern)
{
    d->passwordPattern = pattern;
}

void QtTelnet::close()
{
    d->close();
}

void QtTelnet::logout()
{
    // The peer's WONT Logout answer makes the private side call close(), which emits loggedOut.
    d->writeOption(DO, Logout);
}

void QtTelnet::sendControl(Control control)
{
    // Ordered like Control, so the enum value indexes the command byte, e.g. AreYouThere (2) picks
    // AYT.
    static const unsigned char codes[] = { GA, IP, AYT, AO, EC, EL, BRK, xEOF, SUSP, ABORT };
    const int index = static_cast<int>(control);
    if (index < 0 || index >= static_cast<int>(sizeof codes))
        return;
    QByteArray command;
    command.append(static_cast<char>(IAC));
    command.append(static_cast<char>(codes[index]));
    d->writeCommand(command);
    // As TELNET pairs them, these three are followed by the Synch: a flush, then DM sent as urgent
    // data.
    if (control == InterruptProcess || control == AreYouThere || control == AbortOutput)
        sendSync();
}

void QtTelnet::sendData(const QString& data)
{
    d->sendData(data);
}

void QtTelnet::sendSync()
{
    d->sendSync();
}
