// FtpControl: command queue, reply reader and connection states of the FTP control connection.
#include "array/FtpControl.h"

#include <QMetaObject>
#include <QSignalBlocker>
#include <QTcpSocket>

#include <utility>

// The socket is a child of this object, so Qt deletes it along with the object, and each socket
// signal goes to one handler below.
FtpControl::FtpControl(QObject* parent)
    : QObject(parent)
    , socket_(new QTcpSocket(this))
{
    connect(socket_, &QTcpSocket::stateChanged, this, &FtpControl::socketStateChanged);
    connect(socket_, &QTcpSocket::connected, this, &FtpControl::socketConnected);
    connect(socket_, &QTcpSocket::readyRead, this, &FtpControl::socketReadyRead);
    connect(socket_, &QTcpSocket::errorOccurred, this, &FtpControl::socketErrorOccurred);
    connect(socket_, &QTcpSocket::disconnected, this, &FtpControl::socketDisconnected);
}

FtpControl::~FtpControl()
{
    // The socket must not call back into an object that is going away.
    socket_->disconnect(this);
    // abort drops the connection at once: no QUIT is sent and buffered writes are not flushed.
    socket_->abort();
}

// Like the other command methods, it only queues the command and returns its id, which
// commandStarted and commandFinished will carry later.
int FtpControl::connectToHost(const QString& host, quint16 port)
{
    Queued entry;
    entry.command = ConnectToHost;
    entry.first = host;
    entry.port = port;
    return enqueue(std::move(entry));
}

int FtpControl::login(const QString& user, const QString& password)
{
    Queued entry;
    entry.command = Login;
    entry.first = user;
    entry.second = password;
    return enqueue(std::move(entry));
}

int FtpControl::close()
{
    Queued entry;
    entry.command = Close;
    return enqueue(std::move(entry));
}

int FtpControl::rawCommand(const QString& command)
{
    Queued entry;
    entry.command = RawCommand;
    QString text = command;
    // Trailing CR and LF are stripped because send appends its own CRLF; otherwise an extra empty
    // line would go to the server.
    while (!text.isEmpty() && (text.back() == u'\r' || text.back() == u'\n'))
        text.chop(1);
    entry.first = text;
    return enqueue(std::move(entry));
}

int FtpControl::currentId() const
{
    return running_ ? current_.id : 0;
}

FtpControl::Command FtpControl::currentCommand() const
{
    return running_ ? current_.command : None;
}

bool FtpControl::hasPendingCommands() const
{
    return !pending_.isEmpty();
}

void FtpControl::clearPendingCommands()
{
    // Only queued commands are dropped; a running command goes on and still finishes.
    pending_.clear();
}

int FtpControl::enqueue(Queued entry)
{
    entry.id = nextId_++;
    pending_.append(std::move(entry));
    scheduleStart();
    return pending_.back().id;
}

void FtpControl::scheduleStart()
{
    if (running_ || startScheduled_)
        return;
    startScheduled_ = true;
    // The queued call starts the command from the event loop, so a caller can queue several
    // commands and connect signals before the first begins; startScheduled_ keeps more than one
    // call from being queued.
    QMetaObject::invokeMethod(this, &FtpControl::startNextCommand, Qt::QueuedConnection);
}

void FtpControl::startNextCommand()
{
    startScheduled_ = false;
    // The queue may have been cleared after the call was scheduled.
    if (running_ || pending_.isEmpty())
        return;
    current_ = pending_.takeFirst();
    running_ = true;
    const int id = current_.id;
    emit commandStarted(id);

    // HostLookup, Connecting and Closing count as not connected for Login and raw commands.
    const bool connected = state_ == Connected || state_ == LoggedIn;
    switch (current_.command) {
    case ConnectToHost:
        if (state_ != Unconnected) {
            failCurrent(UnknownError, QStringLiteral("Already connected to %1").arg(host_));
            return;
        }
        host_ = current_.first;
        port_ = current_.port;
        setState(HostLookup);
        socket_->connectToHost(host_, port_);
        // The command does not end here: socketConnected sets Connected, and the server's
        // greeting, handled in handleReply, finishes it.
        return;
    case Login:
        if (!connected) {
            failCurrent(NotConnected, QStringLiteral("Not connected"));
            return;
        }
        // Step 1 means USER was sent; a 331 reply moves the login to step 2 and sends PASS.
        loginStep_ = 1;
        send(QStringLiteral("USER ") + current_.first);
        return;
    case Close:
        if (state_ == Unconnected) {
            finishCurrent(false);
            return;
        }
        // QUIT, then our side closes: a server that never answers it cannot hold the close.
        setState(Closing);
        send(QStringLiteral("QUIT"));
        socket_->disconnectFromHost();
        // Close finishes in connectionLost, when the socket reports that it is unconnected.
        return;
    case RawCommand:
        if (!connected) {
            failCurrent(NotConnected, QStringLiteral("Not connected"));
            return;
        }
        send(current_.first);
        return;
    case None:
        finishCurrent(false);
        return;
    }
}

