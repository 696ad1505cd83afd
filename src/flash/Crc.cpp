// Table-driven CRC-16 XMODEM and CRC-32.
#include "flash/Crc.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> makeCrc16Table()
{
    std::array<uint16_t, 256> table {};
    for (unsigned int i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint32_t, 256> makeCrc32Table()
{
    std::array<uint32_t, 256> table {};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        table[i] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> crc16Table = makeCrc16Table();
constexpr std::array<uint32_t, 256> crc32Table = makeCrc32Table();

} // namespace

uint16_t crc16(uint16_t crc, const void* data, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ crc16Table[((crc >> 8) ^ p[i]) & 0xFF]);
    return crc;
}

uint32_t crc32(uint32_t crc, const void* data, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ crc32Table[(crc ^ p[i]) & 0xFF];
    return crc;
}
