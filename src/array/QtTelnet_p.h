// QtTelnetPrivate: the state, socket connections and parser behind QtTelnet.
#pragma once

#include "array/QtTelnet.h"
#include "framework/Utf8StreamDecoder.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QRegularExpression>
#include <QSize>
#include <QString>

class QSocketNotifier;
class QTcpSocket;
class QtTelnetAuth;

namespace telnetcode {

enum : unsigned char {
    IAC = 255,
    DONT = 254,
    DO = 253,
    WONT = 252,
    WILL = 251,
    SB = 250,
    GA = 249,
    EL = 248,
    EC = 247,
    AYT = 246,
    AO = 245,
    IP = 244,
    BRK = 243,
    DM = 242,
    NOP = 241,
    SE = 240,
    ABORT = 238,
    SUSP = 237,
    xEOF = 236,
};

enum : unsigned char {
    SuppressGoAhead = 3,
    Status = 5,
    Logout = 18,
    TerminalType = 24,
    Naws = 31,
    Linemode = 34,
    Authentication = 37,
};

// Suboption verbs.
enum : unsigned char { Is = 0, Send = 1 };

} // namespace telnetcode

class QtTelnetPrivate : public QObject {
    Q_OBJECT

public:
    explicit QtTelnetPrivate(QtTelnet* parent);
    ~QtTelnetPrivate() override;

    void setSocket(QTcpSocket* socket);
    void connectToHost(const QString& host, quint16 port);
    void close();

    void writeCommand(const QByteArray& command);
    void writeOption(unsigned char command, unsigned char option);
    void writeText(const QString& text);
    void sendData(const QString& text);
    void sendSync();
    void sendNaws();
    void setTerminalSize(const QSize& size);
    QSize terminalSize() const;

    QMap<unsigned char, bool> optionModes;
    QList<QPair<unsigned char, unsigned char>> sentRequests;
    QtTelnet* owner;
    QTcpSocket* socket = nullptr;
    QList<QByteArray> pendingData;
    QSocketNotifier* urgentNotifier = nullptr;
    QSize windowSize;
    bool connected = false;
    bool promptCheckDone = false;
    bool loginPromptSeen = false;
    bool loginAwaited = false;
    bool passwordAwaited = false;
    QMap<int, QtTelnetAuth*> authMethods;
    QtTelnetAuth* activeAuth = nullptr;
    bool promptCheckEnabled = false;
    QRegularExpression loginPattern;
    QRegularExpression passwordPattern;
    QRegularExpression promptPattern;
    QString loginText;
    QString passwordText;
    bool loginKnown = false;
    bool passwordKnown = false;

private slots:
    void socketConnected();
    void socketConnectionClosed();
    void socketReadyRead();
    void socketError(QAbstractSocket::SocketError error);
    void socketException(int descriptor);

private:
    // Where the receive walk stands between two bytes; a read may end anywhere.
    enum class Receive {
        Text,
        Command, // behind IAC
        Option, // behind IAC and WILL, WONT, DO or DONT
        Suboption, // behind IAC SB
        SuboptionCommand, // behind IAC inside a subnegotiation
    };

    void write(const QByteArray& data);
    // Output that the peer leaves unread past a bound, whoever wrote it, ends the connection as an error.
    void limitUnsent();
    void resetSession();
    void dropReceived();
    void processPending();
    // The walk over received bytes goes on: their session is still the connected one.
    bool walking() const;
    void receive(QByteArrayView data);
    qsizetype handleText(QByteArrayView data);
    void emitText(bool nul);
    void parseIAC(unsigned char byte);
    void handleOption(unsigned char command, unsigned char option);
    qsizetype extractSubnegotiation(QByteArrayView data);
    void keepSuboption(QByteArrayView bytes);
    void handleSuboption(const QByteArray& suboption);
    void handleAuthSub(const QByteArray& suboption);
    void recordOption(unsigned char command, unsigned char option);
    bool needsAnswer(unsigned char command, unsigned char option) const;
    bool optionAccepted(unsigned char option) const;
    static unsigned char answerFor(unsigned char command, bool accepted);
    void checkPrompts(const QString& text);
    bool patternsEmpty() const;
    void dropUrgentNotifier();

    util::Utf8StreamDecoder decoder_;
    Receive receive_ = Receive::Text;
    // A DM byte where a text would start (at the start of a read, behind NUL or a command) is skipped.
    bool itemStart_ = true;
    unsigned char optionCommand_ = 0;
    QByteArray text_;
    QByteArray suboption_;
    bool suboptionDropped_ = false;
    bool ownSocket_ = false;
    bool processing_ = false;
    // The session whose bytes are being walked has ended (a slot closed it, perhaps connecting the next one).
    bool receivedDropped_ = false;
};
