// Package description reading, host property answers and the generic install-state checks.
#include "framework/package/CBaseComponent.h"

#include "framework/package/CInf.h"
#include "framework/package/CWin2000DeviceList.h"
#include "framework/package/CWin2000PnPDriver.h"
#include "framework/package/ComponentSupport.h"
#include "framework/package/FileInfo.h"
#include "framework/package/HardwareId.h"
#include "framework/package/InfInstallState.h"
#include "framework/package/ServiceControl.h"
#include "framework/package/WideChar.h"
#include "framework/package/WmiModelQuery.h"
#include "platform/EnvironmentExpansion.h"
#include "platform/OperatingSystem.h"
#include "platform/PathMap.h"
#include "platform/SystemFolders.h"
#include "platform/WideText.h"

#include <algorithm>
#include <climits>
#include <string>

namespace {

// findPackageFile lists the files that match this pattern. The first one whose root element is
// kvo_package becomes the package description.
const char* const packagePattern = "kv*.xml";
const char16_t* const installFileName = u"install.xml";
const char16_t* const dependencyFileName = u"dependency.xml";

// readPackage and readInstallXml return this value when they are given no file name.
const int nullFileName = 4;
const size_t pathCapacity = 260;
// The <filename> text is cut to this many characters before the extension is dropped. The stored
// name therefore has at most packageNameMax minus extensionLength characters.
const size_t packageNameMax = 127;
// This many characters are removed from the end of the <filename> text. For example, "kvdrv.xml"
// becomes "kvdrv".
const size_t extensionLength = 4;
const size_t platformNameMax = 63;
const int versionTextCapacity = 256;
const int serviceNameCapacity = 255;
const uint32_t deviceIdBufferBytes = 2048;
// getInstallState refuses any buffer size smaller than this record.
const size_t installStateRecordBytes = sizeof(InstallStateRecord);

// Install messages: the English text (always the callback's) and, where one exists, the Japanese text that
// goes into the caller's buffer for "ja".
struct InstallMessage {
    const char16_t* english;
    const char16_t* japanese;
};
const InstallMessage unknownInfType = { u"Unknown INF file type -- installation will not continue.",
    u"INF ファイルの種類が不明です。インストールを続行しません。" };
const InstallMessage noSupportedDevices
    = { u"No supported devices were specified.", u"サポートされるデバイスが指定されていません。" };
const InstallMessage noDevicesFound
    = { u"No devices were found to install.", u"インストールするデバイスが見つかりませんでした。" };
const InstallMessage installError
    = { u"An error occurred during installation.", u"インストール中にエラーが発生しました。" };
const InstallMessage deviceFailed = {
    u"Installation failed on at least one device.  One of the devices may have been deleted through Device "
    u"Manager and a reboot may be necessary to complete the driver installation for this device.",
    u"少なくとも 1 つのデバイスでインストールに失敗しました。デバイス "
    u"マネージャでデバイスが削除された可能性が"
    u"あります。このデバイスのドライバのインストールを完了するには再起動が必要な場合があります。"
};
const InstallMessage shellExecuteError = { u"An error occurred during the ShellExecute command.", nullptr };
// languageColumn returns this column for the language whose message is the sixth entry of the
// install-state tables. Only then does the caller's buffer get the Japanese text.
const int japaneseColumn = 5;

// Install-state texts by message column: English, French, Italian (English), German, Spanish, Japanese.
const char16_t* const osNotSupported[] = {
    u"The OS is not supported.\r\n",
    u"Le système d'exploitation n'est pas pris en charge.\r\n",
    u"The OS is not supported.\r\n",
    u"Das Betriebssystem wird nicht unterstützt.\r\n",
    u"El sistema operativo no es compatible.\r\n",
    u"このオペレーティング システムはサポートされていません。\r\n",
};
// getInstallState indexes these tables with languageColumn. Like osNotSupported, each table needs
// one entry per column.
const char16_t* const notEnoughDiskSpace[] = {
    u"There is not enough disk space to install this component.\r\n",
    u"L'espace disque est insuffisant pour installer ce composant.\r\n",
    u"There is not enough disk space to install this component.\r\n",
    u"Der Speicherplatz reicht für die Installation dieser Komponente nicht aus.\r\n",
    u"No hay suficiente espacio en disco para instalar este componente.\r\n",
    u"このコンポーネントをインストールするためのディスク領域が不足しています。\r\n",
};
const char16_t* const markedForRemoval[] = {
    u"The component is marked for removal upon the next reboot.  Install can not continue.\r\n",
    u"Le composant sera supprimé au prochain redémarrage.  L'installation ne peut pas continuer.\r\n",
    u"The component is marked for removal upon the next reboot.  Install can not continue.\r\n",
    u"Die Komponente wird beim nächsten Neustart entfernt.  Die Installation kann nicht fortgesetzt "
    u"werden.\r\n",
    u"El componente se eliminará en el próximo reinicio.  La instalación no puede continuar.\r\n",
    u"このコンポーネントは次回の再起動時に削除されます。インストールを続行できません。\r\n",
};

// The child of parent named name, or null; unlike findElement a null parent finds nothing.
CKvoXMLNode* child(const CKvoXMLReader& reader, CKvoXMLNode* parent, const char16_t* name,
    const char16_t* attributeName = nullptr, const char16_t* attributeValue = nullptr)
{
    // Because of this null test, chained calls such as child(r, child(r, x, a), b) give null
    // whenever an outer element is missing. A missing outer element never starts a search from the
    // root.
    return parent != nullptr ? reader.findElement(parent, name, attributeName, attributeValue) : nullptr;
}

// An element's text: its first child when that is a text node whose text does not begin with white space.
const char16_t* elementText(const CKvoXMLNode* element)
{
    if (element == nullptr)
        return nullptr;
    const CKvoXMLNode* first = element->getFirstChild();
    if (first == nullptr || first->getKind() != CKvoXMLNode::kindText)
        return nullptr;
    const char16_t* text = first->getText();
    // An element whose first child is white space counts as having no text. This covers
    // indentation text before a nested element.
    if (text == nullptr || *text == 0 || wide::isSpace(*text))
        return nullptr;
    return text;
}

// The entry for the language, else the English one.
CKvoXMLNode* translation(
    const CKvoXMLReader& reader, CKvoXMLNode* parent, const char16_t* tag, const char16_t* language)
{
    // A null language is searched as an empty lang value. When no entry has the language, the
    // lang="en" entry is used.
    CKvoXMLNode* found = child(reader, parent, tag, u"lang", language != nullptr ? language : u"");
    return found != nullptr ? found : child(reader, parent, tag, u"lang", u"en");
}

// Copies text when it is shorter than size characters.
int copyAnswer(const char16_t* text, char16_t* buffer, int size)
{
    if (text == nullptr || buffer == nullptr || size <= 0)
        return 0;
    const size_t length = wide::length(text);
    // The terminator must fit as well. A 5-character text needs a size of at least 6; with size 5
    // nothing is copied and 0 is returned.
    if (length >= static_cast<size_t>(size))
        return 0;
    std::copy(text, text + length + 1, buffer);
    return 1;
}

// Copies as much of text as fits, always terminated.
void copyTruncated(const std::u16string& text, char16_t* buffer, size_t capacity)
{
    if (buffer == nullptr || capacity == 0)
        return;
    // One place is kept for the terminator. With capacity 4, "abcdef" becomes "abc".
    const size_t n = std::min(text.size(), capacity - 1);
    text.copy(buffer, n);
    buffer[n] = 0;
}

// Leading decimal digits; 0 when there are none, the largest value when they overflow.
uint32_t leadingDigits(const char16_t* text)
{
    uint64_t value = 0;
    for (; text != nullptr && *text >= u'0' && *text <= u'9'; ++text) {
        value = value * 10 + static_cast<uint64_t>(*text - u'0');
        // The test runs after each digit. A value up to UINT32_MAX times 10 plus 9 still fits in
        // 64 bits, so "12kb" gives 12 and "99999999999" gives UINT32_MAX.
        if (value > UINT32_MAX)
            return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

// A decimal integer after optional white space and sign, 0 when there is none; clamped to int32.
int32_t decimalInteger(const char16_t* text)
{
    if (text == nullptr)
        return 0;
    while (wide::isSpace(*text))
        ++text;
    bool negative = false;
    // Only a minus makes the value negative. A plus is skipped.
    if (*text == u'-' || *text == u'+')
        negative = *text++ == u'-';
    int64_t value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        value = value * 10 + (*text - u'0');
        // The loop stops once the value passes INT32_MAX + 1, which keeps the 64-bit value from
        // overflowing. INT32_MAX + 1 itself is still accepted, so "-2147483648" negates to
        // INT32_MIN, while "3000000000" clamps to INT32_MAX.
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

bool isYes(const char16_t* value)
{
    return wide::equalsNoCase(value, u"yes");
}

// A version text as four 16-bit parts packed into two words (first shl 16 | second, third shl 16 | fourth).
// False when a part is above 65535, which the packing cannot hold.
bool packVersion(const char16_t* text, uint32_t& high, uint32_t& low)
{
    uint32_t parts[4] = {};
    for (int part = 0; part < 4 && text != nullptr && *text != 0; ++part) {
        uint32_t value = 0;
        for (; *text >= u'0' && *text <= u'9'; ++text) {
            value = value * 10 + static_cast<uint32_t>(*text - u'0');
            if (value > 0xFFFF)
                return false;
        }
        parts[part] = value;
        // Anything after a part's digits, up to the next dot, is skipped. For example, "1.2b.3"
        // gives the parts 1, 2, 3 and 0, so high is 0x00010002 and low is 0x00030000. Parts after
        // the fourth are ignored, and missing parts stay 0.
        while (*text != 0 && *text != u'.')
            ++text;
        if (*text == u'.')
            ++text;
    }
    high = parts[0] << 16 | parts[1];
    low = parts[2] << 16 | parts[3];
    return true;
}

// The buffer gets the text in the caller's language, the callback the English one; the install fails.
int reportInstallMessage(LogCallback callback, char16_t* message, int messageSize, const InstallMessage& text,
    const char16_t* language)
{
    // The Japanese text is chosen only when the message has one and the language maps to the
    // Japanese column. shellExecuteError always gives English.
    const bool japanese = text.japanese != nullptr && languageColumn(language) == japaneseColumn;
    if (message != nullptr && messageSize > 0)
        copyTruncated(japanese ? text.japanese : text.english, message, static_cast<size_t>(messageSize));
    if (callback != nullptr)
        callback(u"%s", text.english);
    return SetupFailed;
}

} // namespace

CBaseComponent::CBaseComponent() = default;

CBaseComponent::~CBaseComponent()
{
    releaseReader();
}

// readPackage runs before install.xml and before the device enumeration, because it fills
// supportedDevices. The result stays 1 unless a found package or an existing install.xml returns
// nonzero. That includes readPackage's 1 for a reader that is already loaded.
int CBaseComponent::initialize()
{
    try {
        int result = 1;
        char16_t packageFile[pathCapacity] = {};
        if (findPackageFile(packageFile, static_cast<int>(pathCapacity)) && readPackage(packageFile) != 0)
            result = 0;
        if (fileExists(installFileName) && readInstallXml(installFileName) != 0)
            result = 0;
        // Present devices are listed up front only when the package names supported devices.
        // Otherwise isDevicePresent lists them on first use.
        if (!supportedDevices.empty())
            enumeratePresentDevices(false);
        return result;
    } catch (const std::exception&) {
        return 0;
    }
}

void CBaseComponent::releaseReader()
{
    reader.reset();
}

int CBaseComponent::findPackageFile(char16_t* buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return 0;
    for (const std::string& name : platform::listFiles("", packagePattern)) {
        const std::u16string wideName = platform::utf8ToUtf16(name);
        if (platform::utf16ToUtf8(wideName) != name || wideName.size() >= static_cast<size_t>(size))
            continue; // a name this component could not open again
        // Each candidate is loaded in full. The first file in listFiles order that loads and has a
        // kvo_package element wins.
        CKvoXMLReader candidate;
        if (candidate.loadFile(wideName.c_str()) != CKvoXMLReader::loadOk
            || candidate.findElement(nullptr, u"kvo_package") == nullptr)
            continue;
        copyTruncated(wideName, buffer, static_cast<size_t>(size));
        return 1;
    }
    return 0;
}

int CBaseComponent::readPackage(const char16_t* fileName)
{
    if (fileName == nullptr)
        return nullFileName;
    // A loaded package is never replaced. A second call returns 1 and keeps the first package.
    if (reader)
        return 1;
    auto loaded = std::make_unique<CKvoXMLReader>();
    const int result = loaded->loadFile(fileName);
    if (result != CKvoXMLReader::loadOk)
        return result;
    // The reader is kept only after a successful load. After a failed load the reader stays null,
    // and getName, getDescription and getVersion answer 0.
    reader = std::move(loaded);
    if (CKvoXMLNode* package = reader->findElement(nullptr, u"kvo_package"))
        readPackageContent(package);
    return 0;
}

void CBaseComponent::readPackageContent(CKvoXMLNode* package)
{
    // The caller has already set reader, so it is dereferenced without a test.
    const CKvoXMLReader& r = *reader;

    if (const char16_t* fileName = elementText(child(r, package, u"filename"))) {
        std::u16string name = fileName;
        if (name.size() > packageNameMax)
            name.resize(packageNameMax);
        name.resize(name.size() >= extensionLength ? name.size() - extensionLength : 0);
        copyTruncated(name, packageName, sizeof packageName / sizeof packageName[0]);
    }

    if (CKvoXMLNode* keys = child(r, package, u"sw_keys")) {
        std::u16string keyName;
        // Siblings are followed whatever their name. keyName carries over from an earlier entry
        // whose sw_key has no name attribute.
        for (CKvoXMLNode* entry = child(r, keys, u"sw_keys_and"); entry != nullptr;
             entry = entry->getNextSibling()) {
            CKvoXMLNode* key = child(r, entry, u"sw_key");
            if (key == nullptr)
                continue;
            if (const char16_t* name = key->getAttribute(u"name"))
                keyName = name;
            const char16_t* folder = elementText(child(r, key, u"sw_key_expectedpath"));
            std::u16string candidate = folder != nullptr ? folder : u"";
            if (candidate.empty() || candidate.back() != u'\\')
                candidate += u'\\';
            candidate += keyName;
            std::u16string expanded;
            if (!platform::expandEnvironment(candidate, pathCapacity, expanded))
                continue; // a path too long to name any file
            // The first path that expands becomes versionFile even when no such file exists yet. A
            // later path whose file exists replaces it and ends the search.
            if (versionFile.empty())
                versionFile.assign(expanded.c_str());
            if (fileExists(expanded.c_str())) {
                versionFile.assign(expanded.c_str());
                break;
            }
        }
    }

    if (CKvoXMLNode* install = child(r, child(r, package, u"installation"), u"install")) {
        if (CKvoXMLNode* caps = child(r, install, u"install_caps")) {
            // Only a case-insensitive "yes" gives 1; any other value gives 0. A missing attribute
            // keeps the current value.
            if (const char16_t* silent = caps->getAttribute(u"silent"))
                silentSupported = isYes(silent) ? 1 : 0;
        }
        if (CKvoXMLNode* reboot = child(r, install, u"reboot_required")) {
            if (const char16_t* value = reboot->getAttribute(u"value"))
                rebootRequired = isYes(value) ? 1 : 0;
        }
    }

    CKvoXMLNode* prerequisites = child(r, package, u"prerequisites");
    if (CKvoXMLNode* space = child(r, prerequisites, u"required_diskspace")) {
        // For example, "512" or "512KB" gives 512 kilobytes. A text with no leading digits gives
        // 0, which hasDiskSpace treats as no requirement.
        if (const char16_t* size = space->getAttribute(u"size_kb"))
            requiredDiskSpaceKb = leadingDigits(size);
    }
    readSupportedDevices(child(r, prerequisites, u"supported_devices"));
    readSupportedOs(child(r, prerequisites, u"supported_operating_systems"));
}

void CBaseComponent::readSupportedDevices(CKvoXMLNode* devices)
{
    const CKvoXMLReader& r = *reader;
    for (CKvoXMLNode* group = child(r, devices, u"supported_devices_and"); group != nullptr;
         group = group->getNextSibling()) {
        // Only the first supported_device of each group is read. Siblings with any other name are
        // skipped.
        if (!wide::equals(group->getName(), u"supported_devices_and"))
            continue;
        CKvoXMLNode* device = child(r, group, u"supported_device");
        if (device == nullptr)
            continue;
        const char16_t* type = device->getAttribute(u"type");
        if (wide::equalsNoCase(type, u"pci")) {
            std::u16string number;
            // The parts are joined in this fixed order, and a missing part is left out.
            // makeHardwareId is given the whole joined text.
            for (const char16_t* part : { u"ven", u"dev", u"subven", u"subdev" }) {
                if (const char16_t* text
                    = elementText(child(r, device, u"supported_device_data", u"name", part)))
                    number += text;
            }
            supportedDevices.emplace_back(makeHardwareId(number));
            continue;
        }
        const bool eisa = wide::equalsNoCase(type, u"eisa");
        const bool pnp = wide::equalsNoCase(type, u"pnp");
        const bool scsi = wide::equalsNoCase(type, u"scsi");
        if (!eisa && !pnp && !scsi)
            continue;
        CKvoXMLNode* data = child(r, device, u"supported_device_data");
        // Only the first supported_device_data element is tested, and its name attribute must be
        // "id". A missing text still adds an empty id.
        if (data == nullptr || !wide::equalsNoCase(data->getAttribute(u"name"), u"id"))
            continue;
        const char16_t* text = elementText(data);
        const std::u16string id = text != nullptr ? text : u"";
        // EISA ids go through makeHardwareId and PnP ids are kept as written. Both go into
        // supportedDevices. SCSI ids go into a separate list.
        if (eisa)
            supportedDevices.emplace_back(makeHardwareId(id));
        else if (pnp)
            supportedDevices.emplace_back(id);
        else
            scsiDevices.emplace_back(id);
    }
}

void CBaseComponent::readSupportedOs(CKvoXMLNode* systems)
{
    const CKvoXMLReader& r = *reader;
    for (CKvoXMLNode* entry = child(r, systems, u"supported_operating_system"); entry != nullptr;
         entry = entry->getNextSibling()) {
        if (!wide::equals(entry->getName(), u"supported_operating_system"))
            continue;
        // A missing attribute leaves the default that SupportedOs gives that member.
        SupportedOs os;
        if (const char16_t* platformName = entry->getAttribute(u"platform")) {
            os.platform = platformName;
            if (os.platform.size() > platformNameMax)
                os.platform.resize(platformNameMax);
        }
        if (const char16_t* major = entry->getAttribute(u"major"))
            os.major = decimalInteger(major);
        if (const char16_t* minor = entry->getAttribute(u"minor"))
            os.minor = decimalInteger(minor);
        if (const char16_t* sr = entry->getAttribute(u"sr"))
            os.servicePack = decimalInteger(sr);
        if (const char16_t* edition = entry->getAttribute(u"edition"))
            os.editionMask = editionMaskFor(edition);
        addSupportedOs(os);
    }
}

int CBaseComponent::readInstallXml(const char16_t* fileName)
{
    if (fileName == nullptr)
        return nullFileName;
    // This reader is local. Only the values copied into members outlive the call.
    CKvoXMLReader r;
    const int result = r.loadFile(fileName);
    if (result != CKvoXMLReader::loadOk)
        return result;
    CKvoXMLNode* install = r.findElement(nullptr, u"kvo_install");
    // A file without kvo_install still counts as read, so 0 is returned.
    if (install == nullptr)
        return 0;

    // The NT4 and NT5 variants ("inf_file_nt4", "inf_file_nt5") never apply on this platform.
    if (CKvoXMLNode* inf = child(r, child(r, install, u"inf_information"), u"inf_file")) {
        if (const char16_t* name = inf->getAttribute(u"filename"))
            infFile.assign(name);
        if (const char16_t* type = inf->getAttribute(u"type")) {
            // 1 and 2 are the values install() dispatches on. Any other type leaves installType as
            // it was.
            if (wide::equalsNoCase(type, u"LEGACY"))
                installType = 1;
            else if (wide::equalsNoCase(type, u"PNP"))
                installType = 2;
        }
        if (const char16_t* section = inf->getAttribute(u"section"))
            infSection.assign(section);
        if (const char16_t* service = inf->getAttribute(u"service_name"))
            serviceName.assign(service);
    }

    if (CKvoXMLNode* info = child(r, child(r, install, u"ShellExecute"), u"ShellExecute_Info")) {
        std::u16string expanded;
        // A file or folder is stored only when its expansion fits in pathCapacity. Otherwise the
        // member keeps its previous text.
        if (const char16_t* file = info->getAttribute(u"file");
            file != nullptr && platform::expandEnvironment(file, pathCapacity, expanded))
            copyTruncated(expanded, shellExecuteFile, pathCapacity);
        if (const char16_t* dir = info->getAttribute(u"DefaultDir");
            dir != nullptr && platform::expandEnvironment(dir, pathCapacity, expanded))
            copyTruncated(expanded, shellExecuteDir, pathCapacity);
    }
    return 0;
}

int CBaseComponent::checkDependencies(char16_t*, int, const char16_t*)
{
    CKvoXMLReader r;
    // A missing or unloadable dependency.xml returns 1, so it does not block getInstallState.
    if (r.loadFile(dependencyFileName) != CKvoXMLReader::loadOk || !r.isLoaded())
        return 1;
    CKvoXMLNode* platforms = child(
        r, child(r, r.findElement(nullptr, u"componentdependencies"), u"dependent_hardware"), u"platforms");
    // A file without a platforms list returns 0. The caller then treats the dependencies as unmet.
    if (platforms == nullptr)
        return 0;
    WmiModelQuery query;
    if (query.connect())
        query.queryModels();
    // The result is 1 as soon as one listed model is among the models the query reports. Otherwise
    // it is 0.
    for (CKvoXMLNode* entry = child(r, platforms, u"platform"); entry != nullptr;
         entry = entry->getNextSibling()) {
        if (query.hasModel(entry->getAttribute(u"model")))
            return 1;
    }
    return 0;
}

// The type of out depends on id. Text properties receive size in characters, the install state
// receives its size in bytes, and the three flags write one int32_t each. An unknown id, or an
// exception, returns 0.
int CBaseComponent::getProperty(int id, void* out, int size, const char16_t* language)
{
    try {
        switch (id) {
        case PropertyName:
            return getName(static_cast<char16_t*>(out), size, language);
        case PropertyDescription:
            return getDescription(static_cast<char16_t*>(out), size, language);
        case PropertyInstalledVersion:
            return getInstalledVersion(static_cast<char16_t*>(out), size);
        case PropertyVersion:
            return getVersion(static_cast<char16_t*>(out), size);
        case PropertyInstallState:
            return getInstallState(static_cast<InstallStateRecord*>(out), size, language);
        case PropertySilentInstall:
        case PropertySilentUpdate:
        case PropertyDowngrade: {
            if (out == nullptr)
                return 0;
            const int32_t answer = id == PropertySilentInstall ? isSilentInstallSupported()
                : id == PropertySilentUpdate                   ? isSilentUpdateSupported()
                                                               : isDowngradeSupported();
            *static_cast<int32_t*>(out) = answer;
            return 1;
        }
        default:
            return 0;
        }
    } catch (const std::exception&) {
        return 0;
    }
}

int CBaseComponent::getName(char16_t* buffer, int size, const char16_t* language)
{
    if (!reader)
        return 0;
    const CKvoXMLReader& r = *reader;
    CKvoXMLNode* name = child(r, r.findElement(nullptr, u"kvo_package"), u"name");
    // The name path is kvo_package, then name, then name_xlate for the language. The text is the
    // first text child, so it must not begin with white space.
    return copyAnswer(elementText(translation(r, name, u"name_xlate", language)), buffer, size);
}

int CBaseComponent::getDescription(char16_t* buffer, int size, const char16_t* language)
{
    if (!reader)
        return 0;
    const CKvoXMLReader& r = *reader;
    CKvoXMLNode* description = child(r, r.findElement(nullptr, u"kvo_package"), u"description");
    CKvoXMLNode* entry = translation(r, description, u"description_xlate", language);
    // Unlike the name, the description is read from its #CDATA child, so it may begin with white
    // space.
    CKvoXMLNode* cdata = entry != nullptr ? entry->findChild(u"#CDATA") : nullptr;
    return copyAnswer(cdata != nullptr ? cdata->getText() : nullptr, buffer, size);
}

int CBaseComponent::getVersion(char16_t* buffer, int size)
{
    if (!reader)
        return 0;
    const CKvoXMLReader& r = *reader;
    CKvoXMLNode* version = child(r, r.findElement(nullptr, u"kvo_package"), u"version");
    const char16_t* value = version != nullptr ? version->getAttribute(u"value") : nullptr;
    if (value == nullptr || *value == 0)
        return 0;
    return copyAnswer(value, buffer, size);
}

int CBaseComponent::getInstalledVersion(char16_t* buffer, int size)
{
    // The version file's version, also when the service test finds the driver installed.
    FileInfo info(versionFile.c_str());
    // When FileInfo cannot read versionFile, no installed version is reported.
    if (!info.read())
        return 0;
    return copyAnswer(info.getFileVersion(), buffer, size);
}

int CBaseComponent::getInstallState(InstallStateRecord* record, int size, const char16_t* language)
{
    if (record == nullptr || size < 0 || static_cast<size_t>(size) < installStateRecordBytes)
        return 0;
    // The capacity is counted in characters of the record's text array, which is what
    // copyTruncated expects.
    const size_t textCapacity = sizeof record->text / sizeof record->text[0];
    const int column = languageColumn(language);
    // The text is cleared first. Every state that does not set a message returns an empty string.
    record->text[0] = 0;
    auto refuse = [&](const char16_t* const* texts) {
        record->state = StateNotSupported;
        if (texts != nullptr)
            copyTruncated(texts[column], record->text, textCapacity);
        return 1;
    };
    // Only the platform and disk-space checks stop the work early. All five checks below run
    // before any state is chosen.
    if (!detectPlatform())
        return refuse(osNotSupported);
    if (!hasDiskSpace(nullptr))
        return refuse(notEnoughDiskSpace);

    const int device = hasSupportedDevice();
    const int installed = isServiceInstalled();
    const int removal = isMarkedForRemoval();
    const int version = compareInstalledVersion();
    const int dependencies = checkDependencies(nullptr, 0, language);
    // Without a matching device, an installed service reads as "not needed" and anything else as
    // "hardware incomplete". Dependencies and version are not considered.
    if (!device) {
        record->state = installed ? StateInstalledNotNeeded : StateHardwareIncomplete;
        return 1;
    }
    // For example, a present device with deps 1, no removal mark, an installed service and a
    // version result of 2 gives StateNewerInstalled. A version result of -1 gives StateUnknown.
    if (dependencies && !removal) {
        if (!installed)
            record->state = StateNotInstalled;
        else if (version == 0)
            record->state = StateOlderInstalled;
        else if (version == 1)
            record->state = StateUpToDate;
        else if (version == 2)
            record->state = StateNewerInstalled;
        else
            record->state = StateUnknown;
        return 1;
    }
    // Unmet dependencies alone give "not supported" with an empty text. A removal mark adds its
    // message.
    return refuse(removal ? markedForRemoval : nullptr);
}

int CBaseComponent::install(
    int silent, LogCallback callback, char16_t* message, int messageSize, const char16_t* language)
{
    try {
        int result = SetupFailed;
        // installType comes from the INF type in install.xml or from setInfFile. 1 runs the INF
        // install and 2 the PnP driver update.
        switch (installType) {
        case 1:
            result = installInf(silent, callback, message, messageSize, language);
            break;
        case 2:
            result = installPnPDriver(silent, callback, message, messageSize, language);
            break;
        default:
            result = reportInstallMessage(callback, message, messageSize, unknownInfType, language);
            break;
        }
        // There is no shell here to open the package's program with, so a program to open fails the install
        // with the shell's message instead of being passed over unseen.
        if (shellExecuteFile[0] != 0)
            return reportInstallMessage(callback, message, messageSize, shellExecuteError, language);
        return result;
    } catch (const std::exception&) {
        return SetupFailed;
    }
}

int CBaseComponent::installInf(int, LogCallback callback, char16_t*, int, const char16_t*)
{
    CInf inf(infFile.c_str());
    if (!inf.isOpen())
        return SetupFailed;
    int reboot = 0;
    // An empty section installs the INF as a whole. Otherwise only the named section is installed.
    const int done
        = infSection.empty() ? inf.install(&reboot) : inf.installSection(infSection.c_str(), &reboot, 1);
    // A reboot is asked for when the package requires one or the INF install reports one.
    if (done)
        return rebootRequired || reboot ? SetupReboot : SetupDone;
    if (callback != nullptr) {
        // On failure, the callback receives each error text that InfInstallState holds, one call
        // per text.
        for (const CStr& text : InfInstallState::errorTexts())
            callback(u"%s", text.c_str());
    }
    return SetupFailed;
}

int CBaseComponent::installPnPDriver(
    int, LogCallback callback, char16_t* message, int messageSize, const char16_t* language)
{
    if (supportedDevices.empty())
        return reportInstallMessage(callback, message, messageSize, noSupportedDevices, language);
    CWin2000PnPDriver driver(infFile.c_str(), 1);
    // Only supported ids that are present now are handed to the driver. When none of them are
    // present, update() decides the outcome.
    for (const CStr& id : supportedDevices) {
        if (isDevicePresent(id.c_str()))
            driver.addHardwareId(id.c_str());
    }
    switch (driver.update()) {
    case CWin2000PnPDriver::UpdateDone:
        return rebootRequired || driver.rebootNeeded() ? SetupReboot : SetupDone;
    case CWin2000PnPDriver::UpdateNoDevices:
        return reportInstallMessage(callback, message, messageSize, noDevicesFound, language);
    case CWin2000PnPDriver::UpdateDeviceFailed:
        return reportInstallMessage(callback, message, messageSize, deviceFailed, language);
    default:
        return reportInstallMessage(callback, message, messageSize, installError, language);
    }
}

int CBaseComponent::isSilentInstallSupported()
{
    return silentSupported;
}

int CBaseComponent::isSilentUpdateSupported()
{
    // Silent install and silent update both report the same package flag.
    return silentSupported;
}

int CBaseComponent::isDowngradeSupported()
{
    return 1;
}

int CBaseComponent::detectPlatform()
{
    // A package that names no operating system fits any system.
    if (supportedOs.empty())
        return 1;
    return matchSupportedOs(supportedOs, platform::operatingSystem());
}

int CBaseComponent::hasDiskSpace(const char16_t* folder)
{
    if (requiredDiskSpaceKb == 0)
        return 1;
    std::u16string path;
    if (folder != nullptr) {
        path = folder;
    } else {
        // With no folder given, the system drive is checked. A backslash is appended either way.
        path = platform::utf8ToUtf16(platform::systemDrive());
    }
    path += u'\\';
    // The free space divided by 1024 is compared with the requirement in kilobytes.
    return getFreeDiskSpace(path.c_str()) / 1024 >= requiredDiskSpaceKb ? 1 : 0;
}

int CBaseComponent::hasSupportedDevice()
{
    // A package that names no device counts as having one.
    if (supportedDevices.empty())
        return 1;
    for (const CStr& id : supportedDevices) {
        if (isDevicePresent(id.c_str()))
            return 1;
    }
    return 0;
}

int CBaseComponent::isServiceInstalled()
{
    CInf inf(infFile.c_str());
    char16_t name[serviceNameCapacity] = {};
    // The service name from install.xml is used only when it fits with its terminator, since the
    // array starts zeroed. Otherwise the INF is asked for the name.
    if (!serviceName.empty() && serviceName.length() < static_cast<size_t>(serviceNameCapacity))
        std::copy(serviceName.str().begin(), serviceName.str().end(), name);
    if (inf.isOpen() && (name[0] != 0 || inf.getServiceName(nullptr, name, serviceNameCapacity))) {
        ServiceControl service(nullptr, name);
        // A service counts as installed only when it exists, is enabled and is not marked for
        // deletion.
        if (!service.exists() || service.isDisabled() || service.isMarkedForDeletion())
            return 0;
        const platform::OperatingSystemRecord os = platform::operatingSystem();
        // A PnP install on a system with a major version above 4, from an INF with a class and a
        // class GUID, also needs hasDeviceCount to accept the number of present supported devices.
        if (os.major > 4 && *inf.getClass() != 0 && *inf.getClassGuid() != 0 && installType == 2) {
            if (supportedDevices.empty())
                return 1;
            int present = 0;
            for (const CStr& id : supportedDevices)
                present += isDevicePresent(id.c_str());
            return service.hasDeviceCount(present);
        }
        return 1;
    }
    // Without an INF that opens or names a service, the version file tells.
    return fileExists(versionFile.c_str()) ? 1 : 0;
}

int CBaseComponent::isMarkedForRemoval()
{
    CInf inf(infFile.c_str());
    char16_t name[serviceNameCapacity] = {};
    // Only the service name the INF gives is used here, not the one from install.xml.
    if (!inf.isOpen() || !inf.getServiceName(nullptr, name, serviceNameCapacity))
        return 0;
    return ServiceControl(nullptr, name).isMarkedForDeletion();
}

int CBaseComponent::compareInstalledVersion()
{
    char16_t text[versionTextCapacity] = {};
    // A package version or installed file that cannot be read gives 0. That is the same answer as
    // an older installed version.
    if (!getVersion(text, versionTextCapacity))
        return 0;
    FileInfo installed(versionFile.c_str());
    if (!installed.read())
        return 0;
    uint32_t high = 0, low = 0;
    if (!packVersion(text, high, low))
        return -1; // not comparable: the install state cannot be told
    // The package version, packed into two words, is compared with the installed file.
    const FileInfo package(high, low, 0, 0);
    if (installed.isEqual(package))
        return 1;
    return installed.isNewer(package) ? 2 : 0;
}

void CBaseComponent::setSilentSupported(int value)
{
    silentSupported = value;
}

void CBaseComponent::setRequiredDiskSpace(uint32_t kilobytes)
{
    requiredDiskSpaceKb = kilobytes;
}

void CBaseComponent::setRebootRequired(int value)
{
    rebootRequired = value;
}

void CBaseComponent::setVersionFile(const char16_t* path)
{
    versionFile.assign(path);
}

void CBaseComponent::setInfFile(const char16_t* path, int type)
{
    infFile.assign(path);
    // The type uses the same values as the INF type in install.xml: 1 for legacy and 2 for PnP.
    installType = type;
}

void CBaseComponent::addSupportedDevice(const char16_t* id)
{
    supportedDevices.emplace_back(id);
}

void CBaseComponent::addSupportedOs(const SupportedOs& os)
{
    supportedOs.push_back(os);
}

const char16_t* CBaseComponent::getInfFile()
{
    return infFile.c_str();
}

int CBaseComponent::is64BitWindows()
{
    const platform::OperatingSystemRecord os = platform::operatingSystem();
    // 0 is returned when the system library does not load or the platform is not NT.
    if (!os.systemLibraryLoads || os.platformId != platform::platformNt)
        return 0;
    // The native architecture is preferred when it is reported. Only the codes 6, 9 and 10 give 1.
    const uint16_t architecture = os.nativeInfoExported ? os.nativeArchitecture : os.architecture;
    return architecture == 6 || architecture == 9 || architecture == 10 ? 1 : 0;
}

int CBaseComponent::enumeratePresentDevices(bool firstIdOnly)
{
    presentDeviceIds.clear();
    CWin2000DeviceList list;
    list.enumerate(true);
    // Each device gets a fresh, zeroed buffer of 2048 bytes, which is 1024 characters.
    // splitHardwareIds reads within that many units.
    const size_t units = deviceIdBufferBytes / sizeof(char16_t);
    for (int index = 0; index < list.count(); ++index) {
        std::vector<char16_t> buffer(units, 0);
        uint32_t size = deviceIdBufferBytes;
        if (!list.getHardwareIds(index, buffer.data(), &size))
            continue; // a list that does not fit
        const std::vector<std::u16string> ids = CWin2000DeviceList::splitHardwareIds(buffer.data(), units);
        if (ids.empty())
            continue;
        // With firstIdOnly set, each device contributes only its first id, unchanged.
        if (firstIdOnly) {
            presentDeviceIds.emplace_back(ids.front());
            continue;
        }
        for (size_t i = 0; i < ids.size(); ++i) {
            CStr id(ids[i]);
            // Ids after the first are uppercased before the test, and the test is case-sensitive.
            // Only the first id can keep a lowercase "&rev" or "&cc" and still be listed.
            if (i > 0)
                id.makeUpper();
            if (id.str().find(u"&REV") == std::u16string::npos
                && id.str().find(u"&CC") == std::u16string::npos)
                presentDeviceIds.push_back(id);
        }
    }
    return 1;
}

int CBaseComponent::isDevicePresent(const char16_t* id)
{
    if (id == nullptr)
        return 0;
    // The list is filled on first use. When enumeration finds nothing, each later call enumerates
    // again.
    if (presentDeviceIds.empty())
        enumeratePresentDevices(false);
    for (const CStr& present : presentDeviceIds) {
        // The match is by substring. For example, "PCI\VEN_1234" matches "PCI\VEN_1234&DEV_5678".
        if (present.find(id) != CStr::npos)
            return 1;
    }
    return 0;
}

int CBaseComponent::countPresentDevices(const char16_t* id)
{
    if (id == nullptr)
        return 0;
    // This replaces the shared list with first ids only. isDevicePresent then searches those ids
    // without enumerating again, until something refills the list.
    enumeratePresentDevices(true);
    int count = 0;
    for (const CStr& present : presentDeviceIds) {
        if (present.find(id) != CStr::npos)
            ++count;
    }
    return count;
}
