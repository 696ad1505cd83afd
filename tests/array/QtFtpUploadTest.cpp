// The FTP-only uploader against scripted controllers on port 21: one row per reply the outcome hangs on.
#include "ArrayTestSupport.h"
#include "ScriptedFtpServer.h"

#include "array/QT_FTP.h"
#include "framework/HostMessages.h"
#include "framework/VantorComponent.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTcpServer>
#include <QTimer>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using arraytest::contains;
using arraytest::Exchange;
using arraytest::ScriptedFtpServer;

// Replies of the scripted controller. In Passive, {PASV} is a placeholder left to
// ScriptedFtpServer. In Opening, the text after "|<data>|" is the rest of the STOR reply, which
// afterData fills with the final reply.
const char* const Greeting = "220 FTP server ready.\r\n";
const char* const Passive = "227 Entering Passive Mode ({PASV})\r\n";
const char* const Opening = "150 Opening BINARY mode data connection.\r\n|<data>|";

// The controller's side of an upload up to STOR. Each pair is the command expected and the reply
// sent, and the empty first command stands for the greeting on connect. The user and password must
// match what every test passes to setParams.
std::vector<Exchange> script(const std::string& passive, const std::string& storReply)
{
    return { { "", Greeting }, { "USER manage", "331 Password required.\r\n" },
        { "PASS !manage", "230 Login successful.\r\n" }, { "TYPE I", "200 Type set to: Binary.\r\n" },
        { "PASV", passive }, { "STOR flash", storReply } };
}

// A full session whose STOR opens the data connection and then sends finalReply, the reply each
// table row's outcome depends on.
std::vector<Exchange> afterData(const std::string& finalReply)
{
    return script(Passive, Opening + finalReply);
}

// Reads the live message up to its first zero unit or liveMessageUnits, keeping one char per unit,
// which is enough for the plain-ASCII texts the tests look for.
std::string liveText()
{
    std::string text;
    for (size_t i = 0; i < liveMessageUnits && liveMessage[i] != 0; ++i)
        text += static_cast<char>(liveMessage[i]);
    return text;
}

// 300 * 1024 = 307200 bytes, the count the Uploaded text expects. The fixed seed gives the same
// bytes every run, so the server's copy can be compared with it.
std::string imageBytes()
{
    std::string bytes(300 * 1024, '\0');
    unsigned value = 12345;
    for (char& c : bytes) {
        value = value * 1103515245u + 12345u;
        // The cast keeps bits 16 to 23 of the running value.
        c = static_cast<char>(value >> 16);
    }
    return bytes;
}

// The run state's component log goes to a file of the test, and the silent flag is set, for one scope.
class RunStateCapture {
public:
    // Saves the singleton's log pointer and silent flag before replacing them. The destructor
    // restores both before closing the file, so the component is not left pointing at it.
    RunStateCapture(const kvotest::TempDir& dir, bool silent)
        : path_(dir.file("component.log"))
        , runState_(VantorComponent::instance())
        , savedLog_(runState_->componentLog)
        , savedSilent_(runState_->silent)
    {
        file_ = std::fopen(path_.c_str(), "w");
        runState_->componentLog = file_;
        runState_->silent = silent;
    }
    ~RunStateCapture()
    {
        runState_->componentLog = savedLog_;
        runState_->silent = savedSilent_;
        if (file_ != nullptr)
            std::fclose(file_);
    }
    std::string text() const
    {
        // Flushes so lines still buffered in the FILE are on disk before the file is read.
        std::fflush(file_);
        return kvotest::readFile(path_);
    }

private:
    std::string path_;
    VantorComponent* runState_;
    std::FILE* savedLog_;
    bool savedSilent_;
    std::FILE* file_ = nullptr;
};

// One upload case. returned is upload's return value and result is getResult's. dataIntact
// requires the server to hold the whole image, and silent sets the run state's silent flag for the
// row.
struct UploadRow {
    const char* name;
    std::vector<Exchange> script;
    int returned;
    int result;
    bool codeLoadFinished;
    // Texts expected in the engine log and the component log together, and texts that must not be there.
    std::vector<const char*> logged;
    std::vector<const char*> notLogged;
    bool dataIntact = true;
    bool silent = false;
};

const char* const Transferred = "Firmware file is transferred";
const char* const Uploaded = "File uploaded, bytes written: 307200";

