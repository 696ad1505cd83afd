// A setup plug-in for the host's tests: answers come from a script file, calls are recorded in order.
//
// KVO_TEST_SETUP_SCRIPT names the script (key=value lines, \r \n \t \\ escapes); KVO_TEST_SETUP_RECORD
// names the file that receives one line per call. Variants: KVO_TEST_SETUP_NO_DATA leaves out the two
// data exports, KVO_TEST_SETUP_BARE keeps only GetInterfaceVersion and GetProperty.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

// C linkage with default visibility lets the host look up each export by its plain name.
#define KVO_EXPORT extern "C" __attribute__((visibility("default")))

// The plug-in calls this with a UTF-16 format and varargs: %hs with narrow text, %s with wide
// text, and one mixed format.
typedef void (*LogCallback)(const char16_t* format, ...);

#ifndef KVO_TEST_SETUP_NO_DATA
#ifndef KVO_TEST_SETUP_BARE
extern "C" {
// Buffers the host can find by symbol and read while an install runs. statusMessage is overwritten
// each time, and liveMessage grows. Every write here stays within 4096 and 200000 units.
__attribute__((visibility("default"))) char16_t statusMessage[4096];
__attribute__((visibility("default"))) char16_t liveMessage[200000];
}
// Defined only when neither variant macro is set; it gates all code that touches the two buffers.
#define KVO_TEST_SETUP_HAS_DATA 1
#endif
#endif

namespace {

// Parsed script: values maps each key to its last assignment, and callbacks keeps every "callback"
// line in file order, duplicates included.
struct Script {
    std::map<std::string, std::string> values;
    std::vector<std::string> callbacks;

    std::string text(const std::string& key, const std::string& fallback = std::string()) const
    {
        auto it = values.find(key);
        return it != values.end() ? it->second : fallback;
    }
    // strtol reads base 10, so a value that is present but not numeric gives 0, not the fallback.
    long number(const std::string& key, long fallback) const
    {
        auto it = values.find(key);
        return it != values.end() ? std::strtol(it->second.c_str(), nullptr, 10) : fallback;
    }
    bool has(const std::string& key) const { return values.count(key) != 0; }
};

std::string unescape(const std::string& value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char c = value[++i];
            out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += value[i];
        }
    }
    return out;
}

// The script is read again on every exported call, so a test can change answers between calls.
// With no variable set, or a file that cannot be read, the script is empty. Lines that are empty,
// start with #, or have no = are skipped. The key ends at the first =, so a value may contain more
// = signs.
Script readScript()
{
    Script script;
    const char* path = std::getenv("KVO_TEST_SETUP_SCRIPT");
    if (path == nullptr)
        return script;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        std::string value = unescape(line.substr(eq + 1));
        if (key == "callback")
            script.callbacks.push_back(value);
        else
            script.values[key] = value;
    }
    return script;
}

void record(const std::string& line)
{
    // Each call appends one line, so the file keeps the calls in the order they happened. With no
    // variable set, nothing is recorded.
    const char* path = std::getenv("KVO_TEST_SETUP_RECORD");
    if (path == nullptr)
        return;
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
}

std::u16string widen(const std::string& utf8)
{
    // Test texts are ASCII or BMP; a small decoder is enough.
    std::u16string out;
    // Handles one-, two- and three-byte sequences. A lead byte with too few bytes after it is
    // dropped.
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
        } else if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            out += static_cast<char16_t>(((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
            i += 2;
        } else if (i + 2 < utf8.size()) {
            out += static_cast<char16_t>(
                ((b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F));
            i += 3;
        } else {
            ++i;
        }
    }
    return out;
}

std::string narrowLanguage(const char16_t* language)
{
    // A null language is recorded as "-". Each UTF-16 unit is cut to one char, which keeps ASCII
    // language codes intact.
    if (language == nullptr)
        return "-";
    std::string out;
    for (; *language != 0; ++language)
        out += static_cast<char>(*language);
    return out;
}

void copyText(const std::u16string& text, char16_t* out, std::size_t capacity)
{
    // At most capacity units are copied. A terminator is written only when room remains after the
    // text.
    std::size_t n = text.size() < capacity ? text.size() : capacity;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = text[i];
    if (n < capacity)
        out[n] = 0;
}

std::string replaceLanguage(std::string text, const std::string& language)
{
    const std::string mark = "{lang}";
    // Each {lang} is replaced by the language code, so "Name {lang}" with "ja" becomes "Name ja".
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), language);
    return text;
}

