// The binding to the setup plug-in: the loaded library, its entry points and the host's message buffer.
#pragma once

#include "LogCallback.h"

#include <cstdint>
#include <memory>
#include <string>

// Property 5 of the plug-in: the install state and a text of 1024 wide characters (2052 bytes).
struct InstallStateRecord {
    std::int32_t state;
    char16_t text[1024];
};
static_assert(sizeof(InstallStateRecord) == 2052, "the plug-in expects a record of 2052 bytes");

class SetupDll {
public:
    using GetInterfaceVersionFn = std::int32_t (*)(std::int32_t* version);
    using GetPropertyFn
        = std::int32_t (*)(std::int32_t id, void* out, std::int32_t size, const char16_t* language);
    using InstallFn = std::int32_t (*)(std::int32_t silent, LogCallback callback, char16_t* message,
        std::int32_t size, const char16_t* language);
    using Install2Fn = std::int32_t (*)(std::int32_t silent, LogCallback callback, char16_t* message,
        std::int32_t size, const char16_t* language, std::int32_t force);
    using Install3Fn = std::int32_t (*)(void* owner, std::int32_t silent, LogCallback callback,
        char16_t* message, std::int32_t size, const char16_t* language, std::int32_t force);
    using WrapUpFn = std::int32_t (*)();

    static const std::int32_t messageBufferSize = 32768;

    // Copies the path and loads the library at once; the language starts as "en".
    explicit SetupDll(const std::u16string& path);
    ~SetupDll();
    SetupDll(const SetupDll&) = delete;
    SetupDll& operator=(const SetupDll&) = delete;

    // Loaded, and the file passes the setup-library test.
    bool isValid() const;
    void setLanguage(const char16_t* code);
    const std::u16string& language() const { return language_; }
    const std::u16string& path() const { return path_; }
    // The loader's explanation when the load failed.
    const std::string& loadError() const { return loadError_; }

    int getInterfaceVersion(std::int32_t& version);
    int getProperty(std::int32_t id, void* out, std::int32_t size, const char16_t* language = nullptr);

    // Text properties; the text is cut at its terminator or at the buffer's end.
    int getName(std::u16string& name, const char16_t* language = nullptr);
    int getInstalledVersion(std::u16string& version, const char16_t* language = nullptr);
    int getNewVersion(std::u16string& version, const char16_t* language = nullptr);
    int getInstallState(InstallStateRecord& record, const char16_t* language = nullptr);
    // Properties 6, 7 and 8: a 4-byte integer in the binding's language.
    int getIntProperty(std::int32_t id, std::int32_t& value);

    // Calls Install, Install2 or Install3 by interface version; 0 when none can be called.
    int install(int silent, int force, LogCallback callback, const char16_t* language = nullptr);
    int wrapUp();

    // Resolves statusMessage and liveMessage; 1 when the library is loaded.
    int bindMessages();
    // The plug-in's closing message (null before the first install or wrap-up call).
    const char16_t* messageBuffer() const { return message_.get(); }

    // The plug-in's data exports, null when absent or not bound (read in place).
    static const char16_t* statusMessage();
    static const char16_t* liveMessage();
    static const std::size_t statusMessageSize = 4096;
    static const std::size_t liveMessageSize = 200000;

private:
    int textProperty(
        std::int32_t id, std::u16string& text, std::int32_t characters, const char16_t* language);
    void prepareMessageBuffer();

    GetPropertyFn getProperty_ = nullptr;
    InstallFn install_ = nullptr;
    Install2Fn install2_ = nullptr;
    Install3Fn install3_ = nullptr;
    WrapUpFn wrapUp_ = nullptr;
    GetInterfaceVersionFn getInterfaceVersion_ = nullptr;
    void* module_ = nullptr;
    std::unique_ptr<char16_t[]> message_;
    std::u16string path_;
    std::u16string language_ = u"en";
    std::string loadError_;
};
