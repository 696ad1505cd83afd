// Maps the POSIX locale names to the few message languages the packages know.
#include "platform/SystemLanguage.h"

#include "platform/LocaleName.h"

namespace platform {

namespace {

// Each language with the Windows language id of its main country.
struct KnownLanguage {
    const char* code;
    std::uint16_t id;
};

const KnownLanguage known[]
    = { { "fr", 0x040C }, { "es", 0x0C0A }, { "de", 0x0407 }, { "it", 0x0410 }, { "ja", 0x0411 } };
const std::uint16_t englishId = 0x0409;
// The low ten bits of a language id are its primary language.
const std::uint16_t primaryLanguageMask = 0x03FF;

} // namespace

std::string systemLanguage()
{
    const std::string language = LocaleName::fromEnvironment("LC_MESSAGES").language();
    for (const KnownLanguage& entry : known) {
        if (language == entry.code)
            return entry.code;
    }
    return "en";
}

std::uint16_t systemLanguageId()
{
    const std::string code = systemLanguage();
    for (const KnownLanguage& entry : known) {
        if (code == entry.code)
            return entry.id;
    }
    return englishId;
}

std::uint16_t systemPrimaryLanguageId()
{
    return systemLanguageId() & primaryLanguageMask;
}

} // namespace platform
