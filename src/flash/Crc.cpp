// Table-driven CRC-16 XMODEM (sixteen bytes per step) and CRC-32.
#include "flash/Crc.h"

#include <array>

namespace {

// Bytes the CRC-16 takes per step; table k gives the CRC of a byte followed by k zero bytes.
constexpr size_t kCrc16Slices = 16;
using Crc16Tables = std::array<std::array<uint16_t, 256>, kCrc16Slices>;

constexpr Crc16Tables makeCrc16Tables()
{
    Crc16Tables tables {};
    for (unsigned int i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        tables[0][i] = crc;
    }
    for (size_t k = 1; k < kCrc16Slices; ++k) {
        for (unsigned int i = 0; i < 256; ++i) {
            uint16_t previous = tables[k - 1][i];
            tables[k][i] = static_cast<uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
        }
    }
    return tables;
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

constexpr Crc16Tables crc16Tables = makeCrc16Tables();
constexpr std::array<uint32_t, 256> crc32Table = makeCrc32Table();

} // namespace

uint16_t crc16(uint16_t crc, const void* data, size_t length)
{
    const auto& t = crc16Tables;
    const auto* p = static_cast<const uint8_t*>(data);
    // The running CRC enters through the first two bytes of each step; every byte then contributes its
    // CRC shifted past the bytes that follow it in the step.
    for (; length >= kCrc16Slices; length -= kCrc16Slices, p += kCrc16Slices) {
        crc = static_cast<uint16_t>(t[15][p[0] ^ (crc >> 8)] ^ t[14][p[1] ^ (crc & 0xFF)] ^ t[13][p[2]]
            ^ t[12][p[3]] ^ t[11][p[4]] ^ t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]]
            ^ t[5][p[10]] ^ t[4][p[11]] ^ t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]]);
    }
    for (; length > 0; --length, ++p)
        crc = static_cast<uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ *p) & 0xFF]);
    return crc;
}

uint32_t crc32(uint32_t crc, const void* data, size_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ crc32Table[(crc ^ p[i]) & 0xFF];
    return crc;
}
