// Benchmark (not a test): time, peak memory and engine-log size of one inventory against a hostile loopback
// peer (needs root for ports 23 and 443, or a private network namespace). Scenarios:
// - stream-lines: TELNET, ordinary lines as fast as the client reads, for 60 s before the banner
// - lines-banner: TELNET, the same with one-character lines
// - stream-sub: TELNET, one endless subnegotiation as fast as the client reads, for 60 s before the banner
// - long-line: TELNET, a 300 MB line without a line end after the log-in
// - answer-telnet: TELNET, the first command answered by an opened document and 768 MiB of short property
//   lines, then silence
// - lines-telnet: TELNET, the same with one-character lines
// - answer-https: HTTPS, the simulated array answers "show configuration" the same way
// - lines-https: HTTPS, the same with one-character lines behind the whole document but its closing tag
// - headers-https: HTTPS, "show configuration" answered by header lines without end
// - trickle-telnet: TELNET, after the log-in one byte every 100 ms, without end
// - trickle-https: HTTPS, the simulated array answers "show configuration" one piece every 100 ms (about
//   1000 s for the whole answer)
// - options-banner: TELNET, option requests without end before the banner; the peer never reads
// - options-login: TELNET, the same after the log-in
// - prompts: TELNET, log-in prompts without end, each answered with the user name; the peer never reads
// - prompts-read: TELNET, the same with a peer that reads what the client sends
// Prints the operation's result, its wall time, the peak resident size, the resident size after it and the
// engine log's size. A run still going at the cap (default 120 s) prints "SCENARIO: still running at N s,
// ..." and stops. The time factor (KVO_TIME_SCALE) scales the client's time-outs, as in the tests; the HTTPS
// scenarios start the simulated array from KVO_SOURCE_DIR.
#include "ArrayTestSupport.h"
#include "SimulatorSession.h"

#include "framework/Logging.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace arraytest;

namespace {

const char* const PeerAddress = "127.0.62.1";
const char* const ArrayAddress = "127.0.62.2";
const char* const Banner = "\r\nNK Tessaline HVX Storage Management\r\n";
const char* const PropertyLine = "  <PROPERTY name=\"system-name\" type=\"string\">Array-7</PROPERTY>\r\n";
const char* const OneCharacterLine = "x\r\n";
const long long AnswerBytes = 768LL << 20;

std::atomic<bool> peerStop { false };

class TelnetClient : public Tarq_Info {
public:
    TelnetClient() { useTelnet_ = 1; }
};

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long residentKiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The resident size once what the operation left to be deleted (its reply) is gone, half a second later.
long residentAfterKiB()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QEventLoop pause;
    QTimer::singleShot(500, &pause, &QEventLoop::quit);
    pause.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return residentKiB();
}

long long fileMB(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<long long>(size >> 20);
}

bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

bool sendText(int fd, const std::string& text)
{
    return sendAll(fd, text.data(), text.size());
}

// Reads a line up to its line end; what ended the line before (the LF of CR LF, a NUL) is passed over. False
// when the client went away.
bool readLine(int fd)
{
    bool empty = true;
    char c;
    for (;;) {
        const ssize_t got = ::recv(fd, &c, 1, 0);
        if (got <= 0)
            return false;
        if (c != '\n' && c != '\r' && c != '\0')
            empty = false;
        else if (!empty)
            return true;
    }
}

// The log-in up to the client's first command.
bool logIn(int fd)
{
    return sendText(fd, "Login: ") && readLine(fd) && sendText(fd, "Password: ") && readLine(fd)
        && sendText(fd, Banner) && readLine(fd);
}

// Waits for the client to go (reading what it sends), at most the given seconds.
void waitForClose(int fd, int seconds)
{
    const auto start = std::chrono::steady_clock::now();
    timeval slice { 0, 100000 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
    char buffer[4096];
    while (!peerStop && since(start) < seconds) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
            return;
    }
}

int listenOn23()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(23);
    ::inet_pton(AF_INET, PeerAddress, &address.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        std::perror("bind 127.0.62.1:23");
        std::exit(3);
    }
    return fd;
}

