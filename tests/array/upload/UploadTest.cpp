// Curl_SFTP against the simulated array over real SFTP and FTP: code-load endings, fall-back, progress names.
#include "../UploadTestSupport.h"

#include "array/getXML.h"
#include "array/pushFTP.h"

#include <QTimer>

#include <cmath>
#include <fstream>

namespace {

using namespace uploadtest;

struct EndingRow {
    const char* name;
    const char* protocol;
    int code;
    const char* target;
    const char* targetLine;
    const char* address;
};

class CodeLoadEnding : public ::testing::TestWithParam<EndingRow> { };

TEST_P(CodeLoadEnding, EndsTheUploadWithTheControllersReturnCode)
{
    const EndingRow& row = GetParam();
    SettingsGuard settings;
    useProtocol(row.protocol);
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    arraytest::SimulatedArray array(dir, row.address,
        overlay("\"codeload\": {\"ending\": " + std::to_string(row.code) + ", \"line_ms\": 1000}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    const std::string image = makeBundle(dir, "NKDRIVE", "KS800SSD", "S2C0");
    UploadRun run(dir, row.address, image);
    ASSERT_NE(run.uploader, nullptr);

    EXPECT_EQ(run.uploader->upload(row.target), 1);

    EXPECT_TRUE(run.uploader->codeLoadFinished);
    const std::string text = log.text();
    EXPECT_TRUE(
        contains(text, "CodeLoad completed with RETURN_CODE: " + std::to_string(row.code) + " *****\n"))
        << text;
    EXPECT_EQ(count(text, "CodeLoad completed with RETURN_CODE:"), 1);
    EXPECT_TRUE(contains(text, std::string(row.targetLine) + "\n")) << text;
    EXPECT_TRUE(contains(text, std::string("UPLOAD: protocol used: ") + row.protocol + " \n"));
    EXPECT_TRUE(contains(text, "UPLOAD: port used:     " + std::to_string(uploadPort) + " \n"));
    EXPECT_TRUE(contains(text, "DOWNLOAD: controller IP: " + std::string(row.address) + " *****\n"));
    // Mended: the rate is the bytes sent over the transfer's time, its fraction kept.
    double rate = 0;
    double seconds = 0;
    ASSERT_TRUE(speedLine(text, rate, seconds)) << text;
    const double size = static_cast<double>(std::filesystem::file_size(image));
    EXPECT_NE(rate, std::floor(rate)) << text;
    EXPECT_NEAR(rate * seconds, size, size * 1e-3) << text;
    EXPECT_TRUE(contains(text, "Firmware Binary Flash Completed\n"));
    EXPECT_FALSE(contains(text, "Forcefully terminating"));
    const auto uploads = requests(array, "UPLOAD");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(contains(uploads[0],
        std::string(row.protocol) + " UPLOAD manage " + row.target + " "
            + std::to_string(std::filesystem::file_size(image)) + " checked"))
        << uploads[0];
    // Neither the engine log nor the request log carries the password.
    EXPECT_FALSE(contains(text, "!manage"));
    for (const std::string& line : array.requests())
        EXPECT_FALSE(contains(line, "!manage")) << line;
}

INSTANTIATE_TEST_SUITE_P(Upload, CodeLoadEnding,
    ::testing::Values(EndingRow { "Sftp8", "sftp", 8, "disk:1:5",
                          "UPLOAD: Normal enclosure flash will be performed", "127.0.30.11" },
        EndingRow {
            "Ftp9", "ftp", 9, "flash", "UPLOAD: Normal controller flash will be performed", "127.0.30.12" },
        EndingRow { "Sftp10", "sftp", 10, "flash:sys", "UPLOAD: Recommended system load will be performed",
            "127.0.30.13" },
        EndingRow { "Ftp11", "ftp", 11, "flash:sys:all",
            "UPLOAD: Recommended system load reflash will be performed", "127.0.30.14" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Upload, BundleThatFailsTheArraysCheckEndsWithTheFailureCode)
{
    SettingsGuard settings;
    useProtocol("sftp");
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    const char* address = "127.0.30.15";
    arraytest::SimulatedArray array(dir, address, overlay("\"codeload\": {\"line_ms\": 1000}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    // A bundle for another drive model than the one in slot 5.
    const std::string image = makeBundle(dir, "NKDRIVE", "KV4000S7", "K3A0");
    UploadRun run(dir, address, image);
    run.uploader->upload("disk:1:5");
    const std::string text = log.text();
    EXPECT_TRUE(contains(text, "| Bundle check failed (bundle for NKDRIVE KV4000S7)")) << text;
    EXPECT_TRUE(contains(text, "CodeLoad completed with RETURN_CODE: 11 *****"));
    const auto uploads = requests(array, "UPLOAD");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(contains(uploads[0], "rejected: bundle for NKDRIVE KV4000S7")) << uploads[0];
}

TEST(Upload, TenCyclesWithoutDataEndTheCodeLoad)
{
    SettingsGuard settings;
    useProtocol("ftp");
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    const char* address = "127.0.30.16";
    arraytest::SimulatedArray array(
        dir, address, overlay("\"codeload\": {\"ending\": \"emptied\", \"line_ms\": 4000}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    UploadRun run(dir, address, makeBundle(dir, "NKDRIVE", "KS800SSD", "S2C0"));
    run.uploader->upload("disk:1:5");
    EXPECT_TRUE(run.uploader->codeLoadFinished);
    const std::string text = log.text();
    EXPECT_TRUE(contains(
        text, "In the last 10 progress xml files, no codeload data present. So, code load is complete\n"))
        << text;
    EXPECT_FALSE(contains(text, "CodeLoad completed with RETURN_CODE"));
    // Lines were read before they vanished (the last of them may have gone before a poll saw it).
    EXPECT_TRUE(contains(text, "Line Number : 1 | Code load started: disk:1:5\n"));
    EXPECT_FALSE(contains(text, "DOWNLOAD: Total number lines read during codeload : -1 *****"));
}

TEST(Upload, EachProgressLineIsReportedOnceHoweverOftenFetched)
{
    SettingsGuard settings;
    useProtocol("ftp");
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    const char* address = "127.0.30.17";
    // Three polls or more per progress line.
    arraytest::SimulatedArray array(dir, address, overlay("\"codeload\": {\"line_ms\": 7000}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    UploadRun run(dir, address, makeBundle(dir, "NKDRIVE", "KS800SSD", "S2C0"));
    run.uploader->upload("disk:1:5");
    EXPECT_TRUE(run.uploader->codeLoadFinished);
    const std::string text = log.text();
    EXPECT_GE(requests(array, "DOWNLOAD").size(), 12u);
    for (int line = 1; line <= 6; ++line)
        EXPECT_EQ(count(text, "Line Number : " + std::to_string(line) + " | "), 1) << line << "\n" << text;
    EXPECT_EQ(count(text, "Line Number : "), 6);
    EXPECT_TRUE(contains(text, "Line Number : 4 | Loading firmware S2C0 to drive 1:5\n"));
}

TEST(Upload, RefusedSftpLoginMovesEveryLaterUploaderToFtpPort21)
{
    SettingsGuard settings;
    useProtocol("sftp");
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    const char* address = "127.0.30.18";
    arraytest::SimulatedArray array(dir, address,
        overlay("\"file_transfer\": {\"sftp_login\": \"refuse\"}, \"codeload\": {\"line_ms\": 1000}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    const std::string image = makeBundle(dir, "NKDRIVE", "KS800SSD", "S2C0");
    {
        UploadRun probe(dir, address, image);
        EXPECT_NE(probe.uploader->login(), 0);
    }
    EXPECT_EQ(uploadProtocol, "ftp");
    EXPECT_EQ(uploadPort, 21);
    EXPECT_TRUE(contains(log.text(),
        std::string("Vantor Component is Logging-in Controller with Curl library: sftp://") + address
            + " *****\n"));
    // Two targets: a load whose whole report is the one held before its upload could not be told from it.
    const std::string targets[] = { "disk:1:5", "flash" };
    for (const std::string& target : targets) {
        releaseUploader();
        UploadRun run(dir, address, image);
        EXPECT_EQ(run.uploader->login(), 0);
        run.uploader->upload(target);
        EXPECT_TRUE(run.uploader->codeLoadFinished) << target;
    }
    const auto uploads = requests(array, "UPLOAD");
    ASSERT_EQ(uploads.size(), 2u);
    for (size_t i = 0; i < uploads.size(); ++i)
        EXPECT_TRUE(contains(uploads[i], "ftp UPLOAD manage " + targets[i] + " ")) << uploads[i];
    EXPECT_EQ(count(log.text(), "UPLOAD: port used:     21 \n"), 2);
    const auto logins = requests(array, "LOGIN");
    ASSERT_FALSE(logins.empty());
    EXPECT_TRUE(contains(logins[0], "sftp LOGIN manage refused"));
}

TEST(Upload, ProgressDocumentNameFollowsTheControllerLetter)
{
    // Each load's report differs from the one before it: a report like the one held before the upload is not
    // taken for the new load's.
    struct Row {
        const char* letter;
        const char* name;
        const char* target;
    };
    const Row rows[] = { { "", "progress:xml", "flash" }, { "a", "progress:a:xml", "flash:sys" },
        { "b", "progress:b:xml", "flash:sys:all" }, { "B", "progress:xml", "flash" } };
    SettingsGuard settings;
    useProtocol("ftp");
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    const char* address = "127.0.30.19";
    arraytest::SimulatedArray array(dir, address, overlay("\"codeload\": {\"line_ms\": 300}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    const std::string image = makeBundle(dir, "NKDRIVE", "KS800SSD", "S2C0");
    size_t seen = 0;
    for (const Row& row : rows) {
        progressControllerLetter = row.letter;
        releaseUploader();
        UploadRun run(dir, address, image);
        run.uploader->upload(row.target);
        EXPECT_TRUE(run.uploader->codeLoadFinished) << row.letter;
        const auto downloads = requests(array, "DOWNLOAD");
        ASSERT_GT(downloads.size(), seen);
        for (size_t i = seen; i < downloads.size(); ++i)
            EXPECT_TRUE(contains(downloads[i] + "\n", std::string(" ") + row.name + "\n")) << downloads[i];
        seen = downloads.size();
    }
}

TEST(Upload, TimerOnTheCallingThreadFiresDuringUpload)
{
    SettingsGuard settings;
    useProtocol("ftp");
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    const char* address = "127.0.30.20";
    arraytest::SimulatedArray array(dir, address, overlay("\"codeload\": {\"line_ms\": 1000}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    UploadRun run(dir, address, makeBundle(dir, "NKDRIVE", "KS800SSD", "S2C0"));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    const auto started = std::chrono::steady_clock::now();
    run.uploader->upload("disk:1:5");
    const auto took
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_TRUE(run.uploader->codeLoadFinished);
    ASSERT_GT(took.count(), 200);
    // About one tick per 20 ms of the wait, as the wait dispatches every 12.5 ms (250 ms scaled). A loaded
    // machine may give fewer; one per 100 ms still tells a dispatching wait from one that dispatches only at
    // unscaled 250 ms slices or not at all.
    EXPECT_GE(ticks, took.count() / 100) << took.count();
}

TEST(Upload, TransferStillRunningWhenTheProgressEndsIsCompletedNotCutOff)
{
    SettingsGuard settings;
    useProtocol("sftp");
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    const char* address = "127.0.30.21";
    // The document still holds an earlier load's end line, and the first SFTP log-in (the progress worker's
    // read of the report held before the upload) is refused: without that report to tell it apart, the
    // worker ends at its first poll after the image was handed to libcurl, while the transfer still runs.
    arraytest::SimulatedArray array(dir, address,
        overlay("\"codeload\": {\"stale\": true}, \"file_transfer\": {\"sftp_login\": \"refuse\"}, "
                "\"events\": [{\"after\": {\"sftp_logins\": 1}, \"sftp_login\": \"accept\"}]"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    const std::string image = dir.file("large.bin");
    {
        std::ofstream out(image, std::ios::binary);
        std::string block(1 << 20, 'k');
        for (int i = 0; i < 48; ++i)
            out << block;
    }
    UploadRun run(dir, address, image);
    run.uploader->upload("flash");
    const std::string text = log.text();
    EXPECT_TRUE(run.uploader->codeLoadFinished);
    EXPECT_EQ(
        count(text,
            "DOWNLOAD: The Progress XML held before the upload could not be read (Curl API returned 67): "
            "every report fetched after the firmware image was sent is taken as this code load's *****\n"),
        1)
        << text;
    EXPECT_TRUE(contains(text, "CodeLoad completed with RETURN_CODE: 8 *****"));
    EXPECT_TRUE(contains(text, "UPLOAD: Speed: ")) << text;
    EXPECT_FALSE(contains(text, "Forcefully terminating the pushftp thread"));
    const auto uploads = requests(array, "UPLOAD");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(contains(uploads[0], "sftp UPLOAD manage flash 50331648 checked")) << uploads[0];
}

struct SlowAcceptRow {
    const char* name;
    const char* protocol;
    const char* address;
    int imageBytes = 3000; // an empty image is sent too: its only read finds the end
};

class SlowAccept : public ::testing::TestWithParam<SlowAcceptRow> { };

// Mended: the controller keeps the last load's report until it accepts the next image, which it does 3 s
// late here, while the first progress fetch comes 2 s after the upload began (scaled). That fetch reads the
// first image's finished load; it is not the second image's and ends nothing.
TEST_P(SlowAccept, ReportFetchedBeforeTheImageWasSentIsIgnored)
{
    const SlowAcceptRow& row = GetParam();
    SettingsGuard settings;
    useProtocol(row.protocol);
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    arraytest::SimulatedArray array(dir, row.address,
        overlay("\"file_transfer\": {\"accept_ms\": 3000}, \"codeload\": {\"line_ms\": 1000}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    dir.write("image.bin", std::string(row.imageBytes, 'c'));
    {
        UploadRun first(dir, row.address, dir.file("image.bin"));
        first.uploader->upload("flash");
        EXPECT_TRUE(first.uploader->codeLoadFinished);
    }
    const size_t firstEnd = log.text().size();
    releaseUploader();
    UploadRun second(dir, row.address, dir.file("image.bin"));
    second.uploader->upload("flash:sys");
    EXPECT_TRUE(second.uploader->codeLoadFinished);

    const std::string text = log.text().substr(firstEnd);
    EXPECT_GE(
        count(text,
            "DOWNLOAD: Progress XML was fetched before the firmware image was sent: not this code load's "
            "report, ignored *****\n"),
        1)
        << text;
    EXPECT_TRUE(contains(text, "Line Number : 1 | Code load started: flash:sys\n")) << text;
    EXPECT_FALSE(contains(text, "Code load started: flash\n")) << text;
    EXPECT_EQ(count(text, "CodeLoad completed with RETURN_CODE: 8 *****"), 1) << text;
    // Every line of the second load was read, its end last.
    EXPECT_TRUE(contains(text, "Line Number : 5 | Code load complete RETURN_CODE: 8\n")) << text;
    EXPECT_EQ(requests(array, "UPLOAD").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Upload, SlowAccept,
    ::testing::Values(SlowAcceptRow { "Sftp", "sftp", "127.0.30.22" },
        SlowAcceptRow { "Ftp", "ftp", "127.0.30.23" },
        SlowAcceptRow { "EmptySftp", "sftp", "127.0.30.24", 0 },
        SlowAcceptRow { "EmptyFtp", "ftp", "127.0.30.25", 0 }),
    [](const auto& info) { return std::string(info.param.name); });

struct LateClearRow {
    const char* name;
    const char* protocol;
    const char* ftpReply; // when plain FTP answers the STOR: after the load ("outcome") or "at-once"
    const char* secondTarget;
    const char* address;
};

class LateClear : public ::testing::TestWithParam<LateClearRow> { };

const char* const heldBeforeLine = "DOWNLOAD: Progress XML is the one held before the upload: not this code "
                                   "load's report yet, ignored *****\n";

// Mended: the controller keeps the last load's report after it accepted the next image, and clears it only
// when that image's load begins, 60 s (scaled: 3 s) after the image arrived; the fetches in between, all after
// the image was sent, read the first load's finished report. It is not the second load's and ends nothing.
// Sent to the same target again, the second load's whole report is the first's: once it has begun, it
// counts. Its lines come 0.3 s apart, so that a fetch on a loaded machine still sees it begun before it ends.
TEST_P(LateClear, ReportHeldBeforeTheUploadIsNotTheNewLoads)
{
    const LateClearRow& row = GetParam();
    SettingsGuard settings;
    useProtocol(row.protocol);
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    arraytest::SimulatedArray array(dir, row.address,
        overlay(std::string("\"file_transfer\": {\"ftp_reply\": \"") + row.ftpReply
            + "\"}, \"codeload\": {\"begin_ms\": 60000, \"line_ms\": 6000}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    dir.write("image.bin", std::string(3000, 'c'));
    {
        UploadRun first(dir, row.address, dir.file("image.bin"));
        first.uploader->upload("flash");
        EXPECT_TRUE(first.uploader->codeLoadFinished);
    }
    const size_t firstEnd = log.text().size();
    releaseUploader();
    UploadRun second(dir, row.address, dir.file("image.bin"));
    second.uploader->upload(row.secondTarget);
    EXPECT_TRUE(second.uploader->codeLoadFinished);

    const std::string text = log.text().substr(firstEnd);
    const size_t started
        = text.find("Line Number : 1 | Code load started: " + std::string(row.secondTarget) + "\n");
    ASSERT_NE(started, std::string::npos) << text;
    EXPECT_LT(text.find(heldBeforeLine), started) << text;
    EXPECT_FALSE(contains(text.substr(started), heldBeforeLine)) << text;
    // Every line of the second load was read, once, its end last.
    EXPECT_EQ(count(text, "Line Number : "), 5) << text;
    EXPECT_TRUE(contains(text, "Line Number : 5 | Code load complete RETURN_CODE: 8\n")) << text;
    EXPECT_EQ(count(text, "CodeLoad completed with RETURN_CODE: 8 *****"), 1) << text;
    EXPECT_FALSE(contains(text, "could not be read")) << text;
}

INSTANTIATE_TEST_SUITE_P(Upload, LateClear,
    ::testing::Values(LateClearRow { "Sftp", "sftp", "outcome", "flash:sys", "127.0.30.26" },
        LateClearRow { "FtpReplyHeld", "ftp", "outcome", "flash:sys", "127.0.30.27" },
        LateClearRow { "FtpReplyAtOnce", "ftp", "at-once", "flash:sys", "127.0.30.28" },
        LateClearRow { "SameReportAgain", "sftp", "outcome", "flash", "127.0.30.29" }),
    [](const auto& info) { return std::string(info.param.name); });

struct UnsentImageRow {
    const char* name;
    const char* protocol;
    const char* outcome; // the drive's outcome on the array, as JSON
    int imageBytes;
    int curlCode;
    const char* address;
};

class UnsentImage : public ::testing::TestWithParam<UnsentImageRow> { };

// Mended: a push that ends in error before the image was sent starts no code load. The progress worker, which
// ignores every fetch until the image was sent, stops at once instead of waiting out the ten-minute budget
// (30 s here) and the forced termination's 15 s pause.
TEST_P(UnsentImage, ProgressWorkerStopsAtOnce)
{
    const UnsentImageRow& row = GetParam();
    SettingsGuard settings;
    useProtocol(row.protocol);
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    arraytest::SimulatedArray array(
        dir, row.address, overlay(std::string("\"drive_outcomes\": {\"1.5\": ") + row.outcome + "}"));
    ASSERT_TRUE(startArray(array)) << array.errors();
    dir.write("image.bin", std::string(static_cast<size_t>(row.imageBytes), 'u'));
    UploadRun run(dir, row.address, dir.file("image.bin"));
    run.uploader->upload("disk:1:5");

    EXPECT_FALSE(run.uploader->codeLoadFinished);
    const std::string text = log.text();
    const std::string error
        = "ERROR:UPLOAD: Curl API returned with  : " + std::to_string(row.curlCode) + " *****";
    EXPECT_TRUE(contains(text, error)) << text;
    EXPECT_EQ(
        count(text,
            "DOWNLOAD: The upload ended before the firmware image was sent: no code load follows, progress "
            "is no longer read *****\n"),
        1)
        << text;
    EXPECT_FALSE(contains(text, "Forcefully terminating")) << text;
    const long long took = msBetweenLines(text, error, "Firmware Binary Flash Completed");
    EXPECT_GE(took, 0) << text;
    EXPECT_LT(took, 10000) << text;
}

INSTANTIATE_TEST_SUITE_P(Upload, UnsentImage,
    ::testing::Values(UnsentImageRow { "SftpWriteRefused", "sftp", "\"refused\"", 3000, 9, "127.0.30.37" },
        UnsentImageRow { "SftpCutMidFile", "sftp", "{\"cut_after\": 8192}", 1 << 20, 79, "127.0.30.38" },
        UnsentImageRow { "FtpStorRefused", "ftp", "\"refused\"", 3000, 25, "127.0.30.39" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