bool failsFor(const Script& script, int id, const std::string& language)
{
    // prop<id>.fail, when nonzero, fails the property for every language. prop<id>.failLang fails
    // it only for that exact code, so prop1.failLang=de fails "de" but not "en".
    std::string key = "prop" + std::to_string(id);
    if (script.number(key + ".fail", 0) != 0)
        return true;
    return script.has(key + ".failLang") && script.text(key + ".failLang") == language;
}

#ifdef KVO_TEST_SETUP_HAS_DATA
void appendLive(const std::u16string& line)
{
    std::size_t n = 0;
    // Finds the current end of the text, capped at 199999, so the last slot is always left for the
    // terminator. Text beyond the cap is dropped.
    while (n < 199999 && liveMessage[n] != 0)
        ++n;
    for (char16_t c : line) {
        if (n >= 199999)
            break;
        liveMessage[n++] = c;
    }
    liveMessage[n] = 0;
}
#endif

// Works for a while in a nested event loop, as the real plug-in does while it talks to the array.
void work(const Script& script)
{
    // Returns at once when installMs is missing or not positive, or when no Qt application exists
    // to run an event loop.
    long ms = script.number("installMs", 0);
    if (ms <= 0 || QCoreApplication::instance() == nullptr)
        return;
    long lines = script.number("liveLines", 0);
    // Ticks are spread evenly over installMs: installMs=1000 with liveLines=4 gives a tick every
    // 250 ms. Each tick adds "Live line n" and sets the status to "Flashing drive n of 4". The
    // ticker stops after the fourth tick.
    long step = lines > 0 ? ms / lines : ms;
    int made = 0;
    QEventLoop loop;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&]() {
        ++made;
#ifdef KVO_TEST_SETUP_HAS_DATA
        appendLive(widen("Live line " + std::to_string(made) + "\r\n"));
        copyText(widen("Flashing drive " + std::to_string(made) + " of " + std::to_string(lines)),
            statusMessage, 4096);
#endif
        if (made >= lines)
            ticker.stop();
    });
    if (lines > 0)
        ticker.start(static_cast<int>(step > 0 ? step : 1));
    // installUntil=FILE: after installMs the install goes on until FILE exists (at most two minutes), so that
    // a test sees the install page for as long as it needs however slow the machine is.
    const std::string until = script.text("installUntil");
    // The two-minute limit counts from the start of the install, not from the end of installMs.
    const auto cap = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&]() {
        if (std::ifstream(until).good() || std::chrono::steady_clock::now() > cap)
            loop.quit();
    });
    // After installMs the loop either quits at once or starts polling every 10 ms for the
    // installUntil file or the two-minute limit.
    QTimer::singleShot(static_cast<int>(ms), &loop, [&]() {
        if (until.empty())
            loop.quit();
        else
            watcher.start(10);
    });
    // exec blocks here while processing events, so the timers, the lambdas and the locals they
    // capture by reference all live until the loop quits.
    loop.exec();
}

