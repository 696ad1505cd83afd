// kvosetup's dialog run with a user that presses Install on the confirmation page and Close on the result
// page, on Qt's offscreen platform; it prints what the pages showed.
//
// Use: dialog_driver /lib:PATH [switches...] (the same command line as kvosetup; the plug-in reads it too).
// Output lines: "confirmation <state text>", "install-enabled <0|1>", "result <result text>", "live <live
// text>", "exit <exit code>" (line ends shown as \r and \n).
#include "../ShownText.h"

#include "InstallDialog.h"
#include "LogCallback.h"
#include "SetupSession.h"

#include "platform/CommandLine.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace {

std::string shown(const QString& text)
{
    return shownOnOneLine(text.toStdString());
}

} // namespace

int main()
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "dialog_driver";
    static char* argv[] = { name, nullptr };
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");

    bool confirmed = false;
    bool closed = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            std::printf("box %s\n", shown(box->text()).c_str());
            box->accept();
            return;
        }
        auto* dialog = qobject_cast<InstallDialog*>(modal);
        SetupSession* session = SetupSession::current();
        if (dialog == nullptr || session == nullptr)
            return;
        if (session->page() == 1 && !confirmed && dialog->button(2)->isEnabled()) {
            confirmed = true;
            std::printf("confirmation %s\n", shown(dialog->itemText(1000)).c_str());
            const bool canInstall = dialog->button(1)->isEnabled() && dialog->isItemShown(1);
            std::printf("install-enabled %d\n", canInstall ? 1 : 0);
            QMetaObject::invokeMethod(dialog->button(canInstall ? 1 : 2), "click", Qt::QueuedConnection);
        } else if (session->page() == 2 && !closed) {
            closed = true;
            std::printf("result %s\n", shown(dialog->itemText(1000)).c_str());
            std::printf("live %s\n", shown(dialog->itemText(1012)).c_str());
            QMetaObject::invokeMethod(dialog->button(2), "click", Qt::QueuedConnection);
        }
        std::fflush(stdout);
    });
    poll.start();

    int result = 0;
    {
        SetupSession session;
        SetupSession::setCurrent(&session);
        session.setCallbacks(logCallback);
        session.start(platform::commandLineAfterProgram());
        result = SetupSession::exitCode(session.run());
        SetupSession::setCurrent(nullptr);
    }
    std::printf("exit %d\n", result);
    return result;
}
