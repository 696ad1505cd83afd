// Tarq_FTP: the abstract uploader that carries a drive's firmware file to the array's controller.
#pragma once

#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QString>

#include <string>

class Tarq_FTP : public QObject {
public:
    Tarq_FTP();
    ~Tarq_FTP() override;

    virtual bool setParams(
        std::string address, std::string user, std::string password, std::string imagePath);
    // Sends the image under the remote name and waits for the code load; the outcome is codeLoadFinished.
    virtual int upload(std::string remoteName) = 0;
    // 0 when the controller accepts the credentials.
    virtual int login() = 0;
    // Closes the image file and ends this uploader's own event loop with result.
    virtual void finish();

    int getResult() const;
    void setResult(int value);
    void setImagePath(std::string path);
    // Writes each non-empty line of an FTP reply to the engine log and the live text.
    void logReply(const QString& reply);

    // True once the controller reported the end of the code load of the last upload.
    bool codeLoadFinished = false;
    // The controller's address; the flash step may replace it after setParams.
    std::string address;

protected:
    // Runs this uploader's own event loop until finish; returns the value finish passed.
    int runLoop();

    std::string user;
    std::string password;
    std::string imagePath;
    QFile imageFile;
    int dataPort = 0;
    int result = 0;

private:
    QEventLoop* loop_ = nullptr;
};