void streamBeforeBanner(int fd, bool subnegotiation, const std::string& line)
{
    const auto start = std::chrono::steady_clock::now();
    if (subnegotiation) {
        const char open[] = { '\xff', '\xfa', 24 };
        sendAll(fd, open, sizeof open);
        const std::string block(64 * 1024, 'x');
        while (!peerStop && since(start) < 60 && sendText(fd, block)) { }
        const char close[] = { '\xff', '\xf0' };
        sendAll(fd, close, sizeof close);
    } else {
        std::string block;
        while (block.size() < 64 * 1024)
            block += line;
        while (!peerStop && since(start) < 60 && sendText(fd, block)) { }
    }
    sendText(fd, Banner);
    // Whatever the client does now, the peer goes away after a while.
    for (int i = 0; i < 50 && !peerStop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void longLineAfterLogin(int fd)
{
    if (!logIn(fd))
        return;
    const std::string block(1 << 20, 'y');
    for (int i = 0; i < 300 && !peerStop; ++i)
        if (!sendText(fd, block))
            return;
    sendText(fd, "\r\n");
}

void endlessAnswer(int fd, const char* line)
{
    if (!logIn(fd))
        return;
    std::string block;
    while (block.size() < 64 * 1024)
        block += line;
    if (!sendText(fd,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<RESPONSE "
            "VERSION=\"L100\">\r\n"))
        return;
    for (long long sent = 0; sent < AnswerBytes && !peerStop; sent += static_cast<long long>(block.size()))
        if (!sendText(fd, block))
            return;
    waitForClose(fd, 60);
}

void trickle(int fd)
{
    if (!logIn(fd))
        return;
    while (!peerStop && sendText(fd, "#"))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Sends the request again and again for 60 s; reads what the client sends only when asked to.
void flood(int fd, bool afterLogIn, const std::string& request, bool reads = false)
{
    if (afterLogIn && !logIn(fd))
        return;
    std::thread reader;
    if (reads)
        reader = std::thread([fd] { waitForClose(fd, 70); });
    std::string block;
    while (block.size() < 64 * 1024)
        block += request;
    const auto start = std::chrono::steady_clock::now();
    while (!peerStop && since(start) < 60 && sendText(fd, block)) { }
    if (reader.joinable())
        reader.join();
}

const std::string OptionRequests = "\xff\xfd\x03\xff\xfe\x03\xff\xfb\x01\xff\xfc\x01";
const std::string LogInPrompt("Login:\r\n\0", 9);

const std::map<std::string, std::function<void(int)>> peerScenarios = {
    { "stream-lines",
        [](int fd) {
            streamBeforeBanner(
                fd, false, "noise before the banner: the peer keeps printing ordinary lines ......\r\n");
        } },
    { "lines-banner", [](int fd) { streamBeforeBanner(fd, false, OneCharacterLine); } },
    { "stream-sub", [](int fd) { streamBeforeBanner(fd, true, ""); } },
    { "long-line", longLineAfterLogin },
    { "answer-telnet", [](int fd) { endlessAnswer(fd, PropertyLine); } },
    { "lines-telnet", [](int fd) { endlessAnswer(fd, OneCharacterLine); } },
    { "trickle-telnet", trickle },
    { "options-banner", [](int fd) { flood(fd, false, OptionRequests); } },
    { "options-login", [](int fd) { flood(fd, true, OptionRequests); } },
    { "prompts", [](int fd) { flood(fd, false, LogInPrompt); } },
    { "prompts-read", [](int fd) { flood(fd, false, LogInPrompt, true); } },
};

// The simulated array's "show configuration" fault of each HTTPS scenario; none for the TELNET ones.
std::optional<std::string> arrayFault(const std::string& scenario)
{
    if (scenario == "answer-https")
        return "{\"fault\": \"endless\", \"bytes\": " + std::to_string(AnswerBytes) + "}";
    if (scenario == "lines-https")
        return "{\"fault\": \"endless\", \"line\": \"x\\n\", \"bytes\": " + std::to_string(AnswerBytes) + "}";
    if (scenario == "headers-https")
        return "{\"fault\": \"endless-headers\"}";
    if (scenario != "trickle-https")
        return std::nullopt;
    // A piece every 100 ms: the array scales its pauses by the same factor as the client.
    const double pauseMs = 100.0 / platform::timeScale();
    return "{\"fault\": \"paced\", \"pieces\": 10000, \"pause_ms\": " + std::to_string(pauseMs) + "}";
}

void peer(int listener, const std::function<void(int)>& script)
{
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
        return;
    script(fd);
    ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string scenario = argc > 1 ? argv[1] : "stream-lines";
    const int cap = argc > 2 ? std::atoi(argv[2]) : 120;
    const std::optional<std::string> fault = arrayFault(scenario);
    const bool https = fault.has_value();
    if (!https && peerScenarios.find(scenario) == peerScenarios.end()) {
        std::fprintf(stderr,
            "usage: %s "
            "stream-lines|lines-banner|stream-sub|long-line|answer-telnet|lines-telnet|answer-https"
            "|lines-https|headers-https|trickle-telnet|trickle-https|options-banner|options-login|prompts"
            "|prompts-read [cap seconds]\n",
            argv[0]);
        return 2;
    }
    kvotest::TempDir dir;
    const std::string logPath = dir.file("engine.log");
    const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    util::Logging::instance()->setFd(logFd);

    const auto start = std::chrono::steady_clock::now();
    std::thread watchdog([start, cap, scenario, logPath, dirPath = dir.path()] {
        while (since(start) < cap)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::printf("%s: still running at %.0f s, %ld MB peak, %ld MB resident, engine log %lld MB\n",
            scenario.c_str(), since(start), peakKiB() / 1024, residentKiB() / 1024, fileMB(logPath));
        std::fflush(stdout);
        std::error_code error;
        std::filesystem::remove_all(dirPath, error);
        _exit(1);
    });
    watchdog.detach();

    int result = -1;
    long afterKiB = 0;
    double wall = 0;
    if (https) {
        BasicSimulatorSession<ReaderProbe> session(
            ArrayAddress, "\"faults\": {\"show configuration\": " + *fault + "}");
        if (!session.started || session.client.getLoginState() != 1) {
            std::fprintf(stderr, "bench_telnet: the simulated array did not start: %s\n",
                session.array.errors().c_str());
            return 3;
        }
        const auto operation = std::chrono::steady_clock::now();
        result = session.client.runInventory();
        wall = since(operation);
        afterKiB = residentAfterKiB();
    } else {
        const int listener = listenOn23();
        std::thread server(peer, listener, peerScenarios.at(scenario));
        {
            TelnetClient client;
            client.setCredentials(PeerAddress, "manage", "!manage");
            result = client.runInventory();
            wall = since(start);
            afterKiB = residentAfterKiB();
        }
        peerStop = true;
        ::shutdown(listener, SHUT_RDWR);
        server.join();
        ::close(listener);
    }
    std::printf("%s: result %d, %.2f s, %ld MB peak, %ld MB resident after the operation, engine log %lld MB "
                "(time factor %g)\n",
        scenario.c_str(), result, wall, peakKiB() / 1024, afterKiB / 1024, fileMB(logPath),
        platform::timeScale());
    util::Logging::instance()->setFd(2);
    ::close(logFd);
    return 0;
}
