// The FTP control connection against a scripted server on loopback: one table row per exchange.
#include "array/FtpControl.h"
#include "ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>

#include <functional>
#include <string>
#include <vector>

namespace {

using arraytest::ensureApplication;
using arraytest::Exchange;

const char* const ServerAddress = "127.0.70.1";

// Turns the command that is current when a signal arrives into the word used in event lines; None,
// and any value the switch does not list, gives "none".
const char* commandName(FtpControl::Command command)
{
    switch (command) {
    case FtpControl::ConnectToHost:
        return "connect";
    case FtpControl::Login:
        return "login";
    case FtpControl::Close:
        return "close";
    case FtpControl::RawCommand:
        return "raw";
    case FtpControl::None:
        break;
    }
    return "none";
}

// Every signal of the connection as one line, in the order they came.
void record(FtpControl& ftp, std::vector<std::string>& events)
{
    // Each lambda holds references to events and ftp, so events must outlive ftp. The started and
    // finished lines read currentCommand() inside the signal, which shows the command is still
    // current while commandFinished is emitted.
    QObject::connect(&ftp, &FtpControl::stateChanged,
        [&events](int state) { events.push_back("state " + std::to_string(state)); });
    QObject::connect(&ftp, &FtpControl::commandStarted, [&events, &ftp](int id) {
        events.push_back("started " + std::to_string(id) + " " + commandName(ftp.currentCommand()));
    });
    QObject::connect(&ftp, &FtpControl::commandFinished, [&events, &ftp](int id, bool error) {
        events.push_back("finished " + std::to_string(id) + " " + commandName(ftp.currentCommand()) + " "
            + (error ? "1" : "0"));
    });
    QObject::connect(
        &ftp, &FtpControl::done, [&events](bool error) { events.push_back(error ? "done 1" : "done 0"); });
    QObject::connect(&ftp, &FtpControl::rawCommandReply, [&events](int code, const QString& detail) {
        events.push_back("reply " + std::to_string(code) + " " + detail.toStdString());
    });
}

// One exchange per row. The script pairs each line the server expects with its reply; an empty
// first key stands for the greeting. A '|' in a reply never shows up in the expected reply text,
// as the multi-line row proves, and "<close>" stands where the connection ends.
struct Row {
    const char* name;
    std::vector<Exchange> script;
    // Queues the commands; the port is the scripted server's.
    std::function<void(FtpControl&, quint16)> commands;
    std::vector<std::string> events;
    std::vector<std::string> received;
    // With an errorPart of "", the errorString check passes whatever the text, because find of an
    // empty string returns 0.
    FtpControl::Error error = FtpControl::NoError;
    const char* errorPart = "";
};

// Queues two commands without running them; with nothing queued before, they get ids 1 and 2.
void connectAndLogin(FtpControl& ftp, quint16 port)
{
    ftp.connectToHost(QString::fromLatin1(ServerAddress), port);
    ftp.login(QStringLiteral("manage"), QStringLiteral("!manage"));
}

std::vector<Exchange> withLogin(std::vector<Exchange> more)
{
    // The key "" holds the greeting sent on connect; the USER and PASS keys match the lines
    // connectAndLogin makes the client send.
    std::vector<Exchange> script = { { "", "220 Controller ready\r\n" },
        { "USER manage", "331 Password required\r\n" }, { "PASS !manage", "230 Logged in\r\n" } };
    script.insert(script.end(), more.begin(), more.end());
    return script;
}

// Connecting moves through states 1, 2 and 3 before the connect command finishes; logging in adds
// state 4.
const std::vector<std::string> LoginEvents = { "started 1 connect", "state 1", "state 2", "state 3",
    "finished 1 connect 0", "started 2 login", "state 4", "finished 2 login 0" };

std::vector<std::string> afterLogin(std::vector<std::string> more)
{
    std::vector<std::string> all = LoginEvents;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

const std::vector<std::string> LoginLines = { "USER manage", "PASS !manage" };

std::vector<std::string> linesAfterLogin(std::vector<std::string> more)
{
    std::vector<std::string> all = LoginLines;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

std::vector<Row> rows()
{
    return {
        { "ConnectAndLogin", withLogin({}), connectAndLogin, afterLogin({ "done 0" }), LoginLines },
        { "PreliminaryGreetingWaits", { { "", "120 Ready in a moment\r\n|220 Ready\r\n" } },
            [](FtpControl& ftp, quint16 port) {
                // Connect only: the 120 line leaves the connect command running, and only the 220
                // that follows finishes it.
                ftp.connectToHost(QString::fromLatin1(ServerAddress), port);
            },
            { "started 1 connect", "state 1", "state 2", "state 3", "finished 1 connect 0", "done 0" }, {} },
        { "LoginWithoutPasswordStep",
            { { "", "220 Ready\r\n" }, { "USER manage", "230 No password needed\r\n" } }, connectAndLogin,
            afterLogin({ "done 0" }), { "USER manage" } },
        { "LoginRefusedClearsPending",
            { { "", "220 Ready\r\n" }, { "USER manage", "331 Password required\r\n" },
                { "PASS !manage", "530 Login incorrect.\r\n" } },
            [](FtpControl& ftp, quint16 port) {
                connectAndLogin(ftp, port);
                // Queued behind the login. The 530 fails the login and drops this command, so it
                // is never sent or started, and no commands stay pending.
                ftp.rawCommand(QStringLiteral("TYPE I\r\n"));
            },
            { "started 1 connect", "state 1", "state 2", "state 3", "finished 1 connect 0", "started 2 login",
                "finished 2 login 1", "done 1" },
            LoginLines, FtpControl::UnknownError, "530 Login incorrect." },
        { "RawCommandsAndPassiveReply",
            withLogin({ { "TYPE I", "200 Type set to I\r\n" },
                { "PASV", "227 Entering Passive Mode (127,0,70,1,195,80)\r\n" } }),
            [](FtpControl& ftp, quint16 port) {
                connectAndLogin(ftp, port);
                ftp.rawCommand(QStringLiteral("TYPE I\r\n"));
                // The 227 text reaches rawCommandReply unparsed, and each raw command finishes
                // right after its own reply.
                ftp.rawCommand(QStringLiteral("PASV\r\n"));
            },
            afterLogin({ "started 3 raw", "reply 200 Type set to I", "finished 3 raw 0", "started 4 raw",
                "reply 227 Entering Passive Mode (127,0,70,1,195,80)", "finished 4 raw 0", "done 0" }),
            linesAfterLogin({ "TYPE I", "PASV" }) },
        { "PreliminaryReplyDoesNotFinish",
            withLogin({ { "STOR flash", "150 Opening data connection\r\n|226 Transfer complete\r\n" } }),
            [](FtpControl& ftp, quint16 port) {
                connectAndLogin(ftp, port);
                // The 150 reply is reported but does not finish the command; the 226 that follows
                // does.
                ftp.rawCommand(QStringLiteral("STOR flash\r\n"));
            },
            afterLogin({ "started 3 raw", "reply 150 Opening data connection", "reply 226 Transfer complete",
                "finished 3 raw 0", "done 0" }),
            linesAfterLogin({ "STOR flash" }) },
        { "MultiLineReplyOverSeveralWrites",
            withLogin({ { "STOR flash",
                "150 Ok\r\n|226-Transfer complete.\r\n Code lo|ad completed successfully\r\n226-more\r\n226 "
                "End\r\n" } }),
            [](FtpControl& ftp, quint16 port) {
                connectAndLogin(ftp, port);
                // Sent without a line end, yet the server records the same line as "TYPE I\r\n"
                // gave above. The reply joins its lines with "\n", drops the "226-" prefixes, and
                // keeps the line that starts with a space as it is.
                ftp.rawCommand(QStringLiteral("STOR flash"));
            },
            afterLogin({ "started 3 raw", "reply 150 Ok",
                "reply 226 Transfer complete.\n Code load completed successfully\nmore\nEnd",
                "finished 3 raw 0", "done 0" }),
            linesAfterLogin({ "STOR flash" }) },
        { "LineFeedOnlyAndForeignCodeInside",
            withLogin({ { "NOOP", "250-first\n550 not the end\n250 last\n" } }),
            [](FtpControl& ftp, quint16 port) {
                connectAndLogin(ftp, port);
                // The lines end in LF only. The "550" line inside the 250 reply does not end it,
                // and it keeps its code in the text; only "250 last" closes the reply.
                ftp.rawCommand(QStringLiteral("NOOP"));
            },
            afterLogin(
                { "started 3 raw", "reply 250 first\n550 not the end\nlast", "finished 3 raw 0", "done 0" }),
            linesAfterLogin({ "NOOP" }) },
        { "ErrorReplyFinishesRawCommand", withLogin({ { "STOR flash", "550 Code load failed\r\n" } }),
            [](FtpControl& ftp, quint16 port) {
                connectAndLogin(ftp, port);
                // A 550 reply still finishes the raw command with error 0, and done reports 0; the
                // code reaches the caller only through rawCommandReply.
                ftp.rawCommand(QStringLiteral("STOR flash"));
            },
            afterLogin({ "started 3 raw", "reply 550 Code load failed", "finished 3 raw 0", "done 0" }),
            linesAfterLogin({ "STOR flash" }) },
        { "ReplyWhileIdle",
            withLogin({ { "STOR flash",
                "226 Transfer complete\r\n|421 Restarting Management Controller...\r\n" } }),
            [](FtpControl& ftp, quint16 port) {
                connectAndLogin(ftp, port);
                // The 421 comes after done, with no command running, and is still passed on as a
                // reply.
                ftp.rawCommand(QStringLiteral("STOR flash"));
            },
            afterLogin({ "started 3 raw", "reply 226 Transfer complete", "finished 3 raw 0", "done 0",
                "reply 421 Restarting Management Controller..." }),
            linesAfterLogin({ "STOR flash" }) },
        { "CloseSendsQuit", withLogin({ { "QUIT", "221 Goodbye\r\n" } }),
            [](FtpControl& ftp, quint16 port) {
                connectAndLogin(ftp, port);
                // Close sends QUIT; states 5 and 0 both come before the close command finishes.
                ftp.close();
            },
            afterLogin({ "started 3 close", "state 5", "state 0", "finished 3 close 0", "done 0" }),
            linesAfterLogin({ "QUIT" }) },
        { "CloseWhenUnconnectedFinishesAtOnce", {}, [](FtpControl& ftp, quint16) { ftp.close(); },
            { "started 1 close", "finished 1 close 0", "done 0" }, {} },
        { "ConnectionLostDuringCommand",
            withLogin({ { "STOR flash", "150 Opening data connection\r\n|<close>" } }),
            [](FtpControl& ftp, quint16 port) {
                connectAndLogin(ftp, port);
                ftp.rawCommand(QStringLiteral("STOR flash"));
                // The server closes after the 150. The STOR finishes with error after state 0, and
                // the NOOP queued behind it never starts or reaches the server.
                ftp.rawCommand(QStringLiteral("NOOP"));
            },
            afterLogin({ "started 3 raw", "reply 150 Opening data connection", "state 0", "finished 3 raw 1",
                "done 1" }),
            linesAfterLogin({ "STOR flash" }), FtpControl::UnknownError, "closed" },
        { "GreetingRefused", { { "", "421 Too many users\r\n" } }, connectAndLogin,
            { "started 1 connect", "state 1", "state 2", "state 3", "finished 1 connect 1", "state 0",
                "done 1" },
            {}, FtpControl::UnknownError, "421 Too many users" },
        // A reply line that never ends may not fill the memory: past 1 MiB the connection is dropped.
        { "OverlongReplyDropsTheConnection", { { "", "220-" + std::string(1100000, 'x') } }, connectAndLogin,
            { "started 1 connect", "state 1", "state 2", "state 3", "finished 1 connect 1", "state 0",
                "done 1" },
            {}, FtpControl::UnknownError, "longer than 1048576 bytes" },
        { "CommandsNeedConnection", {},
            [](FtpControl& ftp, quint16) {
                ftp.login(QStringLiteral("manage"), QStringLiteral("!manage"));
                // Without a connect, the login gets id 1 and fails with NotConnected, and the PASV
                // behind it is dropped unstarted.
                ftp.rawCommand(QStringLiteral("PASV"));
            },
            { "started 1 login", "finished 1 login 1", "done 1" }, {}, FtpControl::NotConnected,
            "Not connected" },
    };
}

// Runs the loop until the expected number of signals came (and a little longer, to catch extra ones).
void runUntil(const std::vector<std::string>& events, size_t count)
{
    QElapsedTimer clock;
    clock.start();
    // Waits at most 5 s for the expected count; a row that emits fewer signals fails on the
    // comparison that follows instead of hanging.
    while (events.size() < count && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QElapsedTimer extra;
    extra.start();
    // A further 60 ms, so that a signal beyond the expected ones lands in events and fails the
    // equality check.
    while (extra.elapsed() < 60)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class FtpControlTable : public ::testing::TestWithParam<Row> { };

TEST_P(FtpControlTable, SignalsAndServerLines)
{
    ensureApplication();
    const Row& row = GetParam();
    // Port 0 here, with server.port() passed to the commands, so each row is given the port the
    // server actually listens on.
    arraytest::ScriptedFtpServer server(ServerAddress, 0, row.script);
    ASSERT_TRUE(server.listening());
    std::vector<std::string> events;
    {
        // The inner scope destroys ftp before events and server go, so no signal can reach the
        // captured vector after it is gone.
        FtpControl ftp;
        record(ftp, events);
        row.commands(ftp, server.port());
        // Nothing starts before the event loop runs.
        EXPECT_TRUE(events.empty());
        runUntil(events, row.events.size());
        EXPECT_EQ(events, row.events);
        EXPECT_EQ(server.received(), row.received);
        EXPECT_EQ(ftp.error(), row.error);
        // The error string is printed on failure, because the check only looks for a part of it.
        EXPECT_NE(ftp.errorString().toStdString().find(row.errorPart), std::string::npos)
            << ftp.errorString().toStdString();
        // Holds for failing rows too: an error clears whatever was still queued.
        EXPECT_FALSE(ftp.hasPendingCommands());
    }
}

INSTANTIATE_TEST_SUITE_P(Exchanges, FtpControlTable, ::testing::ValuesIn(rows()),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(FtpControl, RefusedConnectionFailsTheConnectCommandThenTheState)
{
    ensureApplication();
    quint16 port = 0;
    {
        // A port that was just free: nobody listens on it any more.
        QTcpServer probe;
        // The probe stops listening when it leaves the scope, so the connect below is aimed at a
        // port with no listener.
        ASSERT_TRUE(probe.listen(QHostAddress(QString::fromLatin1(ServerAddress)), 0));
        port = probe.serverPort();
    }
    std::vector<std::string> events;
    FtpControl ftp;
    record(ftp, events);
    connectAndLogin(ftp, port);
    // No state 3 is reached. The connect command finishes with error before state 0, and the
    // queued login never starts.
    const std::vector<std::string> expected
        = { "started 1 connect", "state 1", "state 2", "finished 1 connect 1", "state 0", "done 1" };
    runUntil(events, expected.size());
    EXPECT_EQ(events, expected);
    EXPECT_EQ(ftp.error(), FtpControl::ConnectionRefused);
    EXPECT_EQ(ftp.state(), FtpControl::Unconnected);
}

TEST(FtpControl, CommandIdsGrowAcrossBatchesAndCurrentIdFollowsTheRunningCommand)
{
    ensureApplication();
    arraytest::ScriptedFtpServer server(ServerAddress, 0, withLogin({ { "NOOP", "200 Ok\r\n" } }));
    FtpControl ftp;
    std::vector<int> runningIds;
    QObject::connect(&ftp, &FtpControl::commandStarted, [&](int) { runningIds.push_back(ftp.currentId()); });
    bool finished = false;
    QObject::connect(&ftp, &FtpControl::done, [&](bool) { finished = true; });
    // Ids are returned when the command is queued, before anything runs, and currentId stays 0
    // until the loop starts a command.
    EXPECT_EQ(ftp.connectToHost(QString::fromLatin1(ServerAddress), server.port()), 1);
    EXPECT_EQ(ftp.login(QStringLiteral("manage"), QStringLiteral("!manage")), 2);
    EXPECT_TRUE(ftp.hasPendingCommands());
    EXPECT_EQ(ftp.currentId(), 0);
    QElapsedTimer clock;
    clock.start();
    // Runs until done or 5 s; the ASSERT below stops the test if done never came, so the second
    // batch does not run on a stuck connection.
    while (!finished && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(finished);
    // Cleared so that the next wait stops only at the done of the new batch.
    finished = false;
    // A command queued after done gets the next id and runs on its own.
    EXPECT_EQ(ftp.rawCommand(QStringLiteral("NOOP")), 3);
    clock.restart();
    while (!finished && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(finished);
    // Recorded inside commandStarted, so each entry is the id of the command that was running at
    // that moment.
    EXPECT_EQ(runningIds, (std::vector<int> { 1, 2, 3 }));
    // Once the batch is done no command is current, while the state stays logged in because no
    // close was queued.
    EXPECT_EQ(ftp.currentId(), 0);
    EXPECT_EQ(ftp.currentCommand(), FtpControl::None);
    EXPECT_EQ(ftp.state(), FtpControl::LoggedIn);
}

} // namespace
