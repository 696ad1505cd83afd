// The TELNET client against a scripted peer on loopback: option negotiation byte for byte, text, prompts,
// control functions and urgent data, bounded subnegotiations, text decoded the same wherever it was cut,
// bounded reads, and a session closed by a slot while its text is delivered.
#include "ArrayTestSupport.h"
#include "RawTelnetPeer.h"

#include "array/QtTelnet.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const PeerAddress = "127.0.60.1";

void ensureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "test_array";
        static char* argv[] = { name, nullptr };
        new QCoreApplication(argc, argv);
    }
}

void pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (int value : values)
        result.append(static_cast<char>(value));
    return result;
}

std::string hex(const QByteArray& data)
{
    return data.toHex(' ').toStdString();
}

// What the client announces on connecting: WILL AUTHENTICATION, DO SUPPRESS-GO-AHEAD, WILL LINEMODE, DO
// STATUS.
const QByteArray Announcement = bytes({ 255, 251, 37, 255, 253, 3, 255, 251, 34, 255, 253, 5 });

// The simulated array's greeting as recorded on the wire: WILL ECHO, WILL SUPPRESS-GO-AHEAD, then its answers
// to the announcement (DONT AUTHENTICATION, DONT LINEMODE, WONT STATUS).
const QByteArray ArrayGreeting = bytes({ 255, 251, 1, 255, 251, 3, 255, 254, 37, 255, 254, 34, 255, 252, 5 });

// The client's answer to it: DONT ECHO, DONT STATUS (WILL SUPPRESS-GO-AHEAD confirms its own request).
const QByteArray GreetingAnswer = bytes({ 255, 254, 1, 255, 254, 5 });

// The peer: one TCP server on loopback that accepts the client and exchanges bytes with it.
class Peer {
public:
    Peer()
    {
        ensureApplication();
        listening_ = server_.listen(QHostAddress(QString::fromLatin1(PeerAddress)), 0);
    }

    bool listening() const { return listening_; }
    quint16 port() const { return server_.serverPort(); }

    // Waits for the client's connection; the bytes it sends from then on collect in received().
    bool accept(int ms = 3000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!server_.hasPendingConnections() && timer.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!server_.hasPendingConnections())
            return false;
        socket_ = server_.nextPendingConnection();
        return true;
    }

    // Reads until at least n bytes have come or the time is up; returns them and forgets them.
    QByteArray take(qsizetype n, int ms = 2000)
    {
        QElapsedTimer timer;
        timer.start();
        while (received_.size() < n && timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (socket_ != nullptr)
                received_ += socket_->readAll();
        }
        // Anything that follows at once belongs to the same answer.
        pump(30);
        if (socket_ != nullptr)
            received_ += socket_->readAll();
        QByteArray result = received_;
        received_.clear();
        return result;
    }

    void send(const QByteArray& data)
    {
        socket_->write(data);
        socket_->flush();
    }

    QTcpSocket* socket() const { return socket_; }

private:
    QTcpServer server_;
    QTcpSocket* socket_ = nullptr;
    QByteArray received_;
    bool listening_ = false;
};

// A client connected to a peer, its announcement already read.
struct Session {
    explicit Session(QtTelnet& client, Peer& peer)
    {
        client.connectToHost(QString::fromLatin1(PeerAddress), peer.port());
        accepted = peer.accept();
        if (accepted)
            announcement = peer.take(Announcement.size());
    }
    bool accepted = false;
    QByteArray announcement;
};

struct NegotiationCase {
    const char* label;
    std::vector<QByteArray> offers; // written one by one, with a pause between them
    QByteArray expected;
    std::vector<QString> messages;
    bool terminalSize = false;
};

class Negotiation : public ::testing::TestWithParam<NegotiationCase> { };

TEST_P(Negotiation, AnswersTheOfferByteForByte)
{
    const NegotiationCase& c = GetParam();
    Peer peer;
    ASSERT_TRUE(peer.listening());
    QtTelnet client;
    if (c.terminalSize)
        client.setTerminalSize(80, 24);
    QStringList messages;
    QObject::connect(&client, &QtTelnet::message, [&messages](const QString& text) { messages << text; });
    Session session(client, peer);
    ASSERT_TRUE(session.accepted);
    QByteArray announcement = Announcement;
    if (c.terminalSize)
        announcement += bytes({ 255, 251, 31 });
    EXPECT_EQ(hex(session.announcement.left(announcement.size())), hex(announcement));

    for (const QByteArray& offer : c.offers) {
        peer.send(offer);
        pump(20);
    }
    EXPECT_EQ(hex(peer.take(c.expected.size(), c.expected.isEmpty() ? 100 : 2000)), hex(c.expected));
    EXPECT_EQ(std::vector<QString>(messages.begin(), messages.end()), c.messages);
}

