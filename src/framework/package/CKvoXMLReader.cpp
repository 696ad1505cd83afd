// Tree building from expat events, with the package files' text rules and a Shift_JIS decoder.
#include "framework/package/CKvoXMLReader.h"

#include "framework/package/WideChar.h"
#include "platform/RegularFile.h"
#include "platform/ShiftJisDecoder.h"
#include "platform/WideText.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <vector>

static_assert(sizeof(XML_Char) == sizeof(char16_t), "the package reader needs expat's UTF-16 build");

namespace {

const char16_t* const rootName = u"#DOCROOT";
const char16_t* const textName = u"#TEXT";
const char16_t* const cdataName = u"#CDATA";
const char16_t* const shiftJisName = u"SHIFT_JIS";

const char16_t* wideOf(const XML_Char* text)
{
    return reinterpret_cast<const char16_t*>(text);
}

struct ParseState {
    XML_Parser parser = nullptr;
    CKvoXMLNode* current = nullptr;
    bool collectText = false;
    bool awaitingText = false;
    bool inCdata = false;
    CKvoXMLNode* textNode = nullptr;
    // Text nodes made while their element already had a first child belong to no tree; freed at the end.
    std::vector<std::unique_ptr<CKvoXMLNode>> unattached;
};

// Stops the parse when a handler cannot go on; no exception may cross expat's frames.
template <typename Body> void guarded(ParseState* state, Body body)
{
    try {
        body();
    } catch (...) {
        XML_StopParser(state->parser, XML_FALSE);
    }
}

void XMLCALL onStartElement(void* userData, const XML_Char* name, const XML_Char** attributes)
{
    auto* state = static_cast<ParseState*>(userData);
    guarded(state, [&] {
        state->collectText = true;
        state->awaitingText = true;
        auto* node = new CKvoXMLNode(CKvoXMLNode::kindElement, wideOf(name),
            attributes != nullptr && attributes[0] != nullptr
                ? reinterpret_cast<const char16_t* const*>(attributes)
                : nullptr);
        state->current->addChild(node);
        state->current = node;
    });
}

void XMLCALL onEndElement(void* userData, const XML_Char*)
{
    auto* state = static_cast<ParseState*>(userData);
    if (state->current->getParent() != nullptr)
        state->current = state->current->getParent();
}

void XMLCALL onStartCdata(void* userData)
{
    auto* state = static_cast<ParseState*>(userData);
    guarded(state, [&] {
        state->collectText = true;
        state->inCdata = true;
        auto* node = new CKvoXMLNode(CKvoXMLNode::kindText, cdataName);
        state->current->addChild(node);
        state->current = node;
    });
}

void XMLCALL onEndCdata(void* userData)
{
    auto* state = static_cast<ParseState*>(userData);
    state->inCdata = false;
    state->collectText = false;
    if (state->current->getParent() != nullptr)
        state->current = state->current->getParent();
}

void XMLCALL onCharacterData(void* userData, const XML_Char* chars, int length)
{
    auto* state = static_cast<ParseState*>(userData);
    if (length <= 0)
        return;
    const char16_t* text = wideOf(chars);
    guarded(state, [&] {
        if (state->inCdata) {
            state->current->appendText(text, length);
            return;
        }
        if (!state->collectText)
            return;
        if (state->awaitingText) {
            if (wide::isSpace(text[0])) {
                state->collectText = false;
                return;
            }
            auto node = std::make_unique<CKvoXMLNode>(CKvoXMLNode::kindText, textName);
            node->setText(text, length);
            state->textNode = node.get();
            if (state->current->getFirstChild() == nullptr)
                state->current->addChild(node.release());
            else
                state->unattached.push_back(std::move(node));
            state->awaitingText = false;
            return;
        }
        if (wide::isSpace(text[0]) || state->textNode == nullptr)
            return;
        state->textNode->appendText(text, length);
    });
}

int XMLCALL convertShiftJis(void* data, const char* bytes)
{
    auto* decoder = static_cast<platform::ShiftJisDecoder*>(data);
    return decoder->decode(static_cast<unsigned char>(bytes[0]), static_cast<unsigned char>(bytes[1]));
}

void XMLCALL releaseShiftJis(void* data)
{
    delete static_cast<platform::ShiftJisDecoder*>(data);
}

int XMLCALL onUnknownEncoding(void*, const XML_Char* name, XML_Encoding* info)
{
    if (!wide::equalsNoCase(wideOf(name), shiftJisName))
        return XML_STATUS_ERROR;
    auto* decoder = new (std::nothrow) platform::ShiftJisDecoder();
    if (decoder == nullptr)
        return XML_STATUS_ERROR;
    if (!decoder->isOpen()) {
        delete decoder;
        return XML_STATUS_ERROR;
    }
    for (int b = 0; b < 256; ++b) {
        if (b <= 0x08 || (b >= 0x10 && b <= 0x1F) || b == 0xFF)
            info->map[b] = -1;
        else if (b <= 0x7F)
            info->map[b] = b;
        else if (b <= 0x9F || b >= 0xE0)
            info->map[b] = -2; // lead byte of a two-byte sequence
        else
            info->map[b] = 0xFF60 + (b - 0xA0); // half-width forms
    }
    info->data = decoder;
    info->convert = convertShiftJis;
    info->release = releaseShiftJis;
    return XML_STATUS_OK;
}

// The first pass hands every piece of the document, markup included, to collectDocument in UTF-16.
struct DecodeState {
    XML_Parser parser = nullptr;
    std::u16string text;
    bool failed = false;
};

void XMLCALL collectDocument(void* userData, const XML_Char* chars, int length)
{
    auto* state = static_cast<DecodeState*>(userData);
    if (length <= 0)
        return;
    try {
        state->text.append(wideOf(chars), static_cast<std::size_t>(length));
    } catch (...) {
        state->failed = true;
        XML_StopParser(state->parser, XML_FALSE);
    }
}

// Byte order of the UTF-16 text handed to the second pass.
const XML_Char* nativeUtf16Name()
{
    static const char16_t probe = 1;
    const bool littleEndian = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    return reinterpret_cast<const XML_Char*>(littleEndian ? u"UTF-16LE" : u"UTF-16BE");
}

} // namespace

