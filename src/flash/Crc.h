// Checksums of the firmware files: CRC-16 (XMODEM) of the flash files and CRC-32 of compressed images.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-16 XMODEM update step: polynomial 0x1021, not reflected; a whole checksum starts from 0.
uint16_t crc16(uint16_t crc, const void* data, size_t length);

// Reflected CRC-32 update step (polynomial 0xEDB88320). The caller starts from 0xFFFFFFFF and complements
// the result.
uint32_t crc32(uint32_t crc, const void* data, size_t length);