void FtpControl::send(const QString& line)
{
    socket_->write(line.toUtf8() + "\r\n");
}

void FtpControl::socketStateChanged(QAbstractSocket::SocketState socketState)
{
    switch (socketState) {
    case QAbstractSocket::HostLookupState:
        setState(HostLookup);
        break;
    case QAbstractSocket::ConnectingState:
        setState(Connecting);
        break;
    case QAbstractSocket::UnconnectedState:
        // The socket reports both disconnected and this state change; whichever arrives first sets
        // Unconnected through connectionLost, and this check makes the second one do nothing.
        if (state_ != Unconnected)
            connectionLost(socket_->error() == QAbstractSocket::UnknownSocketError
                    ? QStringLiteral("Connection to %1 closed").arg(host_)
                    : QStringLiteral("Connection to %1 port %2: %3")
                          .arg(host_)
                          .arg(port_)
                          .arg(socket_->errorString()));
        break;
    default:
        break;
    }
}

void FtpControl::socketConnected()
{
    // The command ends with the server's greeting.
    setState(Connected);
}

void FtpControl::socketErrorOccurred(QAbstractSocket::SocketError)
{
    // Handled when the socket reports itself unconnected.
}

void FtpControl::socketDisconnected()
{
    if (state_ != Unconnected)
        connectionLost(QStringLiteral("Connection to %1 closed").arg(host_));
}

void FtpControl::connectionLost(const QString& text)
{
    // Bumping session_ tells a socketReadyRead loop still running that this connection has ended,
    // so it parses no more lines.
    ++session_;
    input_.clear();
    replyCode_ = 0;
    replyBytes_ = 0;
    replyLines_.clear();
    // During Close, losing the connection is the expected end, so the command succeeds.
    if (running_ && current_.command == Close) {
        setState(Unconnected);
        finishCurrent(false);
        return;
    }
    // A connection never made is the connect command's failure; a connection lost is first a state.
    if (running_ && current_.command == ConnectToHost) {
        const QAbstractSocket::SocketError socketError = socket_->error();
        error_ = socketError == QAbstractSocket::HostNotFoundError   ? HostNotFound
            : socketError == QAbstractSocket::ConnectionRefusedError ? ConnectionRefused
                                                                     : UnknownError;
        errorString_ = text;
        // The queued commands all needed this connection, so they are dropped, and done then
        // reports the batch as failed.
        pending_.clear();
        finishCurrent(true, Unconnected);
        return;
    }
    // The state becomes Unconnected before the running command fails, so handlers of that failure
    // already see the connection as lost.
    setState(Unconnected);
    if (running_)
        failCurrent(UnknownError, text);
}

void FtpControl::socketReadyRead()
{
    // Bytes left over from the last read without a newline are put in front of the new data.
    const QByteArray data = input_ + socket_->readAll();
    input_.clear();
    const int session = session_;
    qsizetype from = 0;
    for (qsizetype end; (end = data.indexOf('\n', from)) >= 0; from = end + 1) {
        qsizetype length = end - from;
        // A CR before the LF is dropped; a bare LF also ends a line.
        if (length > 0 && data[end - 1] == '\r')
            --length;
        replyBytes_ += length;
        if (replyBytes_ > MaxReplyBytes) {
            protocolError();
            return;
        }
        parseLine(data.mid(from, length));
        // The reply may have ended the connection: what follows it is not read.
        if (session_ != session)
            return;
    }
    input_ = data.mid(from);
    // A partial line counts toward the limit too, so a server that never sends a newline cannot
    // make input_ grow without bound.
    if (replyBytes_ + input_.size() > MaxReplyBytes)
        protocolError();
}

void FtpControl::protocolError()
{
    {
        // Blocking the socket's signals during the abort stops its state change from calling
        // connectionLost again with a different text.
        const QSignalBlocker quiet(socket_);
        socket_->abort();
    }
    connectionLost(QStringLiteral("Reply from %1 longer than %2 bytes").arg(host_).arg(MaxReplyBytes));
}

