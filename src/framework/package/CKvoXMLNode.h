// A node of the package framework's XML tree: an element, the document root or a text/CDATA node.
#pragma once

#include <optional>
#include <string>
#include <vector>

class CKvoXMLNode {
public:
    static constexpr int kindNone = -1;
    static constexpr int kindElement = 0;
    static constexpr int kindText = 1;

    CKvoXMLNode();
    // attributes: name and value alternately, ending with a null entry; null for none.
    CKvoXMLNode(int kind, const char16_t* name, const char16_t* const* attributes = nullptr);
    virtual ~CKvoXMLNode();
    CKvoXMLNode(const CKvoXMLNode&) = delete;
    CKvoXMLNode& operator=(const CKvoXMLNode&) = delete;

    const char16_t* getName() const;
    int getKind() const { return m_kind; }
    const char16_t* getText() const; // null when the node has no text
    CKvoXMLNode* getFirstChild() const { return m_firstChild; }
    CKvoXMLNode* getNextSibling() const { return m_nextSibling; }
    CKvoXMLNode* getParent() const { return m_parent; }

    // Value of the attribute with exactly this name; null when absent.
    const char16_t* getAttribute(const char16_t* name) const;
    int getAttributeCount() const;
    const char16_t* getAttributeValue(int index) const;

    // This node's first child when so named, else the first of its following siblings so named.
    CKvoXMLNode* findChild(const char16_t* name) const;

    // Replaces the text by a copy of length characters; a null text removes it.
    void setText(const char16_t* text, int length);
    void appendText(const char16_t* text, int length);

    // Adds a child: the first becomes firstChild, every later one goes directly after the first, so the
    // children after the first stand in reverse order of addition.
    void addChild(CKvoXMLNode* child);

private:
    int m_kind = kindNone;
    std::optional<std::u16string> m_name;
    std::vector<std::u16string> m_attributes;
    std::optional<std::u16string> m_text;
    CKvoXMLNode* m_nextSibling = nullptr;
    CKvoXMLNode* m_firstChild = nullptr;
    CKvoXMLNode* m_parent = nullptr;
};
