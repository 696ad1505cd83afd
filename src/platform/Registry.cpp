// The file-backed registry stand-in.
#include "platform/Registry.h"

#include "platform/Environment.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/PathMap.h"
#include "platform/WideText.h"

namespace platform {

namespace {

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text)
{
    std::size_t b = text.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    std::size_t e = text.find_last_not_of(" \t\r");
    return text.substr(b, e - b + 1);
}

// Reads a quoted text with \\ and \" escapes starting at pos (on the opening quote).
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
        if (c == '\\' && pos < line.size())
            c = line[pos++];
        out += c;
    }
    return false;
}

// Strings of a "hex(7):" list: UTF-16LE bytes, each string ended by a zero unit, an empty one ends the list.
bool parseMultiString(const std::string& list, std::vector<std::string>& out)
{
    std::u16string units;
    std::size_t pos = 0;
    int low = -1;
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
        if (low < 0) {
            low = static_cast<int>(byte);
        } else {
            units.push_back(static_cast<char16_t>(low | (byte << 8)));
            low = -1;
        }
    }
    out.clear();
    std::size_t start = 0;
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

} // namespace

std::string Registry::systemStorePath()
{
    std::string drive;
    if (!getEnv("SYSTEMDRIVE", drive) || drive.empty())
        drive = "C:";
    return drive + "\\KVOSYSTEM\\registry.reg";
}

Registry Registry::system()
{
    Registry registry;
    registry.load(systemStorePath());
    return registry;
}

std::string Registry::normalizeKey(const std::string& key)
{
    std::string k = upper(trimmed(key));
    while (!k.empty() && k.back() == '\\')
        k.pop_back();
    static const std::pair<const char*, const char*> aliases[] = {
        { "HKLM", "HKEY_LOCAL_MACHINE" },
        { "HKCU", "HKEY_CURRENT_USER" },
        { "HKCR", "HKEY_CLASSES_ROOT" },
        { "HKU", "HKEY_USERS" },
    };
    for (const auto& alias : aliases) {
        std::string a = alias.first;
        if (k == a || k.rfind(a + "\\", 0) == 0) {
            k = alias.second + k.substr(a.size());
            break;
        }
    }
    return k;
}

bool Registry::load(const std::string& windowsPath)
{
    keys_.clear();
    std::ifstream in(nativePath(windowsPath), std::ios::binary);
    if (!in)
        return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
            current = normalizeKey(line.substr(1, line.size() - 2));
            keys_[current];
            continue;
        }
        if (current.empty())
            continue;
        std::size_t pos = 0;
        std::string name;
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
        if (line.compare(pos, 6, "dword:") == 0) {
            value.kind = Kind::Dword;
            value.number = static_cast<std::uint32_t>(std::strtoul(line.c_str() + pos + 6, nullptr, 16));
        } else if (line.compare(pos, 7, "hex(7):") == 0) {
            value.kind = Kind::MultiString;
            if (!parseMultiString(line.substr(pos + 7), value.strings))
                continue;
        } else if (!readQuoted(line, pos, value.text)) {
            continue;
        }
        keys_[current][upper(name)] = value;
    }
}

bool Registry::keyExists(const std::string& key) const
{
    std::string k = normalizeKey(key);
    if (k.empty())
        return false;
    if (keys_.count(k) != 0)
        return true;
    auto it = keys_.lower_bound(k + "\\");
    return it != keys_.end() && it->first.rfind(k + "\\", 0) == 0;
}

const Registry::Value* Registry::find(const std::string& key, const std::string& name, Kind kind) const
{
    auto k = keys_.find(normalizeKey(key));
    if (k == keys_.end())
        return nullptr;
    auto v = k->second.find(upper(name));
    if (v == k->second.end() || v->second.kind != kind)
        return nullptr;
    return &v->second;
}

bool Registry::readString(const std::string& key, const std::string& name, std::string& value) const
{
    const Value* v = find(key, name, Kind::String);
    if (v != nullptr)
        value = v->text;
    return v != nullptr;
}

bool Registry::readDword(const std::string& key, const std::string& name, std::uint32_t& value) const
{
    const Value* v = find(key, name, Kind::Dword);
    if (v != nullptr)
        value = v->number;
    return v != nullptr;
}

bool Registry::readMultiString(
    const std::string& key, const std::string& name, std::vector<std::string>& value) const
{
    const Value* v = find(key, name, Kind::MultiString);
    if (v != nullptr)
        value = v->strings;
    return v != nullptr;
}

} // namespace platform