const NegotiationCase negotiationCases[] = {
    { "ArrayGreeting", { ArrayGreeting }, GreetingAnswer, {} },
    { "SuppressGoAheadAnsweredOnce", { bytes({ 255, 253, 3, 255, 253, 3 }) }, bytes({ 255, 251, 3 }), {} },
    { "WillSuppressGoAheadConfirmsOwnRequest", { bytes({ 255, 251, 3 }) }, QByteArray(), {} },
    { "WillEchoRefused", { bytes({ 255, 251, 1 }) }, bytes({ 255, 254, 1 }), {} },
    { "DoEchoRefused", { bytes({ 255, 253, 1 }) }, bytes({ 255, 252, 1 }), {} },
    { "DoNawsWithoutSize", { bytes({ 255, 253, 31 }) }, bytes({ 255, 252, 31 }), {} },
    { "DoNawsWithSizeSendsIt", { bytes({ 255, 253, 31 }) }, bytes({ 255, 250, 31, 0, 80, 0, 24, 255, 240 }),
        {}, true },
    { "DoLogoutAccepted", { bytes({ 255, 253, 18 }) }, bytes({ 255, 251, 18 }), {} },
    { "DoAuthenticationConfirmsOwnOffer", { bytes({ 255, 253, 37 }) }, QByteArray(), {} },
    { "TerminalType", { bytes({ 255, 253, 24, 255, 250, 24, 1, 255, 240 }) },
        bytes({ 255, 251, 24, 255, 250, 24, 0 }) + "UNKNOWN" + bytes({ 255, 240 }), {} },
    { "AuthenticationNullMethod", { bytes({ 255, 250, 37, 1, 0, 0, 255, 240 }) },
        bytes({ 255, 250, 37, 0, 0, 0, 255, 240 }), {} },
    { "SubnegotiationSplitOverTwoReads", { bytes({ 255, 250, 24 }), bytes({ 1, 255, 240 }) },
        bytes({ 255, 250, 24, 0 }) + "UNKNOWN" + bytes({ 255, 240 }), {} },
    { "UnknownSuboptionSkipped", { bytes({ 255, 250, 99, 1, 2, 255, 240 }) + "ok" }, QByteArray(), { "ok" } },
    { "NulSplitsMessages", { QByteArray("abc\0def", 7) }, QByteArray(), { "abc", "def" } },
    // A command right behind text is a command, not text.
    { "OptionRequestAfterText", { "Login: " + bytes({ 255, 253, 24 }) }, bytes({ 255, 251, 24 }),
        { "Login: " } },
    // Go-ahead and no-operation do not stop the parser; an escaped 255 is one data byte.
    { "GoAheadAndNoOperationInText",
        { "ab" + bytes({ 255, 249 }) + "cd" + bytes({ 255, 241 }) + "ef" + bytes({ 255, 253, 24 }) },
        bytes({ 255, 251, 24 }), { "ab", "cd", "ef" } },
    { "EscapedIacInText", { "a" + bytes({ 255, 255 }) + "b" + bytes({ 255, 251, 1 }) + "c" },
        bytes({ 255, 254, 1 }), { QStringLiteral("a\uFFFDb"), "c" } },
    { "CommandCutAfterIac", { "x" + bytes({ 255 }), bytes({ 249 }) + "y" }, QByteArray(), { "x", "y" } },
    { "TextCutInsideCharacter", { "L\xc3", "\xa4nge" }, QByteArray(), { "L", QStringLiteral("\u00e4nge") } },
    // Commands are not data: a character they cut stays whole.
    { "CharacterCutByCommand", { "caf\xc3" + bytes({ 255, 241 }) + "\xa9!" }, QByteArray(),
        { "caf", QStringLiteral("\u00e9!") } },
};

