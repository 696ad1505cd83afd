// The XML reader: tree shape, text and CDATA rules, encodings, load results and hostile input.
#include "framework/package/CKvoXMLReader.h"
#include "PackageTestSupport.h"
#include "platform/WideText.h"

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Passes the string's bytes with an explicit count, so embedded NUL bytes (as in the NulByte case)
// reach the parser instead of ending the input; the tests read 0 as a loaded document and 5 as a
// failed parse.
int load(CKvoXMLReader& reader, const std::string& xml)
{
    return reader.loadBuffer(xml.data(), xml.size());
}

// Walks the sibling chain from the first child, so the names come out in the reader's tree order,
// which is not always the order the document wrote them.
std::vector<std::u16string> childNames(const CKvoXMLNode* parent)
{
    std::vector<std::u16string> names;
    for (const CKvoXMLNode* n = parent->getFirstChild(); n != nullptr; n = n->getNextSibling())
        names.emplace_back(n->getName());
    return names;
}

std::u16string textOf(const CKvoXMLNode* node)
{
    return node != nullptr && node->getText() != nullptr ? std::u16string(node->getText()) : u"<none>";
}

// The text of an element's first child, when that is a text node.
std::u16string firstChildText(const CKvoXMLNode* element)
{
    if (element == nullptr || element->getFirstChild() == nullptr)
        return u"<none>";
    return textOf(element->getFirstChild());
}

TEST(CKvoXMLReader, LaterChildrenStandInReverseOrder)
{
    CKvoXMLReader reader;
    ASSERT_EQ(0, load(reader, "<a><b1/><b2/><b3/><b4/></a>"));
    CKvoXMLNode* a = reader.findElement(nullptr, u"a");
    ASSERT_NE(nullptr, a);
    // Written as b1 b2 b3 b4: the first child stays first and each later child is linked in right
    // after it, so the chain reads b1, then b4, b3, b2.
    EXPECT_EQ((std::vector<std::u16string> { u"b1", u"b4", u"b3", u"b2" }), childNames(a));
    EXPECT_EQ(a, a->getFirstChild()->getParent());
    // The document element hangs under a root of element kind named "#DOCROOT", which is why
    // searches for top-level elements pass a null parent.
    EXPECT_EQ(reader.getRoot(), a->getParent());
    EXPECT_EQ(std::u16string(u"#DOCROOT"), reader.getRoot()->getName());
    EXPECT_EQ(CKvoXMLNode::kindElement, reader.getRoot()->getKind());
}

TEST(CKvoXMLReader, FindElementTakesTheFirstInTreeOrder)
{
    CKvoXMLReader reader;
    ASSERT_EQ(0, load(reader, R"(<a><x id="1"/><x id="2"/><x id="3"/></a>)"));
    CKvoXMLNode* a = reader.findElement(nullptr, u"a");
    // Tree order is 1, 3, 2: the first "x" is the first one written...
    EXPECT_EQ(std::u16string(u"1"), reader.findElement(a, u"x")->getAttribute(u"id"));
    // ...and among the later ones the last written comes first.
    CKvoXMLNode* second = reader.findElement(a, u"x")->getNextSibling();
    EXPECT_EQ(std::u16string(u"3"), second->getAttribute(u"id"));
}

TEST(CKvoXMLReader, FindElementMatchesAttributeValuesIgnoringCase)
{
    CKvoXMLReader reader;
    ASSERT_EQ(0, load(reader, R"(<n><t lang="fr"/><t/><t lang="en" v="x"/></n>)"));
    CKvoXMLNode* n = reader.findElement(nullptr, u"n");
    // The attribute value "EN" still matches lang="en"; the checks below show that element and
    // attribute names must match exactly, and that the first "t", which has no lang attribute, is
    // passed over.
    CKvoXMLNode* en = reader.findElement(n, u"t", u"lang", u"EN");
    ASSERT_NE(nullptr, en);
    EXPECT_EQ(std::u16string(u"x"), en->getAttribute(u"v"));
    EXPECT_EQ(nullptr, reader.findElement(n, u"t", u"lang", u"de"));
    EXPECT_EQ(nullptr, reader.findElement(n, u"T")); // names are case-sensitive
    EXPECT_EQ(nullptr, reader.findElement(n, u"t", u"LANG", u"en"));
    EXPECT_EQ(nullptr, reader.findElement(nullptr, u"t")); // direct children only
    EXPECT_NE(nullptr, reader.findElement(n, u"t", u"lang", nullptr)); // no value: no attribute test
}

