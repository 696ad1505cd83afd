// QT_FTP: the uploader for arrays without SFTP; plain FTP, with the code-load outcome read from the replies.
#pragma once

#include "array/Tarq_FTP.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QString>

#include <string>

class FtpControl;
class QTcpSocket;
class QTimer;

class QT_FTP : public Tarq_FTP {
    Q_OBJECT

public:
    QT_FTP();
    ~QT_FTP() override;

    // Sends the image under the remote name over port 21 and waits for the controller's code-load reply;
    // returns the result the exchange ended with.
    int upload(std::string remoteName) override;
    // Always 0: the log-in happens inside upload.
    int login() override;

private slots:
    void ftpCommandFinished(int commandId, bool error);
    void ftpRawCommandReply(int replyCode, QString detail);
    void ftpcommandStarted(int id);
    void ftpcommandFinished(int id, bool error);
    void ftpDone(bool error);
    void stateChanged(int state);
    void ftpCommandStarted(int);
    void socketConnected();
    void socketDisconnected();
    void socketError(QAbstractSocket::SocketError socketError);
    void connectionTimeout();

private:
    // How far the file has gone over the data connection.
    enum class DataPhase { Idle, Waiting, Sending, Sent, Failed };

    void connectAndLogin();
    void startTransfer(const std::string& remoteName);
    // Stops the timer, closes the control connection and ends the upload.
    void closeAndFinish();
    // Reply 150: the file goes out once the data connection is up.
    void sendImage();
    void writeImage();
    void imageBytesWritten(qint64 count);
    void reportImageFailure();
    void failImage();
    // The code-load texts of a reply, first match wins.
    void readCodeLoad(int replyCode, const QString& detail, bool silent);

    FtpControl* ftp;
    QTcpSocket* dataSocket;
    QTimer* timer;

    // The STOR command of this upload (0 before it is queued) and its remote name.
    int storId_ = 0;
    std::string storName_;
    DataPhase dataPhase_ = DataPhase::Idle;
    QByteArray imageData_;
    qint64 imageBytesSent_ = 0;
};