void FtpControl::parseLine(const QByteArray& line)
{
    const auto codeOf = [](const QByteArray& text) {
        if (text.size() < 3 || text[0] < '1' || text[0] > '5' || text[1] < '0' || text[1] > '9'
            || text[2] < '0' || text[2] > '9')
            return 0;
        // Only codes from 100 to 599 written as three digits parse; for example, "230 Logged in"
        // gives 230, and any other line gives 0.
        return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
    };
    const int code = codeOf(line);
    // A line of only three digits counts as a final reply, as if a blank followed the code.
    const char mark = line.size() > 3 ? line[3] : ' ';
    const QString rest = QString::fromUtf8(line.mid(4));

    // A replyCode_ of 0 means no multi-line reply is open; in that state, lines that do not start
    // a reply are dropped.
    if (replyCode_ == 0) {
        if (code == 0 || (mark != ' ' && mark != '-'))
            return;
        // For example, "220-Hello" followed by "220 Ready" yields one reply, 220, with the detail
        // "Hello\nReady".
        if (mark == '-') {
            replyCode_ = code;
            replyLines_ = QStringList { rest };
            return;
        }
        replyBytes_ = 0;
        handleReply(code, rest);
        return;
    }
    if (code == replyCode_ && mark == ' ') {
        replyLines_.append(rest);
        const QString detail = replyLines_.join(u'\n');
        replyCode_ = 0;
        replyBytes_ = 0;
        replyLines_.clear();
        handleReply(code, detail);
        return;
    }
    // An inner "nnn-" line with the open reply's code loses its prefix; any other inner line is
    // kept whole.
    replyLines_.append(code == replyCode_ && mark == '-' ? rest : QString::fromUtf8(line));
}

void FtpControl::handleReply(int code, const QString& detail)
{
    // A reply that arrives while no command runs is passed on as rawCommandReply.
    if (!running_) {
        emit rawCommandReply(code, detail);
        return;
    }
    const bool preliminary = code < 200;
    switch (current_.command) {
    case ConnectToHost:
        // Replies below 200 are ignored here, because a final reply follows them.
        if (preliminary || state_ != Connected)
            return;
        if (code < 300) {
            finishCurrent(false);
            return;
        }
        error_ = UnknownError;
        errorString_ = QStringLiteral("%1 refused the connection: %2 %3").arg(host_).arg(code).arg(detail);
        pending_.clear();
        // The session bump and the cleared input stop socketReadyRead from parsing more lines of
        // the refused connection.
        ++session_;
        input_.clear();
        replyBytes_ = 0;
        {
            const QSignalBlocker quiet(socket_);
            socket_->abort();
        }
        finishCurrent(true, Unconnected);
        return;
    case Login:
        if (preliminary)
            return;
        // Any 2xx reply, whether after USER or after PASS, completes the login; a second 331 fails
        // it.
        if (loginStep_ == 1 && code == 331) {
            loginStep_ = 2;
            send(QStringLiteral("PASS ") + current_.second);
            return;
        }
        if (code >= 200 && code < 300) {
            setState(LoggedIn);
            finishCurrent(false);
            return;
        }
        failCurrent(
            UnknownError, QStringLiteral("Login refused by %1: %2 %3").arg(host_).arg(code).arg(detail));
        return;
    case RawCommand: {
        const int id = current_.id;
        emit rawCommandReply(code, detail);
        // Slots of rawCommandReply run before this check; comparing the id finishes only the
        // command the reply belonged to, and only on a final reply.
        if (!preliminary && running_ && current_.id == id)
            finishCurrent(false);
        return;
    }
    case Close:
    case None:
        // Replies during Close, such as the answer to QUIT, are ignored.
        return;
    }
}

void FtpControl::finishCurrent(bool failed, int stateAfter)
{
    if (failed)
        batchFailed_ = true;
    // currentCommand() still names the command while its end is reported.
    emit commandFinished(current_.id, failed);
    // A negative stateAfter leaves the state unchanged.
    if (stateAfter >= 0)
        setState(static_cast<State>(stateAfter));
    running_ = false;
    current_ = Queued {};
    // done is emitted once per batch, only when the queue is empty, and it carries whether any
    // command in the batch failed.
    if (!pending_.isEmpty()) {
        scheduleStart();
        return;
    }
    const bool batchError = batchFailed_;
    batchFailed_ = false;
    emit done(batchError);
}

void FtpControl::failCurrent(Error error, const QString& text)
{
    error_ = error;
    errorString_ = text;
    // A failure drops every queued command, so done follows directly after this command's
    // commandFinished.
    pending_.clear();
    finishCurrent(true);
}

void FtpControl::setState(State state)
{
    if (state_ == state)
        return;
    state_ = state;
    emit stateChanged(state);
}
