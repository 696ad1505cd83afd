// Decodes the two-byte sequences of Shift_JIS text with Windows' Japanese code page (CP932).
#pragma once

namespace platform {

class ShiftJisDecoder {
public:
    ShiftJisDecoder();
    ~ShiftJisDecoder();
    ShiftJisDecoder(const ShiftJisDecoder&) = delete;
    ShiftJisDecoder& operator=(const ShiftJisDecoder&) = delete;

    // False when the converter is not available on this system.
    bool isOpen() const;

    // The UTF-16 unit for a lead and trail byte; -1 when the pair is no character of the code page or
    // stands for a character outside the Basic Multilingual Plane.
    int decode(unsigned char lead, unsigned char trail);

private:
    void* m_converter;
};

} // namespace platform
