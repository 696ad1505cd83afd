// XML tree nodes; a node owns its first child and its next sibling.
#include "framework/package/CKvoXMLNode.h"

#include "framework/package/WideChar.h"

CKvoXMLNode::CKvoXMLNode() = default;

CKvoXMLNode::CKvoXMLNode(int kind, const char16_t* name, const char16_t* const* attributes)
    : m_kind(kind)
{
    if (name != nullptr)
        m_name = name;
    if (attributes != nullptr) {
        // Pairs are read until either member of a pair is null, so a name left without a value is
        // dropped; names and values are stored alternately, each value at the odd index after its
        // name.
        for (const char16_t* const* a = attributes; a[0] != nullptr && a[1] != nullptr; a += 2) {
            m_attributes.emplace_back(a[0]);
            m_attributes.emplace_back(a[1]);
        }
    }
}

CKvoXMLNode::~CKvoXMLNode()
{
    // Deep trees and long sibling chains are freed with a work list, not by recursion.
    std::vector<CKvoXMLNode*> pending;
    // A node owns its next sibling as well as its first child, so freeing a first child frees the
    // whole chain of siblings after it.
    if (m_firstChild != nullptr)
        pending.push_back(m_firstChild);
    if (m_nextSibling != nullptr)
        pending.push_back(m_nextSibling);
    m_firstChild = nullptr;
    m_nextSibling = nullptr;
    while (!pending.empty()) {
        CKvoXMLNode* node = pending.back();
        pending.pop_back();
        if (node->m_firstChild != nullptr)
            pending.push_back(node->m_firstChild);
        if (node->m_nextSibling != nullptr)
            pending.push_back(node->m_nextSibling);
        // The links are cleared before the delete so that node's own destructor finds nothing to
        // push and every node is deleted exactly once.
        node->m_firstChild = nullptr;
        node->m_nextSibling = nullptr;
        delete node;
    }
}

const char16_t* CKvoXMLNode::getName() const
{
    return m_name ? m_name->c_str() : nullptr;
}

const char16_t* CKvoXMLNode::getText() const
{
    return m_text ? m_text->c_str() : nullptr;
}

const char16_t* CKvoXMLNode::getAttribute(const char16_t* name) const
{
    if (name == nullptr)
        return nullptr;
    // The i + 1 bound stops at the last complete pair; names are compared exactly, case included,
    // and the first of any duplicate names wins.
    for (size_t i = 0; i + 1 < m_attributes.size(); i += 2) {
        if (m_attributes[i] == name)
            return m_attributes[i + 1].c_str();
    }
    return nullptr;
}

int CKvoXMLNode::getAttributeCount() const
{
    return static_cast<int>(m_attributes.size() / 2);
}

const char16_t* CKvoXMLNode::getAttributeValue(int index) const
{
    // index counts pairs, not strings: index 1 reads element 3 of the list, the second value.
    if (index < 0 || index >= getAttributeCount())
        return nullptr;
    return m_attributes[static_cast<size_t>(index) * 2 + 1].c_str();
}

CKvoXMLNode* CKvoXMLNode::findChild(const char16_t* name) const
{
    for (CKvoXMLNode* node = m_firstChild; node != nullptr; node = node->m_nextSibling) {
        if (wide::equals(node->getName(), name))
            return node;
    }
    return nullptr;
}

void CKvoXMLNode::setText(const char16_t* text, int length)
{
    // A non-null text of length 0 gives an empty text, which getText returns as "" rather than
    // null.
    if (text == nullptr || length < 0)
        m_text.reset();
    else
        m_text = std::u16string(text, static_cast<size_t>(length));
}

void CKvoXMLNode::appendText(const char16_t* text, int length)
{
    if (text == nullptr || length <= 0)
        return;
    // Text is only created when there is something to add, so appending nothing to a node without
    // text keeps it null.
    if (!m_text)
        m_text.emplace();
    m_text->append(text, static_cast<size_t>(length));
}

void CKvoXMLNode::addChild(CKvoXMLNode* child)
{
    child->m_parent = this;
    if (m_firstChild == nullptr) {
        m_firstChild = child;
        return;
    }
    // Adding A, B and C in turn links A, C, B: each later child is spliced directly behind the
    // first.
    child->m_nextSibling = m_firstChild->m_nextSibling;
    m_firstChild->m_nextSibling = child;
}
