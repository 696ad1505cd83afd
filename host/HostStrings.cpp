// String tables of the setup host in US English (1033) and Japanese (1041), looked up by id and language.
#include "HostStrings.h"

#include "platform/LocaleName.h"

#include <algorithm>
#include <cctype>

namespace {

// An id paired with a pointer to a static UTF-16 literal, so the pointed-to text lasts for the
// whole run.
struct HostString {
    unsigned id;
    const char16_t* text;
};

// Searched linearly, so the entries need not be sorted. Texts with %s are format templates that
// nothing in this file fills. Line breaks are kept as CR LF.
const HostString englishTable[] = {
    { 100, u"NKE Setup" },
    { 501,
        u"Setup is ready to begin the install process.  Please review information about the current package "
        u"below before continuing:" },
    { 502,
        u"The installation process has completed.  Please review information about the install process "
        u"below:" },
    { 503,
        u"The installation is being performed at this time.  Please wait until the operation completes..." },
    { 504, u"Press Continue button to start Flashing..." },
    { 505, u"Discovery in Progress.Please wait until the operation completes..." },
    { 600, u"I &Agree" },
    { 601, u"&Close" },
    { 602, u"&Install" },
    { 603, u"&Reboot" },
    { 700, u"The installation procedure was completed successfully.\r\n\r\n" },
    { 701, u"A reboot is required to finish the installation completely.  " },
    { 702,
        u"You may look at the setup log file (%systemdrive%\\KVOSYSTEM\\Log\\kvosetup.log) and/or HVX-C "
        u"installation log file (%systemdrive%\\KVOSYSTEM\\Log\\HVX-C.log) for more details if "
        u"desired.\r\n\r\n" },
    { 703, u"Press the 'Close' button to exit Setup." },
    { 704,
        u"The installation procedure did not complete successfully.  An error occurred during the setup "
        u"process.\r\n\r\n" },
    { 705, u"Press the 'Reboot' button to reboot your system now, or press 'Close' to exit Setup." },
    { 706, u"Reboot Confirmation" },
    { 707, u"Are you sure you want to reboot your system now?" },
    { 708, u"NKE Setup is initiating a reboot of your system." },
    { 709, u"The log could not be opened.  Execution will continue, but will not be logged." },
    { 710, u"Additional Information:\r\n" },
    { 711, u"Setup will only run from an account with administrative privileges." },
    { 712, u"Disks Found in Drives" },
    { 713,
        u"A disk is in a floppy drive or CD-ROM drive.  Please remove any disks in these drives before "
        u"rebooting." },
    { 714, u"Setup is unable to load a setup DLL" },
    { 715, u"An error occurred determining the properties of the component." },
    { 716, u"No operation was performed.\r\n\r\n" },
    { 717,
        u"The installation procedure completed  partially. The flash operation on one or more devices "
        u"failed. \r\n\r\n" },
    { 1000, u"Software Version: %s" },
    { 1001, u"No Name Available" },
    { 1002, u"No Version Available" },
    { 1003, u"Unknown" },
    { 2000,
        u"The software is currently installed, but does not need to be installed on this system.\r\n "
        u"\r\nCurrent Version: %s\r\n \r\n%s\r\n \r\n" },
    { 2001,
        u"The software is installed and up to date.  The installation process does not need to "
        u"continue, however, you may still install the software.\r\n \r\n%s\r\n \r\n" },
    { 2002,
        u"The software is installed but is not up to date.\r\n \r\nCurrent Version: %s\r\n \r\n%s\r\n "
        u"\r\n" },
    { 2003,
        u"The software is installed, but the installed version is newer than the version you are "
        u"attempting to install.\r\n \r\nCurrent Version: %s\r\n \r\n%s\r\n \r\n" },
    { 2004, u"Pressing 'Install' will downgrade the software to an older version.\r\n \r\n" },
    { 2005,
        u"Installation is not allowed because this software does not support downgrading to a previous "
        u"version.\r\n \r\n" },
    { 2006,
        u"The software is not installed on this system, but is supported for installation.\r\n \r\n%s\r\n "
        u"\r\n" },
    { 2007, u"The software is not supported for installation on this system.\r\n \r\n%s\r\n \r\n" },
    { 2008,
        u"Setup was unable to determine the current state of the software on this system.  It may or may "
        u"not have been installed previously.\r\n \r\n%s\r\n \r\n" },
    { 2009,
        u"The Vantor Component was unable to retrieve all the hardware information from the Storage "
        u"Array. \r\n \r\n%s\r\n \r\n" },
    { 2010, u"Press 'Install' to continue with the installation process or press 'Close' to exit Setup." },
    { 2011,
        u"Validate the state of the Storage Array.  Refer to Release Notes or Press 'Close' to exit "
        u"Setup." },
};

// Searched only when the Japanese table is chosen; an id absent here gives an empty string rather
// than the English text.
const HostString japaneseTable[] = {
    { 100, u"NKE セットアップ" },
    { 501, u"インストールを開始する準備ができました。続行する前に、以下のパッケージ情報を確認してください:" },
    { 502, u"インストール処理が完了しました。以下のインストール処理の情報を確認してください:" },
    { 503, u"インストールを実行しています。操作が完了するまでお待ちください..." },
    { 504, u"[続行] ボタンを押すとフラッシュを開始します..." },
    { 505, u"検出を実行しています。操作が完了するまでお待ちください..." },
    { 600, u"同意する(&A)" },
    { 601, u"閉じる(&C)" },
    { 602, u"インストール(&I)" },
    { 603, u"再起動(&R)" },
    { 700, u"インストールは正常に完了しました。\r\n\r\n" },
    { 701, u"インストールを完了するには再起動が必要です。  " },
    { 702,
        u"詳細については、セットアップ ログ ファイル (%systemdrive%\\KVOSYSTEM\\Log\\kvosetup.log) または "
        u"HVX-C インストール ログ ファイル (%systemdrive%\\KVOSYSTEM\\Log\\HVX-C.log) を参照してください。"
        u"\r\n\r\n" },
    { 703, u"セットアップを終了するには [閉じる] ボタンを押してください。" },
    { 704, u"インストールは正常に完了しませんでした。セットアップ処理中にエラーが発生しました。\r\n\r\n" },
    { 705,
        u"今すぐシステムを再起動するには [再起動] ボタンを、セットアップを終了するには [閉じる] ボタンを"
        u"押してください。" },
    { 706, u"再起動の確認" },
    { 707, u"今すぐシステムを再起動しますか?" },
    { 708, u"NKE セットアップがシステムを再起動しています。" },
    { 709, u"ログを開けませんでした。処理は続行しますが、ログは記録されません。" },
    { 710, u"追加情報:\r\n" },
    { 711, u"セットアップは管理者権限のあるアカウントでのみ実行できます。" },
    { 712, u"ドライブにディスクがあります" },
    { 713,
        u"フロッピー ドライブまたは CD-ROM ドライブにディスクが入っています。再起動する前に、これらの"
        u"ドライブからディスクを取り出してください。" },
    { 714, u"セットアップ DLL を読み込めません" },
    { 715, u"コンポーネントのプロパティの確認中にエラーが発生しました。" },
    { 716, u"操作は実行されませんでした。\r\n\r\n" },
    { 717,
        u"インストールは一部のみ完了しました。1 台以上のデバイスでフラッシュ操作が失敗しました。\r\n\r\n" },
    { 1000, u"ソフトウェア バージョン: %s" },
    { 1001, u"名前がありません" },
    { 1002, u"バージョンがありません" },
    { 1003, u"不明" },
    { 2000,
        u"このソフトウェアはインストール済みですが、このシステムにインストールする必要はありません。"
        u"\r\n \r\n現在のバージョン: %s\r\n \r\n%s\r\n \r\n" },
    { 2001,
        u"このソフトウェアはインストール済みで、最新の状態です。インストールを続行する必要はありませんが、"
        u"インストールすることもできます。\r\n \r\n%s\r\n \r\n" },
    { 2002,
        u"このソフトウェアはインストール済みですが、最新ではありません。\r\n \r\n現在のバージョン: %s"
        u"\r\n \r\n%s\r\n \r\n" },
    { 2003,
        u"このソフトウェアはインストール済みですが、インストールされているバージョンはインストールしよう"
        u"としているバージョンより新しいものです。\r\n \r\n現在のバージョン: %s\r\n \r\n%s\r\n \r\n" },
    { 2004, u"[インストール] を押すと、ソフトウェアは古いバージョンにダウングレードされます。\r\n \r\n" },
    { 2005,
        u"このソフトウェアは以前のバージョンへのダウングレードに対応していないため、インストールできません。"
        u"\r\n \r\n" },
    { 2006,
        u"このソフトウェアはこのシステムにインストールされていませんが、インストールに対応しています。"
        u"\r\n \r\n%s\r\n \r\n" },
    { 2007, u"このソフトウェアはこのシステムへのインストールに対応していません。\r\n \r\n%s\r\n \r\n" },
    { 2008,
        u"このシステムでのソフトウェアの現在の状態を確認できませんでした。以前にインストールされている"
        u"可能性があります。\r\n \r\n%s\r\n \r\n" },
    { 2009,
        u"対象のハードウェアが見つからないか、ファームウェアがこのシステムに適していません。"
        u"\r\n \r\n%s\r\n \r\n" },
    { 2010,
        u"インストールを続行するには [インストール] を、セットアップを終了するには [閉じる] "
        u"を押してください。" },
    { 2011, u"[閉じる] を押してセットアップを終了してください。" },
};

// Only their low ten bits matter to findString: 0x0809 & 0x3FF is 0x009 and 0x0811 & 0x3FF is
// 0x011.
const std::uint16_t langIdEnglish = 0x0809;
const std::uint16_t langIdJapanese = 0x0811;

// English name of a language, as the system reports a locale's language.
std::string englishLanguageName(const std::string& code)
{
    // Maps a two-letter code to an English language name.
    static const std::pair<const char*, const char*> names[] = {
        { "en", "English" },
        { "fr", "French" },
        { "es", "Spanish" },
        { "de", "German" },
        { "it", "Italian" },
        { "ja", "Japanese" },
        { "pt", "Portuguese" },
        { "nl", "Dutch" },
        { "zh", "Chinese" },
        { "ko", "Korean" },
        { "ru", "Russian" },
        { "sv", "Swedish" },
    };
    // Exact, case-sensitive comparison: "EN", an empty code, or an unlisted code such as "pl" all
    // fall through to "English".
    for (const auto& entry : names) {
        if (code == entry.first)
            return entry.second;
    }
    return "English";
}

// Returns the first entry with a matching id, so a duplicate id later in a table would never be
// found.
const HostString* findString(unsigned id, std::uint16_t langId)
{
    // Japanese has its own table; every other language falls back to English.
    bool japanese = (langId & 0x3FF) == (langIdJapanese & 0x3FF);
    // Both pointers are chosen by the same flag, so the loop always walks a single table from its
    // start to its end.
    const HostString* begin = japanese ? std::begin(japaneseTable) : std::begin(englishTable);
    const HostString* end = japanese ? std::end(japaneseTable) : std::end(englishTable);
    for (const HostString* s = begin; s != end; ++s) {
        if (s->id == id)
            return s;
    }
    // nullptr when the chosen table has no such id; loadStringInLanguage turns that into an empty
    // string.
    return nullptr;
}

} // namespace