CKvoXMLReader::CKvoXMLReader()
{
    reset();
}

CKvoXMLReader::~CKvoXMLReader()
{
    delete m_root;
}

void CKvoXMLReader::reset()
{
    delete m_root;
    m_root = nullptr;
    m_encoding.reset();
    m_loaded = false;
    m_root = new (std::nothrow) CKvoXMLNode(CKvoXMLNode::kindElement, rootName);
}

int CKvoXMLReader::loadFile(const char16_t* fileName)
{
    reset();
    if (m_root == nullptr)
        return loadNoRoot;
    if (fileName == nullptr)
        return loadCannotOpen;
    // Regular files only: a folder, a pipe or a device cannot be opened as a document.
    std::string data;
    switch (platform::readRegularFile(platform::utf16ToUtf8(fileName), INT_MAX, data)) {
    case platform::FileRefusal::none:
        break;
    case platform::FileRefusal::cannotOpen:
    case platform::FileRefusal::notRegular:
        return loadCannotOpen;
    default:
        return loadCannotRead;
    }
    return parse(data.data(), data.size());
}

int CKvoXMLReader::loadBuffer(const char* data, std::size_t length)
{
    reset();
    if (m_root == nullptr)
        return loadNoRoot;
    if (data == nullptr && length != 0)
        return loadParseFailed;
    return parse(data, length);
}

int CKvoXMLReader::parse(const char* data, std::size_t length)
{
    if (length > static_cast<std::size_t>(INT_MAX))
        return loadParseFailed;
    // The parser cuts the text it converts from another encoding into pieces of its buffer's size, and a
    // piece that begins with white space would be dropped by the text rule. So a first pass only decodes
    // the whole document to UTF-16 (checking it on the way), and the tree is built from that text, in
    // which the parser's text pieces are the same whatever the file's encoding was.
    DecodeState decode;
    decode.parser
        = XML_ParserCreate(m_encoding ? reinterpret_cast<const XML_Char*>(m_encoding->c_str()) : nullptr);
    if (decode.parser == nullptr)
        return loadParseFailed;
    XML_SetUserData(decode.parser, &decode);
    XML_SetDefaultHandler(decode.parser, collectDocument);
    XML_SetUnknownEncodingHandler(decode.parser, onUnknownEncoding, nullptr);
    const bool decoded
        = XML_Parse(decode.parser, data != nullptr ? data : "", static_cast<int>(length), XML_TRUE)
            == XML_STATUS_OK
        && !decode.failed;
    XML_ParserFree(decode.parser);
    const std::u16string& document = decode.text;
    // A document that failed still builds the tree of the part that was read.
    const int treeBytes = static_cast<int>(std::min<std::size_t>(document.size(), INT_MAX / 2) * 2);
    XML_Parser parser = XML_ParserCreate(nativeUtf16Name());
    if (parser == nullptr)
        return loadParseFailed;
    ParseState state;
    state.parser = parser;
    state.current = m_root;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, onStartElement, onEndElement);
    XML_SetCharacterDataHandler(parser, onCharacterData);
    XML_SetCdataSectionHandler(parser, onStartCdata, onEndCdata);
    const XML_Status status
        = XML_Parse(parser, reinterpret_cast<const char*>(document.data()), treeBytes, XML_TRUE);
    XML_ParserFree(parser);
    if (!decoded || status != XML_STATUS_OK)
        return loadParseFailed;
    m_loaded = true;
    return loadOk;
}

CKvoXMLNode* CKvoXMLReader::findElement(CKvoXMLNode* parent, const char16_t* name,
    const char16_t* attributeName, const char16_t* attributeValue) const
{
    if (!m_loaded || name == nullptr)
        return nullptr;
    if (parent == nullptr)
        parent = m_root;
    const bool byAttribute = attributeName != nullptr && attributeValue != nullptr;
    for (CKvoXMLNode* node = parent->getFirstChild(); node != nullptr; node = node->getNextSibling()) {
        if (!wide::equals(node->getName(), name))
            continue;
        if (!byAttribute || wide::equalsNoCase(node->getAttribute(attributeName), attributeValue))
            return node;
    }
    return nullptr;
}
