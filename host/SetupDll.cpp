// Loading the setup plug-in and calling its exports.
#include "SetupDll.h"

#include "SetupDllFile.h"

#include "platform/Library.h"
#include "platform/WideText.h"

#include <QApplication>
#include <QWidget>

#include <vector>

namespace {

// These pointers are shared by every SetupDll. They point into the data of the library bound most
// recently, which is why they live at file scope and are read through static accessors.
const char16_t* boundStatusMessage = nullptr;
const char16_t* boundLiveMessage = nullptr;

} // namespace

SetupDll::SetupDll(const std::u16string& path)
    : path_(path)
{
    // The file test comes first: the loader maps a damaged file and can crash the process on it.
    if (!isSetupDllFile(path_)) {
        loadError_ = "not a setup library";
        return;
    }
    // On failure module_ stays null and the loader's reason lands in loadError_. Every call below
    // then returns 0.
    module_ = platform::loadLibrary(platform::utf16ToUtf8(path_), &loadError_);
}

SetupDll::~SetupDll()
{
    // Both pointers are cleared before the library is freed, because afterwards they would point
    // into memory that is no longer mapped.
    boundStatusMessage = nullptr;
    boundLiveMessage = nullptr;
    platform::freeLibrary(module_);
}

bool SetupDll::isValid() const
{
    // The file test is run again, so a file that no longer passes it makes the binding invalid
    // even though it is loaded.
    return module_ != nullptr && isSetupDllFile(path_);
}

void SetupDll::setLanguage(const char16_t* code)
{
    // Only the first two characters are kept, so "ja-JP" becomes "ja". A null code leaves the
    // current language unchanged.
    if (code != nullptr)
        language_ = std::u16string(code, platform::wideLength(code, 2));
}

int SetupDll::getInterfaceVersion(std::int32_t& version)
{
    if (module_ == nullptr)
        return 0;
    // The export is resolved on first use and then cached for as long as the module stays loaded.
    if (getInterfaceVersion_ == nullptr)
        getInterfaceVersion_ = reinterpret_cast<GetInterfaceVersionFn>(
            platform::librarySymbol(module_, "GetInterfaceVersion"));
    if (getInterfaceVersion_ == nullptr)
        return 0;
    // An exception that reaches this point during the call gives 0, the same result as a missing
    // export.
    try {
        return getInterfaceVersion_(&version);
    } catch (...) {
        return 0;
    }
}

int SetupDll::getProperty(std::int32_t id, void* out, std::int32_t size, const char16_t* language)
{
    if (module_ == nullptr)
        return 0;
    if (getProperty_ == nullptr)
        getProperty_ = reinterpret_cast<GetPropertyFn>(platform::librarySymbol(module_, "GetProperty"));
    if (getProperty_ == nullptr)
        return 0;
    try {
        // A null language falls back to the binding's own language, which is "en" unless
        // setLanguage changed it.
        return getProperty_(id, out, size, language != nullptr ? language : language_.c_str());
    } catch (...) {
        return 0;
    }
}

int SetupDll::textProperty(
    std::int32_t id, std::u16string& text, std::int32_t characters, const char16_t* language)
{
    // The buffer holds one zero beyond the size given to the plug-in, so a terminator survives
    // even when every character is filled. For a name, buffer[256] stays zero.
    std::vector<char16_t> buffer(static_cast<std::size_t>(characters) + 1, 0);
    int result = getProperty(id, buffer.data(), characters, language);
    text.assign(buffer.data(), platform::wideLength(buffer.data(), static_cast<std::size_t>(characters)));
    return result;
}

int SetupDll::getName(std::u16string& name, const char16_t* language)
{
    return textProperty(1, name, 256, language);
}

int SetupDll::getInstalledVersion(std::u16string& version, const char16_t* language)
{
    return textProperty(3, version, 1024, language);
}

int SetupDll::getNewVersion(std::u16string& version, const char16_t* language)
{
    return textProperty(4, version, 32, language);
}

int SetupDll::getInstallState(InstallStateRecord& record, const char16_t* language)
{
    // The record is cleared first, so a failed call leaves state 0 and an empty text rather than
    // stale values.
    record.state = 0;
    std::fill(std::begin(record.text), std::end(record.text), u'\0');
    return getProperty(5, &record, static_cast<std::int32_t>(sizeof record), language);
}

int SetupDll::getIntProperty(std::int32_t id, std::int32_t& value)
{
    value = 0;
    return getProperty(id, &value, static_cast<std::int32_t>(sizeof value));
}

void SetupDll::prepareMessageBuffer()
{
    // The buffer is allocated once, on the first install or wrap-up, and then reused. Clearing the
    // first character stops an earlier call's message from showing after a call that writes none.
    if (!message_)
        message_ = std::make_unique<char16_t[]>(messageBufferSize);
    message_[0] = 0;
}

int SetupDll::install(int silent, int force, LogCallback callback, const char16_t* language)
{
    if (module_ == nullptr)
        return 0;
    prepareMessageBuffer();
    std::int32_t version = 0;
    // The interface version picks the entry point. 100 selects Install, 200 selects Install2,
    // which adds force, and 300 selects Install3, which adds an owner window. Any other version
    // gives 0.
    if (getInterfaceVersion(version) == 0)
        return 0;
    const char16_t* lang = language != nullptr ? language : language_.c_str();
    try {
        switch (version) {
        case 100:
            if (install_ == nullptr)
                install_ = reinterpret_cast<InstallFn>(platform::librarySymbol(module_, "Install"));
            if (install_ == nullptr)
                return 0;
            return install_(silent, callback, message_.get(), messageBufferSize, lang);
        case 200:
            if (install2_ == nullptr)
                install2_ = reinterpret_cast<Install2Fn>(platform::librarySymbol(module_, "Install2"));
            if (install2_ == nullptr)
                return 0;
            return install2_(silent, callback, message_.get(), messageBufferSize, lang, force);
        case 300: {
            if (install3_ == nullptr)
                install3_ = reinterpret_cast<Install3Fn>(platform::librarySymbol(module_, "Install3"));
            if (install3_ == nullptr)
                return 0;
            void* owner = nullptr;
            // An owner window is passed only in an interactive run that has a widget application
            // and an active window. In every other case it is null.
            if (silent == 0 && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
                if (QWidget* window = QApplication::activeWindow())
                    owner = reinterpret_cast<void*>(window->winId());
            }
            return install3_(owner, silent, callback, message_.get(), messageBufferSize, lang, force);
        }
        default:
            return 0;
        }
    } catch (...) {
        return 0;
    }
}

int SetupDll::wrapUp()
{
    if (module_ == nullptr)
        return 0;
    prepareMessageBuffer();
    // Unlike the other exports, WrapUp is looked up again on every call.
    wrapUp_ = reinterpret_cast<WrapUpFn>(platform::librarySymbol(module_, "WrapUp"));
    if (wrapUp_ == nullptr)
        return 0;
    try {
        return wrapUp_();
    } catch (...) {
        return 0;
    }
}

int SetupDll::bindMessages()
{
    if (module_ == nullptr)
        return 0;
    // Either export may be absent, and its pointer then stays null. The result is 1 regardless, so
    // callers must test the pointers themselves.
    boundStatusMessage = static_cast<const char16_t*>(platform::librarySymbol(module_, "statusMessage"));
    boundLiveMessage = static_cast<const char16_t*>(platform::librarySymbol(module_, "liveMessage"));
    return 1;
}

const char16_t* SetupDll::statusMessage()
{
    return boundStatusMessage;
}

const char16_t* SetupDll::liveMessage()
{
    return boundLiveMessage;
}