// Outcomes by final reply: "Code load completed successfully" gives 0, but 7 after "Transfer
// complete". A "complete" RETURN_CODE line gives 2 unless "successfully" is also present. A fail
// code gives 6 on 226 and nothing on 250. CPLD failure gives 15 and a retry request 16. A refused
// login or a lost control connection gives 7. The Silent row keeps outcome 15 and the image, but
// writes none of the code-load lines.
std::vector<UploadRow> uploadRows()
{
    return {
        { "SuccessThenTransferCompleteCloses",
            afterData("226-Transfer complete.\r\n Code load completed successfully\r\n226 Closing.\r\n"), 7,
            7, true,
            { Uploaded, "FTP >> Transfer complete.", "FTP >>  Code load completed successfully", Transferred,
                "Code load completed successfully\nClosing.", "ftp state is : Closing",
                "ftp state is : Unconnected" },
            {} },
        { "SuccessKeepsTheConnectionUntilDone", afterData("226 Code load completed successfully\r\n"), 0, 0,
            true, { "Code load completed successfully" }, { Transferred, "ftp state is : Unconnected" } },
        { "CodeLoadComplete", afterData("226 Code load complete RETURN_CODE: 0\r\n"), 2, 2, true,
            { "Code load complete RETURN_CODE: 0" }, {} },
        { "SuccessfullyWinsOverComplete",
            afterData("226-Code load complete\r\n226 Code load completed successfully\r\n"), 0, 0, true, {},
            {} },
        { "CodeLoadFailOn226", afterData("226-Transfer complete.\r\n226 Code Load Fail. RETURN_CODE: 9\r\n"),
            6, 6, false,
            { "Code Load Fail. RETURN_CODE: 9", "Closed the current FTP session because code load failed" },
            {} },
        { "CodeLoadFailOutside226MatchesNoRow", afterData("250 Code Load Fail. RETURN_CODE: 9\r\n"), 0, 0,
            false, {}, { "Closed the current FTP session" } },
        { "LaterRowAfterCodeLoadFailOutside226",
            afterData("250-Code Load Fail.\r\n250 Restarting Management Controller...\r\n"), 0, 0, true,
            { "Restarting Management Controller...",
                "Forcefully Closin the current FTP session after flash" },
            {} },
        { "CpldFailed", afterData("226 CPLD code load failed\r\n"), 15, 15, true,
            { "CPLD code load failed", "Closed the current FTP session to continue with Reflash" }, {} },
        { "RetryWithinTheHour",
            afterData("226 Controller busy: retry in the next 60 minutes to perform the update.\r\n"), 16, 16,
            false,
            { "next 60 minutes to perform the update.",
                "Closed the current FTP session to continue with Reflash" },
            {} },
        // The reply handler reads nothing of it (no code-load line, no result); the refused STOR is logged.
        { "Reply550IsIgnoredWhateverItSays", afterData("550 Code load completed successfully\r\n"), 0, 0,
            false, { "ftp: STOR flash refused: 550 Code load completed successfully\n" },
            { "Code load completed successfully\r" } },
        { "SilentRunWritesNoCodeLoadLines",
            afterData("226-Transfer complete.\r\n226 CPLD code load failed\r\n"), 15, 15, true, {},
            { Transferred, "Closed the current FTP session", "CPLD code load failed\r" }, true, true },
        { "LoginRefused",
            { { "", Greeting }, { "USER manage", "331 Password required.\r\n" },
                { "PASS !manage", "530 Authentication failed.\r\n" } },
            7, 7, false, { "Login credential is incorrect - exiting" }, { Uploaded }, false },
        { "ControlConnectionLostAfterTheData", afterData("<close>"), 7, 7, false,
            { Uploaded, "ftp state is : Unconnected" }, {} },
        // Mended: the controller ending the STOR while the file still goes out is a failed upload.
        { "FinalReplyWhileTheFileGoesOut",
            script(Passive,
                "150 Opening BINARY mode data connection.\r\n426 Connection closed; transfer aborted.\r\n"),
            7, 7, false,
            { "ftp: STOR flash refused: 426 Connection closed; transfer aborted.\n",
                "File upload failed, bytes written: " },
            { "File uploaded" }, false },
        // Mended: a STOR the controller refuses (any 4xx or 5xx reply) leaves its reply in the engine log.
        { "StorRefused553", script(Passive, "553 Could not create file.\r\n"), 0, 0, false,
            { "ftp: STOR flash refused: 553 Could not create file.\n" }, { "File upload" }, false },
        { "StorRefused451",
            script(Passive, "451-Requested action aborted:\r\n451 local error in processing.\r\n"), 0, 0,
            false, { "ftp: STOR flash refused: 451 Requested action aborted: local error in processing.\n" },
            { "File upload" }, false },
        // Mended: a 150 without a data connection is a failed upload at once, not a wait for a code load.
        { "PreliminaryReplyWithoutDataConnection",
            script("200 Passive mode is off.\r\n", "150 Opening BINARY mode data connection.\r\n"), 7, 7,
            false, { "File upload failed, bytes written: 0 of 307200" }, { "File uploaded" }, false },
    };
}