TEST(CKvoXMLReader, AttributesKeepTheParserOrder)
{
    CKvoXMLReader reader;
    ASSERT_EQ(0, load(reader, R"(<e first="1" second="two" third=""/>)"));
    CKvoXMLNode* e = reader.findElement(nullptr, u"e");
    // The three values come back by index in the order they were written, and the empty third
    // value is kept as an empty string, not as null.
    ASSERT_EQ(3, e->getAttributeCount());
    EXPECT_EQ(std::u16string(u"1"), e->getAttributeValue(0));
    EXPECT_EQ(std::u16string(u"two"), e->getAttributeValue(1));
    EXPECT_EQ(std::u16string(u""), e->getAttributeValue(2));
    // Indexes past the end and negative ones give null rather than failing.
    EXPECT_EQ(nullptr, e->getAttributeValue(3));
    EXPECT_EQ(nullptr, e->getAttributeValue(-1));
    EXPECT_EQ(nullptr, e->getAttribute(u"First"));
    CKvoXMLReader bare;
    ASSERT_EQ(0, load(bare, "<e/>"));
    EXPECT_EQ(0, bare.findElement(nullptr, u"e")->getAttributeCount());
    EXPECT_EQ(nullptr, bare.findElement(nullptr, u"e")->getAttribute(u"first"));
}

// The name becomes the test's suffix through the naming lambda at the end of the instantiation, so
// it has to be a valid identifier.
struct TextCase {
    const char* name;
    const char* xml;
    const char16_t* expected; // text of the first child of "f"; "<none>" when it has none
};

class TextRule : public testing::TestWithParam<TextCase> { };

TEST_P(TextRule, FormsTheElementText)
{
    CKvoXMLReader reader;
    ASSERT_EQ(0, load(reader, GetParam().xml));
    // The inner call finds "r" under the root, and the outer one finds "f" among r's direct
    // children.
    CKvoXMLNode* f = reader.findElement(reader.findElement(nullptr, u"r"), u"f");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(std::u16string(GetParam().expected), firstChildText(f));
}

