// The array client: the HTTPS transport and the log-in forms.
#include "array/Tarq_Info.h"

#include "array/Tarq_InfoXml.h"
#include "framework/Logging.h"
#include "framework/VantorComponent.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QUrl>

#include <algorithm>

using namespace tarq;

namespace {

const char* const CmdPagerTimeout = "set cli-parameters api pager disabled timeout 300";

const char* const TextFallback = "Connection to Https failed, Vantor Component will try to connect with "
                                 "Telnet if LDAP is not enabled.\n";

const char* const TextQuietFallback = "\n Connection to Https failed, Vantor Component will try to connect "
                                      "with Telnet if LDAP is not enabled. \n";

const char* const TextNoWbiAccess = "Invalid username/password or User doesn't have wbi access\n";

const char* const TextNoManageAccess = "Invalid username/password or User doesn't have manage access\n";

const char* const TextInvalidSession = "Invalid session key.";

const char* const SessionRenewLog = "The session at %s has ended (Invalid session key.): logging in again";

const char* const CutByCloseLog = "Answer from %s cut off by its connection's close: the query has failed";

// The most of an answer the network access manager holds unread: beyond it, it stops reading from the
// network until the client has taken what came, so an answer arriving faster than it is read costs no memory.
const qint64 ReplyBufferBytes = 1024 * 1024;

QString md5Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString base64(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// A cookie value ends at ";" and cannot hold blanks, commas, quotes, backslashes or control characters:
// those, "%" itself and every non-ASCII byte are percent-encoded; the rest stays readable.
QByteArray cookieValue(const QString& text)
{
    return QUrl::toPercentEncoding(text, QByteArrayLiteral("!#$&'()*+-./:<=>?@[]^_`{|}~"));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// HTTPS transport

QString Tarq_Info::credentialUser(bool slashForm) const
{
    QString user = QString::fromStdString(userName_);
    if (slashForm && user.contains(QLatin1Char('\\')))
        user.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return user;
}

void Tarq_Info::sendHttpsLogin(const std::string& host, LoginForm form, const QString& user)
{
    const QString password = QString::fromStdString(password_);
    const QString base
        = QStringLiteral("https://") + QString::fromStdString(host) + QStringLiteral("/api/login/");
    QString url = base;
    switch (form) {
    case LoginForm::Hashed:
        url += md5Hex(user + QLatin1Char('_') + password);
        break;
    case LoginForm::Comma:
        url += base64(user + QLatin1Char(',') + password);
        break;
    case LoginForm::Basic:
        request_.setRawHeader(
            "Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
        break;
    }
    // The request object still holds the last command's session: a log-in opens one and carries none, so
    // no controller is sent a key that another one issued.
    request_.setRawHeader("sessionKey", QByteArray());
    request_.setHeader(QNetworkRequest::CookieHeader, QVariant());
    util::log("%s", base.toStdString().c_str());
    loginHost_ = host;
    request_.setUrl(QUrl(url));
    startRequest();
}

int Tarq_Info::httpsLoginHashed()
{
    loginAwaited_ = 1;
    mailFormUser_ = 0;
    operation_ = OpInitial;
    quietFallback_ = 1;
    return runLoop([this] {
        const QString user = QString::fromStdString(userName_);
        if (user.contains(QLatin1Char('\\'))) {
            directoryForm_ = 1;
            sendHttpsLoginPrepared(LoginForm::Basic, credentialUser(true));
        } else {
            directoryForm_ = 0;
            sendHttpsLoginPrepared(LoginForm::Hashed, user);
        }
    });
}

void Tarq_Info::sendHttpsLoginPrepared(LoginForm form, const QString& user)
{
    const QString name = QString::fromStdString(userName_);
    if (name.contains(QLatin1Char('@')) && name.contains(QLatin1Char('.')))
        mailFormUser_ = 1;
    sendHttpsLogin(address_, form, user);
}

void Tarq_Info::prepareDirectoryProbe()
{
    directoryForm_ = 1;
    loginState_ = 0;
    loginAwaited_ = 1;
    commandAwaited_ = 1;
    refusalLatch_ = 0;
    firstProbe_ = 0;
}

int Tarq_Info::httpsLoginBasic()
{
    quietFallback_ = 1;
    basicTried_ = 1;
    useTelnet_ = 0;
    return runLoop([this] {
        prepareDirectoryProbe();
        sendHttpsLogin(address_, LoginForm::Basic, QString::fromStdString(userName_));
    });
}

int Tarq_Info::httpsLoginBase64()
{
    commaTried_ = 1;
    quietFallback_ = 0;
    useTelnet_ = 0;
    return runLoop([this] {
        prepareDirectoryProbe();
        sendHttpsLogin(address_, LoginForm::Comma, QString::fromStdString(userName_));
    });
}

void Tarq_Info::httpsLogin(const std::string& host)
{
    lastChunk_.clear();
    loginAwaited_ = 1;
    commandAwaited_ = 0;
    if (operation_ == OpReachability)
        loginState_ = 0;

    const QString name = QString::fromStdString(userName_);
    const bool backslash = name.contains(QLatin1Char('\\'));
    const bool mailForm = name.contains(QLatin1Char('@')) && name.contains(QLatin1Char('.'));
    LoginForm form = LoginForm::Hashed;
    if (commaWorks_) {
        if (backslash || mailForm)
            form = LoginForm::Comma;
    } else if (backslash || (mailForm && basicWorks_)) {
        form = LoginForm::Basic;
    }
    if (form == LoginForm::Hashed) {
        directoryForm_ = 0;
    } else {
        directoryForm_ = 1;
        ldapFormUser_ = 1;
    }
    sendHttpsLogin(host, form, credentialUser(true));
}

void Tarq_Info::sendHttpsCommand(const std::string& command)
{
    lastChunk_.clear();
    commandAwaited_ = 1;
    // Each word becomes one path segment, percent-encoded, so that a user name cannot end the path ("#",
    // "?"), add segments ("/") or stand for other characters ("%41").
    QStringList segments;
    for (const QString& word : QString::fromStdString(command).split(QLatin1Char(' ')))
        segments << QString::fromLatin1(QUrl::toPercentEncoding(word));
    request_.setUrl(QUrl(QStringLiteral("https://") + QString::fromStdString(address_)
        + QStringLiteral("/api/") + segments.join(QLatin1Char('/'))));

    const auto issued = sessionKeys_.find(address_);
    const QString sessionKey = issued != sessionKeys_.end() ? issued->second : QString();
    sessionCookie_ = sessionKey;
    userCookie_ = QString::fromStdString(userName_);
    QNetworkCookie session(QByteArrayLiteral("wbisessionkey"), cookieValue(sessionCookie_));
    session.setSecure(true);
    QNetworkCookie user(QByteArrayLiteral("wbiusername"), cookieValue(userCookie_));
    user.setSecure(true);
    request_.setHeader(
        QNetworkRequest::CookieHeader, QVariant::fromValue(QList<QNetworkCookie> { session, user }));
    request_.setRawHeader("sessionKey", sessionKey.toUtf8());
    request_.setRawHeader("dataType", "api");
    startRequest();
}

void Tarq_Info::startRequest()
{
    dropReply();
    answerDecoder_.reset();
    reply_ = manager_->get(request_);
    reply_->setReadBufferSize(ReplyBufferBytes);
    connect(reply_, &QNetworkReply::readyRead, this, &Tarq_Info::httpReadyRead);
    connect(reply_, &QNetworkReply::errorOccurred, this, &Tarq_Info::connectionError);
    connect(reply_, &QNetworkReply::finished, this, &Tarq_Info::httpFinished);
    answerLength_ = 0;
    startCommandBounds();
}

void Tarq_Info::dropReply()
{
    stopCommandBounds();
    // Nothing more of the answer is logged, and none of its lines waits for the next one.
    httpsLines_.endAnswer(false, QString());
    if (reply_ == nullptr)
        return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    answerText_.clear();
    replyFailed_ = 0;
    errorStatus_ = 0;
}

void Tarq_Info::readReply()
{
    if (!reply_->isOpen())
        return;
    const QByteArray bytes = reply_->readAll();
    if (bytes.isEmpty())
        return;
    lastChunk_ = answerDecoder_.decode(bytes);
    if (!answerPieceFits(lastChunk_.size(), replyHost())) {
        // Nothing more of it is read or kept: the reply fails as on a network error. A reply that has
        // finished already reports nothing when aborted.
        lastChunk_.clear();
        QNetworkReply* reply = reply_;
        const bool finished = reply->isFinished();
        reply->abort();
        if (finished && reply_ == reply)
            replyFailed();
        return;
    }
    answerText_ += lastChunk_;
    if (!loginAwaited_)
        logHttpsLines(lastChunk_);
}

void Tarq_Info::httpReadyRead()
{
    if (sender() != reply_ || reply_ == nullptr)
        return;
    readReply();
}

void Tarq_Info::logHttpsLines(const QString& text)
{
    httpsLines_.add(text, replyHost());
}

QString Tarq_Info::replyHost() const
{
    return reply_ != nullptr ? reply_->url().host() : QString::fromStdString(address_);
}

void Tarq_Info::readLoginAnswer()
{
    restart(reader_, answerText_);
    while (nextStart(reader_, "PROPERTY")) {
        const QString name = elementName(reader_);
        if (name == QLatin1String("response")) {
            QString& sessionKey = sessionKeys_[loginHost_];
            sessionKey = readText(reader_);
            const std::string key = sessionKey.toStdString();
            if (sessionKey.size() >= 5)
                util::log("Session Key Created: %s",
                    (sessionKey.left(5) + QStringLiteral("XXXXXXXXXXXXXXXXXXXXXX")).toStdString().c_str());
            else
                util::log("%s", key.c_str());
        } else if (name == QLatin1String("return-code")) {
            loginState_ = readText(reader_).toInt();
            if (loginState_ == 1 && firstLoginReport_) {
                if (directoryForm_) {
                    util::log("Login to array is successful by LDAP user.\n");
                    familyCheck_ = 0;
                    if (commaTried_)
                        commaWorks_ = 1;
                } else {
                    util::log("Login to array is successful by local user. \n");
                    familyCheck_ = 1;
                }
                firstLoginReport_ = 0;
            }
            if (basicTried_ && loginState_ == 1)
                basicWorks_ = 1;
        }
    }
}

void Tarq_Info::httpFinished()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply == nullptr || reply != reply_) {
        if (reply != nullptr)
            reply->deleteLater();
        return;
    }
    stopCommandBounds();
    readReply();
    // The answer has ended: a character it left incomplete is invalid, and its last line is complete, unless
    // nothing more of the answer was to be read.
    const QString tail = answerDecoder_.flush();
    answerText_ += tail;
    if (!loginAwaited_ && !answerTooLong())
        logHttpsLines(tail);
    const QString host = replyHost();
    httpsLines_.endAnswer(!answerTooLong(), host);
    const bool endedByClose = !reply_->hasRawHeader("Content-Length")
        && !reply_->rawHeader("Transfer-Encoding").toLower().contains("chunked");
    reply_->deleteLater();
    reply_ = nullptr;
    if (errorStatus_) {
        // An error status whose body is the array's answer is read as any answer; without one it failed.
        errorStatus_ = 0;
        if (!answerHasReturnCode())
            replyFailed();
    }
    // Without a length the connection's close ends the reply: one closed mid-answer ends without an error,
    // and only its document shows that it was cut.
    if (!replyFailed_ && endedByClose && answerCutShort()) {
        util::log(CutByCloseLog, host.toStdString().c_str());
        replyFailed();
    }
    const bool failed = replyFailed_ != 0;
    replyFailed_ = 0;

    if (loginAwaited_) {
        // A log-in whose answer failed (cut short, too long, too slow) gives no key and no state, whatever
        // came of it.
        if (!failed)
            readLoginAnswer();
        answerText_.clear();
        loginAwaited_ = 0;
    }

    if (firstProbe_) {
        if (loginState_ == 2) {
            useTelnet_ = 1;
            consolePrint("\nInvalid username/password or User doesn't have wbi access\n");
            consolePrint(
                "\nConnection to Https failed, Vantor Component will try to connect with Telnet if LDAP is "
                "not enabled.\n");
            util::log("%s", TextNoWbiAccess);
            util::log("%s", TextFallback);
        }
        firstProbe_ = 0;
        exitLoop();
        return;
    }

    if (commandAwaited_) {
        // A reply cut short by an error is no answer, however much of it came.
        if (failed)
            answerText_.clear();
        dispatchStep();
        answerText_.clear();
        return;
    }

    // The answer to the log-in of an operation.
    if (failed) {
        // A log-in that never reached the array is not a log-in, whatever an earlier one left.
        result_ = ResultCommandError;
        exitLoop();
        return;
    }
    if (loginState_ == 1) {
        sessionLoggedIn_ = 1;
        if (operation_ == OpReachability) {
            loginState_ = 0;
            result_ = ResultSuccess;
            exitLoop();
        } else if (operation_ == OpReread || operation_ == OpSettingsCheck) {
            sendStep(CmdPagerTimeout, 1, "set cli-parameters api pager disabled timeout 300 (%d)");
        } else {
            afterLogin();
        }
    } else if (loginState_ == 2) {
        consolePrint(TextNoManageAccess);
        util::log("%s", TextNoManageAccess);
        result_ = ResultBadLogin;
        exitLoop();
    } else {
        util::log(" Https login error");
        result_ = ResultCommandError;
        exitLoop();
    }
}

bool Tarq_Info::answerHasReturnCode()
{
    restart(reader_, answerText_);
    while (nextStart(reader_, "PROPERTY")) {
        if (elementName(reader_) == QLatin1String("return-code"))
            return true;
    }
    return false;
}

bool Tarq_Info::answerCutShort()
{
    restart(reader_, answerText_);
    while (!reader_.atEnd())
        reader_.readNext();
    return reader_.error() == QXmlStreamReader::PrematureEndOfDocumentError;
}

bool Tarq_Info::answerIsInvalidSession()
{
    restart(reader_, answerText_);
    while (nextStart(reader_, "PROPERTY")) {
        if (elementName(reader_) == QLatin1String("response"))
            return readText(reader_) == QLatin1String(TextInvalidSession);
    }
    return false;
}

bool Tarq_Info::renewSession()
{
    // A controller that restarted, or expired the session, knows the key no more. Any other failure, and a
    // second refusal after the new log-in, fails the query.
    if (operation_ != OpVdiskQuery || useTelnet_ || sessionRenewed_ || !answerIsInvalidSession())
        return false;
    sessionRenewed_ = 1;
    sessionKeys_.erase(address_);
    util::log(SessionRenewLog, address_.c_str());
    httpsLogin(address_);
    return true;
}

void Tarq_Info::connectionError(QNetworkReply::NetworkError code)
{
    if (sender() != reply_ || reply_ == nullptr)
        return;
    util::log("Https connection error :  %d", static_cast<int>(code));
    // Content and server errors come from the reply's HTTP status: the array answered, and the body may
    // hold its answer (a refused log-in, a failed command). Only the whole reply can tell.
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool statusError
        = (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError)
        || (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
    if (status >= 400 && statusError) {
        errorStatus_ = 1;
        return;
    }
    replyFailed();
}

void Tarq_Info::replyFailed()
{
    replyFailed_ = 1;
    if (operation_ == OpInitial) {
        useTelnet_ = 1;
        if (!quietFallback_) {
            consolePrint(TextQuietFallback);
            util::log("%s", TextQuietFallback);
        }
        quietFallback_ = 0;
    } else {
        result_ = ResultCommandError;
    }
}

void Tarq_Info::sslErrors(QNetworkReply* reply, const QList<QSslError>& errors)
{
    for (const QSslError& error : errors)
        util::log("%s", error.errorString().toStdString().c_str());
    reply->ignoreSslErrors();
}
