// The uploader factory, the process-wide settings and the shared uploader operations.
#include "ArrayTestSupport.h"

#include "array/Curl_SFTP.h"
#include "array/QT_FTP.h"
#include "array/Tarq_FTP.h"
#include "array/Uploaders.h"
#include "framework/HostMessages.h"

#include <gtest/gtest.h>

#include <QTimer>

namespace {

using arraytest::contains;
using arraytest::count;

using arraytest::UploaderSettingsGuard;

// Exposes the protected state of an uploader.
class ProbeUploader : public Tarq_FTP {
public:
    // Both operations are stubbed to return 0 at once, so the tests below exercise only the
    // behaviour shared by every uploader.
    int upload(std::string) override { return 0; }
    int login() override { return 0; }
    using Tarq_FTP::runLoop;
    // These read-only accessors expose the protected fields that setParams and setImagePath fill.
    const std::string& userName() const { return user; }
    const std::string& pass() const { return password; }
    const std::string& image() const { return imagePath; }
};

// Copies the live message unit by unit, narrowing each to char, up to the first zero or
// liveMessageUnits, whichever comes first; units 'O', 'K', 0 give "OK".
std::string liveText()
{
    std::string text;
    for (size_t i = 0; i < liveMessageUnits && liveMessage[i] != 0; ++i)
        text += static_cast<char>(liveMessage[i]);
    return text;
}

TEST(UploaderFactory, SettingsStartAsTheProcessDefaults)
{
    EXPECT_TRUE(useCurlUploader);
    EXPECT_EQ(uploadPort, 1022);
    EXPECT_EQ(uploadProtocol, "sftp");
    EXPECT_EQ(progressControllerLetter, "");
}

// A held uploader is returned again even after useCurlUploader flips; only after releaseUploader
// does the setting pick the type (QT_FTP when false). Two releases in a row must still leave
// createUploader able to return one.
TEST(UploaderFactory, KeepsOneUploaderUntilReleasedWhateverTheSettingSays)
{
    UploaderSettingsGuard guard;
    Tarq_FTP* first = createUploader();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(dynamic_cast<Curl_SFTP*>(first), nullptr);
    useCurlUploader = false;
    EXPECT_EQ(createUploader(), first);
    releaseUploader();
    Tarq_FTP* ftpOnly = createUploader();
    EXPECT_NE(dynamic_cast<QT_FTP*>(ftpOnly), nullptr);
    EXPECT_EQ(createUploader(), ftpOnly);
    releaseUploader();
    useCurlUploader = true;
    Tarq_FTP* second = createUploader();
    ASSERT_NE(second, nullptr);
    releaseUploader();
    releaseUploader();
    EXPECT_NE(createUploader(), nullptr);
}

// setImagePath replaces only the image path, and the result starts at 0 until setResult changes
// it.
TEST(UploaderInterface, SetParamsThenSetImagePathKeepsTheSecondPath)
{
    ProbeUploader uploader;
    EXPECT_TRUE(uploader.setParams("127.0.30.1", "manage", "secret", "first.bin"));
    uploader.setImagePath("second.bin");
    EXPECT_EQ(uploader.address, "127.0.30.1");
    EXPECT_EQ(uploader.userName(), "manage");
    EXPECT_EQ(uploader.pass(), "secret");
    EXPECT_EQ(uploader.image(), "second.bin");
    EXPECT_FALSE(uploader.codeLoadFinished);
    EXPECT_EQ(uploader.getResult(), 0);
    uploader.setResult(7);
    EXPECT_EQ(uploader.getResult(), 7);
}

// Both zero timers run inside runLoop; the later loop's exit(3) coming back unchanged shows finish
// quit only the uploader's loop.
TEST(UploaderInterface, FinishEndsTheUploadersOwnLoopWithItsResult)
{
    ProbeUploader uploader;
    uploader.setResult(5);
    bool outerStillRuns = false;
    QTimer::singleShot(0, [&] { uploader.finish(); });
    QTimer::singleShot(0, [&] { outerStillRuns = true; });
    EXPECT_EQ(uploader.runLoop(), 5);
    // The application's own loop was not asked to quit: a later loop runs normally.
    QEventLoop later;
    QTimer::singleShot(0, &later, [&] { later.exit(3); });
    EXPECT_EQ(later.exec(), 3);
    EXPECT_TRUE(outerStillRuns);
}

// Within one callback, the first finish fixes 4; the second setResult and finish do not change it,
// and a finish after the loop ended leaks no quit into the later loop.
TEST(UploaderInterface, TheFirstFinishDecidesTheValueAndALaterOneDoesNothing)
{
    ProbeUploader uploader;
    uploader.setResult(4);
    QTimer::singleShot(0, [&] {
        uploader.finish();
        uploader.setResult(7);
        uploader.finish();
    });
    EXPECT_EQ(uploader.runLoop(), 4);
    uploader.finish();
    QEventLoop later;
    QTimer::singleShot(0, &later, [&] { later.exit(3); });
    EXPECT_EQ(later.exec(), 3);
}

// Each row's reply is split at every CR or LF and empty pieces are dropped; "a\rb\nc" shows that a
// lone CR and a lone LF both end a line.
TEST(UploaderInterface, LogReplyReportsEachNonEmptyLine)
{
    struct Row {
        const char* reply;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        { "226 Transfer complete\r\n250 Code load started",
            { "226 Transfer complete", "250 Code load started" } },
        { "\r\n\n\r\r\n", {} },
        { "", {} },
        { "\n\nonly one\r", { "only one" } },
        { "a\rb\nc", { "a", "b", "c" } },
    };
    // A new folder, log capture and uploader for each row keep the counts from adding up across
    // rows.
    for (const Row& row : rows) {
        kvotest::TempDir dir;
        arraytest::LogCapture log(dir);
        ProbeUploader uploader;
        const std::string before = liveText();
        uploader.logReply(QString::fromUtf8(row.reply));
        const std::string text = log.text();
        EXPECT_EQ(count(text, "FTP >> "), static_cast<int>(row.lines.size())) << row.reply;
        std::string expectedLive;
        for (const std::string& line : row.lines) {
            EXPECT_TRUE(contains(text, "FTP >> " + line + "\n")) << line;
            expectedLive += line + "\r\n";
        }
        const std::string after = liveText();
        // Only the tail is compared, since the live message may already hold earlier text; rows
        // with no lines must leave it exactly as before.
        ASSERT_GE(after.size(), expectedLive.size());
        EXPECT_EQ(after.substr(after.size() - expectedLive.size()), expectedLive);
        if (row.lines.empty()) {
            EXPECT_EQ(after, before);
        }
    }
}

} // namespace