// The first chunk decides whether a text node exists at all: "\nsetup.exe" and " setup.exe" give
// none, while CDATA keeps its blanks and line breaks, and a CDATA section after a white-space-only
// line still becomes f's first child.
INSTANTIATE_TEST_SUITE_P(CKvoXMLReader, TextRule,
    testing::Values(TextCase { "Direct", "<r><f>setup.exe</f></r>", u"setup.exe" },
        TextCase { "LineBreakFirst", "<r><f>\nsetup.exe</f></r>", u"<none>" },
        TextCase { "BlankFirst", "<r><f> setup.exe</f></r>", u"<none>" },
        // Chunks after the first that begin with white space are dropped.
        TextCase { "LineBreakInside", "<r><f>set\nup.exe</f></r>", u"setup.exe" },
        TextCase { "BlankAfterLineBreak", "<r><f>one\n two</f></r>", u"one" },
        TextCase { "Entities", "<r><f>a&amp;b&lt;c</f></r>", u"a&b<c" },
        TextCase { "Empty", "<r><f></f></r>", u"<none>" },
        TextCase { "CdataKeepsWhiteSpace", "<r><f><![CDATA[  two\n lines ]]></f></r>", u"  two\n lines " },
        TextCase { "CdataAfterLineBreak", "<r><f>\n  <![CDATA[x]]>\n</f></r>", u"x" }),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(CKvoXMLReader, TextAfterAChildsEndTagJoinsThatChild)
{
    CKvoXMLReader reader;
    // With a="x", b="y" and "z" after </b>, the reader appends "z" to b's text, giving "yz", while
    // a keeps only "x".
    ASSERT_EQ(0, load(reader, "<a>x<b>y</b>z</a>"));
    CKvoXMLNode* a = reader.findElement(nullptr, u"a");
    EXPECT_EQ(u"x", firstChildText(a));
    CKvoXMLNode* b = reader.findElement(a, u"b");
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(u"yz", firstChildText(b));
}

TEST(CKvoXMLReader, TextAfterAChildOfAnElementWithoutTextBelongsToNoElement)
{
    CKvoXMLReader reader;
    // "late" follows <b/>, but a has no text of its own, so no text node is made for it and a's
    // children stay just b and c.
    ASSERT_EQ(0, load(reader, "<a><b/>late<c/></a>"));
    CKvoXMLNode* a = reader.findElement(nullptr, u"a");
    EXPECT_EQ((std::vector<std::u16string> { u"b", u"c" }), childNames(a));
}

TEST(CKvoXMLReader, CdataBecomesAChildNode)
{
    CKvoXMLReader reader;
    // "intro" becomes the first child named "#TEXT", and the CDATA part becomes a separate
    // "#CDATA" node whose markup and ampersand stay unparsed.
    ASSERT_EQ(0, load(reader, "<d>intro<![CDATA[<b>bold</b> & more]]></d>"));
    CKvoXMLNode* d = reader.findElement(nullptr, u"d");
    CKvoXMLNode* cdata = d->findChild(u"#CDATA");
    ASSERT_NE(nullptr, cdata);
    EXPECT_EQ(CKvoXMLNode::kindText, cdata->getKind());
    EXPECT_EQ(u"<b>bold</b> & more", textOf(cdata));
    EXPECT_EQ(std::u16string(u"#TEXT"), d->getFirstChild()->getName());
    EXPECT_EQ(nullptr, d->findChild(u"#COMMENT"));
}

TEST(CKvoXMLReader, NodeTextCanBeReplaced)
{
    // A node built by hand starts without text; setText keeps only the given count of characters
    // (3 of "abcdef" gives "abc"), and null with 0 clears it again.
    CKvoXMLNode node(CKvoXMLNode::kindText, u"#TEXT");
    EXPECT_EQ(nullptr, node.getText());
    node.setText(u"abcdef", 3);
    EXPECT_EQ(u"abc", textOf(&node));
    node.setText(nullptr, 0);
    EXPECT_EQ(nullptr, node.getText());
    // A default node has kind none and a null name.
    CKvoXMLNode empty;
    EXPECT_EQ(CKvoXMLNode::kindNone, empty.getKind());
    EXPECT_EQ(nullptr, empty.getName());
}

TEST(CKvoXMLReader, ShiftJisDocumentsAreDecoded)
{
    // "日本" (0x93FA 0x967B), then the half-width katakana A (0xB1) and the ideographic full stop (0xA1).
    const std::string xml
        = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><n v=\"\x93\xfa\x96\x7b\">\xb1\xa1</n>";
    CKvoXMLReader reader;
    ASSERT_EQ(0, load(reader, xml));
    CKvoXMLNode* n = reader.findElement(nullptr, u"n");
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(std::u16string(u"\u65E5\u672C"), n->getAttribute(u"v"));
    EXPECT_EQ(std::u16string(u"\uFF71\uFF61"), firstChildText(n));
}

TEST(CKvoXMLReader, ShiftJisNameIsMatchedIgnoringCase)
{
    CKvoXMLReader reader;
    // The declaration names the encoding in lower case, and the load still succeeds.
    EXPECT_EQ(0, load(reader, "<?xml version=\"1.0\" encoding=\"shift_jis\"?><n>a</n>"));
}

TEST(CKvoXMLReader, InvalidShiftJisBytesFailTheParse)
{
    // The pair 0x93 0x20 has a trail byte that the decoder test below also rejects; every case
    // must end in the parse result 5 with nothing loaded.
    for (const std::string& bad : { std::string("\x93\x20", 2), std::string("\xff"), std::string("\x01") }) {
        CKvoXMLReader reader;
        EXPECT_EQ(5, load(reader, "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><n>" + bad + "</n>"));
        EXPECT_FALSE(reader.isLoaded());
    }
}

TEST(CKvoXMLReader, UnknownEncodingsFail)
{
    // Each of these is refused with 5, including a longer name that only begins like Shift_JIS, so
    // the encoding name must match as a whole.
    for (const char* name : { "EUC-JP", "windows-1252", "x-nothing", "SHIFT_JIS2004" }) {
        CKvoXMLReader reader;
        EXPECT_EQ(5, load(reader, std::string("<?xml version=\"1.0\" encoding=\"") + name + "\"?><n/>"))
            << name;
    }
}

TEST(CKvoXMLReader, Utf16DocumentsAreRead)
{
    // The byte-order mark alone tells the reader the encoding, since this document has no
    // declaration.
    const std::u16string text = u"\uFEFF<n v=\"\u00E9\"/>";
    std::string bytes;
    // Writing each unit low byte first makes the mark the bytes FF FE, which is UTF-16LE.
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    CKvoXMLReader reader;
    ASSERT_EQ(0, load(reader, bytes));
    EXPECT_EQ(std::u16string(u"\u00E9"), reader.findElement(nullptr, u"n")->getAttribute(u"v"));
}

// The document "<r><f>TEXT</f></r>" in one encoding, with its declaration or byte-order mark.
std::string encodeDocument(const std::u16string& text, const std::string& encoding)
{
    // Every encoding wraps the same text in the same two elements, so the loop below can compare
    // one expected string against all of them.
    const std::u16string xml = u"<r><f>" + text + u"</f></r>";
    std::string bytes;
    if (encoding == "UTF-16LE" || encoding == "UTF-16BE") {
        const bool little = encoding == "UTF-16LE";
        // Both UTF-16 forms start with the byte-order mark and carry no declaration.
        for (char16_t c : u"\uFEFF" + xml) {
            const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
            bytes += little ? std::string { low, high } : std::string { high, low };
        }
        return bytes;
    }
    if (encoding == "UTF-8")
        return platform::utf16ToUtf8(xml);
    if (encoding == "UTF-8-BOM")
        return "\xEF\xBB\xBF" + platform::utf16ToUtf8(xml);
    // ISO-8859-1 and Shift_JIS: the test texts use only characters of one byte in them.
    bytes = "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>";
    for (char16_t c : xml)
        bytes += static_cast<char>(c >= 0xFF61 ? c - 0xFF61 + 0xA1 : c);
    return bytes;
}

TEST(CKvoXMLReader, ElementTextIsTheSameInEveryEncoding)
{
    struct Row {
        const char* name;
        std::u16string text;
        std::u16string expected;
        bool latin1Only; // characters outside ASCII that only Latin-1 and Unicode can write
    };
    const std::u16string a1024(1024, u'A');
    // The first four rows expect the text back whole: a blank inside a line starts no dropped
    // chunk, however long the line and in whichever encoding; only a line break does, as the last
    // two rows show.
    const Row rows[] = {
        { "TailAfter1024", a1024 + u" tail", a1024 + u" tail", false },
        { "BlanksInALongText", std::u16string(3000, u'B') + u" mid " + std::u16string(2100, u'C'),
            std::u16string(3000, u'B') + u" mid " + std::u16string(2100, u'C'), false },
        { "NonAsciiAtTheEdge", std::u16string(1023, u'A') + u"\u00E9 \u00E9",
            std::u16string(1023, u'A') + u"\u00E9 \u00E9", true },
        { "HalfWidthKana", std::u16string(1500, u'\uFF71') + u" x", std::u16string(1500, u'\uFF71') + u" x",
            false },
        // The parser's own pieces still follow the text rule: a line break starts a new one.
        { "LineBreakThenBlank", u"one\n two", u"one", false },
        { "LongLineThenBlank", a1024 + u"\n two", a1024, false },
    };
    for (const Row& row : rows) {
        for (const char* encoding :
            { "UTF-8", "UTF-8-BOM", "UTF-16LE", "UTF-16BE", "ISO-8859-1", "Shift_JIS" }) {
            // Each row skips the encoding that cannot write it: rows with Latin-1 letters skip
            // Shift_JIS, and rows with kana skip ISO-8859-1.
            const bool kana = row.text.find(u'\uFF71') != std::u16string::npos;
            if ((row.latin1Only && std::string(encoding) == "Shift_JIS")
                || (kana && std::string(encoding) == "ISO-8859-1"))
                continue;
            CKvoXMLReader reader;
            ASSERT_EQ(0, load(reader, encodeDocument(row.text, encoding))) << row.name << " " << encoding;
            CKvoXMLNode* f = reader.findElement(reader.findElement(nullptr, u"r"), u"f");
            ASSERT_NE(nullptr, f);
            EXPECT_EQ(row.expected, firstChildText(f)) << row.name << " " << encoding;
        }
    }
}

TEST(CKvoXMLReader, FileLoadResults)
{
    // The files written here are found by the relative names passed to loadFile below.
    pkgtest::CurrentFolder folder;
    folder.write("good.xml", "<a><b/></a>");
    folder.write("empty.xml", "");
    folder.write("bad.xml", "<a><b></a>");
    std::filesystem::create_directory(folder.dir().file("dir.xml"));

    CKvoXMLReader reader;
    EXPECT_EQ(0, reader.loadFile(u"good.xml"));
    EXPECT_TRUE(reader.isLoaded());
    EXPECT_EQ(0, reader.loadFile(u"GOOD.XML")); // names resolve as on a case-insensitive file system
    // A missing file gives 3, and the failed load also drops the document loaded before it, as the
    // null search just after it shows.
    EXPECT_EQ(3, reader.loadFile(u"missing.xml"));
    EXPECT_FALSE(reader.isLoaded());
    EXPECT_EQ(nullptr, reader.findElement(nullptr, u"a"));
    // A folder and a null name can't be opened either, so they give 3 as well.
    EXPECT_EQ(3, reader.loadFile(u"dir.xml"));
    EXPECT_EQ(3, reader.loadFile(nullptr));
    // An empty file opens but holds no document, so it fails as a parse with 5, the same as the
    // badly nested one.
    EXPECT_EQ(5, reader.loadFile(u"empty.xml"));
    EXPECT_EQ(5, reader.loadFile(u"bad.xml"));
    EXPECT_EQ(nullptr, reader.findElement(nullptr, u"a"));
}

TEST(CKvoXMLReader, UnreadableFileCannotBeOpened)
{
    pkgtest::CurrentFolder folder;
    folder.write("locked.xml", "<a/>");
    std::filesystem::permissions(folder.dir().file("locked.xml"), std::filesystem::perms::none);
    // The folder stays listable, so only the file's own permissions refuse the read.
    std::filesystem::permissions(folder.dir().path(),
        std::filesystem::perms::owner_all | std::filesystem::perms::group_read
            | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
            | std::filesystem::perms::others_exec);
    int result = -1;
    // Root reads every file: the load runs in a thread whose file-access identity is an unprivileged one.
    std::thread([&result] {
        // The file-system identity only changes when the test runs as root; the thread is joined
        // right after, and the rest of the test keeps the process's own identity.
        if (geteuid() == 0) {
            setfsgid(65534);
            setfsuid(65534);
        }
        CKvoXMLReader reader;
        result = reader.loadFile(u"locked.xml");
    }).join();
    // An unreadable file gives the same result 3 as a missing one.
    EXPECT_EQ(3, result);
}

TEST(CKvoXMLReader, PipeIsNoDocument)
{
    pkgtest::CurrentFolder folder;
    // The FIFO sits where a document would be expected, so the load must refuse it with 3 rather
    // than block.
    ASSERT_EQ(0, mkfifo(folder.dir().file("pipe.xml").c_str(), 0600));
    CKvoXMLReader reader;
    EXPECT_EQ(3, reader.loadFile(u"pipe.xml")) << "opening a pipe would wait for a writer";
}

TEST(CKvoXMLReader, ALoadReplacesThePreviousDocument)
{
    CKvoXMLReader reader;
    ASSERT_EQ(0, load(reader, "<first/>"));
    ASSERT_EQ(0, load(reader, "<second/>"));
    EXPECT_EQ(nullptr, reader.findElement(nullptr, u"first"));
    EXPECT_NE(nullptr, reader.findElement(nullptr, u"second"));
    // After reset nothing is loaded, but getRoot still returns a root node, now without children.
    reader.reset();
    EXPECT_FALSE(reader.isLoaded());
    EXPECT_EQ(nullptr, reader.getRoot()->getFirstChild());
}

struct HostileCase {
    const char* name;
    std::string xml;
};

class HostileInput : public testing::TestWithParam<HostileCase> { };

TEST_P(HostileInput, FailsWithTheParseResult)
{
    CKvoXMLReader reader;
    // Every hostile case ends in 5, with nothing loaded and the document element unreachable.
    EXPECT_EQ(5, load(reader, GetParam().xml));
    EXPECT_FALSE(reader.isLoaded());
    EXPECT_EQ(nullptr, reader.findElement(nullptr, u"a"));
    // The reader stays usable.
    EXPECT_EQ(0, load(reader, "<a/>"));
}

std::string laughs()
{
    // l0 is 30 characters, and each later entity refers to the one before it ten times, so &l9;
    // would expand to 10^9 copies of l0, 3 * 10^10 characters; the case expects a parse failure
    // instead.
    std::string xml = "<!DOCTYPE a [<!ENTITY l0 \"lollollollollollollollollollol\">";
    for (int i = 1; i < 10; ++i) {
        std::string refs;
        for (int k = 0; k < 10; ++k)
            refs += "&l" + std::to_string(i - 1) + ";";
        xml += "<!ENTITY l" + std::to_string(i) + " \"" + refs + "\">";
    }
    return xml + "]><a>&l9;</a>";
}

INSTANTIATE_TEST_SUITE_P(CKvoXMLReader, HostileInput,
    testing::Values(HostileCase { "Truncated", "<a><b x=\"1\"><c>text" },
        HostileCase { "TruncatedInAttribute", "<a b=\"never closed" },
        HostileCase { "Mismatched", "<a><b></c></a>" }, HostileCase { "TwoRoots", "<a/><b/>" },
        HostileCase { "NulByte", std::string("<a>\0</a>", 8) }, HostileCase { "BadUtf8", "<a>\xC3\x28</a>" },
        HostileCase { "UnknownEntity", "<a>&nothing;</a>" }, HostileCase { "NoElement", "   " },
        HostileCase { "BillionLaughs", laughs() }),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST(CKvoXMLReader, HugeAttributesAreKept)
{
    // The 4 MiB value is 4,194,304 characters, and the check compares only the length of the value
    // read back.
    const std::string value(4 * 1024 * 1024, 'v');
    CKvoXMLReader reader;
    ASSERT_EQ(0, load(reader, "<a big=\"" + value + "\"/>"));
    EXPECT_EQ(value.size(), std::u16string(reader.findElement(nullptr, u"a")->getAttribute(u"big")).size());
}

TEST(CKvoXMLReader, DeepNestingBuildsAndFreesTheTree)
{
    // With 200,000 levels the walk below follows first children only and must count exactly one
    // element per level; the tree is freed when the reader goes out of scope.
    const int depth = 200000;
    std::string xml;
    for (int i = 0; i < depth; ++i)
        xml += "<d>";
    for (int i = 0; i < depth; ++i)
        xml += "</d>";
    CKvoXMLReader reader;
    ASSERT_EQ(0, load(reader, xml));
    int levels = 0;
    for (const CKvoXMLNode* n = reader.getRoot()->getFirstChild(); n != nullptr; n = n->getFirstChild())
        ++levels;
    EXPECT_EQ(depth, levels);
    // A truncated copy keeps the partial tree but is not loaded.
    EXPECT_EQ(5, load(reader, xml.substr(0, xml.size() / 2)));
    EXPECT_NE(nullptr, reader.getRoot()->getFirstChild());
}

TEST(CKvoXMLReader, LongSiblingChainsAreFreed)
{
    std::string xml = "<a>";
    // 300,000 siblings of one element; childNames must visit all of them, and the reader frees
    // them at the end of the test.
    for (int i = 0; i < 300000; ++i)
        xml += "<s/>";
    xml += "</a>";
    CKvoXMLReader reader;
    ASSERT_EQ(0, load(reader, xml));
    EXPECT_EQ(300000u, childNames(reader.findElement(nullptr, u"a")).size());
}

} // namespace
