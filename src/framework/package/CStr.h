// The package framework's wide string: UTF-16 text plus a separately allocated editable buffer.
#pragma once

#include <cstddef>
#include <string>

class CStr {
public:
    static constexpr std::size_t npos = std::u16string::npos;

    CStr();
    CStr(const char16_t* text);
    CStr(const std::u16string& text);
    CStr(const CStr& other);
    CStr& operator=(const CStr& other);
    virtual ~CStr();

    const char16_t* c_str() const { return m_text.c_str(); }
    const std::u16string& str() const { return m_text; }
    std::size_t length() const { return m_text.size(); }
    bool empty() const { return m_text.empty(); }

    // Copies the text only; the buffer is never shared.
    void assign(const CStr& other);
    void assign(const char16_t* text);

    // Up to count characters from start; empty when start lies beyond the end.
    CStr mid(std::size_t start, std::size_t count = npos) const;

    void trimLeft();
    void trimRight();
    void makeUpper();
    void makeLower();

    // 1 for a null text, else the case-insensitive comparison (<0, 0, >0).
    int compareNoCase(const char16_t* text) const;

    // Case-insensitive position of text, npos when absent; an empty text is found at 0.
    std::size_t find(const char16_t* text) const;

    // An editable copy of the text in a buffer of length characters (0: the length plus one). A shorter
    // buffer holds as much of the text as fits before its terminator.
    char16_t* getBuffer(int length);

    // Takes length characters of the buffer as the new text (0: up to its terminator, at most the buffer
    // length less one) and frees the buffer.
    void releaseBuffer(int length);

private:
    void freeBuffer();

    std::u16string m_text;
    char16_t* m_buffer = nullptr;
    int m_bufferLength = 0;
};
