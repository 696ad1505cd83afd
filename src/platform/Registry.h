// A small file-backed stand-in for the Windows registry: keys and their string and number values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

// The store reads a text file in the style of an exported registry file:
//   [HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\MiniNT]
//   "Name"="text"
//   "Count"=dword:0000001e
//   "Suites"=hex(7):54,00,65,00,00,00,00,00      (multi-string: UTF-16LE bytes; a line may end in "\"
//                                                 and go on in the next one)
// Key and value names compare without regard to case; "HKLM", "HKCU", "HKCR" and "HKU" stand for
// their hives; a key exists when it or any key below it is listed. Lines starting with ";" are comments.
class Registry {
public:
    // The system's store: "\KVOSYSTEM\registry.reg" on the system drive (SYSTEMDRIVE, default "C:").
    static std::string systemStorePath();

    // Loads the system's store; an absent file gives an empty registry.
    static Registry system();

    // Replaces the content with the file's; false when it cannot be read.
    bool load(const std::string& windowsPath);
    void loadText(const std::string& text);

    bool keyExists(const std::string& key) const;
    bool readString(const std::string& key, const std::string& name, std::string& value) const;
    bool readDword(const std::string& key, const std::string& name, std::uint32_t& value) const;
    bool readMultiString(
        const std::string& key, const std::string& name, std::vector<std::string>& value) const;

private:
    enum class Kind { String, Dword, MultiString };
    struct Value {
        Kind kind = Kind::String;
        std::string text;
        std::uint32_t number = 0;
        std::vector<std::string> strings;
    };
    static std::string normalizeKey(const std::string& key);
    const Value* find(const std::string& key, const std::string& name, Kind kind) const;

    std::map<std::string, std::map<std::string, Value>> keys_;
};

} // namespace platform