INSTANTIATE_TEST_SUITE_P(Peer, Negotiation, ::testing::ValuesIn(negotiationCases),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Negotiation, FiveSessionsInARowSendTheSame)
{
    Peer peer;
    ASSERT_TRUE(peer.listening());
    QtTelnet client;
    int loggedOut = 0;
    QObject::connect(&client, &QtTelnet::loggedOut, [&loggedOut] { ++loggedOut; });
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("session " + std::to_string(round + 1));
        Session session(client, peer);
        ASSERT_TRUE(session.accepted);
        EXPECT_EQ(hex(session.announcement), hex(Announcement));
        peer.send(ArrayGreeting);
        EXPECT_EQ(hex(peer.take(GreetingAnswer.size())), hex(GreetingAnswer));
        peer.send(bytes({ 255, 250, 37, 1, 0, 0, 255, 240 }));
        EXPECT_EQ(hex(peer.take(8)), hex(bytes({ 255, 250, 37, 0, 0, 0, 255, 240 })));
        client.logout();
        EXPECT_EQ(hex(peer.take(3)), hex(bytes({ 255, 253, 18 })));
        client.close();
        EXPECT_EQ(client.tcpSocket()->state(), QAbstractSocket::UnconnectedState);
        EXPECT_EQ(loggedOut, round + 1);
        pump(20);
    }
}

TEST(Negotiation, WontLogoutClosesAndLogsOut)
{
    Peer peer;
    ASSERT_TRUE(peer.listening());
    QtTelnet client;
    int loggedOut = 0;
    QObject::connect(&client, &QtTelnet::loggedOut, [&loggedOut] { ++loggedOut; });
    Session session(client, peer);
    ASSERT_TRUE(session.accepted);
    peer.send(bytes({ 255, 252, 18 }));
    pump(100);
    EXPECT_EQ(loggedOut, 1);
    EXPECT_EQ(client.tcpSocket()->state(), QAbstractSocket::UnconnectedState);
}

TEST(Negotiation, ConnectionErrorIsPassedOn)
{
    ensureApplication();
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress(QString::fromLatin1("127.0.60.2")), 0));
    const quint16 port = closed.serverPort();
    closed.close();
    QtTelnet client;
    std::vector<QAbstractSocket::SocketError> errors;
    QObject::connect(&client, &QtTelnet::connectionError,
        [&errors](QAbstractSocket::SocketError error) { errors.push_back(error); });
    client.connectToHost(QStringLiteral("127.0.60.2"), port);
    QElapsedTimer timer;
    timer.start();
    while (errors.empty() && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(errors, std::vector<QAbstractSocket::SocketError> { QAbstractSocket::ConnectionRefusedError });
}

struct ControlCase {
    QtTelnet::Control control;
    int code;
    bool sync;
};

TEST(Controls, SendTheirCodeAndSynchAfterInterruptsAsUrgentData)
{
    const ControlCase cases[] = {
        { QtTelnet::GoAhead, 249, false },
        { QtTelnet::InterruptProcess, 244, true },
        { QtTelnet::AreYouThere, 246, true },
        { QtTelnet::AbortOutput, 245, true },
        { QtTelnet::EraseCharacter, 247, false },
        { QtTelnet::EraseLine, 248, false },
        { QtTelnet::Break, 243, false },
        { QtTelnet::EndOfFile, 236, false },
        { QtTelnet::Suspend, 237, false },
        { QtTelnet::Abort, 238, false },
    };
    Peer peer;
    ASSERT_TRUE(peer.listening());
    QtTelnet client;
    Session session(client, peer);
    ASSERT_TRUE(session.accepted);
    // Urgent data is kept apart from the stream here, so that it can be told from ordinary bytes.
    const int fd = static_cast<int>(peer.socket()->socketDescriptor());
    int inline_ = 0;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &inline_, sizeof inline_), 0);
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.code);
        client.sendControl(c.control);
        EXPECT_EQ(hex(peer.take(2)), hex(bytes({ 255, c.code })));
        unsigned char urgent = 0;
        const ssize_t got = ::recv(fd, &urgent, 1, MSG_OOB | MSG_DONTWAIT);
        if (c.sync) {
            ASSERT_EQ(got, 1);
            EXPECT_EQ(urgent, 242);
        } else {
            EXPECT_EQ(got, -1);
        }
    }
    client.sendControl(static_cast<QtTelnet::Control>(10));
    EXPECT_EQ(hex(peer.take(1, 100)), "");
}

TEST(Controls, SendDataEndsWithCrLfNul)
{
    Peer peer;
    ASSERT_TRUE(peer.listening());
    QtTelnet client;
    client.sendData(QStringLiteral("before connecting"));
    Session session(client, peer);
    ASSERT_TRUE(session.accepted);
    client.sendData(QStringLiteral("show system"));
    EXPECT_EQ(peer.take(14), QByteArray("show system\r\n\0", 14));
}

