// The file-backed registry stand-in.
#include "platform/Registry.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/PathMap.h"
#include "platform/RegistryUpdate.h"
#include "platform/RegularFile.h"
#include "platform/SystemFolders.h"
#include "platform/WideText.h"

namespace platform {

namespace {

// Byte-by-byte upper-casing; every key and value name is folded this way to form the map keys,
// which makes lookups case-insensitive.
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Carriage returns are trimmed too, so a file with CRLF line ends reads like one with LF.
std::string trimmed(const std::string& text)
{
    std::size_t b = text.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    std::size_t e = text.find_last_not_of(" \t\r");
    return text.substr(b, e - b + 1);
}

// Reads a quoted text with \\, \", \r and \n escapes starting at pos (on the opening quote).
bool readQuoted(const std::string& line, std::size_t& pos, std::string& out)
{
    if (pos >= line.size() || line[pos] != '"')
        return false;
    ++pos;
    out.clear();
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"')
            return true;
        if (c == '\\' && pos < line.size()) {
            c = line[pos++];
            if (c == 'r')
                c = '\r';
            else if (c == 'n')
                c = '\n';
        }
        out += c;
    }
    return false;
}

// The bytes of a "hex:" list ("01,02,ff"); false for anything that is not a byte.
bool parseBytes(const std::string& list, std::vector<std::uint8_t>& out)
{
    // For example "01,02,ff" gives {1, 2, 255}; "100" fails because it is above 0xFF, and an empty
    // list gives no bytes and true.
    out.clear();
    std::size_t pos = 0;
    while (pos < list.size()) {
        while (pos < list.size() && (list[pos] == ',' || list[pos] == ' '))
            ++pos;
        if (pos >= list.size())
            break;
        char* end = nullptr;
        const unsigned long byte = std::strtoul(list.c_str() + pos, &end, 16);
        if (end == list.c_str() + pos || byte > 0xFF)
            return false;
        pos = static_cast<std::size_t>(end - list.c_str());
        out.push_back(static_cast<std::uint8_t>(byte));
    }
    return true;
}

// UTF-16LE bytes as units; an odd last byte is left out.
std::u16string unitsOf(const std::vector<std::uint8_t>& bytes)
{
    std::u16string units;
    // Little-endian: the bytes 41,00 give the unit 0x0041, "A".
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return units;
}

// Strings of a "hex(7):" list: UTF-16LE bytes, each string ended by a zero unit, an empty one ends the list.
bool parseMultiString(const std::string& list, std::vector<std::string>& out)
{
    std::vector<std::uint8_t> bytes;
    if (!parseBytes(list, bytes))
        return false;
    const std::u16string units = unitsOf(bytes);
    out.clear();
    std::size_t start = 0;
    // The bytes 61,00,00,00,62,00,00,00,00,00 give the units a, 0, b, 0, 0 and so the strings "a"
    // and "b"; the empty string after them ends the loop, and any units beyond it are ignored.
    while (start < units.size()) {
        const std::size_t zero = units.find(u'\0', start);
        const std::size_t stop = zero == std::u16string::npos ? units.size() : zero;
        if (stop == start)
            break;
        out.push_back(utf16ToUtf8(units.substr(start, stop - start)));
        start = stop + 1;
    }
    return true;
}

// The string of UTF-16LE bytes up to the first zero unit.
std::string bytesToString(const std::vector<std::uint8_t>& bytes)
{
    const std::u16string units = unitsOf(bytes);
    // When no zero unit is present, find returns npos and the whole text is kept.
    return utf16ToUtf8(units.substr(0, units.find(u'\0')));
}

// Appends text as UTF-16LE bytes followed by one zero unit, the form the hex(1), hex(2) and hex(7)
// lists carry.
void appendUnits(std::vector<std::uint8_t>& bytes, const std::string& text)
{
    for (char16_t unit : utf8ToUtf16(text)) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
}

std::string hexList(const std::vector<std::uint8_t>& bytes)
{
    // Lower-case hex, comma-joined: {1, 255} gives "01,ff", the form parseBytes reads back.
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += ',';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

// A name or text in quotes; line breaks are escaped, so it stays on its line.
std::string quoted(const std::string& text)
{
    // The inverse of readQuoted: quote and backslash get a backslash, CR and LF become \r and \n.
    std::string out = "\"";
    for (char c : text) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
    }
    return out + "\"";
}

// A key line: the name as it is, or quoted when it holds a line break (or begins with a quote, which
// would read as the quoted form).
std::string keyLine(const std::string& name)
{
    // For example a key named "x" with its quotes is written as ["\"x\""], so keyName reads it
    // back with the quotes instead of stripping them.
    const bool plain = name.find_first_of("\r\n") == std::string::npos && (name.empty() || name[0] != '"');
    return "[" + (plain ? name : quoted(name)) + "]";
}

// The name of a key line's inside: quoted, or as it is.
std::string keyName(const std::string& inside)
{
    std::size_t pos = 0;
    std::string name;
    // Only an inside that is exactly one quoted text is unquoted; anything else, such as
    // HKLM\Soft"ware, is taken as written.
    if (readQuoted(inside, pos, name) && pos == inside.size())
        return name;
    return inside;
}

// A text that a quoted value cannot carry on one line.
bool needsHex(const std::string& text)
{
    // The explicit length 3 puts the zero byte into the search set; the literal alone would end at
    // it.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

} // namespace

std::string Registry::systemStorePath()
{
    return systemDrive() + "\\KVOSYSTEM\\registry.reg";
}

Registry Registry::system()
{
    Registry registry;
    // load clears the keys before reading, so a store that cannot be read leaves an empty
    // registry.
    registry.load(systemStorePath());
    return registry;
}

bool Registry::updateSystem(const std::function<bool(Registry&)>& change)
{
    RegistryUpdate update;
    // && makes commit run only after apply has reported success.
    return update.apply(change) && update.commit();
}

std::string Registry::normalizeKey(const std::string& key)
{
    // "hklm\Software\" becomes "HKEY_LOCAL_MACHINE\Software": blanks are trimmed, trailing
    // backslashes dropped, and the short hive name is replaced.
    std::string k = trimmed(key);
    while (!k.empty() && k.back() == '\\')
        k.pop_back();
    static const std::pair<const char*, const char*> hives[] = {
        { "HKLM", "HKEY_LOCAL_MACHINE" },
        { "HKCU", "HKEY_CURRENT_USER" },
        { "HKCR", "HKEY_CLASSES_ROOT" },
        { "HKU", "HKEY_USERS" },
        { "HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE" },
        { "HKEY_CURRENT_USER", "HKEY_CURRENT_USER" },
        { "HKEY_CLASSES_ROOT", "HKEY_CLASSES_ROOT" },
        { "HKEY_USERS", "HKEY_USERS" },
    };
    const std::string u = upper(k);
    for (const auto& hive : hives) {
        const std::string a = hive.first;
        // A hive matches only as the whole key or followed by a backslash, so "HKLMX" is left
        // unchanged; the rest of the key keeps its original case.
        if (u == a || u.rfind(a + "\\", 0) == 0)
            return hive.second + k.substr(a.size());
    }
    return k;
}

bool Registry::load(const std::string& windowsPath)
{
    keys_.clear();
    std::string text;
    // The size limit is the largest size_t, so size does not limit reading; any refusal returns
    // false with the keys already cleared.
    if (readRegularFile(windowsPath, std::numeric_limits<std::size_t>::max(), text) != FileRefusal::none)
        return false;
    loadText(text);
    return true;
}

void Registry::loadText(const std::string& text)
{
    keys_.clear();
    std::string current;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = trimmed(text.substr(start, end - start));
        start = end + 1;
        // A line that ends in a backslash continues on the next line, trimmed, so "hex:01,02,\"
        // followed by "  03" reads as "hex:01,02,03".
        while (!line.empty() && line.back() == '\\' && start < text.size()) {
            end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            line.pop_back();
            line += trimmed(text.substr(start, end - start));
            start = end + 1;
        }
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            // A key line sets the current key and creates it even if no value follows; a name that
            // normalizes to empty leaves current empty, so the values under it are skipped until
            // the next key line.
            current = normalizeKey(keyName(line.substr(1, line.size() - 2)));
            if (!current.empty())
                createKey(current);
            continue;
        }
        if (current.empty())
            continue;
        std::size_t pos = 0;
        std::string name;
        // "@" names the default value, stored under the empty name.
        if (line[0] == '@') {
            pos = 1;
        } else if (!readQuoted(line, pos, name)) {
            continue;
        }
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        if (pos >= line.size() || line[pos] != '=')
            continue;
        ++pos;
        while (pos < line.size() && line[pos] == ' ')
            ++pos;
        Value value;
        std::vector<std::uint8_t> bytes;
        if (line.compare(pos, 6, "dword:") == 0) {
            value.kind = Kind::Dword;
            // The digits after "dword:" are hex: "dword:0000002a" gives 42.
            value.number = static_cast<std::uint32_t>(std::strtoul(line.c_str() + pos + 6, nullptr, 16));
        } else if (line.compare(pos, 7, "hex(7):") == 0) {
            value.kind = Kind::MultiString;
            if (!parseMultiString(line.substr(pos + 7), value.strings))
                continue;
        } else if (line.compare(pos, 7, "hex(1):") == 0 || line.compare(pos, 7, "hex(2):") == 0) {
            // pos + 4 is the digit inside "hex(1)" or "hex(2)", which picks the string kind.
            value.kind = line[pos + 4] == '2' ? Kind::ExpandString : Kind::String;
            if (!parseBytes(line.substr(pos + 7), bytes))
                continue;
            value.text = bytesToString(bytes);
        } else if (line.compare(pos, 4, "hex:") == 0) {
            value.kind = Kind::Binary;
            if (!parseBytes(line.substr(pos + 4), value.bytes))
                continue;
        } else if (!readQuoted(line, pos, value.text)) {
            continue;
        }
        // put resets the value slot before the parsed value is copied over it.
        value.name = name;
        *put(current, name) = value;
    }
}

