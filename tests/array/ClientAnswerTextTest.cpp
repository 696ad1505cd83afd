// The array client's answer text over both transports: the same bytes give the same text whether an answer
// comes whole or cut at every byte of a value that holds a two-byte character and bytes that are not UTF-8
// (255 among them, which TELNET carries doubled); bytes behind an HTTPS answer's document are text of it.
#include "ArrayTestSupport.h"
#include "SimulatorSession.h"

#include <gtest/gtest.h>

#include <string>

using namespace arraytest;

namespace {

// As JSON: "\udcXX" is the raw byte XX in the simulated array's answers ("caf" C3 A9 " " E9 FF).
const char* const RawValue = "HVX-D4 caf\\udcc3\\udca9 \\udce9\\udcff";
const char* const RawPart = "caf\\udcc3\\udca9 \\udce9\\udcff";
const char* const Decoded = "HVX-D4 caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd";

struct CutCase {
    const char* label;
    const char* address;
    bool telnet;
    bool cut;
};

class AnswerText : public ::testing::TestWithParam<CutCase> { };

TEST_P(AnswerText, IsTheSameWhereverTheStreamWasCut)
{
    const CutCase& c = GetParam();
    std::string overlay = std::string("\"system\": {\"product-id\": \"") + RawValue + "\"}";
    if (c.telnet)
        overlay += ", \"https\": {\"listen\": false}, \"telnet\": {\"listen\": true}";
    if (c.cut)
        overlay += std::string(", \"faults\": {\"show configuration\": {\"fault\": \"paced\", \"within\": \"") + RawPart
            + "\", \"pause_ms\": 40}}";
    SimulatorSession s(c.address, overlay);
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.isUsingTelnet(), c.telnet);
    LogCapture log(s.dir);
    ASSERT_EQ(s.client.runInventory(), 0) << log.text();
    EXPECT_EQ(s.client.model(), Decoded);
    EXPECT_TRUE(contains(log.text(), std::string(Decoded) + "</PROPERTY>")) << log.text();
}

const CutCase cutCases[] = {
    { "HttpsWhole", "127.0.60.40", false, false },
    { "HttpsCutAtEveryByte", "127.0.60.41", false, true },
    { "TelnetWhole", "127.0.60.42", true, false },
    { "TelnetCutAtEveryByte", "127.0.60.43", true, true },
};

INSTANTIATE_TEST_SUITE_P(Simulator, AnswerText, ::testing::ValuesIn(cutCases),
    [](const auto& info) { return std::string(info.param.label); });

struct EndCase {
    const char* label;
    const char* address;
    const char* trailer; // as JSON, behind each answer's document
    int result;
};

void PrintTo(const EndCase& c, std::ostream* out)
{
    *out << c.label;
}

class AnswerEnd : public ::testing::TestWithParam<EndCase> { };

// An answer without a return code is read to its end, so bytes behind its document make it malformed, also
// when the answer ends inside a character.
TEST_P(AnswerEnd, BytesBehindTheDocumentAreReadAsText)
{
    const EndCase& c = GetParam();
    const std::string overlay = std::string("\"answers\": {\"trailer\": \"") + c.trailer
        + "\"}, \"faults\": {\"show configuration\": \"no-return-code\"}";
    SimulatorSession s(c.address, overlay);
    ASSERT_TRUE(s.started) << s.array.errors();
    ASSERT_EQ(s.client.getLoginState(), 1);
    LogCapture log(s.dir);
    EXPECT_EQ(s.client.runInventory(), c.result) << log.text();
    EXPECT_EQ(contains(log.text(), "https: XML Reader Error - Extra content at end of document"), c.result != 0)
        << log.text();
}

const EndCase endCases[] = {
    { "LineEndOnly", "127.0.63.1", "\\n", 0 },
    { "ByteThatLeadsNoCharacter", "127.0.63.2", "\\udcff", 7 },
    { "FirstByteOfATwoByteCharacter", "127.0.63.3", "\\udcc3", 7 },
    { "TwoBytesOfAThreeByteCharacter", "127.0.63.4", "\\udce2\\udc82", 7 },
};

INSTANTIATE_TEST_SUITE_P(Simulator, AnswerEnd, ::testing::ValuesIn(endCases),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
