// Benchmark (not a test): time and peak memory of the array client's TELNET transport against a hostile
// loopback peer on port 23 (needs root, or a private network namespace):
//   stream-lines  ordinary lines, as fast as the client reads, for 60 s before the banner
//   stream-sub    one endless subnegotiation, as fast as the client reads, for 60 s before the banner
//   long-line     a 300 MB line without a line end after the log-in
// Prints the operation's result, its wall time, the peak resident size and the resident size after it.
// A run still going at the cap (default 120 s) prints "still running at N s, M MB" and stops.
#include "array/Tarq_Info.h"
#include "framework/Logging.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

const char* const Address = "127.0.62.1";
const char* const Banner = "\r\nNK Tessaline HVX Storage Management\r\n";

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

// Reads until a line end has come; false when the client went away.
bool readLine(int fd)
{
    char c;
    for (;;) {
        const ssize_t got = ::recv(fd, &c, 1, 0);
        if (got <= 0)
            return false;
        if (c == '\n' || c == '\r')
            return true;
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
    ::inet_pton(AF_INET, Address, &address.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
        std::perror("bind 127.0.62.1:23");
        std::exit(3);
    }
    return fd;
}

void streamBeforeBanner(int fd, bool subnegotiation)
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
        for (int i = 0; i < 100; ++i)
            block += "noise before the banner: the peer keeps printing ordinary lines ......\r\n";
        while (!peerStop && since(start) < 60 && sendText(fd, block)) { }
    }
    sendText(fd, Banner);
    // Whatever the client does now, the peer goes away after a while.
    for (int i = 0; i < 50 && !peerStop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void longLineAfterLogin(int fd)
{
    if (!sendText(fd, "Login: ") || !readLine(fd) || !sendText(fd, "Password: ") || !readLine(fd)
        || !sendText(fd, Banner) || !readLine(fd))
        return;
    const std::string block(1 << 20, 'y');
    for (int i = 0; i < 300 && !peerStop; ++i)
        if (!sendText(fd, block))
            return;
    sendText(fd, "\r\n");
}

void peer(int listener, const std::string& scenario)
{
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0)
        return;
    if (scenario == "long-line")
        longLineAfterLogin(fd);
    else
        streamBeforeBanner(fd, scenario == "stream-sub");
    ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string scenario = argc > 1 ? argv[1] : "stream-lines";
    const int cap = argc > 2 ? std::atoi(argv[2]) : 120;
    if (scenario != "stream-lines" && scenario != "stream-sub" && scenario != "long-line") {
        std::fprintf(stderr, "usage: %s stream-lines|stream-sub|long-line [cap seconds]\n", argv[0]);
        return 2;
    }
    // Every line the client logs is written, to nowhere: at full speed the engine log would fill the disk.
    const int logFd = ::open("/dev/null", O_WRONLY);
    util::Logging::instance()->setFd(logFd);

    const int listener = listenOn23();
    std::thread server(peer, listener, scenario);
    const auto start = std::chrono::steady_clock::now();
    std::thread watchdog([start, cap] {
        while (since(start) < cap)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::printf("%s: still running at %.0f s, %ld MB peak, %ld MB resident\n", "bench_telnet", since(start),
            peakKiB() / 1024, residentKiB() / 1024);
        std::fflush(stdout);
        _exit(1);
    });
    watchdog.detach();

    int result;
    long afterKiB;
    {
        TelnetClient client;
        client.setCredentials(Address, "manage", "!manage");
        result = client.runInventory();
        afterKiB = residentKiB();
    }
    const double wall = since(start);
    peerStop = true;
    ::shutdown(listener, SHUT_RDWR);
    server.join();
    std::printf("%s: result %d, %.2f s, %ld MB peak, %ld MB resident after the operation\n", scenario.c_str(),
        result, wall, peakKiB() / 1024, afterKiB / 1024);
    return 0;
}
