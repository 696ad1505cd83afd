// Loads an XML file or buffer into a CKvoXMLNode tree with expat's UTF-16 build and searches it.
#pragma once

#include "framework/package/CKvoXMLNode.h"

#include <cstddef>
#include <optional>
#include <string>

class CKvoXMLReader {
public:
    // Load results.
    static constexpr int loadOk = 0;
    static constexpr int loadNoRoot = 1;
    static constexpr int loadCannotOpen = 3;
    static constexpr int loadCannotRead = 4;
    static constexpr int loadParseFailed = 5;

    CKvoXMLReader();
    virtual ~CKvoXMLReader();
    CKvoXMLReader(const CKvoXMLReader&) = delete;
    CKvoXMLReader& operator=(const CKvoXMLReader&) = delete;

    // Reads and parses a whole file (a Windows-style or native path); one of the load results.
    int loadFile(const char16_t* fileName);
    // Parses bytes in memory: loadOk, loadNoRoot or loadParseFailed.
    int loadBuffer(const char* data, std::size_t length);

    CKvoXMLNode* getRoot() const { return m_root; }
    bool isLoaded() const { return m_loaded; }

    // The first child of parent (the root when null), in tree order, named name and, when both attribute
    // arguments are given, whose attribute equals attributeValue ignoring case. Null when nothing is loaded.
    CKvoXMLNode* findElement(CKvoXMLNode* parent, const char16_t* name,
        const char16_t* attributeName = nullptr, const char16_t* attributeValue = nullptr) const;

    // Drops the document and starts again with an empty root.
    void reset();

private:
    int parse(const char* data, std::size_t length);

    CKvoXMLNode* m_root = nullptr;
    std::optional<std::u16string> m_encoding; // none: the parser detects the encoding
    bool m_loaded = false;
};