std::string Registry::text() const
{
    std::string out = "Windows Registry Editor Version 5.00\r\n";
    // Keys come out in the map's order of upper-cased names, and the values of each key in the
    // order of their upper-cased names.
    for (const auto& [upperKey, key] : keys_) {
        out += "\r\n" + keyLine(key.name) + "\r\n";
        for (const auto& [upperName, value] : key.values) {
            out += value.name.empty() ? std::string("@") : quoted(value.name);
            out += '=';
            std::vector<std::uint8_t> bytes;
            switch (value.kind) {
            case Kind::String:
                // A string holding a line break or a zero byte is written as hex(1) so that each
                // value stays on one line.
                if (needsHex(value.text)) {
                    appendUnits(bytes, value.text);
                    out += "hex(1):" + hexList(bytes);
                } else {
                    out += quoted(value.text);
                }
                break;
            case Kind::ExpandString:
                // Expandable strings are always written as hex(2), whatever they contain.
                appendUnits(bytes, value.text);
                out += "hex(2):" + hexList(bytes);
                break;
            case Kind::Dword: {
                char number[16];
                // Eight lower-case hex digits: 42 becomes "0000002a".
                std::snprintf(number, sizeof number, "%08x", value.number);
                out += std::string("dword:") + number;
                break;
            }
            case Kind::MultiString:
                for (const std::string& s : value.strings)
                    appendUnits(bytes, s);
                // The extra zero unit ends the list, so an empty list is written as
                // "hex(7):00,00".
                bytes.push_back(0);
                bytes.push_back(0);
                out += "hex(7):" + hexList(bytes);
                break;
            case Kind::Binary:
                out += "hex:" + hexList(value.bytes);
                break;
            }
            out += "\r\n";
        }
    }
    return out;
}