// Round-trips through English names. For example, "de" becomes "German", then "german", then
// u"de". "ko" becomes "Korean", which has no entry in codes, so the result is u"en". Likewise
// "ru", "zh" and others end up as "en" even though englishLanguageName knows them.
std::u16string getUiLanguage()
{
    std::string name = englishLanguageName(platform::LocaleName::fromEnvironment("LC_MESSAGES").language());
    // Casting through unsigned char keeps std::tolower's argument in its defined range for bytes
    // above 127.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // Only these five names give a code other than "en"; "english" needs no entry because the
    // fallback already covers it.
    static const std::pair<const char*, const char16_t*> codes[] = {
        { "french", u"fr" },
        { "spanish", u"es" },
        { "german", u"de" },
        { "italian", u"it" },
        { "japanese", u"ja" },
    };
    for (const auto& entry : codes) {
        if (name == entry.first)
            return entry.second;
    }
    return u"en";
}

// Exact, case-sensitive matching, so "FR" or "ja-JP" get the English id. French, Spanish, German
// and Italian ids differ from English, but findString still serves them the English table: for
// "fr", 0x080C & 0x3FF is 0x00C, which is not 0x011.
std::uint16_t languageToLangId(const std::u16string& code)
{
    if (code == u"fr")
        return 0x080C;
    if (code == u"es")
        return 0x080A;
    if (code == u"de")
        return 0x0807;
    if (code == u"it")
        return 0x0810;
    if (code == u"ja")
        return langIdJapanese;
    // Every unmatched code, including an empty one, gets langIdEnglish.
    return langIdEnglish;
}

// With a null code the system language is read again on every call, so each lookup follows the
// current LC_MESSAGES.
std::u16string loadStringInLanguage(unsigned id, const char16_t* code)
{
    // The std::u16string is built from code only after the null check, since constructing it from
    // a null pointer is undefined.
    std::uint16_t langId = languageToLangId(code != nullptr ? std::u16string(code) : getUiLanguage());
    const HostString* s = findString(id, langId);
    return s != nullptr ? std::u16string(s->text) : std::u16string();
}

// Returns the count of characters copied, not counting the terminator. A null buffer or a capacity
// of zero or less writes nothing and returns 0.
int loadStringInLanguage(unsigned id, char16_t* buffer, int capacity, const char16_t* code)
{
    if (buffer == nullptr || capacity <= 0)
        return 0;
    std::u16string text = loadStringInLanguage(id, code);
    // capacity - 1 leaves room for the terminator. With capacity 5 and a 12-character text, n is
    // 4; with capacity 1, n is 0 and only the terminator is written.
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity - 1));
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    // The terminator is written even when the text is empty or the id is missing, so the buffer
    // always holds a valid string after a call that passes the first check.
    buffer[n] = 0;
    return static_cast<int>(n);
}
