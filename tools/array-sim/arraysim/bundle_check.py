"""Checks a drive firmware bundle as the drive does: the flash-file headers, the signature trailers,
their CRC-16s and the drive model record."""

import struct

HEADER_SIZE = 92
TRAILER_SIZE = 32
RECORD_SIZE = 96
UPDATE_FUNCTIONS = {1: "GENERAL_SAS", 2: "HITACHI_SATA", 3: "MAXTOR_SATA", 4: "SEAGATE_SATA", 5: "SSD_SAS"}


def _crc_table():
    table = []
    for index in range(256):
        crc = index << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else (crc << 1)
        table.append(crc & 0xFFFF)
    return table


_TABLE = _crc_table()


def crc16(data, crc=0):
    """CRC-16 XMODEM (polynomial 0x1021, start 0, not reflected)."""
    for byte in data:
        crc = ((crc << 8) & 0xFFFF) ^ _TABLE[((crc >> 8) ^ byte) & 0xFF]
    return crc


class BundleError(Exception):
    """What does not check, in words for the code-load progress."""


def _flash_file(blob, name, exact=True):
    """The data inside a flash-file header; exact: the header's length must cover the whole blob."""
    if len(blob) < HEADER_SIZE:
        raise BundleError(f"{name}: shorter than a flash-file header")
    magic, size, version, length, kind, crc = struct.unpack_from("<IIIIIH", blob, 0)
    if magic != 0xFFFFFFFE or size != HEADER_SIZE or version != 3 or kind != 19:
        raise BundleError(f"{name}: not a flash-file header")
    first = blob[24:56].split(b"\0", 1)[0].decode("latin-1")
    second = blob[56:88].split(b"\0", 1)[0].decode("latin-1")
    if first != name or second != name:
        raise BundleError(f"{name}: flash file names '{first}'")
    if HEADER_SIZE + length > len(blob) or (exact and HEADER_SIZE + length != len(blob)):
        raise BundleError(f"{name}: flash-file length {length} does not match the file")
    data = blob[HEADER_SIZE:HEADER_SIZE + length]
    if crc16(data) != crc:
        raise BundleError(f"{name}: flash-file CRC mismatch")
    return data


def _signed(blob, name, kind, sub_kind):
    """The data before a signature trailer of the given kind."""
    if len(blob) < TRAILER_SIZE:
        raise BundleError(f"{name}: no signature trailer")
    data, trailer = blob[:-TRAILER_SIZE], blob[-TRAILER_SIZE:]
    if trailer[0:2] != b"MG" or trailer[2] != kind or trailer[27] != sub_kind or trailer[29] != 2:
        raise BundleError(f"{name}: wrong signature trailer")
    count, crc = struct.unpack_from("<IH", trailer, 4)
    if count != len(data):
        raise BundleError(f"{name}: trailer counts {count} bytes, {len(data)} present")
    if crc16(data) != crc:
        raise BundleError(f"{name}: data CRC mismatch")
    if crc16(trailer[:30]) != struct.unpack_from("<H", trailer, 30)[0]:
        raise BundleError(f"{name}: trailer CRC mismatch")
    return data


def check_bundle(blob):
    """The drive model record of a good bundle as a dict (vendor, model, revision, function,
    firmware_size); BundleError when anything does not check."""
    combined = _signed(_flash_file(blob, "dfudrivefw"), "bundlec.bdl", 9, 137)
    model_length = len(_flash_file(combined, "dfudrivemodel", exact=False))
    model_end = HEADER_SIZE + model_length + TRAILER_SIZE
    if model_end > len(combined):
        raise BundleError("dfudrivemodel.bdl: cut short")
    model_fla = _signed(combined[:model_end], "dfudrivemodel.bdl", 9, 139)
    firmware_fla = _signed(combined[model_end:], "dfudrivefw.bdl", 9, 138)
    record = _signed(_flash_file(model_fla, "dfudrivemodel"), "dfudrivemodel.bfl", 17, 0)
    firmware = _signed(_flash_file(firmware_fla, "dfudrivefw"), "dfudrivefw.bfl", 18, 0)
    if len(record) != RECORD_SIZE:
        raise BundleError(f"model record of {len(record)} bytes")
    if not firmware:
        raise BundleError("no firmware in the bundle")
    function = struct.unpack_from(">I", record, 35)[0]
    if function not in UPDATE_FUNCTIONS:
        raise BundleError(f"model record: unknown update function {function}")
    return {
        "vendor": record[0:8].decode("latin-1").rstrip(" "),
        "model": record[9:25].decode("latin-1").rstrip(" "),
        "revision": record[26:30].decode("latin-1").rstrip(" "),
        "function": UPDATE_FUNCTIONS[function],
        "firmware_size": len(firmware),
    }


# Writers, for the simulator's own tests and the test programs that need a bundle.

def _trailer(data, kind, sub_kind):
    trailer = bytearray(TRAILER_SIZE)
    trailer[0:2] = b"MG"
    trailer[2] = kind
    struct.pack_into("<IH", trailer, 4, len(data), crc16(data))
    trailer[27] = sub_kind
    trailer[29] = 2
    struct.pack_into("<H", trailer, 30, crc16(trailer[:30]))
    return bytes(data) + bytes(trailer)


def _header(data, name):
    header = bytearray(HEADER_SIZE)
    struct.pack_into("<IIIIIH", header, 0, 0xFFFFFFFE, HEADER_SIZE, 3, len(data), 19, crc16(data))
    header[24:24 + len(name)] = name.encode()
    header[56:56 + len(name)] = name.encode()
    return bytes(header) + bytes(data)


def make_bundle(vendor, model, revision, firmware, function=1):
    record = bytearray(RECORD_SIZE)
    record[0:8] = vendor.ljust(8).encode()
    record[9:25] = model.ljust(16).encode()
    record[26:30] = revision.ljust(4).encode()
    struct.pack_into(">I", record, 35, function)
    model_bdl = _trailer(_header(_trailer(record, 17, 0), "dfudrivemodel"), 9, 139)
    firmware_bdl = _trailer(_header(_trailer(firmware, 18, 0), "dfudrivefw"), 9, 138)
    return _header(_trailer(model_bdl + firmware_bdl, 9, 137), "dfudrivefw")
