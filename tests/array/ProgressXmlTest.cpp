// parseProgressXml on progress documents: which documents open the line scan, line names, end codes.
#include "ArrayTestSupport.h"

#include "array/ProgressReport.h"
#include "array/getXML.h"

#include <gtest/gtest.h>

namespace {

using arraytest::contains;
using arraytest::count;

// Builds a progress document. The caller gives the opening RESPONSE tag so rows can vary its
// attributes, and the properties land inside one OBJECT element.
std::string document(const std::string& response, const std::string& properties)
{
    return "<?xml version=\"1.0\"?>\n" + response + "<OBJECT basetype=\"p\" name=\"p\">" + properties
        + "</OBJECT></RESPONSE>\n";
}

// The RESPONSE attributes that start the line scan. The rows show that controller "B" also
// qualifies, while "C", a lower-case "a", an activity in other case, or no attributes at all do
// not.
const std::string qualifying = "<RESPONSE CONTROLLER=\"A\" ACTIVITY=\"codeload\">";

// A PROPERTY whose name gives the line number: "line3" and "LINE3" both read as 3, and "lines" as
// 0.
std::string line(const std::string& name, const std::string& text)
{
    return "<PROPERTY name=\"" + name + "\">" + text + "</PROPERTY>";
}

// A qualifying document as a read cut short leaves it: its start up to the given text inside its OBJECT.
std::string readCutAfter(const std::string& text)
{
    return "<?xml version=\"1.0\"?>\n" + qualifying + "<OBJECT>" + text;
}

// One parse case. lastLineBefore and lastLineAfter are the line counter passed in and expected
// back. returns is parseProgressXml's result, which is true when the document counts as data.
// keepPolling, done and returnCode9 are the flags expected afterwards. logged holds texts that
// must each end a log line.
struct ParseRow {
    const char* name;
    std::string xml;
    int lastLineBefore;
    bool returns;
    int lastLineAfter;
    bool keepPolling;
    bool done;
    bool returnCode9;
    std::vector<std::string> logged;
};

class ProgressParse : public ::testing::TestWithParam<ParseRow> { };

TEST_P(ProgressParse, ReportsNewLinesAndEndCodes)
{
    const ParseRow& row = GetParam();
    kvotest::TempDir dir;
    // The log capture is in place before the parse, so every line the parse writes is in text().
    arraytest::LogCapture log(dir);
    dir.write("progress.xml", row.xml);
    getXML worker("u", "p", "progress.xml", "progress:xml", "ftp", "127.0.30.1", 21);
    // In and out: lines numbered at or below this counter are not reported again, and it is raised
    // to the highest line reported.
    int lastLine = row.lastLineBefore;
    // Starts true; the rows expect the parse to clear it only when an end code is seen.
    bool keepPolling = true;
    EXPECT_EQ(worker.parseProgressXml(dir.file("progress.xml"), lastLine, keepPolling), row.returns);
    EXPECT_EQ(lastLine, row.lastLineAfter);
    EXPECT_EQ(keepPolling, row.keepPolling);
    EXPECT_EQ(worker.done.load(), row.done);
    EXPECT_EQ(worker.returnCode9Seen.load(), row.returnCode9);
    const std::string text = log.text();
    // Makes sure no extra line is reported. The number of "Line Number : " in the log must equal
    // the number of expected texts that are line reports. For example, Code8 expects two texts but
    // only one line report.
    EXPECT_EQ(count(text, "Line Number : "),
        static_cast<int>(std::count_if(row.logged.begin(), row.logged.end(),
            [](const std::string& s) { return contains(s, "Line Number"); })))
        << text;
    // Adding "\n" requires each text to end a log line, so a value such as " Code load started "
    // must appear trimmed, with nothing after it.
    for (const std::string& expected : row.logged)
        EXPECT_TRUE(contains(text, expected + "\n")) << expected << "\n" << text;
    // A 9 is logged by the worker at its end, not by the parse.
    if (row.returnCode9) {
        // For code 9 the row expects done and the 9 flag set, but no completion message.
        EXPECT_FALSE(contains(text, "CodeLoad completed"));
    }
}

// The rows cover four things: which RESPONSE opens the scan, how a PROPERTY name gives its line
// number, skipping lines already reported, and the end codes 8 to 11.
std::vector<ParseRow> parseRows()
{
    return {
        { "TwoLines", document(qualifying, line("line1", " Code load started ") + line("line2", "Loading")),
            -1, true, 2, true, false, false,
            { "Line Number : 1 | Code load started", "Line Number : 2 | Loading" } },
        { "ControllerB", document("<RESPONSE CONTROLLER=\"B\" ACTIVITY=\"codeload\">", line("line1", "x")),
            -1, true, 1, true, false, false, { "Line Number : 1 | x" } },
        { "ControllerC", document("<RESPONSE CONTROLLER=\"C\" ACTIVITY=\"codeload\">", line("line1", "x")),
            -1, false, -1, true, false, false, {} },
        { "LowerCaseController",
            document("<RESPONSE CONTROLLER=\"a\" ACTIVITY=\"codeload\">", line("line1", "x")), -1, false, -1,
            true, false, false, {} },
        { "ActivityCase", document("<RESPONSE CONTROLLER=\"A\" ACTIVITY=\"CodeLoad\">", line("line1", "x")),
            -1, false, -1, true, false, false, {} },
        { "NoResponseAttributes", document("<RESPONSE>", line("line1", "x")), -1, false, -1, true, false,
            false, {} },
        { "SecondResponseQualifies",
            "<ROOT><RESPONSE CONTROLLER=\"C\" ACTIVITY=\"codeload\">" + line("line1", "early")
                + "</RESPONSE><RESPONSE CONTROLLER=\"A\" ACTIVITY=\"codeload\">" + line("line2", "late")
                + "</RESPONSE>" + line("line3", "after") + "</ROOT>",
            -1, true, 3, true, false, false, { "Line Number : 2 | late", "Line Number : 3 | after" } },
        { "UpperCaseName", document(qualifying, line("LINE3", "upper")), -1, true, 3, true, false, false,
            { "Line Number : 3 | upper" } },
        { "LowerCaseName", document(qualifying, line("line3", "lower")), -1, true, 3, true, false, false,
            { "Line Number : 3 | lower" } },
        { "NameLinesIsLineZero", document(qualifying, line("lines", "zero")), -1, true, 0, true, false, false,
            { "Line Number : 0 | zero" } },
        { "OtherNamesAreNoData", document(qualifying, line("status", "x") + line("lin1", "y")), -1, false, -1,
            true, false, false, {} },
        { "OldLinesSkipped",
            document(qualifying, line("line1", "a") + line("line2", "b") + line("line3", "c")), 2, true, 3,
            true, false, false, { "Line Number : 3 | c" } },
        { "AllOldIsStillData", document(qualifying, line("line1", "a")), 5, true, 5, true, false, false, {} },
        { "Code8", document(qualifying, line("line1", "RETURN_CODE: 8")), -1, true, 1, false, true, false,
            { "Line Number : 1 | RETURN_CODE: 8", "CodeLoad completed with RETURN_CODE: 8 *****" } },
        { "Code9LogsNothingYet", document(qualifying, line("line1", "done RETURN_CODE: 9")), -1, true, 1,
            false, true, true, { "Line Number : 1 | done RETURN_CODE: 9" } },
        { "Code10", document(qualifying, line("line1", "RETURN_CODE: 10")), -1, true, 1, false, true, false,
            { "Line Number : 1 | RETURN_CODE: 10", "CodeLoad completed with RETURN_CODE: 10 *****" } },
        { "Code11", document(qualifying, line("line7", "RETURN_CODE: 11")), -1, true, 7, false, true, false,
            { "Line Number : 7 | RETURN_CODE: 11", "CodeLoad completed with RETURN_CODE: 11 *****" } },
        { "EightBeforeNine", document(qualifying, line("line1", "RETURN_CODE: 9 RETURN_CODE: 8")), -1, true,
            1, false, true, false,
            { "Line Number : 1 | RETURN_CODE: 9 RETURN_CODE: 8",
                "CodeLoad completed with RETURN_CODE: 8 *****" } },
        { "MalformedKeepsLinesBeforeTheError",
            "<?xml version=\"1.0\"?>\n" + qualifying + line("line1", "ok")
                + "<PROPERTY name=\"line2\">cut</PROP",
            -1, true, 1, true, false, false, { "Line Number : 1 | ok" } },
        { "Empty", "", -1, false, -1, true, false, false, {} },
        { "HugeLineNumberStaysInRange", document(qualifying, line("line99999999999", "big")), -1, true,
            2147483647, true, false, false, { "Line Number : 2147483647 | big" } },
    };
}

INSTANTIATE_TEST_SUITE_P(Progress, ProgressParse, ::testing::ValuesIn(parseRows()),
    [](const auto& info) { return std::string(info.param.name); });

// An unreadable file still returns true and leaves the counter and keepPolling untouched; only the
// open error with its path is logged.
TEST(ProgressParse, UnreadableDocumentCountsAsData)
{
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    getXML worker("u", "p", "progress.xml", "progress:xml", "ftp", "127.0.30.1", 21);
    int lastLine = 4;
    bool keepPolling = true;
    EXPECT_TRUE(worker.parseProgressXml(dir.file("missing.xml"), lastLine, keepPolling));
    EXPECT_EQ(lastLine, 4);
    EXPECT_TRUE(keepPolling);
    EXPECT_TRUE(
        contains(log.text(), "ERROR:DOWNLOAD: " + dir.file("missing.xml") + " cant be opened *****\n"));
}

// The document grows by one line per round, and each version is parsed twice. The counter ends at
// 3 with exactly three line reports, so each second parse reports nothing new.
TEST(ProgressParse, GrowingDocumentReportsEachLineOnce)
{
    kvotest::TempDir dir;
    arraytest::LogCapture log(dir);
    getXML worker("u", "p", "progress.xml", "progress:xml", "ftp", "127.0.30.1", 21);
    int lastLine = -1;
    bool keepPolling = true;
    std::string lines;
    for (int n = 1; n <= 3; ++n) {
        lines += line("line" + std::to_string(n), "step " + std::to_string(n));
        dir.write("progress.xml", document(qualifying, lines));
        for (int again = 0; again < 2; ++again)
            EXPECT_TRUE(worker.parseProgressXml(dir.file("progress.xml"), lastLine, keepPolling));
    }
    EXPECT_EQ(lastLine, 3);
    EXPECT_EQ(count(log.text(), "Line Number : "), 3);
}

// A document fetched after the image was sent may still be a read of the report the controller held before
// the upload (the baseline); a read cut short shows only that report's first lines and is no sign that the
// new load has begun. A report read whole and a shorter one, or different lines, are.
TEST(ProgressBaseline, DocumentThatMayBeTheHeldReportIsNotTheNewLoads)
{
    // The report assumed to be on the controller before the upload: three lines ending with code
    // 8. The fetched documents in the rows are compared against it.
    const std::string held = line("line1", "Code load started: disk:1:5") + line("line2", "Loading firmware")
        + line("line3", "Code load complete RETURN_CODE: 8");
    const std::string whole = document(qualifying, held);
    const std::string twoLines
        = line("line1", "Code load started: disk:1:5") + line("line2", "Loading firmware");
    // Cut just before "RETURN_CODE", so the third line's text is incomplete and no closing tags
    // follow.
    const std::string cutInLine3 = whole.substr(0, whole.find("RETURN_CODE"));
    const std::string cutAfterLine2 = readCutAfter(twoLines);
    // Ends inside the first PROPERTY tag, so no line of the report can be read.
    const std::string cutBeforeLine1 = readCutAfter("<PROP");
    // mayBe is expected true when the fetched read could still be the baseline report. A cut read
    // showing the baseline's first lines qualifies, and so does a whole read of the same lines
    // with other spacing or trimmed blanks. A whole read with fewer or more lines does not, nor
    // does a differing line. A baseline cut after two lines accepts any read whose first two lines
    // agree, even with another third line.
    const struct {
        const char* name;
        std::string baseline;
        std::string fetched;
        bool mayBe;
    } rows[] = {
        { "the same report", whole, whole, true },
        { "the same lines, spaced otherwise", whole,
            "<?xml version=\"1.0\"?>\n" + qualifying + "\n  <OBJECT>\n"
                + line("line1", " Code load started: disk:1:5 ") + "\n" + line("line2", "Loading firmware")
                + line("line3", "Code load complete RETURN_CODE: 8") + "\n</OBJECT>\n</RESPONSE>",
            true },
        { "read cut inside its last line", whole, cutInLine3, true },
        { "read cut after its second line", whole, cutAfterLine2, true },
        { "read cut before its first line", whole, cutBeforeLine1, true },
        { "a whole report of its first lines", whole, document(qualifying, twoLines), false },
        { "a report without lines", whole, document(qualifying, ""), false },
        { "another first line", whole, document(qualifying, line("line1", "Code load started: disk:1:1")),
            false },
        { "cut, with another second line", whole,
            readCutAfter(line("line1", "Code load started: disk:1:5") + line("line2", "Image received")),
            false },
        { "one line more", whole, document(qualifying, held + line("line4", "again")), false },
        { "baseline cut after its second line, read whole", cutAfterLine2, whole, true },
        { "baseline cut, read with another third line", cutAfterLine2,
            document(qualifying, twoLines + line("line3", "Code load complete RETURN_CODE: 11")), true },
        { "baseline cut, read with fewer lines whole", cutAfterLine2,
            document(qualifying, line("line1", "Code load started: disk:1:5")), false },
        { "baseline without lines, read without lines", document(qualifying, ""), document(qualifying, ""),
            true },
        { "baseline without lines, a first line", document(qualifying, ""),
            document(qualifying, line("line1", "Code load started: disk:1:1")), false },
        { "empty baseline, a first line", "",
            document(qualifying, line("line1", "Code load started: disk:1:1")), false },
    };
    for (const auto& row : rows) {
        // Every baseline in the table must be known, so each row's answer comes from a real
        // comparison.
        const ProgressReport baseline(QByteArray::fromStdString(row.baseline));
        EXPECT_FALSE(baseline.unknown()) << row.name;
        EXPECT_EQ(ProgressReport(QByteArray::fromStdString(row.fetched)).mayBe(baseline), row.mayBe)
            << row.name;
    }
    // Cut before its first line, a baseline tells nothing of the report held.
    EXPECT_TRUE(ProgressReport(QByteArray::fromStdString(cutBeforeLine1)).unknown());
    EXPECT_FALSE(ProgressReport(QByteArray::fromStdString(whole)).unknown());
    // An empty read is known, and in the last row it behaves like a report without lines: a
    // fetched first line is then not the held report.
    EXPECT_FALSE(ProgressReport(QByteArray()).unknown());
}

} // namespace
