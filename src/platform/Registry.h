// A small file-backed stand-in for the Windows registry: keys and their string and number values.
#pragma once

#include <cstdint>
#include <functional>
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
//   "Path"=hex(2):25,00,00,00                     (expandable string), "Data"=hex:01,02 (binary)
// Key and value names compare without regard to case and keep the case they were written with; "HKLM",
// "HKCU", "HKCR" and "HKU" stand for their hives; a key exists when it or any key below it is listed.
// Lines starting with ";" are comments.
class Registry {
public:
    enum class Kind { String, ExpandString, Dword, MultiString, Binary };

    // The system's store: "\KVOSYSTEM\registry.reg" on the system drive (SYSTEMDRIVE, default "C:").
    static std::string systemStorePath();

    // Loads the system's store; an absent file, or one that cannot be read whole, gives an empty registry.
    static Registry system();

    // Loads the system's store under its lock, lets change edit it and, when change answers true, writes it
    // back in one step (a new file renamed over the old). False when change refuses or the store cannot be
    // written; the store is then left as it was. A run of changes read and written once: RegistryUpdate.
    static bool updateSystem(const std::function<bool(Registry&)>& change);

    // Replaces the content with the file's; false, and empty, when it is not a regular file that can be read
    // whole (absent, a folder, a pipe, a read that fails).
    bool load(const std::string& windowsPath);
    void loadText(const std::string& text);
    // The content in the file's form, keys in sorted order.
    std::string text() const;

    bool keyExists(const std::string& key) const;
    bool readString(const std::string& key, const std::string& name, std::string& value) const;
    // A string or an expandable string, unexpanded.
    bool readAnyString(const std::string& key, const std::string& name, std::string& value) const;
    bool readDword(const std::string& key, const std::string& name, std::uint32_t& value) const;
    bool readMultiString(
        const std::string& key, const std::string& name, std::vector<std::string>& value) const;
    bool valueExists(const std::string& key, const std::string& name) const;
    // The names of the keys directly below key, in sorted order.
    std::vector<std::string> subKeys(const std::string& key) const;

    // Makes the key (and none of its parents, which exist through it). False for an empty name.
    bool createKey(const std::string& key);
    bool writeString(
        const std::string& key, const std::string& name, const std::string& value, Kind kind = Kind::String);
    bool writeDword(const std::string& key, const std::string& name, std::uint32_t value);
    bool writeMultiString(
        const std::string& key, const std::string& name, const std::vector<std::string>& value);
    bool writeBinary(const std::string& key, const std::string& name, const std::vector<std::uint8_t>& value);
    // False when the value does not exist.
    bool deleteValue(const std::string& key, const std::string& name);
    // Removes the key with every key below it; false when none of them exists.
    bool deleteTree(const std::string& key);

private:
    struct Value {
        std::string name;
        Kind kind = Kind::String;
        std::string text;
        std::uint32_t number = 0;
        std::vector<std::string> strings;
        std::vector<std::uint8_t> bytes;
    };
    struct Key {
        std::string name;
        std::map<std::string, Value> values; // by upper-case name
    };
    static std::string normalizeKey(const std::string& key);
    const Value* find(const std::string& key, const std::string& name) const;
    Value* put(const std::string& key, const std::string& name);

    std::map<std::string, Key> keys_; // by upper-case full name
};

} // namespace platform