bool Registry::keyExists(const std::string& key) const
{
    const std::string k = upper(normalizeKey(key));
    if (k.empty())
        return false;
    if (keys_.count(k) != 0)
        return true;
    // A key also exists when only keys below it are stored: with only "A\B\C" in the map,
    // lower_bound of "A\" finds it, so "A" exists.
    auto it = keys_.lower_bound(k + "\\");
    return it != keys_.end() && it->first.rfind(k + "\\", 0) == 0;
}

std::vector<std::string> Registry::subKeys(const std::string& key) const
{
    std::vector<std::string> names;
    const std::string prefix = upper(normalizeKey(key)) + "\\";
    // A size under 2 means the key normalized to empty and the prefix is a bare backslash.
    if (prefix.size() < 2)
        return names;
    for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.rfind(prefix, 0) == 0; ++it) {
        const std::size_t slash = it->first.find('\\', prefix.size());
        // The child name is cut from the stored spelling; byte-wise upper-casing keeps lengths
        // equal, so the offsets from the upper-cased key fit it.
        const std::string name = it->second.name.substr(
            prefix.size(), slash == std::string::npos ? std::string::npos : slash - prefix.size());
        // Only neighbours with the same child name, ignoring case, collapse into one entry.
        if (names.empty() || upper(names.back()) != upper(name))
            names.push_back(name);
    }
    return names;
}

