// FtpControl: an FTP control connection over QTcpSocket that runs queued commands one at a time.
#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QTcpSocket;

class FtpControl : public QObject {
    Q_OBJECT

public:
    enum State { Unconnected = 0, HostLookup = 1, Connecting = 2, Connected = 3, LoggedIn = 4, Closing = 5 };
    enum Command { None, ConnectToHost, Login, Close, RawCommand };
    enum Error { NoError, UnknownError, HostNotFound, ConnectionRefused, NotConnected };

    explicit FtpControl(QObject* parent = nullptr);
    ~FtpControl() override;

    // Each call queues one command and returns its id; commands start from the event loop.
    int connectToHost(const QString& host, quint16 port = 21);
    int login(const QString& user, const QString& password);
    // Sends QUIT when connected and waits for the server to close.
    int close();
    // The text is sent with one CR LF; its own trailing line end is dropped.
    int rawCommand(const QString& command);

    int currentId() const;
    Command currentCommand() const;
    bool hasPendingCommands() const;
    void clearPendingCommands();
    State state() const { return state_; }
    Error error() const { return error_; }
    QString errorString() const { return errorString_; }

signals:
    void stateChanged(int state);
    void commandStarted(int id);
    void commandFinished(int id, bool error);
    void done(bool error);
    // Every reply to a raw command (preliminary 1xx ones included) and every reply that arrives while
    // no command runs; multi-line replies come as one detail with "\n" between the lines.
    void rawCommandReply(int replyCode, const QString& detail);

private slots:
    void startNextCommand();
    void socketStateChanged(QAbstractSocket::SocketState socketState);
    void socketConnected();
    void socketReadyRead();
    void socketErrorOccurred(QAbstractSocket::SocketError socketError);
    void socketDisconnected();

private:
    struct Queued {
        int id = 0;
        Command command = None;
        QString first;
        QString second;
        quint16 port = 0;
    };

    int enqueue(Queued entry);
    void scheduleStart();
    void handleReply(int code, const QString& detail);
    // Reports the end of the running command; a state given is entered between its end and done.
    void finishCurrent(bool failed, int stateAfter = -1);
    void failCurrent(Error error, const QString& text);
    void connectionLost(const QString& text);
    void setState(State state);
    void send(const QString& line);
    void parseLine(const QByteArray& line);
    // A reply past the size limit: the connection is dropped as lost.
    void protocolError();

    // Bounds what one reply (or a line that never ends) may hold in memory.
    static constexpr qsizetype MaxReplyBytes = 1024 * 1024;

    QTcpSocket* socket_;
    QList<Queued> pending_;
    Queued current_;
    bool running_ = false;
    bool startScheduled_ = false;
    bool batchFailed_ = false;
    int nextId_ = 1;
    int loginStep_ = 0;
    State state_ = Unconnected;
    Error error_ = NoError;
    QString errorString_;
    QString host_;
    quint16 port_ = 0;

    // The reply being read: its code and lines, while a multi-line reply is open; input not yet a line.
    QByteArray input_;
    int replyCode_ = 0;
    QStringList replyLines_;
    qsizetype replyBytes_ = 0;
    // Counts the connections dropped, so a reader knows its buffer is gone.
    int session_ = 0;
};