// A client connected to a peer, its messages and the engine log collected.
struct WatchedSession {
    WatchedSession()
        : log(dir)
    {
        QObject::connect(&client, &QtTelnet::message, [this](const QString& text) { messages << text; });
    }
    bool start() { return peer.listening() && Session(client, peer).accepted; }

    kvotest::TempDir dir;
    arraytest::LogCapture log;
    Peer peer;
    QtTelnet client;
    QStringList messages;
};

struct SuboptionCase {
    const char* label;
    int padding; // bytes behind TERMINAL-TYPE SEND
    bool answered;
};

class SuboptionLimit : public ::testing::TestWithParam<SuboptionCase> { };

TEST_P(SuboptionLimit, LongerThan64KiBIsDroppedAndLogged)
{
    const SuboptionCase& c = GetParam();
    WatchedSession s;
    ASSERT_TRUE(s.start());
    s.peer.send(bytes({ 255, 250, 24, 1 }) + QByteArray(c.padding, 'x') + bytes({ 255, 240 }) + "after");
    const QByteArray answer = bytes({ 255, 250, 24, 0 }) + "UNKNOWN" + bytes({ 255, 240 });
    EXPECT_EQ(hex(s.peer.take(answer.size(), c.answered ? 2000 : 300)), hex(c.answered ? answer : QByteArray()));
    EXPECT_EQ(s.messages, QStringList { "after" });
    EXPECT_EQ(arraytest::contains(s.log.text(), "Telnet subnegotiation of option 24 longer than 65536 bytes dropped"),
        !c.answered)
        << s.log.text();
}

const SuboptionCase suboptionCases[] = {
    { "AtTheLimit", 65534, true },
    { "PastTheLimit", 65535, false },
};

INSTANTIATE_TEST_SUITE_P(Peer, SuboptionLimit, ::testing::ValuesIn(suboptionCases),
    [](const auto& info) { return std::string(info.param.label); });

