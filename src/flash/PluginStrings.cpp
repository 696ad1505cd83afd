// The plug-in's messages for the host in US English and Japanese, under the same ids.
#include "flash/PluginStrings.h"

#include "platform/SystemLanguage.h"
#include "platform/WideFormat.h"

#include <cstdarg>

namespace {

// One row of the message table: an id with its US English and Japanese texts. Both pointers refer
// to string literals with static storage, so a row owns nothing and the table needs no cleanup.
struct PluginString {
    unsigned id;
    const char16_t* english;
    const char16_t* japanese;
};

// Constant-initialised, so the table is usable from the very start of the load.
constexpr PluginString table[] = {
    { 101, u"Please use the /target option to set a IP address.",
        u"/target オプションで IP アドレスを指定してください。" },
    { 102, u"Please use the /user and /passwd options to set the login name and password.",
        u"/user オプションと /passwd オプションでログイン名とパスワードを指定してください。" },
    { 103, u"Invalid or missing mandatory parameter - Please use /t <productid> /v <version> /i <fw_image>",
        u"必須パラメーターが無効か指定されていません - /t <productid> /v <version> /i <fw_image> "
        u"を指定してください" },
    { 105,
        u"Invalid username or password or User doesn't have manage access - Please retry with the correct "
        u"username/password having manage access",
        u"ユーザー名またはパスワードが正しくないか、ユーザーに管理 (manage) 権限がありません - "
        u"管理権限を持つ正しい"
        u"ユーザー名とパスワードで再試行してください" },
    { 106, u"There is no applicable hardware in the system.",
        u"システムに適用可能なハードウェアがありません。" },
    { 107,
        u"As part of the updating process, please power cycle the upgraded HVX-B after successful "
        u"installation",
        u"更新作業の一部として、インストールが正常に終了した後、アップグレードした HVX-B "
        u"の電源を入れ直してください" },
    { 108,
        u"As part of the updating process, please power cycle the downgraded HVX-B after successful "
        u"installation",
        u"更新作業の一部として、インストールが正常に終了した後、ダウングレードした HVX-B "
        u"の電源を入れ直してください" },
    { 109,
        u"As part of the updating process, please power cycle the reflashed HVX-B after successful "
        u"installation",
        u"更新作業の一部として、インストールが正常に終了した後、再書き込みした HVX-B "
        u"の電源を入れ直してください" },
    { 110,
        u"While the install is in progress, it may appear as if the application is hung - please do not "
        u"terminate "
        u"the process. The installation can take up to 25 minutes.",
        u"インストール中はアプリケーションが応答していないように見えることがありますが、プロセスを終了しない"
        u"でください。"
        u"インストールには最大 25 分かかることがあります。" },
    { 111,
        u"User does not have Manage access rights  - Please run the vantor component again with Manage "
        u"access "
        u"rights",
        u"ユーザーに管理 (Manage) アクセス権がありません - 管理アクセス権を持つユーザーで Vantor "
        u"コンポーネントを"
        u"再実行してください" },
    { 120, u"Please check if HTTPS or TELNET services are enabled or controller IP address is reachable.",
        u"HTTPS または TELNET サービスが有効になっているか、コントローラーの IP "
        u"アドレスに到達できるかを確認して"
        u"ください。" },
    { 121,
        u"Ensure HTTPS or TELNET is enabled and re-run the Vantor Component with reachable IP address. \r\n",
        u"HTTPS または TELNET を有効にし、到達可能な IP アドレスで Vantor "
        u"コンポーネントを再実行してください。 \r\n" },
    { 123, u"Upgrade from %hs to %hs is not supported.\r\n",
        u"%hs から %hs へのアップグレードはサポートされていません。\r\n" },
    { 124, u"Please upgrade to QR230 version and re-run this Vantor Component.\r\n",
        u"QR230 バージョンにアップグレードしてから、この Vantor コンポーネントを再実行してください。\r\n" },
    { 125,
        u"User has manage access but does not have FTP access ,Please re-run vantor component with user "
        u"which has "
        u"FTP access",
        u"ユーザーに管理アクセス権はありますが FTP アクセス権がありません。FTP アクセス権を持つユーザーで "
        u"Vantor "
        u"コンポーネントを再実行してください" },
    { 131,
        u"User-Group %hs to which the user %hs belongs does not have FTP/SFTP interface access. Please "
        u"ensure the "
        u"user belongs to a User-Group with FTP/SFTP interface access. If the user is part of multiple "
        u"User-Groups, then all the User-Groups must have FTP/SFTP access. Please re-run the vantor "
        u"component "
        u"after ensuring the above condition(s) are met.",
        u"ユーザーグループ %hs (ユーザー %hs の所属先) には FTP/SFTP "
        u"インターフェイスのアクセス権がありません。"
        u"ユーザーが FTP/SFTP "
        u"インターフェイスのアクセス権を持つユーザーグループに所属していることを確認してください。"
        u"ユーザーが複数のユーザーグループに所属している場合は、すべてのユーザーグループに FTP/SFTP "
        u"アクセス権が"
        u"必要です。上記の条件を満たしてから Vantor コンポーネントを再実行してください。" },
    { 132,
        u"User-Group %hs to which the user %hs belongs does not have the manage role. Please ensure the user "
        u"belongs to the User-Group with the manage role. If the user is part of multiple User-Groups, then "
        u"all "
        u"the User-Groups must have the manage role. Please re-run the vantor component after ensuring the "
        u"above "
        u"condition(s) are met.",
        u"ユーザーグループ %hs (ユーザー %hs の所属先) には管理 (manage) "
        u"ロールがありません。ユーザーが管理ロールを"
        u"持つユーザーグループに所属していることを確認してください。ユーザーが複数のユーザーグループに所属し"
        u"ている"
        u"場合は、すべてのユーザーグループに管理ロールが必要です。上記の条件を満たしてから Vantor "
        u"コンポーネントを"
        u"再実行してください。" },
    { 140,
        u"The command line is not valid text - Please run the vantor component again with a valid command "
        u"line.",
        u"コマンドラインが有効なテキストではありません - 有効なコマンドラインで Vantor "
        u"コンポーネントを再実行して"
        u"ください。" },
    { 141,
        u"The array address %hs is not a valid IP address - Please use the /target option to set the "
        u"controller's "
        u"IP address.",
        u"アレイのアドレス %hs は有効な IP アドレスではありません - /target オプションでコントローラーの IP "
        u"アドレスを"
        u"指定してください。" },
    { 201, u"\tDevice flash Successful - %hs : %hs%hs\r\n",
        u"\tデバイスの書き込みに成功しました - %hs : %hs%hs\r\n" },
    { 203, u"\tDevice flash Unsuccessful! - %hs : %hs%hs\r\n",
        u"\tデバイスの書き込みに失敗しました! - %hs : %hs%hs\r\n" },
    { 209, u"Cannot continue further - Drive in LeftOver state.\r\n",
        u"続行できません - ドライブが LeftOver 状態です。\r\n" },
    { 210, u"Cannot continue further - Vdisk containing this drive in %hs status\r\n",
        u"続行できません - このドライブを含む Vdisk が %hs 状態です\r\n" },
    { 211,
        u"Please resolve these issues and then run the vantor component again for flashing the remaining "
        u"drives, "
        u"if any.\r\n",
        u"これらの問題を解決してから、残りのドライブがあれば書き込むために Vantor "
        u"コンポーネントを再実行してください。"
        u"\r\n" },
    { 212, u"Job running in the drive/vdisk : %hs\r\n", u"ドライブ/vdisk でジョブが実行中です : %hs\r\n" },
    { 213, u"Please wait for the task to complete and then run the vantor component again\r\n",
        u"タスクが完了するのを待ってから、Vantor コンポーネントを再実行してください\r\n" },
    { 214,
        u"The owner controller (Controller %hs) for this single ported drive is not reachable through "
        u"network\r\n",
        u"このシングルポートドライブの所有コントローラー (コントローラー %hs) "
        u"にネットワーク経由で到達できません"
        u"\r\n" },
    { 215, u"Please resolve it and run the vantor component again\r\n",
        u"問題を解決してから、Vantor コンポーネントを再実行してください\r\n" },
    { 222, u"Flashing drive %hs - please wait...", u"ドライブ %hs に書き込んでいます - お待ちください..." },
    { 223, u"\tDevice flash Unsuccessful - %hs : %hs%hs\r\n",
        u"\tデバイスの書き込みに失敗しました - %hs : %hs%hs\r\n" },
    { 224,
        u"\r\nBelow Mentioned Disk Drive cannot be upgraded to the firmware contained in this Vantor "
        u"Component.",
        u"\r\n以下のディスクドライブは、この Vantor "
        u"コンポーネントに含まれるファームウェアにアップグレードできません。" },
    { 225,
        u"\r\nPlease contact Customer Support and request a Warranty Replacement (Spare Part Number "
        u"481920-017).\r\n%hs",
        u"\r\nカスタマーサポートに連絡して保証交換 (スペアパーツ番号 481920-017) "
        u"を依頼してください。\r\n%hs" },
    { 230,
        u"The firmware upgrade cannot continue because the current HVX-E3 controller version (%hs) is not "
        u"supported by the Vantor Component.\r\n\r\n",
        u"現在の HVX-E3 コントローラーのバージョン (%hs) は Vantor コンポーネントでサポートされていないため、"
        u"ファームウェアのアップグレードを続行できません。\r\n\r\n" },
    { 231, u"This vantor component supports HVX-E3 controller version higher than %hs.\r\n",
        u"この Vantor コンポーネントは %hs より新しい HVX-E3 "
        u"コントローラーのバージョンをサポートします。\r\n" },
    { 232, u"To upgrade through the current HVX-E3 controller version, please use the manual FTP method.\r\n",
        u"現在の HVX-E3 コントローラーのバージョンからアップグレードするには、手動の FTP "
        u"方式を使用してください。"
        u"\r\n" },
    { 233, u"The firmware patch update cannot continue.\r\n\r\n",
        u"ファームウェアのパッチ更新を続行できません。\r\n\r\n" },
    { 234, u"The current controller version is %hs.\r\n",
        u"現在のコントローラーのバージョンは %hs です。\r\n" },
    { 235, u"This patch is applicable only for controller with Bundled version QR100R023 or QR100R025.\r\n",
        u"このパッチは、バンドルバージョンが QR100R023 または QR100R025 "
        u"のコントローラーにのみ適用できます。\r\n" },
    { 236, u"The firmware update process cannot continue.\r\n",
        u"ファームウェアの更新処理を続行できません。\r\n" },
    { 237,
        u"This version of firmware can only be installed on HVX-B connected behind an HVX-C Mk2 storage "
        u"array "
        u"running the array firmware version K112R14 or above.\r\n",
        u"このバージョンのファームウェアは、アレイファームウェアのバージョン K112R14 以降を実行している "
        u"HVX-C Mk2 "
        u"ストレージアレイの背後に接続された HVX-B にのみインストールできます。\r\n" },
    { 238,
        u"This version of firmware can only be installed on HVX-B connected behind an HVX-E Mk3 storage "
        u"array "
        u"running the array firmware version QR230R044 or above.\r\n",
        u"このバージョンのファームウェアは、アレイファームウェアのバージョン QR230R044 以降を実行している "
        u"HVX-E Mk3 "
        u"ストレージアレイの背後に接続された HVX-B にのみインストールできます。\r\n" },
    { 239,
        u"Please Upgrade the Controller firmware to the version QR200R021 and re-run the Vantor "
        u"Component\r\n",
        u"コントローラーのファームウェアをバージョン QR200R021 にアップグレードしてから、Vantor "
        u"コンポーネントを"
        u"再実行してください\r\n" },
    { 240,
        u"The Version of firmware on the system is not supported with this vantor component. Use the FLA "
        u"component "
        u"and the Pellum or FTP interface to manually upgrade drive firmware.\r\n",
        u"システム上のファームウェアのバージョンは、この Vantor "
        u"コンポーネントではサポートされていません。FLA "
        u"コンポーネントと Pellum または FTP "
        u"インターフェイスを使用して、ドライブのファームウェアを手動でアップグレード"
        u"してください。\r\n" },
    { 241,
        u"The Version of firmware on the system is not supported with this vantor component. Check for a "
        u"more "
        u"recent version of array firmware and upgrade to the latest or use the FLA component and the Pellum "
        u"or "
        u"FTP interface to manually upgrade drive firmware.\r\n",
        u"システム上のファームウェアのバージョンは、この Vantor "
        u"コンポーネントではサポートされていません。より新しい"
        u"アレイファームウェアを確認して最新版にアップグレードするか、FLA コンポーネントと Pellum または FTP "
        u"インターフェイスを使用して、ドライブのファームウェアを手動でアップグレードしてください。\r\n" },
};

// Scans the table in order and returns the first row whose id matches. If an id appeared twice,
// the later row could never be reached. The returned pointer points into the constexpr table and
// stays valid for the whole program.
const PluginString* findString(unsigned id)
{
    // The table is short, so a linear scan is used. The ids happen to ascend, but nothing here
    // relies on that order.
    for (const PluginString& entry : table)
        if (entry.id == id)
            return &entry;
    // Reached for any id the table lacks, such as 104, 122 or 0.
    return nullptr;
}

} // namespace

