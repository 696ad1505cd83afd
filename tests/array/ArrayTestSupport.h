// Helpers of the array tests: answer documents, a client that exposes its readers, and engine-log capture.
#pragma once

#include "array/Tarq_Info.h"
#include "array/Uploaders.h"
#include "framework/Logging.h"

#include <CurrentFolder.h>
#include <Occurrences.h>
#include <TempDir.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

namespace arraytest {

using Props = std::initializer_list<std::pair<const char*, const char*>>;

// The longest an operation may take that one of the client's 60 s bounds ends (3 s at the tests' factor, under
// 4 s in the sanitizer build): ten times that and more, and still less than the bound would take unscaled.
inline constexpr std::chrono::seconds scaledBoundCeiling { 45 };

inline std::string prop(const std::string& name, const std::string& value)
{
    return "<PROPERTY name=\"" + name + "\" type=\"string\">" + value + "</PROPERTY>";
}

inline std::string object(const std::string& basetype, const std::string& name, Props props)
{
    std::string text = "<OBJECT basetype=\"" + basetype + "\" name=\"" + name + "\" oid=\"1\">";
    for (const auto& [n, v] : props)
        text += prop(n, v);
    return text + "</OBJECT>";
}

inline std::string status(int code)
{
    return object("status", "status",
        { { "response-type", code == 0 ? "Success" : "Error" }, { "response", "Command completed" },
            { "return-code", code == 0 ? "0" : "1" } });
}

// A whole answer document around the given objects.
inline std::string document(const std::string& objects)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<RESPONSE VERSION=\"L100\">\n"
        + objects + "\n</RESPONSE>\n";
}

// The log-in probes in the order discovery runs them.
inline void discover(Tarq_Info& client)
{
    client.httpsLoginHashed();
    if (client.getLoginState() != 1 && client.isMailFormUser())
        client.httpsLoginBasic();
    if (client.getLoginState() != 1)
        client.httpsLoginBase64();
}

inline bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

using kvotest::count;

inline std::string md5(const std::string& text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
        .toHex()
        .toStdString();
}

inline std::string base64(const std::string& text)
{
    return QByteArray::fromStdString(text).toBase64().toStdString();
}

// The client with its answer readers and their state in reach of the tests.
class ReaderProbe : public Tarq_Info {
public:
    using Tarq_Info::checkReturnCode;
    using Tarq_Info::chooseVdiskCommand;
    using Tarq_Info::logHttpsLines;
    using Tarq_Info::logTelnetLines;
    using Tarq_Info::mapRedundancyStatus;
    using Tarq_Info::parseConfiguration;
    using Tarq_Info::parseDrives;
    using Tarq_Info::parseLdapParameters;
    using Tarq_Info::parseProtocols;
    using Tarq_Info::parseRedundancy;
    using Tarq_Info::parseUser;
    using Tarq_Info::parseUserGroup;
    using Tarq_Info::parseVdisks;
    using Tarq_Info::parseWhoami;
    using Tarq_Info::readDriveState;
    using Tarq_Info::readVdiskStatus;

    void setAnswer(const std::string& xml) { answerText_ = QString::fromStdString(xml); }
    void setVdiskKey(const std::string& key) { vdiskKey_ = key; }
    void setGeneration(const std::string& generation)
    {
        generation_ = generation;
        generationDetected_ = 1;
    }
    bool ftpAccess() const { return ftpAccess_ != 0; }
    bool isUsingTelnet() const { return useTelnet_ != 0; }
    const std::string& getGeneration() const { return generation_; }
    bool usesShowVdisks() const { return useShowVdisks_ != 0; }
    const std::string& sshPort() const { return sshPort_; }
    const std::string& logonUser() const { return logonUser_; }
    const std::string& logonUserType() const { return logonUserType_; }
    const std::string& model() const { return model_; }
    size_t httpsLineBufferCapacity() const { return httpsLines_.bufferCapacity(); }
};

// Sends the engine log to a file for the life of the object.
class LogCapture {
public:
    explicit LogCapture(const kvotest::TempDir& dir)
        : path_(dir.file("engine.log"))
    {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        util::Logging::instance()->setFd(fd_);
    }
    ~LogCapture()
    {
        util::Logging::instance()->setFd(2);
        ::close(fd_);
    }
    std::string text() const { return kvotest::readFile(path_); }

private:
    std::string path_;
    int fd_ = -1;
};

// A client that can be put on the TELNET transport without the discovery probes.
class TelnetProbe : public ReaderProbe {
public:
    void forceTelnet() { useTelnet_ = 1; }
};

// A client on the TELNET transport towards a raw peer, the engine log captured.
struct RawPeerSession {
    explicit RawPeerSession(const char* address)
        : log(dir)
    {
        client.forceTelnet();
        client.setCredentials(address, "manage", "!manage");
    }

    kvotest::TempDir dir;
    LogCapture log;
    TelnetProbe client;
};

// Sends a standard stream (1 or 2) to a file for the life of the object.
class StreamCapture {
public:
    StreamCapture(const kvotest::TempDir& dir, int fd)
        : path_(dir.file(fd == 1 ? "stdout.txt" : "stderr.txt"))
        , fd_(fd)
    {
        std::fflush(nullptr);
        saved_ = ::dup(fd_);
        const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, fd_);
        ::close(file);
    }
    ~StreamCapture()
    {
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    std::string text() const
    {
        std::fflush(nullptr);
        return kvotest::readFile(path_);
    }

private:
    std::string path_;
    int fd_;
    int saved_ = -1;
};

using kvotest::CurrentFolder;

// Restores the process-wide uploader settings a test changes and releases the current uploader.
class UploaderSettingsGuard {
public:
    ~UploaderSettingsGuard()
    {
        releaseUploader();
        useCurlUploader = curl_;
        uploadPort = port_;
        uploadProtocol = protocol_;
        progressControllerLetter = letter_;
    }

private:
    bool curl_ = useCurlUploader;
    int port_ = uploadPort;
    std::string protocol_ = uploadProtocol;
    std::string letter_ = progressControllerLetter;
};

} // namespace arraytest