// A subnegotiation that goes on and on costs time in proportion to its length and no memory.
TEST(SuboptionLimit, EndlessSubnegotiationIsReadOnce)
{
    WatchedSession s;
    ASSERT_TRUE(s.start());
    QElapsedTimer timer;
    timer.start();
    s.peer.send(bytes({ 255, 250, 24 }));
    const QByteArray block(256 * 1024, 'x');
    for (int i = 0; i < 96; ++i) {
        s.peer.send(block);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    s.peer.send(bytes({ 255, 240 }) + "after");
    while (s.messages.isEmpty() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(s.messages, QStringList { "after" });
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_EQ(arraytest::count(s.log.text(), "Telnet subnegotiation of option 24 longer than 65536 bytes dropped"), 1);
}

// The same bytes, cut at every position into two reads, give the same text: an incomplete character waits
// for the rest, and a byte that is not UTF-8 becomes U+FFFD without taking its neighbour with it.
TEST(Text, IsTheSameWhereverTheStreamWasCut)
{
    const QByteArray sent("Model ST3600\xe9<?xml caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe2\x82!");
    const QString expected = QStringLiteral("Model ST3600\uFFFD<?xml caf\u00e9 \u20ac \U0001F600 \uFFFD\uFFFD!");
    Peer peer;
    ASSERT_TRUE(peer.listening());
    QtTelnet client;
    QString received;
    QObject::connect(&client, &QtTelnet::message, [&received](const QString& text) { received += text; });
    Session session(client, peer);
    ASSERT_TRUE(session.accepted);
    for (qsizetype cut = 0; cut <= sent.size(); ++cut) {
        received.clear();
        peer.send(sent.left(cut));
        pump(15);
        // NUL ends the message, so that each round stands alone.
        peer.send(sent.mid(cut) + QByteArray(1, '\0'));
        QElapsedTimer timer;
        timer.start();
        while (received.size() < expected.size() && timer.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(received.toStdString(), expected.toStdString()) << "cut at " << cut;
    }
}

TEST(Prompts, LoginAndPasswordAreTypedAtTheirPrompts)
{
    Peer peer;
    ASSERT_TRUE(peer.listening());
    QtTelnet client;
    int required = 0;
    int loggedIn = 0;
    QObject::connect(&client, &QtTelnet::loginRequired, [&required] { ++required; });
    QObject::connect(&client, &QtTelnet::loggedIn, [&loggedIn] { ++loggedIn; });
    client.setShellPromptPattern(QRegularExpression(QStringLiteral("^# $")));
    Session session(client, peer);
    ASSERT_TRUE(session.accepted);
    // Before the peer refuses authentication no prompt is watched.
    peer.send("login: ");
    EXPECT_EQ(hex(peer.take(1, 100)), "");
    peer.send(bytes({ 255, 254, 37 }) + "login: ");
    pump(50);
    EXPECT_EQ(required, 1);
    client.provideLogin(QStringLiteral("manage"), QStringLiteral("!manage"));
    EXPECT_EQ(peer.take(9), QByteArray("manage\r\n\0", 9));
    peer.send("Password: ");
    EXPECT_EQ(peer.take(10), QByteArray("!manage\r\n\0", 10));
    peer.send("# ");
    pump(50);
    EXPECT_EQ(loggedIn, 1);
    // Prompt watching is over: a later "login:" is only text.
    peer.send("last login: today");
    EXPECT_EQ(hex(peer.take(1, 100)), "");
}

// Bytes the system holds for the socket that the client has not read yet.
int waitingBytes(QTcpSocket* socket)
{
    int count = 0;
    if (::ioctl(static_cast<int>(socket->socketDescriptor()), FIONREAD, &count) != 0)
        return 0;
    return count;
}

// A peer that sends faster than the client reads: the socket takes in at most 64 KiB at a time and the rest
// waits in the system, so no read hands the parser more, and nothing is lost.
TEST(ReadLimit, NoReadTakesMoreThan64KiB)
{
    ensureApplication();
    const char* const address = "127.0.63.10";
    const qsizetype total = 4 << 20;
    const qsizetype limit = 64 * 1024;
    arraytest::RawTelnetPeer peer(address, [total](arraytest::RawTelnetPeer& p, int fd) {
        const std::string block(64 * 1024, 'x');
        for (qsizetype sent = 0; sent < total && p.send(fd, block); sent += static_cast<qsizetype>(block.size())) { }
        p.finish(fd, std::chrono::seconds(60));
    });
    ASSERT_TRUE(peer.listening());
    QtTelnet client;
    qsizetype received = 0;
    qsizetype largest = 0;
    int heldBack = -1;
    QObject::connect(&client, &QtTelnet::message, [&](const QString& text) {
        received += text.size();
        largest = std::max(largest, text.size());
        if (heldBack >= 0)
            return;
        // The first message waits until the system holds more than one read may take.
        QElapsedTimer timer;
        timer.start();
        while (waitingBytes(client.tcpSocket()) <= limit && timer.elapsed() < 60000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        heldBack = waitingBytes(client.tcpSocket());
    });
    client.connectToHost(QString::fromLatin1(address), 23);
    QElapsedTimer timer;
    timer.start();
    while (received < total && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_GT(heldBack, limit) << "the system never held more than one read";
    EXPECT_EQ(received, total);
    EXPECT_LE(largest, limit);
    client.close();
}

std::vector<std::string> texts(const QStringList& messages)
{
    std::vector<std::string> result;
    for (const QString& text : messages)
        result.push_back(text.toStdString());
    return result;
}

// A slot that closes the session on a text and connects the next one at once: what the old session sent
// behind that text reaches the new one neither as text nor as a command, and the new session's first bytes
// are read from the start.
TEST(Sessions, SlotThatClosesTheSessionEndsTheWalkOverItsBytes)
{
    Peer first;
    Peer second;
    ASSERT_TRUE(first.listening());
    ASSERT_TRUE(second.listening());
    QtTelnet client;
    QStringList messages;
    bool connectedAgain = false;
    QObject::connect(&client, &QtTelnet::message, [&](const QString& text) {
        messages << text;
        if (text != QLatin1String("bye") || connectedAgain)
            return;
        client.close();
        client.connectToHost(QString::fromLatin1(PeerAddress), second.port());
        connectedAgain = client.tcpSocket()->waitForConnected(30000);
    });
    Session session(client, first);
    ASSERT_TRUE(session.accepted);
    // The text, then a request the old session would answer, then more text.
    first.send("bye" + bytes({ 255, 253, 24 }) + "old text");
    ASSERT_TRUE(second.accept(30000));
    EXPECT_TRUE(connectedAgain);
    EXPECT_EQ(hex(second.take(Announcement.size())), hex(Announcement));
    second.send("Login: ");
    QElapsedTimer timer;
    timer.start();
    while (messages.size() < 2 && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pump(50);
    EXPECT_EQ(texts(messages), (std::vector<std::string> { "bye", "Login: " }));
    EXPECT_EQ(hex(second.take(1, 200)), "");
}

} // namespace