// The system language text is compared with "ja" as a whole. A regional or differently cased form
// such as "ja-JP" or "JA" therefore gives English, unlike pluginLanguageFor, which ignores case.
std::uint16_t pluginLanguage()
{
    // The system language is queried again on every call; nothing is cached.
    return platform::systemLanguage() == "ja" ? pluginLangJapanese : pluginLangEnglish;
}

// Finds the row first, then chooses a column. A missing id gives an empty string rather than an
// error, so a caller that prints the result prints nothing.
std::u16string loadPluginString(unsigned id, std::uint16_t language)
{
    // A null entry means the id is missing; the language is not consulted in that case.
    const PluginString* entry = findString(id);
    if (entry == nullptr)
        return std::u16string();
    // Only 1041 selects Japanese. Any other value, including 0 or an unlisted language id, gets
    // English. The chosen literal is copied into a new u16string, read up to its terminating zero,
    // so the caller owns the result.
    return language == pluginLangJapanese ? entry->japanese : entry->english;
}

// For callers that have no host language code; the language is resolved anew on each call through
// pluginLanguage.
std::u16string loadPluginString(unsigned id)
{
    return loadPluginString(id, pluginLanguage());
}

// Accepts exactly two letters in any case: "ja", "JA", "Ja" and "jA" give Japanese. Anything else
// gives English, including "ja-JP" (code[2] is not zero), "j" and the empty string.
std::uint16_t pluginLanguageFor(const char16_t* code)
{
    // A null pointer means the host sent no code, so the system language decides. An empty string
    // is different: it is a code, and it gives English.
    if (code == nullptr)
        return pluginLanguage();
    // The && chain stops at the first mismatch, so reads never pass the terminator. For u"" only
    // code[0] is read, and for u"j" code[1] is zero and fails before code[2] is touched.
    const bool japanese
        = (code[0] == u'j' || code[0] == u'J') && (code[1] == u'a' || code[1] == u'A') && code[2] == 0;
    return japanese ? pluginLangJapanese : pluginLangEnglish;
}

// Each %hs in the chosen text takes one narrow const char* argument after id. Id 201 needs three
// such arguments and id 123 needs two, so the caller must supply as many as the text has
// placeholders. An unknown id yields an empty format text.
std::u16string formatPluginString(std::uint16_t language, unsigned id, ...)
{
    // Kept in a named local so the pointer from c_str() stays valid for the whole formatting call.
    const std::u16string format = loadPluginString(id, language);
    va_list args;
    // va_start names id, the last fixed parameter, so the variable arguments begin right after it;
    // language plays no part.
    va_start(args, id);
    // wideVFormat consumes args, so the list is not reused afterwards.
    std::u16string text = platform::wideVFormat(format.c_str(), args);
    // Pairs with va_start before returning, as the language requires for every va_start.
    va_end(args);
    return text;
}
