// A registry key of the local or a remote machine, opened by root and path.
#pragma once

#include "framework/package/CStr.h"

#include <cstdint>

class RegistryKey {
public:
    enum Root { ClassesRoot, CurrentUser, LocalMachine, Users };
    static constexpr uint32_t accessRead = 0x20019;
    static constexpr uint32_t accessAll = 0xF003F;
    static constexpr uint32_t accessSetValue = 0x0002;

    RegistryKey(const char16_t* machine, Root root, const char16_t* path, uint32_t access = accessRead);
    virtual ~RegistryKey();

    // 1 when the key exists and was opened; a remote machine cannot be reached here (0).
    int open();
    // Opens the key, making it (and its parents) when missing.
    int create();
    void close();
    bool isOpen() const { return m_open; }

    int readDword(const char16_t* name, uint32_t& value);
    int readString(const char16_t* name, CStr& value);
    // Writing needs a key opened with set-value access.
    int writeDword(const char16_t* name, uint32_t value);
    int writeString(const char16_t* name, const char16_t* value);
    int deleteValue(const char16_t* name);
    // Deletes the key with every key below it.
    int deleteTree();

    // The registry's name of the key, "HKEY_LOCAL_MACHINE\..." .
    std::string fullName() const;

private:
    bool local() const;
    bool writable() const;

    CStr m_machine;
    Root m_root;
    CStr m_path;
    uint32_t m_access;
    bool m_open = false;
};
