// Registry keys over the file-backed registry of the platform layer.
#include "framework/package/RegistryKey.h"

#include "platform/Registry.h"
#include "platform/WideText.h"

namespace {

std::string narrow(const char16_t* text)
{
    return text != nullptr ? platform::utf16ToUtf8(text) : std::string();
}

} // namespace

// A null machine or path becomes empty. An empty machine marks the key as local, and an empty path
// means the root itself.
RegistryKey::RegistryKey(const char16_t* machine, Root root, const char16_t* path, uint32_t access)
    : m_machine(machine != nullptr ? machine : u"")
    , m_root(root)
    , m_path(path != nullptr ? path : u"")
    , m_access(access)
{
}

RegistryKey::~RegistryKey() = default;

std::string RegistryKey::fullName() const
{
    // This table is indexed by m_root, so Root's values must follow this order starting at 0.
    static const char* const roots[]
        = { "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS" };
    // Example: root HKEY_LOCAL_MACHINE with path "Software\Example" gives
    // "HKEY_LOCAL_MACHINE\Software\Example".
    std::string name = roots[m_root];
    if (!m_path.empty())
        name += "\\" + platform::utf16ToUtf8(m_path.str());
    return name;
}

bool RegistryKey::local() const
{
    return m_machine.empty();
}

bool RegistryKey::writable() const
{
    // Writes and value deletion need both an open key and the set-value access bit. Reads need
    // only the open flag.
    return m_open && (m_access & accessSetValue) != 0;
}

int RegistryKey::open()
{
    // Only local keys that already exist open. A key on another machine always stays closed.
    m_open = local() && platform::Registry::system().keyExists(fullName());
    return m_open ? 1 : 0;
}

int RegistryKey::create()
{
    if (!local())
        return 0;
    const std::string key = fullName();
    // The key counts as open only when updateSystem reports that the change succeeded.
    m_open = platform::Registry::updateSystem([&](platform::Registry& r) { return r.createKey(key); });
    return m_open ? 1 : 0;
}

void RegistryKey::close()
{
    m_open = false;
}

int RegistryKey::readDword(const char16_t* name, uint32_t& value)
{
    // A closed key returns 0 without touching value.
    return m_open && platform::Registry::system().readDword(fullName(), narrow(name), value) ? 1 : 0;
}

int RegistryKey::readString(const char16_t* name, CStr& value)
{
    std::string text;
    if (!m_open || !platform::Registry::system().readAnyString(fullName(), narrow(name), text))
        return 0;
    // value is assigned only after a successful read.
    value.assign(platform::utf8ToUtf16(text).c_str());
    return 1;
}

int RegistryKey::writeDword(const char16_t* name, uint32_t value)
{
    if (!writable())
        return 0;
    const std::string key = fullName();
    return platform::Registry::updateSystem(
               [&](platform::Registry& r) { return r.writeDword(key, narrow(name), value); })
        ? 1
        : 0;
}

int RegistryKey::writeString(const char16_t* name, const char16_t* value)
{
    if (!writable() || value == nullptr)
        return 0;
    const std::string key = fullName();
    return platform::Registry::updateSystem(
               [&](platform::Registry& r) { return r.writeString(key, narrow(name), narrow(value)); })
        ? 1
        : 0;
}

int RegistryKey::deleteValue(const char16_t* name)
{
    if (!writable())
        return 0;
    const std::string key = fullName();
    return platform::Registry::updateSystem(
               [&](platform::Registry& r) { return r.deleteValue(key, narrow(name)); })
        ? 1
        : 0;
}

// Remote keys and the bare root (empty path) are refused, so a root is never removed.
int RegistryKey::deleteTree()
{
    // The stand-in keeps no security descriptors, so no key ever needs its access opened up first.
    if (!local() || m_path.empty())
        return 0;
    const std::string key = fullName();
    const bool removed
        = platform::Registry::updateSystem([&](platform::Registry& r) { return r.deleteTree(key); });
    // After removal the object is closed, and open returns 0 until create makes the key again.
    if (removed)
        m_open = false;
    return removed ? 1 : 0;
}