[[maybe_unused]] int install(int silent, LogCallback callback, char16_t* message, int size,
    const char16_t* language, int force, const std::string& entry, bool owner)
{
    Script script = readScript();
    // One record line per install call: the entry name, silent, size and language. force is added
    // for Install2 and Install3 only, and the owner flag for Install3 only.
    std::string line = entry + " silent=" + std::to_string(silent) + " size=" + std::to_string(size)
        + " lang=" + narrowLanguage(language);
    if (entry != "Install")
        line += " force=" + std::to_string(force);
    if (entry == "Install3")
        line += std::string(" owner=") + (owner ? "1" : "0");
    record(line);
#ifdef KVO_TEST_SETUP_HAS_DATA
    if (script.has("status"))
        copyText(widen(script.text("status")), statusMessage, 4096);
    if (script.has("live"))
        appendLive(widen(script.text("live")));
#endif
    // Each scripted text is passed as the %hs argument rather than as the format, so a % in it is
    // printed literally.
    for (const std::string& text : script.callbacks)
        callback(u"%hs", text.c_str());
    if (script.has("callbackWide"))
        callback(u"%s", widen(script.text("callbackWide")).c_str());
    if (script.number("callbackFormat", 0) != 0)
        callback(u"Drive %d of %d: %s %hs (%c)\r\n", 1, 2, u"wide", "narrow", static_cast<int>(u'x'));
    work(script);
    // The throw comes after work and before the message copy, so a throwing install leaves the
    // host's message buffer untouched.
    if (script.number("installThrow", 0) != 0)
        throw std::runtime_error("scripted failure");
    if (message != nullptr && script.has("message"))
        copyText(widen(script.text("message")), message, static_cast<std::size_t>(size));
    // Without installResult the install reports 1.
    return static_cast<int>(script.number("installResult", 1));
}

} // namespace

KVO_EXPORT std::int32_t GetInterfaceVersion(std::int32_t* version)
{
    // The call is recorded before the script is read. A null version pointer skips the write, but
    // versionResult (default 1) is still returned.
    record("GetInterfaceVersion");
    Script script = readScript();
    if (version != nullptr)
        *version = static_cast<std::int32_t>(script.number("version", 100));
    return static_cast<std::int32_t>(script.number("versionResult", 1));
}

KVO_EXPORT std::int32_t GetProperty(std::int32_t id, void* out, std::int32_t size, const char16_t* language)
{
    std::string lang = narrowLanguage(language);
    // Every call is recorded, including calls that later fail.
    record("GetProperty " + std::to_string(id) + " " + lang + " " + std::to_string(size));
    Script script = readScript();
    if (failsFor(script, id, lang) || out == nullptr)
        return 0;
    std::string key = "prop" + std::to_string(id);
    switch (id) {
    case 1:
    case 2:
    case 3:
    case 4:
        // Ids 1 to 4 are texts taken from prop<id> with {lang} filled in. A missing key fails the
        // call, and size is treated as a count of char16_t units.
        if (!script.has(key))
            return 0;
        copyText(widen(replaceLanguage(script.text(key), lang)), static_cast<char16_t*>(out),
            static_cast<std::size_t>(size));
        return 1;
    case 5: {
        // The state record is a 4-byte int32 followed by 1024 UTF-16 units: 4 + 2048 = 2052 bytes
        // at least. Without a state key, the state is 5.
        if (size < 2052)
            return 0;
        auto* state = static_cast<std::int32_t*>(out);
        *state = static_cast<std::int32_t>(script.number("state", 5));
        copyText(widen(replaceLanguage(script.text("stateText"), lang)),
            reinterpret_cast<char16_t*>(state + 1), 1024);
        return 1;
    }
    case 6:
    case 7:
    case 8:
        *static_cast<std::int32_t*>(out) = static_cast<std::int32_t>(script.number(key, 1));
        return 1;
    default:
        return 0;
    }
}

#ifndef KVO_TEST_SETUP_BARE
KVO_EXPORT std::int32_t Install(
    std::int32_t silent, LogCallback callback, char16_t* message, std::int32_t size, const char16_t* language)
{
    // The three install entries differ only in force, which is 0 for Install, and in whether a
    // non-null owner was passed.
    return install(silent, callback, message, size, language, 0, "Install", false);
}

KVO_EXPORT std::int32_t Install2(std::int32_t silent, LogCallback callback, char16_t* message,
    std::int32_t size, const char16_t* language, std::int32_t force)
{
    return install(silent, callback, message, size, language, force, "Install2", false);
}

KVO_EXPORT std::int32_t Install3(void* owner, std::int32_t silent, LogCallback callback, char16_t* message,
    std::int32_t size, const char16_t* language, std::int32_t force)
{
    return install(silent, callback, message, size, language, force, "Install3", owner != nullptr);
}

KVO_EXPORT std::int32_t WrapUp()
{
    // Records the call and always reports success.
    record("WrapUp");
    return 1;
}
#endif