class QtFtpUploadTable : public ::testing::TestWithParam<UploadRow> { };

// Each row has an address of its own: the rows run side by side on port 21.
std::string rowAddress(size_t index)
{
    // Row 0 ends in 10. The fixed addresses below start at 60, so the table stays clear of them
    // while it has fewer than 50 rows.
    return "127.0.70." + std::to_string(10 + index);
}

TEST_P(QtFtpUploadTable, OutcomeFollowsTheReplies)
{
    const UploadRow& row = GetParam();
    // The parameter carries no index, so the row is found by name in a fresh table; two rows with
    // one name would share an address.
    const std::vector<UploadRow> all = uploadRows();
    size_t index = 0;
    while (index < all.size() && std::string(all[index].name) != row.name)
        ++index;
    kvotest::TempDir dir;
    const std::string image = imageBytes();
    dir.write("image.bin", image);
    ScriptedFtpServer server(rowAddress(index), 21, row.script);
    // Binding port 21 needs privileges; without them the row stops here instead of failing on
    // every expectation.
    ASSERT_TRUE(server.listening()) << "port 21 on " << rowAddress(index) << " (needs root)";
    arraytest::LogCapture log(dir);
    RunStateCapture runState(dir, row.silent);

    QT_FTP uploader;
    uploader.setParams(rowAddress(index), "manage", "!manage", dir.file("image.bin"));
    QElapsedTimer clock;
    clock.start();
    // upload blocks until the outcome is known. Staying under 5 s shows that no row waits for a
    // connect or reply limit.
    EXPECT_EQ(uploader.upload("flash"), row.returned);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(uploader.getResult(), row.result);
    EXPECT_EQ(uploader.codeLoadFinished, row.codeLoadFinished);

    const std::string logged = log.text() + runState.text();
    for (const char* text : row.logged)
        EXPECT_TRUE(contains(logged, text)) << text << "\n" << logged;
    for (const char* text : row.notLogged)
        EXPECT_FALSE(contains(logged, text)) << text << "\n" << logged;
    // The password must appear in neither log, whatever the row.
    EXPECT_FALSE(contains(logged, "!manage")) << logged;
    if (row.dataIntact) {
        EXPECT_TRUE(server.dataReceived() == QByteArray::fromStdString(image));
    }
    // The second command received must carry the password; a session with fewer than two commands
    // compares as "".
    EXPECT_EQ(server.received().size() >= 2 ? server.received()[1] : "", "PASS !manage");
}

INSTANTIATE_TEST_SUITE_P(Replies, QtFtpUploadTable, ::testing::ValuesIn(uploadRows()),
    [](const ::testing::TestParamInfo<UploadRow>& info) { return std::string(info.param.name); });

// Addresses of the tests below, after the table's.
const char* const RefusedAddress = "127.0.70.60";
const char* const NoGreetingAddress = "127.0.70.61";
const char* const MissingImageAddress = "127.0.70.62";
const char* const HandlerAddress = "127.0.70.63";
const char* const PassiveAddress = "127.0.70.64";
const char* const LateGreetingAddress = "127.0.32.1";
// One per row of the path test.
const char* const WindowsPathAddresses[] = { "127.0.70.65", "127.0.70.66", "127.0.70.67" };

// No server listens at this address, so the connection is refused. upload returns 4 and writes the
// failure to the live message as well as the log.
TEST(QtFtpUpload, RefusedControlConnectionEndsWithFour)
{
    arraytest::ensureApplication();
    kvotest::TempDir dir;
    dir.write("image.bin", "data");
    arraytest::LogCapture log(dir);
    QT_FTP uploader;
    uploader.setParams(RefusedAddress, "manage", "!manage", dir.file("image.bin"));
    EXPECT_EQ(uploader.upload("flash"), 4);
    EXPECT_FALSE(uploader.codeLoadFinished);
    EXPECT_TRUE(contains(log.text(), "Connection to the controller failed."));
    EXPECT_TRUE(contains(liveText(), "Connection to the controller failed.\r\n"));
}

