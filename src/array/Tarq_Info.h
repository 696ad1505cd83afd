// Tarq_Info: the plug-in's client of the array's management controller (HTTPS XML API or TELNET).
#pragma once

#include "array/AnswerLog.h"
#include "array/ControllerInfo.h"
#include "array/DriveInfo.h"
#include "array/EnclosureInfo.h"
#include "array/RedundancyInfo.h"
#include "array/VdiskInfo.h"
#include "framework/Utf8StreamDecoder.h"

#include <QAbstractSocket>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QXmlStreamReader>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QEventLoop;
class QNetworkAccessManager;
class QTcpSocket;
class QTimer;
class QtTelnet;

class Tarq_Info : public QObject {
    Q_OBJECT

public:
    // Operation codes.
    enum Operation {
        OpInventory = 0,
        OpReachability = 4,
        OpEnableFtp = 6,
        OpDisableFtp = 7,
        OpVdiskQuery = 8,
        OpReread = 10,
        OpInitial = 15,
        OpDisableSftp = 18,
        OpSettingsCheck = 19,
    };

    // Result codes.
    enum Result {
        ResultSuccess = 0,
        ResultUnreachable = 4,
        ResultCommandError = 7,
        ResultNoManageRole = 11,
        ResultBadLogin = 12,
        ResultRefused = 17,
        ResultNoFtpAccess = 19,
    };

    static Tarq_Info* getInstance();
    static void release();

    void setCredentials(const std::string& address, const std::string& user, const std::string& password);

    int runInventory();
    int enableFtp();
    int ruthere(const std::string& host);
    int showConfiguration();
    int runOperation(int code);
    int checkArraySettings();
    std::vector<std::string> queryVdisk(const std::string& key, const std::string& drive);
    int sleep(int seconds);

    int httpsLoginHashed();
    int httpsLoginBasic();
    int httpsLoginBase64();

    ControllerInfo& getController(int which);
    std::vector<DriveInfo>& getDrives() { return drives_; }
    std::vector<VdiskInfo>& getVdisks() { return vdisks_; }
    std::vector<EnclosureInfo>& getEnclosures() { return enclosures_; }
    std::vector<std::string>& getDrivesWithIssues() { return drivesWithIssues_; }

    int getLoginState() const { return loginState_; }
    bool isMailFormUser() const { return mailFormUser_ != 0; }
    bool isLdapUser() const { return ldapFormUser_ != 0; }
    bool isLdapEnabled() const { return ldapEnabled_ != 0; }
    bool isFtpEnabled() const { return ftpEnabled_ != 0; }
    bool isSftpEnabled() const { return sftpEnabled_ != 0; }
    int getSftpPort() const { return sftpPort_; }
    bool isSftpAvailable() const { return sftpAvailable_ != 0; }
    std::string getLogonUserGroup() const { return logonUserGroup_; }
    std::string getUserName() const { return userName_; }

    void setFtpEnabledByUs(bool flag) { ftpEnabledByUs_ = flag ? 1 : 0; }
    void setSftpEnabledByUs(bool flag) { sftpEnabledByUs_ = flag ? 1 : 0; }
    bool getFtpEnabledByUs() const { return ftpEnabledByUs_ != 0; }
    bool getSftpEnabledByUs() const { return sftpEnabledByUs_ != 0; }

    int getResult() const { return result_; }
    void setResult(int code) { result_ = code; }

    bool isControllerSerialWithIssue(const std::string& serial);

protected:
    Tarq_Info();
    ~Tarq_Info() override;

    // Answer readers over the current answer text.
    void parseConfiguration();
    void parseControllerProperties(int which);
    void parseControllerDescription();
    void parseDrives();
    void parseDrive(DriveInfo& drive);
    void parseVdisks();
    void parseVdisk(VdiskInfo& vdisk);
    // False when the answer has no "system-redundancy" object.
    bool parseRedundancy(RedundancyInfo& redundancy);
    std::string readVdiskStatus();
    std::string readDriveState();
    bool parseUser();
    bool parseUserGroup();
    void parseWhoami();
    void parseLdapParameters();
    void parseProtocols();

