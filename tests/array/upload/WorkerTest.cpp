// The push and progress workers on their own: refused URLs, an image that cannot be read, stopping.
#include "../ScriptedFtpServer.h"
#include "../UploadTestSupport.h"

#include "array/getXML.h"
#include "array/pushFTP.h"
#include "platform/Clock.h"

#include <sys/fsuid.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <memory>
#include <thread>

namespace {

using namespace uploadtest;

TEST(UploadWorkers, UrlLongerThanTheBufferIsRefusedNeverCut)
{
    SettingsGuard settings;
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    arraytest::CurrentFolder here(dir.path());
    dir.write("image.bin", "data");
    // "sftp://" + 390 characters + "/disk:1:5" is past 399 characters; cut, it would name another file.
    const std::string address = "127.0.30.30" + std::string(379, 'x');
    PushBody push("manage", "!manage", "image.bin", "disk:1:5", "sftp", address, 1022);
    push.run();
    PollBody poll("manage", "!manage", "progress.xml", "progress:xml", "sftp", address, 1022);
    const auto started = std::chrono::steady_clock::now();
    poll.run();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_FALSE(poll.done);
    useProtocol("sftp");
    Curl_SFTP uploader;
    uploader.setParams(address + std::string(10, 'y'), "manage", "!manage", "image.bin");
    EXPECT_NE(uploader.login(), 0);

    const std::string text = log.text();
    EXPECT_TRUE(contains(
        text, "ERROR:UPLOAD: URL for disk:1:5 is longer than 399 characters, nothing is sent *****\n"))
        << text;
    EXPECT_FALSE(contains(text, "UPLOAD: FW Binary file size"));
    EXPECT_TRUE(contains(text,
        "ERROR:DOWNLOAD: URL for progress:xml is longer than 399 characters, progress is not read *****\n"));
    EXPECT_FALSE(contains(text, "DOWNLOAD: Progress XML is fetched"));
    EXPECT_TRUE(
        contains(text, "ERROR: controller URL is longer than 399 characters, log-in not tried *****\n"));
    EXPECT_EQ(uploadProtocol, "ftp");
}

TEST(UploadWorkers, UrlOfExactly399CharactersIsUsed)
{
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    arraytest::CurrentFolder here(dir.path());
    // "ftp://" (6) + address + "/flash" (6) = 399; nothing listens on port 9 of this address.
    const std::string address = "127.0.30.31" + std::string(399 - 12 - 11, 'x');
    PushBody push("manage", "!manage", "missing.bin", "flash", "ftp", address, 9);
    push.run();
    const std::string text = log.text();
    EXPECT_FALSE(contains(text, "longer than 399")) << text;
    EXPECT_TRUE(contains(text,
        "ERROR:UPLOAD: Could not open the bin file - missing.bin: error- No such file or directory *****\n"))
        << text;
}

TEST(UploadWorkers, ImageReadableBySizeButNotByContentIsNotSent)
{
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    arraytest::CurrentFolder here(dir.path());
    dir.write("locked.bin", std::string(1000, 'L'));
    std::filesystem::permissions(dir.file("locked.bin"), std::filesystem::perms::none);
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    // Root reads every file: the worker's body runs under an unprivileged file-access identity.
    std::thread([] {
        if (geteuid() == 0) {
            setfsgid(65534);
            setfsuid(65534);
        }
        PushBody push("manage", "!manage", "locked.bin", "flash", "ftp", "127.0.30.32", 21);
        push.run();
    }).join();
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, "UPLOAD: FW Binary file size: 1000 bytes\n")) << text;
    EXPECT_TRUE(contains(
        text, "ERROR:UPLOAD: Could not open the bin file - locked.bin: error- Permission denied *****\n"))
        << text;
    EXPECT_FALSE(contains(text, "Curl API returned"));
}