TEST(QtFtpUpload, ControllerThatNeverGreetsTimesOutAfterTheConnectLimit)
{
    kvotest::TempDir dir;
    dir.write("image.bin", "data");
    // An empty script: the server accepts the connection but never sends a greeting.
    ScriptedFtpServer server(NoGreetingAddress, 21, {});
    ASSERT_TRUE(server.listening());
    arraytest::LogCapture log(dir);
    QT_FTP uploader;
    uploader.setParams(NoGreetingAddress, "manage", "!manage", dir.file("image.bin"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(uploader.upload("flash"), 7);
    // 20 s scaled by the tests' factor.
    EXPECT_GE(clock.elapsed(), platform::scaledMs(20000) - 50);
    EXPECT_LT(clock.elapsed(), platform::scaledMs(20000) + 10000);
    EXPECT_TRUE(contains(log.text(), "FTP Connection timed out"));
    EXPECT_TRUE(contains(liveText(), "WARNING!!!FTP Connection timed out!!\r\n"));
}

// Mended: a controller that greets only after the connect limit gets no log-in and no file once
// upload has returned; the connection is only closed.
TEST(QtFtpUpload, GreetingAfterTheConnectLimitStartsNothingOnceUploadReturned)
{
    kvotest::TempDir dir;
    dir.write("image.bin", imageBytes());
    // Empty chunks 20 ms apart hold the greeting back past the scaled 20 s limit.
    const int heldChunks = platform::scaledMs(20000) / 20 + 15;
    ScriptedFtpServer server(LateGreetingAddress, 21,
        { { "", std::string(static_cast<size_t>(heldChunks), '|') + Greeting },
            { "USER manage", "331 Password required.\r\n" }, { "PASS !manage", "230 Login successful.\r\n" },
            { "TYPE I", "200 Type set to: Binary.\r\n" }, { "PASV", Passive },
            { "STOR flash", Opening + std::string("226 Code load completed successfully\r\n") } });
    ASSERT_TRUE(server.listening());
    arraytest::LogCapture log(dir);
    QT_FTP uploader;
    uploader.setParams(LateGreetingAddress, "manage", "!manage", dir.file("image.bin"));
    EXPECT_EQ(uploader.upload("flash"), 7);
    EXPECT_FALSE(uploader.codeLoadFinished);
    // The caller's next wait runs the event loop while the greeting comes in; the client's first word then
    // shows what it does with it (its QUIT ends the session).
    QElapsedTimer clock;
    clock.start();
    // Runs the event loop in 20 ms slices for up to 30 s, until the client's first command
    // arrives.
    while (server.received().empty() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // QUIT alone means the late greeting led to no USER, PASS or STOR.
    EXPECT_EQ(server.received(), std::vector<std::string> { "QUIT" });
    EXPECT_TRUE(server.dataReceived().isEmpty());
    EXPECT_FALSE(contains(log.text(), "Logged into the controller.")) << log.text();
}

TEST(QtFtpUpload, MissingImageLogsInAndQuitsWithoutStor)
{
    kvotest::TempDir dir;
    // The script ends with QUIT after the log-in. The image cannot be opened, so the client must
    // quit instead of sending TYPE, PASV or STOR.
    ScriptedFtpServer server(MissingImageAddress, 21,
        { { "", Greeting }, { "USER manage", "331 Password required.\r\n" },
            { "PASS !manage", "230 Login successful.\r\n" }, { "QUIT", "221 Goodbye.\r\n" } });
    ASSERT_TRUE(server.listening());
    arraytest::LogCapture log(dir);
    QT_FTP uploader;
    uploader.setParams(MissingImageAddress, "manage", "!manage", dir.file("missing.bin"));
    EXPECT_EQ(uploader.upload("flash"), 7);
    EXPECT_TRUE(contains(log.text(), "Error: Cannot open " + dir.file("missing.bin") + " image file"));
    EXPECT_TRUE(contains(liveText(), "Error: Cannot open image file.\r\n"));
    QElapsedTimer clock;
    clock.start();
    // Waits for all three commands, since the QUIT may arrive after upload has returned.
    while (server.received().size() < 3 && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_EQ(server.received(), (std::vector<std::string> { "USER manage", "PASS !manage", "QUIT" }));
}

std::string backslashed(std::string path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// Mended: the image path goes through the platform's path mapping, as every other file the system opens.
TEST(QtFtpUpload, ImagePathInWindowsFormIsMapped)
{
    kvotest::TempDir dir;
    const std::string image = imageBytes();
    dir.write("image.bin", image);
    // Three forms of one file: backslashes, a name in other case, and a drive prefix with
    // backslashes and a mixed-case name. Each must upload the same bytes.
    const std::string paths[] = {
        backslashed(dir.file("image.bin")),
        dir.path() + "/IMAGE.Bin",
        "C:" + backslashed(dir.path()) + "\\Image.BIN",
    };
    // Each path gets its own address, server and log capture, so the runs do not see each other's
    // sessions or lines.
    for (size_t i = 0; i < std::size(paths); ++i) {
        SCOPED_TRACE(paths[i]);
        ScriptedFtpServer server(
            WindowsPathAddresses[i], 21, afterData("226 Code load completed successfully\r\n"));
        ASSERT_TRUE(server.listening());
        arraytest::LogCapture log(dir);
        QT_FTP uploader;
        uploader.setParams(WindowsPathAddresses[i], "manage", "!manage", paths[i]);
        EXPECT_EQ(uploader.upload("flash"), 0);
        EXPECT_TRUE(uploader.codeLoadFinished);
        EXPECT_FALSE(contains(log.text(), "Cannot open")) << log.text();
        EXPECT_TRUE(server.dataReceived() == QByteArray::fromStdString(image));
    }
}

// Filled by recordingHandler; it shows which messages reached the handler installed before the
// upload.
std::vector<std::string> handledMessages;

void recordingHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    handledMessages.push_back(message.toStdString());
}

TEST(QtFtpUpload, MessageHandlerIsInstalledForTheUploadOnly)
{
    kvotest::TempDir dir;
    dir.write("image.bin", imageBytes());
    ScriptedFtpServer server(HandlerAddress, 21, afterData("226 Code load completed successfully\r\n"));
    ASSERT_TRUE(server.listening());
    // Installs the recording handler and keeps the previous one so it can be put back at the end.
    const QtMessageHandler before = qInstallMessageHandler(recordingHandler);
    handledMessages.clear();
    std::string errors;
    {
        // Standard error (descriptor 2) is captured only while the uploader exists.
        arraytest::StreamCapture stderrCapture(dir, 2);
        QT_FTP uploader;
        uploader.setParams(HandlerAddress, "manage", "!manage", dir.file("image.bin"));
        // A zero-delay timer fires once upload's event loop runs, so both messages are issued
        // during the upload. The expectations: the debug text reaches stderr, and the warning
        // reaches neither stderr nor the recording handler.
        QTimer::singleShot(0, [] {
            qDebug("debug during the upload");
            qWarning("warning during the upload");
        });
        EXPECT_EQ(uploader.upload("flash"), 0);
        EXPECT_TRUE(uploader.codeLoadFinished);
        errors = stderrCapture.text();
        qWarning("warning after the upload");
    }
    // The handler in place before the upload is back.
    EXPECT_EQ(qInstallMessageHandler(before), recordingHandler);
    EXPECT_TRUE(contains(errors, "Debug: debug during the upload\n"));
    EXPECT_FALSE(contains(errors, "warning during the upload"));
    EXPECT_EQ(handledMessages, (std::vector<std::string> { "warning after the upload" }));
}

// Exposes the data port the passive-mode reply gave.
class PassiveProbe : public QT_FTP {
public:
    int port() const { return dataPort; }
};

TEST(QtFtpUpload, PassiveModeFieldsGiveTheDataPort)
{
    arraytest::ensureApplication();
    struct Row {
        const char* detail;
        int port;
    };
    // Worked numbers: 195 * 256 + 80 = 50000, and with the trailing dot 195 * 256 = 49920. Fields
    // of 300 give (76800 & 0xFF00) + (300 & 0xFF) = 11264 + 44 = 11308, so each field is cut to
    // one byte. Only two fields give 0.
    const Row rows[] = {
        { "Entering Passive Mode (127,0,70,64,195,80)", 195 * 256 + 80 },
        // One character after the parenthesis leaves "80)" in the last field, which reads as 0.
        { "Entering Passive Mode (127,0,70,64,195,80).", 195 * 256 },
        { "Entering Passive Mode (127,0,70,64,300,300)", (300 * 256 & 0xFF00) + (300 & 0xFF) },
        { "Entering Passive Mode (1,2)", 0 },
    };
    for (const Row& row : rows) {
        PassiveProbe uploader;
        uploader.setParams(PassiveAddress, "manage", "!manage", "image.bin");
        // Calls the reply slot by name at once with code 227 and the text, with no server or
        // connection involved.
        QMetaObject::invokeMethod(&uploader, "ftpRawCommandReply", Qt::DirectConnection, Q_ARG(int, 227),
            Q_ARG(QString, QString::fromLatin1(row.detail)));
        EXPECT_EQ(uploader.port(), row.port) << row.detail;
    }
}

} // namespace
