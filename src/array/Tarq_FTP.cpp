// Tarq_FTP: the abstract uploader that carries a drive's firmware file to the array's controller.
#include "array/Tarq_FTP.h"

#include "framework/HostMessages.h"
#include "framework/Logging.h"
#include "framework/Thread.h"

Tarq_FTP::Tarq_FTP()
{
    // Qt 6 reads and writes 8-bit text as UTF-8 throughout; there is no codec to choose.
    sys::ensureApplication();
}

Tarq_FTP::~Tarq_FTP() = default;

bool Tarq_FTP::setParams(
    std::string address_, std::string user_, std::string password_, std::string imagePath_)
{
    address = std::move(address_);
    user = std::move(user_);
    password = std::move(password_);
    imagePath = std::move(imagePath_);
    return true;
}

void Tarq_FTP::finish()
{
    imageFile.close();
    // The first finish decides the value: slots that run after it in the same pass change nothing.
    QEventLoop* loop = loop_;
    loop_ = nullptr;
    if (loop != nullptr)
        loop->exit(result);
}

int Tarq_FTP::runLoop()
{
    QEventLoop loop;
    loop_ = &loop;
    const int value = loop.exec();
    loop_ = nullptr;
    return value;
}

int Tarq_FTP::getResult() const
{
    return result;
}

void Tarq_FTP::setResult(int value)
{
    result = value;
}

void Tarq_FTP::setImagePath(std::string path)
{
    imagePath = std::move(path);
}

void Tarq_FTP::logReply(const QString& reply)
{
    const std::string text = reply.toLocal8Bit().toStdString();
    size_t at = 0;
    while (at < text.size()) {
        at = text.find_first_not_of("\r\n", at);
        if (at == std::string::npos)
            break;
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        util::log("FTP >> %s", line.c_str());
        hostLiveMessage(line);
        at = end;
    }
}
