// The FTP-only uploader against a controller that never reports the code load: the 90-minute session
// limit ends the upload. Runs with a time factor of 0.002, so the limit takes 10.8 s.
#include "../UploadTestSupport.h"

#include "array/QT_FTP.h"
#include "platform/Clock.h"

#include <QElapsedTimer>

namespace {

using namespace uploadtest;

TEST(QtFtpLimit, SilentControllerEndsTheUploadAtTheSessionLimit)
{
    if (platform::timeScale() > 0.01)
        GTEST_SKIP() << "needs KVO_TIME_SCALE 0.01 or less (ctest sets 0.002)";
    SettingsGuard settings;
    useCurlUploader = false;
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    const char* address = "127.0.70.120";
    // The code load never reports an end, so the reply to STOR never comes.
    arraytest::SimulatedArray array(dir, address,
        "\"https\": {\"listen\": false}, \"protocols\": {\"ftp\": \"Enabled\", \"sftp\": null}, "
        "\"codeload\": {\"ending\": \"none\"}");
    ASSERT_TRUE(array.start()) << array.errors();
    dir.write("controller.bin", std::string(40000, 'c'));
    UploadRun run(dir, address, dir.file("controller.bin"));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(run.uploader->upload("flash"), 7);
    const qint64 elapsed = clock.elapsed();
    EXPECT_FALSE(run.uploader->codeLoadFinished);
    // Counted from the connection, which comes within milliseconds of the start.
    EXPECT_GE(elapsed, platform::scaledMs(5400000) - 100);
    const std::string text = log.text();
    // The limit is started as the connection is logged and ends it: 10.8 s apart by the log's clock, however
    // long the connection took to come. 2 s is far beyond the timer's lateness on a loaded machine.
    const long long limit
        = msBetweenLines(text, "Setting FTP session max time duration to 90 Minutes", "FTP Connection timed out");
    EXPECT_GE(limit, platform::scaledMs(5400000) - 2) << text;
    EXPECT_LT(limit, platform::scaledMs(5400000) + 2000) << text;
    EXPECT_TRUE(contains(text, "File uploaded, bytes written: 40000")) << text;
    EXPECT_TRUE(contains(text, "Setting FTP session max time duration to 90 Minutes"));
    EXPECT_TRUE(contains(text, "FTP Connection timed out")) << text;
    EXPECT_FALSE(contains(text, "FTP >>")) << text;
}

} // namespace