    void detectGeneration(const std::string& model);
    void chooseVdiskCommand();
    int mapRedundancyStatus(const RedundancyInfo& redundancy);

    bool checkReturnCode();
    void dispatchStep();
    void afterLogin();
    // Log each complete line of an answer's piece; a line cut between pieces waits for its end.
    void logHttpsLines(const QString& text);
    void logTelnetLines(const QString& text);

    QString answerText_;
    std::string sshPort_;
    std::string model_;
    std::string logonUser_;
    std::string logonUserType_;
    std::string logonUserGroup_;
    std::string vdiskKey_;
    std::string vdiskDrive_;
    std::vector<std::string> vdiskAnswer_;
    std::string generation_;
    unsigned char ftpAccess_ = 0;
    unsigned char useShowVdisks_ = 0;
    unsigned char generationDetected_ = 0;
    // The transport that the discovery probes chose; kept for every later operation.
    unsigned char useTelnet_ = 0;
    // No real answer comes near this (a full array's drive list is a few MB); one past it ends the query, and
    // no answer adds more than this to the engine log.
    static constexpr int MaxAnswerMiB = 32;
    AnswerLog telnetLines_ { MaxAnswerMiB };
    AnswerLog httpsLines_ { MaxAnswerMiB };

private slots:
    void httpFinished();
    void httpReadyRead();
    void connectionError(QNetworkReply::NetworkError code);
    void sslErrors(QNetworkReply* reply, const QList<QSslError>& errors);
    void sleepTimeout();
    void requestTimeout();
    void commandCeilingTimeout();
    void telnetMessage(const QString& text);
    void tconError(QAbstractSocket::SocketError code);
    void telnetLoginFailed();
    void connectionTimeout();
    void telnetLoggedOut();

private:
    enum class LoginForm { Hashed, Comma, Basic };

    int runLoop(const std::function<void()>& start);
    int runOperationLoop(int code);
    void exitLoop();
    void endLoop();
    void connectToArray();
    void connectToHost(const std::string& host);
    // The bounds of one command's answer, for both transports: its silence, its whole time and its size.
    void startCommandBounds();
    void stopCommandBounds();
    // Counts a received piece of the answer and restarts its silence bound; false (logged) when the answer
    // has grown past its size bound.
    bool answerPieceFits(qsizetype length, const QString& peer);
    bool answerTooLong() const;
    void commandTimedOut(const char* httpsLine, const char* telnetLine, int bound);
    void setUpTelnet();
    void connectTelnet(const std::string& host);
    void closeTelnet();
    // Ends what an operation left of its TELNET session: timers, and a session still open.
    void finishTelnet();
    void writeTelnet(const std::string& text);
    void sendTelnetCommand(const std::string& command);
    void telnetLoggedIn();
    // False when the piece makes a line too long: the operation has ended with 7.
    bool telnetLineFits(const QString& text);
    void releaseTelnetBuffers();
    // Ends the operation with 7 and the session with it, nothing more of it read.
    void dropTelnetSession();
    void collectTelnetXml(const QString& text);
    void collectTelnetLine(QString line);
    void tconErrorResult(QAbstractSocket::SocketError code);

    void httpsLogin(const std::string& host);
    void sendHttpsLoginPrepared(LoginForm form, const QString& user);
    void sendHttpsLogin(const std::string& host, LoginForm form, const QString& user);
    void prepareDirectoryProbe();
    QString credentialUser(bool slashForm) const;
    void sendHttpsCommand(const std::string& command);
    void startRequest();
    void dropReply();
    void readReply();
    void readLoginAnswer();
    // The address of the current reply, or of the array.
    QString replyHost() const;
    void replyFailed();
    bool answerHasReturnCode();
    // The answer's document ends before its root element does.
    bool answerCutShort();
    bool answerIsInvalidSession();
    // A disk-group query answered "Invalid session key." logs in again and starts over, once per query.
    bool renewSession();

