// A TELNET peer on port 23 of a loopback address that plays a script on its own thread with plain sockets,
// so that it keeps sending while the client blocks or never runs its event loop.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace arraytest {

class RawTelnetPeer {
public:
    using Script = std::function<void(RawTelnetPeer& peer, int fd)>;

    RawTelnetPeer(const std::string& address, Script script)
        : script_(std::move(script))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in where {};
        where.sin_family = AF_INET;
        where.sin_port = htons(23);
        ::inet_pton(AF_INET, address.c_str(), &where.sin_addr);
        listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0
            && ::listen(listener_, 4) == 0;
        if (listening_)
            thread_ = std::thread([this] { serve(); });
    }

    ~RawTelnetPeer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }

    RawTelnetPeer(const RawTelnetPeer&) = delete;
    RawTelnetPeer& operator=(const RawTelnetPeer&) = delete;

    bool listening() const { return listening_; }
    bool stopping() const { return stop_; }

    // Sends everything; false when the client went away or the peer is stopping.
    bool send(int fd, const std::string& data)
    {
        size_t done = 0;
        while (done < data.size() && !stop_) {
            pollfd watched { fd, POLLOUT, 0 };
            if (::poll(&watched, 1, 50) <= 0)
                continue;
            const ssize_t sent = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno != EAGAIN)
                return false;
            if (sent > 0)
                done += static_cast<size_t>(sent);
        }
        return done == data.size();
    }

    // Reads the next line (the client's option bytes before it included) up to its CR or LF; what ended the
    // line before (the LF of CR LF, a NUL) is passed over. False when the client went away or the peer is
    // stopping.
    bool readLine(int fd, std::string* line = nullptr)
    {
        std::string text;
        while (!stop_) {
            pollfd watched { fd, POLLIN, 0 };
            if (::poll(&watched, 1, 50) <= 0)
                continue;
            char c;
            if (::recv(fd, &c, 1, 0) <= 0)
                return false;
            if (c == '\r' || c == '\n' || c == '\0') {
                if (text.empty())
                    continue;
                if (line != nullptr)
                    *line = text;
                return true;
            }
            text += c;
        }
        return false;
    }

    // Ends the session as a server that has read everything: sends no more and reads, dropping what comes,
    // until the client closes (or the peer stops, or the time is up), so that the client receives all that
    // was sent before the close.
    void finish(int fd, std::chrono::milliseconds most)
    {
        ::shutdown(fd, SHUT_WR);
        const auto end = std::chrono::steady_clock::now() + most;
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            pollfd watched { fd, POLLIN, 0 };
            if (::poll(&watched, 1, 50) <= 0)
                continue;
            char buffer[4096];
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
                return;
        }
    }

    // The log-in as the array's command line asks for it, up to the first command the client sends.
    bool logIn(int fd)
    {
        return send(fd, "Login: ") && readLine(fd) && send(fd, "Password: ") && readLine(fd)
            && send(fd, "\r\nNK Tessaline HVX Storage Management\r\n# ") && readLine(fd);
    }

private:
    void serve()
    {
        while (!stop_) {
            pollfd watched { listener_, POLLIN, 0 };
            if (::poll(&watched, 1, 50) <= 0)
                continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                continue;
            script_(*this, fd);
            ::close(fd);
        }
    }

    Script script_;
    int listener_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_ { false };
    std::thread thread_;
};

} // namespace arraytest