TEST(UploadWorkers, DeletingWorkersStopsTheirTransfersAndJoins)
{
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    arraytest::CurrentFolder here(dir.path());
    const char* address = "127.0.30.33";
    // Servers that accept and never answer: libcurl would wait its whole connect limit (15 s here).
    arraytest::SimulatedArray array(
        dir, address, overlay("\"file_transfer\": {\"silent\": [\"sftp\", \"ftp\"]}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    dir.write("image.bin", std::string(1000, 'i'));
    auto* push = new pushFTP("manage", "!manage", "image.bin", "flash", "sftp", address, 1022);
    auto* poll = new getXML("manage", "!manage", "progress.xml", "progress:xml", "ftp", address, 21);
    push->start();
    poll->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(push->isRunning());
    EXPECT_TRUE(poll->isRunning());
    const auto started = std::chrono::steady_clock::now();
    delete poll;
    delete push;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_TRUE(contains(log.text(), "ERROR:UPLOAD: Curl API returned with  : 42 *****\n")) << log.text();
}

// A controller that takes the whole file and then holds the reply to STOR, as through a code load.
class HeldStorReply : public ::testing::Test {
protected:
    HeldStorReply()
        : log(dir)
        , here(dir.path())
    {
    }

    // Serves the controller on the address for an image of the given size; false when it cannot listen.
    bool serve(const char* address, int imageBytes = 3000)
    {
        dir.write("image.bin", std::string(static_cast<size_t>(imageBytes), 'h'));
        server = std::make_unique<arraytest::ScriptedFtpServer>(address, 21,
            std::vector<arraytest::Exchange> { { "", "220 FTP server ready.\r\n" },
                { "USER manage", "331 Password required.\r\n" },
                { "PASS !manage", "230 Login successful.\r\n" }, { "PWD", "257 \"/\"\r\n" },
                { "EPSV", "500 Not understood.\r\n" }, { "PASV", "227 Entering Passive Mode ({PASV})\r\n" },
                { "TYPE I", "200 Type set to I.\r\n" },
                { "STOR flash", "150 Opening data connection.\r\n" } });
        return server->listening();
    }

    kvotest::TempDir dir;
    arraytest::LogCapture log;
    arraytest::CurrentFolder here;
    std::unique_ptr<arraytest::ScriptedFtpServer> server;
};

struct HeldStorCase {
    const char* label;
    const char* address;
    int imageBytes;
};

void PrintTo(const HeldStorCase& c, std::ostream* out)
{
    *out << c.label;
}

class HeldStorReplyMinute : public HeldStorReply, public ::testing::WithParamInterface<HeldStorCase> { };

// Mended: libcurl gives the final reply after an FTP upload's data one minute when no reply wait is set;
// the 1800 s reply wait replaces that minute, so the push keeps it (3 s here): it ends with 28, which over
// FTP is a speed line, and not after the reply wait (90 s here) or the old one (6 s). An empty image gets
// the same minute.
TEST_P(HeldStorReplyMinute, EndsThePushAfterAMinute)
{
    const HeldStorCase& c = GetParam();
    ASSERT_TRUE(serve(c.address, c.imageBytes));
    QElapsedTimer clock;
    clock.start();
    runServingEvents([&] {
        PushBody push("manage", "!manage", "image.bin", "flash", "ftp", c.address, 21);
        push.run();
    });
    const qint64 took = clock.elapsed();
    // The minute starts when the last byte went; libcurl looks in about once a second while it waits. The
    // upper bound leaves 1.5 s beyond that second for a loaded machine and stays below the old 6 s.
    EXPECT_GE(took, platform::scaledMs(60000) - 100);
    EXPECT_LT(took, platform::scaledMs(60000) + 2500);
    EXPECT_EQ(server->dataReceived().size(), c.imageBytes);
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, "UPLOAD: FW Binary file size: " + std::to_string(c.imageBytes) + " bytes\n"))
        << text;
    EXPECT_TRUE(contains(text, "UPLOAD: Speed: ")) << text;
    EXPECT_FALSE(contains(text, "Curl API returned")) << text;
}

const HeldStorCase heldStorCases[] = {
    { "WholeImage", "127.0.30.34", 3000 },
    { "EmptyImage", "127.0.30.36", 0 },
};

INSTANTIATE_TEST_SUITE_P(Scripted, HeldStorReplyMinute, ::testing::ValuesIn(heldStorCases),
    [](const auto& info) { return std::string(info.param.label); });

// Mended: a stop reaches the push while libcurl blocks in its wait for the STOR reply.
TEST_F(HeldStorReply, StopEndsThePushWhileItWaits)
{
    const char* address = "127.0.30.35";
    ASSERT_TRUE(serve(address));
    auto* push = new pushFTP("manage", "!manage", "image.bin", "flash", "ftp", address, 21);
    push->start();
    QElapsedTimer clock;
    clock.start();
    while (!server->dataEnded() && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(server->dataEnded());
    // Well inside the final-reply minute (3 s here).
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    clock.restart();
    delete push;
    // libcurl looks in about once a second: once in the wait for the STOR reply, once in that for QUIT's.
    // Ended by the stop (42), not by the minute (a speed line) nor the old reply wait (6 s); 5.5 s leaves a
    // loaded machine 3.5 s beyond those two seconds.
    EXPECT_LT(clock.elapsed(), 5500);
    EXPECT_TRUE(contains(log.text(), "ERROR:UPLOAD: Curl API returned with  : 42 *****\n")) << log.text();
}

} // namespace
