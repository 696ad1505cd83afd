// QtTelnet: a small TELNET client over a TCP socket (option negotiation, prompts, control functions).
#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QSize>
#include <QString>

class QRegularExpression;
class QTcpSocket;
class QtTelnetPrivate;

class QtTelnet : public QObject {
    Q_OBJECT

public:
    // The control functions of sendControl, in the order of their numbers 0 to 9.
    enum Control {
        GoAhead,
        InterruptProcess,
        AreYouThere,
        AbortOutput,
        EraseCharacter,
        EraseLine,
        Break,
        EndOfFile,
        Suspend,
        Abort,
    };

    // Creates and owns its own TCP socket; the default prompt patterns are set here.
    explicit QtTelnet(QObject* parent = nullptr);
    ~QtTelnet() override;

    void connectToHost(const QString& host, quint16 port = 23);
    // The previous socket, if any, is sent IAC DO Logout, flushed and deleted; the new one is not
    // deleted by the destructor, and null leaves no socket to connect.
    void setSocket(QTcpSocket* socket);
    QTcpSocket* tcpSocket() const;

    void provideLogin(const QString& login, const QString& password);
    void setTerminalSize(int width, int height);
    QSize terminalSize() const;
    // True only when a valid size is set and the peer has asked for NAWS with DO.
    bool hasTerminalSize() const;

    void setShellPromptPattern(const QRegularExpression& pattern);
    void setLoginPromptPattern(const QRegularExpression& pattern);
    void setPasswordPromptPattern(const QRegularExpression& pattern);

public slots:
    void close();
    void logout();
    void sendControl(Control control);
    void sendData(const QString& data);
    void sendSync();

signals:
    void loginRequired();
    void loginFailed();
    void loggedIn();
    void loggedOut();
    void connectionError(QAbstractSocket::SocketError error);
    // Decoded text: the rest of each read, each NUL-ended run and each run ahead of a command is
    // one message.
    void message(const QString& text);

private:
    QtTelnetPrivate* d;
};
