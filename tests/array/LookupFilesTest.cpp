// The version map and the known-issue lists, read from the current folder on every lookup.
#include "array/LookupFiles.h"
#include "ArrayTestSupport.h"

#include <gtest/gtest.h>

using namespace arraytest;

namespace {

// One row of the version-map table. A null content means no map file is written at all. The file
// name defaults to "ver_map", and the case rows write it as "VER_MAP" or "Ver_Map" and still
// expect the lookup to find it.
struct MapCase {
    const char* label;
    const char* content;
    const char* key;
    const char* expected;
    const char* fileName = "ver_map";
};

class VersionMap : public ::testing::TestWithParam<MapCase> { };

TEST_P(VersionMap, MapsTheKey)
{
    // The lookup reads the map from the current folder on every call, so each row writes into a
    // fresh folder and makes it current before looking up.
    kvotest::TempDir dir;
    if (GetParam().content != nullptr)
        dir.write(GetParam().fileName, GetParam().content);
    CurrentFolder here(dir.path());
    EXPECT_EQ(mapVersion(GetParam().key), GetParam().expected);
}

// What these rows pin down. The key must be the whole first blank-separated word of a line, with
// case counted and no leading blank. The value is the single word after exactly one blank, so "K
// value" gives "". The first matching line wins, and CR before LF is dropped. No match or no file
// returns the key itself.
const MapCase mapCases[] = {
    { "Simple", "VN220R01 VN220\n", "VN220R01", "VN220" },
    { "TwoWordsGiveTheFirst", "HVX-D2 NK-D2 extra words\n", "HVX-D2", "NK-D2" },
    { "TwoBlanksGiveEmpty", "K  value\n", "K", "" },
    { "KeyOnlyGivesEmpty", "other x\nK\n", "K", "" },
    { "FirstLineWins", "K first\nK second\n", "K", "first" },
    { "CrLfLines", "A b\r\nK v\r\n", "K", "v" },
    { "CaseMatters", "k v\n", "K", "K" },
    { "NoMatchGivesKey", "A b\n", "K", "K" },
    { "NoFileGivesKey", nullptr, "version-mc-fw", "version-mc-fw" },
    { "LeadingBlankIsPartOfLine", " K v\n", "K", "K" },
    { "Utf8", "Schl\xc3\xbcssel Wert\xc3\xa9\n", "Schl\xc3\xbcssel", "Wert\xc3\xa9" },
    { "FileNameInUpperCase", "K v\n", "K", "v", "VER_MAP" },
    { "FileNameInMixedCase", "K v\n", "K", "v", "Ver_Map" },
};

INSTANTIATE_TEST_SUITE_P(Files, VersionMap, ::testing::ValuesIn(mapCases),
    [](const auto& info) { return std::string(info.param.label); });

// The folder is made current while still empty, and the file is rewritten between two lookups; the
// second answer shows that nothing read by the first call is kept.
TEST(VersionMap, SeesChangedFile)
{
    kvotest::TempDir dir;
    CurrentFolder here(dir.path());
    dir.write("ver_map", "K one\n");
    EXPECT_EQ(mapVersion("K"), "one");
    dir.write("ver_map", "K two\n");
    EXPECT_EQ(mapVersion("K"), "two");
}

// One row for both serial lists. The same content goes to the drive list and the controller list
// under the default or given names, and both lookups must give the same answer.
struct SerialCase {
    const char* label;
    const char* content;
    const char* serial;
    bool expected;
    const char* driveFile = "HDDWithIssuesSNs";
    const char* controllerFile = "ControllersWithIsuuesSNs";
};

class SerialLists : public ::testing::TestWithParam<SerialCase> { };

// The controller list is checked through a ReaderProbe member call, and the drive list through the
// free function; both use the same row and folder.
TEST_P(SerialLists, MatchWholeLinesExactly)
{
    const SerialCase& c = GetParam();
    kvotest::TempDir dir;
    if (c.content != nullptr) {
        dir.write(c.driveFile, c.content);
        dir.write(c.controllerFile, c.content);
    }
    CurrentFolder here(dir.path());
    EXPECT_EQ(isDriveSerialWithIssue(c.serial), c.expected);
    ReaderProbe client;
    EXPECT_EQ(client.isControllerSerialWithIssue(c.serial), c.expected);
}

// A serial matches only when it equals a whole line. CR/LF and a missing final newline are
// tolerated, but a trailing blank, other case or a mere prefix are not.
const SerialCase serialCases[] = {
    { "Listed", "AAAA1111\nZ1X2C3V4\n", "Z1X2C3V4", true },
    { "CrLf", "AAAA1111\r\nZ1X2C3V4\r\n", "Z1X2C3V4", true },
    { "LastLineWithoutNewline", "AAAA1111\nZ1X2C3V4", "Z1X2C3V4", true },
    { "TrailingBlankNeverMatches", "Z1X2C3V4 \n", "Z1X2C3V4", false },
    { "CaseMatters", "z1x2c3v4\n", "Z1X2C3V4", false },
    { "PrefixOfLineIsNoMatch", "Z1X2C3V4\n", "Z1X2", false },
    { "NoFile", nullptr, "Z1X2C3V4", false },
    { "FileNamesInOtherCase", "Z1X2C3V4\n", "Z1X2C3V4", true, "HDDWITHISSUESSNS",
        "controllerswithisuuessns" },
};

INSTANTIATE_TEST_SUITE_P(Files, SerialLists, ::testing::ValuesIn(serialCases),
    [](const auto& info) { return std::string(info.param.label); });

// As with the version map, a list rewritten after a lookup is seen by the next call.
TEST(SerialLists, SeeChangedFile)
{
    kvotest::TempDir dir;
    CurrentFolder here(dir.path());
    dir.write("HDDWithIssuesSNs", "AAAA1111\n");
    EXPECT_FALSE(isDriveSerialWithIssue("BBBB2222"));
    dir.write("HDDWithIssuesSNs", "BBBB2222\n");
    EXPECT_TRUE(isDriveSerialWithIssue("BBBB2222"));
}

} // namespace
