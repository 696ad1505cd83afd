// Wide string operations over std::u16string.
#include "framework/package/CStr.h"

#include "framework/package/WideChar.h"

#include <algorithm>

CStr::CStr() = default;

// A null text becomes the empty string, so m_text always holds a valid value.
CStr::CStr(const char16_t* text)
    : m_text(text != nullptr ? text : u"")
{
}

CStr::CStr(const std::u16string& text)
    : m_text(text)
{
}

// Only the text is copied; the new object starts with no buffer, so two objects never free the
// same buffer.
CStr::CStr(const CStr& other)
    : m_text(other.m_text)
{
}

CStr& CStr::operator=(const CStr& other)
{
    assign(other);
    return *this;
}

CStr::~CStr()
{
    freeBuffer();
}

void CStr::assign(const CStr& other)
{
    if (this != &other)
        m_text = other.m_text;
}

void CStr::assign(const char16_t* text)
{
    m_text = text != nullptr ? text : u"";
}

CStr CStr::mid(std::size_t start, std::size_t count) const
{
    // start equal to the length also gives an empty result, and substr clamps count, so mid(1,
    // 100) of "abc" is "bc".
    if (start >= m_text.size())
        return CStr();
    return CStr(m_text.substr(start, count));
}

void CStr::trimLeft()
{
    std::size_t n = 0;
    while (n < m_text.size() && wide::isSpace(m_text[n]))
        ++n;
    m_text.erase(0, n);
}

void CStr::trimRight()
{
    std::size_t n = m_text.size();
    while (n > 0 && wide::isSpace(m_text[n - 1]))
        --n;
    m_text.erase(n);
}

void CStr::makeUpper()
{
    std::transform(m_text.begin(), m_text.end(), m_text.begin(), wide::toUpper);
}

void CStr::makeLower()
{
    std::transform(m_text.begin(), m_text.end(), m_text.begin(), wide::toLower);
}

int CStr::compareNoCase(const char16_t* text) const
{
    // A null text makes this string compare greater.
    if (text == nullptr)
        return 1;
    return wide::compareNoCase(m_text.c_str(), text);
}

std::size_t CStr::find(const char16_t* text) const
{
    if (text == nullptr)
        return npos;
    std::u16string haystack = m_text;
    std::u16string needle = text;
    // Both sides are lowered character by character, so "ABC".find(u"b") gives 1.
    std::transform(haystack.begin(), haystack.end(), haystack.begin(), wide::toLower);
    std::transform(needle.begin(), needle.end(), needle.begin(), wide::toLower);
    return haystack.find(needle);
}

char16_t* CStr::getBuffer(int length)
{
    // A buffer still held from an earlier call is freed, and any edits made in it are lost.
    freeBuffer();
    // Example: text "abc" with length 0 gives a 4-character buffer "abc" plus its terminator;
    // length 2 gives "a" plus the terminator.
    if (length <= 0)
        length = static_cast<int>(m_text.size()) + 1;
    // The buffer is zero-filled, so whatever is not copied reads as terminators.
    m_buffer = new char16_t[static_cast<std::size_t>(length)]();
    m_bufferLength = length;
    const std::size_t copied = std::min(m_text.size(), static_cast<std::size_t>(length - 1));
    std::copy_n(m_text.begin(), copied, m_buffer);
    return m_buffer;
}

void CStr::releaseBuffer(int length)
{
    if (m_buffer == nullptr)
        return;
    const std::size_t limit = static_cast<std::size_t>(m_bufferLength);
    std::size_t taken = 0;
    if (length > 0) {
        // An explicit length is clamped to the buffer's size and can take its last slot too: a
        // 4-character buffer released with 10 takes 4 characters.
        taken = std::min(static_cast<std::size_t>(length), limit);
    } else {
        while (taken < limit && m_buffer[taken] != 0)
            ++taken;
        // Keeps the last slot out when no terminator was found because the caller overwrote it.
        taken = std::min(taken, limit - 1);
    }
    m_text.assign(m_buffer, taken);
    // The buffer is freed here, so the pointer getBuffer returned must not be used afterwards.
    freeBuffer();
}

void CStr::freeBuffer()
{
    delete[] m_buffer;
    m_buffer = nullptr;
    m_bufferLength = 0;
}
