// A scripted FTP peer on loopback for the FTP client tests: fixed replies per command and a passive data
// port.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace arraytest {

inline void ensureApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "test_array";
    static char* argv[] = { name, nullptr };
    new QCoreApplication(argc, argv);
}

// One step of the script: the command line the server waits for ("" for the greeting on connect) and
// what it sends then. "|" splits the answer into writes 20 ms apart; "<close>" closes the control
// connection; "<data>" waits until the client has closed its data connection; "{PASV}" stands for the
// data port's address and port as passive-mode fields.
struct Exchange {
    std::string expect;
    std::string reply;
};

// Plays the script to the first client that connects; records the lines and the data it receives.
class ScriptedFtpServer : public QObject {
public:
    ScriptedFtpServer(const std::string& address, quint16 port, std::vector<Exchange> script)
        : address_(address)
        , script_(std::move(script))
    {
        ensureApplication();
        listening_ = control_.listen(QHostAddress(QString::fromStdString(address)), port)
            && data_.listen(QHostAddress(QString::fromStdString(address)), 0);
        connect(&control_, &QTcpServer::newConnection, this, [this] { acceptControl(); });
        connect(&data_, &QTcpServer::newConnection, this, [this] { acceptData(); });
    }

    bool listening() const { return listening_; }
    quint16 port() const { return control_.serverPort(); }
    const std::vector<std::string>& received() const { return received_; }
    const QByteArray& dataReceived() const { return dataBytes_; }
    bool dataEnded() const { return dataEnded_; }

private:
    void acceptControl()
    {
        QTcpSocket* peer = control_.nextPendingConnection();
        if (peer == nullptr || client_ != nullptr)
            return;
        client_ = peer;
        connect(peer, &QTcpSocket::readyRead, this, [this] { readLines(); });
        if (!script_.empty() && script_.front().expect.empty())
            queue(script_[next_++].reply);
    }

    void acceptData()
    {
        QTcpSocket* peer = data_.nextPendingConnection();
        if (peer == nullptr)
            return;
        connect(peer, &QTcpSocket::readyRead, this, [this, peer] { dataBytes_ += peer->readAll(); });
        connect(peer, &QTcpSocket::disconnected, this, [this, peer] {
            dataBytes_ += peer->readAll();
            dataEnded_ = true;
            if (waitingForData_) {
                waitingForData_ = false;
                playNext();
            }
        });
    }

    void readLines()
    {
        input_ += client_->readAll().toStdString();
        for (size_t end; (end = input_.find("\r\n")) != std::string::npos;) {
            received_.push_back(input_.substr(0, end));
            input_.erase(0, end + 2);
            if (next_ < script_.size())
                queue(script_[next_++].reply);
        }
    }

    std::string passiveFields() const
    {
        std::string fields = address_;
        for (char& c : fields)
            if (c == '.')
                c = ',';
        const quint16 port = data_.serverPort();
        return fields + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    }

    void queue(const std::string& reply)
    {
        size_t from = 0;
        for (size_t bar; (bar = reply.find('|', from)) != std::string::npos; from = bar + 1)
            chunks_.push_back(reply.substr(from, bar - from));
        chunks_.push_back(reply.substr(from));
        if (!playing_)
            playNext();
    }

    void playNext()
    {
        playing_ = !chunks_.empty();
        if (!playing_)
            return;
        std::string chunk = chunks_.front();
        if (chunk == "<data>" && !dataEnded_) {
            waitingForData_ = true;
            return;
        }
        chunks_.pop_front();
        if (client_ != nullptr) {
            if (chunk == "<close>") {
                client_->close();
            } else if (chunk != "<data>") {
                for (size_t at; (at = chunk.find("{PASV}")) != std::string::npos;)
                    chunk.replace(at, 6, passiveFields());
                client_->write(chunk.data(), static_cast<qint64>(chunk.size()));
            }
        }
        if (chunks_.empty()) {
            playing_ = false;
            return;
        }
        QTimer::singleShot(20, this, [this] { playNext(); });
    }

    std::string address_;
    QTcpServer control_;
    QTcpServer data_;
    bool listening_ = false;
    std::vector<Exchange> script_;
    size_t next_ = 0;
    QPointer<QTcpSocket> client_;
    std::string input_;
    std::vector<std::string> received_;
    std::deque<std::string> chunks_;
    bool playing_ = false;
    bool waitingForData_ = false;
    bool dataEnded_ = false;
    QByteArray dataBytes_;
};

} // namespace arraytest