    void sendCommand(const std::string& command);
    // Sends a command, remembers its step and logs the step's line (the step fills the last "%d").
    void sendStep(const std::string& command, int step, const char* logFormat);
    void sendStep(const std::string& command, int step, const char* logFormat, const std::string& what);
    void sendVdiskQuery();
    // Switches a service off again when this program switched it on; otherwise ends the operation.
    void disableService(bool enabledByUs, const char* command, const char* announce, const char* logFormat);
    void accessCheck(bool manage, bool withMessages);
    void latchRefusal();
    void protocolDecision();
    void sendVdiskListing();
    void sendFamilyCheck();
    bool parseAccess(const QString& objectName);
    bool walkToObject(const QStringList& names);

    QString sessionCookie_;
    QString userCookie_;
    unsigned char mailFormUser_ = 0;
    unsigned char directoryForm_ = 0;
    unsigned char commaTried_ = 0;
    unsigned char commaWorks_ = 0;
    unsigned char firstLoginReport_ = 1;
    unsigned char ldapFormUser_ = 0;
    unsigned char basicTried_ = 0;
    unsigned char basicWorks_ = 0;
    unsigned char ldapEnabled_ = 0;
    int loginState_ = 0;
    unsigned char sftpEnabled_ = 0;
    int sftpPort_ = 0;
    unsigned char ftpEnabled_ = 1;
    QNetworkRequest request_;
    QNetworkAccessManager* manager_ = nullptr;
    QNetworkReply* reply_ = nullptr;
    unsigned char loginAwaited_ = 0;
    unsigned char commandAwaited_ = 0;
    std::string address_;
    std::string userName_;
    std::string password_;
    unsigned char refusalLatch_ = 0;
    // The refusal that set the latch; latched operations answer it whatever ran since.
    int latchedResult_ = 0;
    unsigned char sessionLoggedIn_ = 0;
    unsigned char familyCheck_ = 1;
    unsigned char quietFallback_ = 0;
    unsigned char answerComplete_ = 0;
    unsigned char collecting_ = 0;
    int operation_ = OpInitial;
    QTimer* sleepTimer_ = nullptr;
    // Restarted by every piece of the answer; the ceiling is not.
    QTimer* requestTimer_ = nullptr;
    QTimer* ceilingTimer_ = nullptr;
    qsizetype answerLength_ = 0;
    std::vector<std::string> drivesWithIssues_;
    int step_ = 0;
    int result_ = 0;
    ControllerInfo controllerA_;
    ControllerInfo controllerB_;
    std::vector<DriveInfo> drives_;
    std::vector<VdiskInfo> vdisks_;
    std::vector<EnclosureInfo> enclosures_;
    QXmlStreamReader reader_;
    unsigned char ftpEnabledByUs_ = 0;
    unsigned char sftpEnabledByUs_ = 0;
    unsigned char sftpAvailable_ = 0;
    QString lastChunk_;
    // The session key of the last log-in to each address: a controller knows only the keys it issued.
    std::map<std::string, QString> sessionKeys_;
    // The address that the awaited log-in answer comes from.
    std::string loginHost_;
    unsigned char sessionRenewed_ = 0;
    util::Utf8StreamDecoder answerDecoder_;
    unsigned char firstProbe_ = 1;
    unsigned char replyFailed_ = 0;
    // The reply came with an HTTP error status; its body may still be the array's answer.
    unsigned char errorStatus_ = 0;

    QtTelnet* telnet_ = nullptr;
    QTcpSocket* telnetSocket_ = nullptr;
    QTimer* connectTimer_ = nullptr;
    // The current line of the log-in phase and of the answer, which may come in several pieces.
    QString telnetPromptLine_;
    QString telnetAnswerLine_;
    qsizetype telnetLineLength_ = 0;
    unsigned char telnetAwaiting_ = 0;

    QEventLoop* loop_ = nullptr;
    bool loopEnded_ = false;
    int loopValue_ = 0;

    static Tarq_Info* instance_;
};
