// Runs the setup host's dialog in this process, as kvosetup does, and plays its user: Install on the
// confirmation page, Close on the result page. Meanwhile it looks at the dialog every 20 ms and prints, once
// the host has ended, what it saw while the plug-in ran:
//   during <snapshots> ticks <first> <last> status-texts <distinct texts of the status line, joined by "|">
//   live-growth <characters of the live view at the first and the last look>
//   result <exit code> page2 <1 when the result page was reached>
#include "InstallDialog.h"
#include "LogCallback.h"
#include "SetupSession.h"

#include "platform/CommandLine.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

int main()
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int qtArgc = 1;
    static char qtName[] = "kvosetup";
    static char* qtArgv[] = { qtName, nullptr };
    QApplication application(qtArgc, qtArgv);
    std::setlocale(LC_NUMERIC, "C");

    int snapshots = 0, firstTicks = -1, lastTicks = -1, firstLive = -1, lastLive = -1;
    bool installing = false, resultPage = false;
    std::set<std::string> statusTexts;
    QTimer poller;
    poller.setInterval(20);
    QObject::connect(&poller, &QTimer::timeout, [&]() {
        auto* dialog = qobject_cast<InstallDialog*>(QApplication::activeModalWidget());
        SetupSession* session = SetupSession::current();
        if (dialog == nullptr || session == nullptr)
            return;
        if (session->page() == 1 && dialog->button(1)->isEnabled() && !installing) {
            installing = true;
            QMetaObject::invokeMethod(dialog->button(1), "click", Qt::QueuedConnection);
        } else if (installing && session->page() == 1 && !dialog->button(2)->isEnabled()) {
            ++snapshots;
            const int ticks = dialog->statusTimerTicks();
            const int live = static_cast<int>(dialog->itemText(1012).size());
            if (firstTicks < 0) {
                firstTicks = ticks;
                firstLive = live;
            }
            lastTicks = ticks;
            lastLive = live;
            const QString status = dialog->itemText(1004);
            if (!status.isEmpty())
                statusTexts.insert(status.toStdString());
        } else if (session->page() == 2 && !resultPage) {
            resultPage = true;
            QMetaObject::invokeMethod(dialog->button(2), "click", Qt::QueuedConnection);
        }
    });
    poller.start();

    int result = 0;
    {
        SetupSession session;
        SetupSession::setCurrent(&session);
        session.setCallbacks(logCallback);
        session.start(platform::commandLineAfterProgram());
        result = session.run();
        SetupSession::setCurrent(nullptr);
    }
    std::string joined;
    for (const std::string& text : statusTexts)
        joined += (joined.empty() ? "" : "|") + text;
    std::printf("during %d ticks %d %d status-texts %s\n", snapshots, firstTicks, lastTicks, joined.c_str());
    std::printf("live-growth %d %d\n", firstLive, lastLive);
    std::printf("result %d page2 %d\n", result, resultPage ? 1 : 0);
    return 0;
}
