// Exception texts, name tables and the throwers' log lines.
#include "framework/Error.h"
#include "framework/Logging.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

namespace {

using kvotest::LogCapture;

// The directory part of a backslash path is dropped, so "C:\src\flash\imgBundle" appears as
// "imgBundle(12)". The same text is thrown as an Assertion and logged as one line, which is why
// the capture must contain it followed by a newline.
TEST(Error, AssertFailNamesFileLineAndExpression)
{
    LogCapture capture;
    const std::string expected = "Assertion Failure: imgBundle(12): VC_Ptr != 0";
    try {
        error::assertFail("C:\\src\\flash\\imgBundle", 12, "VC_Ptr != 0");
        FAIL();
    } catch (const error::Assertion& e) {
        EXPECT_EQ(std::string(e.what()), expected);
    }
    try {
        error::assertFail("plain.cpp", 3, "x");
        FAIL();
    } catch (const error::Assertion& e) {
        EXPECT_STREQ(e.what(), "Assertion Failure: plain.cpp(3): x");
    }
    EXPECT_NE(capture.text().find(expected + "\n"), std::string::npos);
}

// The macro passes this file's name, its line and the expression's source text exactly as written.
TEST(Error, AssertMacroPassesTheExpressionText)
{
    int VC_Ptr = 0;
    try {
        KVO_ASSERT(VC_Ptr != 0);
        FAIL();
    } catch (const error::Assertion& e) {
        EXPECT_NE(std::string(e.what()).find("ErrorTest.cpp("), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("): VC_Ptr != 0"), std::string::npos);
    }
}

struct ResourceCase {
    int source;
    const char* name;
    const char* function;
    int code;
    const char* expected;
};

// The text is built as: the source's name when one is known (7 Mutex, 12 Thread, 4 File), nothing
// for 2 and the bare number for 9; then the name and function when not empty; then, for a nonzero
// code, its text (5 gives "Access is denied", 99999 gives "Error 99999"); and last the message. A
// copy keeps the same text.
TEST(Error, ResourceDescriptions)
{
    const ResourceCase cases[] = {
        { 7, "WaitForSingleObject", "", 0, "Mutex: WaitForSingleObject: Cannot lock mutex" },
        { 2, "", "", 0, "Cannot lock mutex" },
        { 9, "", "", 0, "9: Cannot lock mutex" },
        { 12, "CreateThread", "start", 5,
            "Thread: CreateThread: start: Access is denied: Cannot lock mutex" },
        { 4, "", "", 99999, "File: Error 99999: Cannot lock mutex" },
    };
    for (const ResourceCase& c : cases) {
        error::Resource e(c.source, c.name, c.function, c.code, "Cannot lock mutex");
        EXPECT_STREQ(e.what(), c.expected);
        error::Resource copy = e;
        EXPECT_STREQ(copy.what(), c.expected);
    }
}

// The throwers format their arguments printf style, log the finished text as a line and throw a
// type that carries its source or code.
TEST(Error, ThrowersLogAndCarryTheirKind)
{
    LogCapture capture;
    try {
        error::throwResource<7>("WaitForSingleObject", "", 0, "Cannot %s mutex", "lock");
        FAIL();
    } catch (const error::ResourceTemplate<7>& e) {
        EXPECT_EQ(e.source(), 7);
        EXPECT_STREQ(e.what(), "Mutex: WaitForSingleObject: Cannot lock mutex");
    }
    try {
        error::throwData<error::NotImplemented>("DoviDev::Device::%s", "flash");
        FAIL();
    } catch (const error::CodedBase& e) {
        EXPECT_EQ(e.code(), 9);
        EXPECT_STREQ(e.what(), "9: DoviDev::Device::flash");
    }
    const std::string log = capture.text();
    EXPECT_NE(log.find("Mutex: WaitForSingleObject: Cannot lock mutex\n"), std::string::npos);
    EXPECT_NE(log.find("9: DoviDev::Device::flash\n"), std::string::npos);
}

// Known values map to their names, and unknown ones, negatives included, come back as their
// decimal number.
TEST(Error, NameTables)
{
    EXPECT_STREQ(error::dataErrorName(7), "Sequence");
    EXPECT_STREQ(error::dataErrorName(0), "NotKnown");
    EXPECT_STREQ(error::dataErrorName(42), "42");
    EXPECT_STREQ(error::resourceSourceName(13), "Time");
    EXPECT_STREQ(error::resourceSourceName(9), "9");
    EXPECT_STREQ(error::resourceSourceName(-1), "-1");
}

// The expected system text has no final punctuation, and an unknown code yields "Error" followed
// by the number.
TEST(Error, Win32TextCutsTrailingPunctuation)
{
    EXPECT_EQ(error::win32Text(2), "The system cannot find the file specified");
    EXPECT_EQ(error::win32Text(123456), "Error 123456");
}

} // namespace