const Registry::Value* Registry::find(const std::string& key, const std::string& name) const
{
    auto k = keys_.find(upper(normalizeKey(key)));
    if (k == keys_.end())
        return nullptr;
    // Value names are looked up upper-cased, so "Path" and "PATH" find the same value.
    auto v = k->second.values.find(upper(name));
    return v != k->second.values.end() ? &v->second : nullptr;
}

Registry::Value* Registry::put(const std::string& key, const std::string& name)
{
    if (!createKey(key))
        return nullptr;
    Key& entry = keys_[upper(normalizeKey(key))];
    // The slot is reset, so a previous value's kind and data are dropped; writeMultiString relies
    // on starting with an empty list.
    Value& value = entry.values[upper(name)];
    value = Value();
    value.name = name;
    return &value;
}

bool Registry::valueExists(const std::string& key, const std::string& name) const
{
    return find(key, name) != nullptr;
}

bool Registry::readString(const std::string& key, const std::string& name, std::string& value) const
{
    const Value* v = find(key, name);
    if (v == nullptr || v->kind != Kind::String)
        return false;
    value = v->text;
    return true;
}

bool Registry::readAnyString(const std::string& key, const std::string& name, std::string& value) const
{
    const Value* v = find(key, name);
    // Expandable strings are returned as stored; no expansion takes place.
    if (v == nullptr || (v->kind != Kind::String && v->kind != Kind::ExpandString))
        return false;
    value = v->text;
    return true;
}

bool Registry::readDword(const std::string& key, const std::string& name, std::uint32_t& value) const
{
    const Value* v = find(key, name);
    if (v == nullptr || v->kind != Kind::Dword)
        return false;
    value = v->number;
    return true;
}

bool Registry::readMultiString(
    const std::string& key, const std::string& name, std::vector<std::string>& value) const
{
    const Value* v = find(key, name);
    if (v == nullptr || v->kind != Kind::MultiString)
        return false;
    value = v->strings;
    return true;
}

bool Registry::createKey(const std::string& key)
{
    const std::string name = normalizeKey(key);
    if (name.empty())
        return false;
    Key& entry = keys_[upper(name)];
    // The first spelling of a key is kept; creating it again under another case does not rename
    // it.
    if (entry.name.empty())
        entry.name = name;
    return true;
}

bool Registry::writeString(
    const std::string& key, const std::string& name, const std::string& value, Kind kind)
{
    Value* v = put(key, name);
    if (v == nullptr)
        return false;
    // Any kind other than ExpandString is stored as a plain String.
    v->kind = kind == Kind::ExpandString ? Kind::ExpandString : Kind::String;
    v->text = value;
    return true;
}

bool Registry::writeDword(const std::string& key, const std::string& name, std::uint32_t value)
{
    Value* v = put(key, name);
    if (v == nullptr)
        return false;
    v->kind = Kind::Dword;
    v->number = value;
    return true;
}

bool Registry::writeMultiString(
    const std::string& key, const std::string& name, const std::vector<std::string>& value)
{
    Value* v = put(key, name);
    if (v == nullptr)
        return false;
    v->kind = Kind::MultiString;
    for (const std::string& s : value) {
        if (!s.empty()) // an empty string would end the list
            v->strings.push_back(s);
    }
    return true;
}

bool Registry::writeBinary(
    const std::string& key, const std::string& name, const std::vector<std::uint8_t>& value)
{
    Value* v = put(key, name);
    if (v == nullptr)
        return false;
    v->kind = Kind::Binary;
    v->bytes = value;
    return true;
}

bool Registry::deleteValue(const std::string& key, const std::string& name)
{
    auto k = keys_.find(upper(normalizeKey(key)));
    // False when either the key or the value is missing.
    return k != keys_.end() && k->second.values.erase(upper(name)) != 0;
}

bool Registry::deleteTree(const std::string& key)
{
    const std::string k = upper(normalizeKey(key));
    if (k.empty())
        return false;
    // The key and every key below it are removed; a key that exists only through its descendants
    // counts as removed too.
    bool removed = keys_.erase(k) != 0;
    const std::string prefix = k + "\\";
    for (auto it = keys_.lower_bound(prefix); it != keys_.end() && it->first.rfind(prefix, 0) == 0;) {
        it = keys_.erase(it);
        removed = true;
    }
    return removed;
}

} // namespace platform
