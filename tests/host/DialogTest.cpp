// The install dialog on the offscreen platform: pages, texts, icons, the live view during the install.
#include "HostTestSupport.h"

#include "AnimateControl.h"
#include "HostStrings.h"
#include "InstallDialog.h"
#include "ShutdownRecorder.h"

#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>

using kvotest::HostTest;

namespace {

// Loads from the host's string table and turns CR LF into LF, so expected texts compare equal to
// what the labels show.
QString text(unsigned id, const char16_t* language = u"en")
{
    QString s = QString::fromStdU16String(loadStringInLanguage(id, language));
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

// Replaces only the first %s, so a two-argument format is filled one call at a time.
QString fill(const QString& format, const QString& a)
{
    QString s = format;
    return s.replace(s.indexOf(QStringLiteral("%s")), 2, a);
}

// a fills the first %s and b the second.
QString fill(const QString& format, const QString& a, const QString& b)
{
    return fill(fill(format, a), b);
}

// Drives whatever modal window is up, polling like a user who looks at the screen.
class Driver {
public:
    // Called on every poll while an InstallDialog is the active modal window, so each handler uses
    // page checks and its own flags to act only once.
    std::function<void(InstallDialog&)> onDialog;
    // Answer to message boxes: true presses Yes (or OK).
    std::function<bool(const QString&)> onBox = [](const QString&) { return true; };
    // Texts of the message boxes answered, in the order they appeared.
    QStringList boxes;

    // The 15 ms timer only fires while an event loop runs, which is inside the host's modal
    // windows during runHost.
    Driver()
    {
        timer_.setInterval(15);
        QObject::connect(&timer_, &QTimer::timeout, [this]() { poll(); });
        timer_.start();
    }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // The queued click has not closed the box yet, so without this a second poll would
            // answer and record it twice.
            if (handled_ == box)
                return;
            handled_ = box;
            boxes << box->text();
            bool yes = onBox(box->text());
            QAbstractButton* button = box->button(yes ? QMessageBox::Yes : QMessageBox::No);
            // Boxes without Yes and No get OK, whatever onBox answered.
            if (button == nullptr)
                button = box->button(QMessageBox::Ok);
            if (button != nullptr)
                QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
            return;
        }
        // Cleared while no box is up, so a later box that reuses the same address is still
        // answered.
        handled_ = nullptr;
        if (auto* dialog = qobject_cast<InstallDialog*>(modal)) {
            if (onDialog)
                onDialog(*dialog);
        }
    }

    QTimer timer_;
    QObject* handled_ = nullptr;
};

// Saves what the dialog shows when a folder for pictures is given (used under a virtual X server).
void screenshot(InstallDialog& dialog, const char* name)
{
    if (const char* folder = std::getenv("KVO_SCREENSHOT_DIR")) {
        QScreen* screen = dialog.screen();
        QPixmap picture = screen != nullptr ? screen->grabWindow(dialog.winId()) : QPixmap();
        // A screen grab can come back null or all grey; the dialog then renders itself instead.
        if (picture.isNull() || picture.toImage().allGray())
            picture = dialog.grab();
        picture.save(
            QString::fromUtf8(folder) + QLatin1Char('/') + QString::fromUtf8(name) + QStringLiteral(".png"));
    }
}

// Queued like the Driver's clicks, so the handler returns before the page changes.
void clickLater(InstallDialog& dialog, int id)
{
    QMetaObject::invokeMethod(dialog.button(id), "click", Qt::QueuedConnection);
}

// One moment of the dialog, kept by value so the test can compare pages after runHost returns.
struct Snapshot {
    QString instructions, state, status, live, button1;
    int icon = 0;
    bool button1Enabled = false, button1Shown = false, closeEnabled = false, stateShown = false,
         liveShown = false, statusShown = false, animating = false, closeIsDefault = false,
         installIsDefault = false;
    int ticks = 0;
};

// Item ids as these tests use them: 1003 instructions, 1000 state text, 1004 status line, 1012
// live view, 1 the Install or Reboot button, 2 Close.
Snapshot snap(InstallDialog& d)
{
    Snapshot s;
    s.instructions = d.itemText(1003);
    s.state = d.itemText(1000);
    s.status = d.itemText(1004);
    s.live = d.itemText(1012);
    s.button1 = d.itemText(1);
    s.icon = d.resultIcon();
    s.button1Enabled = d.button(1)->isEnabled();
    s.button1Shown = d.isItemShown(1);
    s.closeEnabled = d.button(2)->isEnabled();
    s.stateShown = d.isItemShown(1000);
    s.liveShown = d.isItemShown(1012);
    s.statusShown = d.isItemShown(1004);
    s.animating = d.animation()->isPlaying();
    s.closeIsDefault = d.button(2)->isDefault();
    s.installIsDefault = d.button(1)->isDefault();
    s.ticks = d.statusTimerTicks();
    return s;
}

// What is wrong with the page as it stands: a visible control outside the frame, or two visible controls
// that cover each other. Only the white banner may lie under other controls, and only under the name, the
// version line and the upper separator, which must then lie inside it.
QStringList layoutFaults(InstallDialog& d)
{
    QStringList faults;
    const QRect frame(QPoint(0, 0), d.size());
    const QWidget* banner = d.item(1007);
    const QStringList onBanner { QStringLiteral("1005"), QStringLiteral("1006"), QStringLiteral("line61") };
    QList<QWidget*> shown;
    // Only direct children are checked, and hidden ones are left out of both tests.
    for (QWidget* w : d.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (w->isHidden())
            continue;
        if (!frame.contains(w->geometry()))
            faults << w->objectName() + QStringLiteral(" lies outside the frame");
        shown << w;
    }
    // Every pair of shown controls is compared once, k always after i.
    for (int i = 0; i < shown.size(); ++i) {
        for (int k = i + 1; k < shown.size(); ++k) {
            QWidget* a = shown[i];
            QWidget* b = shown[k];
            if (!a->geometry().intersects(b->geometry()))
                continue;
            // Picks the partner when one of the pair is the banner, otherwise null, so any overlap
            // between two other controls is a fault.
            QWidget* other = a == banner ? b : b == banner ? a : nullptr;
            // Only the three items allowed on the banner are excused, and only when they lie
            // wholly inside it; any other control touching the banner counts as an overlap.
            if (other != nullptr && onBanner.contains(other->objectName())) {
                if (!banner->geometry().contains(other->geometry()))
                    faults << other->objectName() + QStringLiteral(" reaches out of the banner");
                continue;
            }
            faults << a->objectName() + QStringLiteral(" overlaps ") + b->objectName();
        }
    }
    return faults;
}

// What is wrong with the texts of the visible buttons and labels: a character that neither the control's font
// nor a fallback font has a glyph for (it would be measured and drawn as an empty box, so the fit below would
// prove nothing), or a text that does not fit the area the control draws it in (a button's text is clipped
// to its contents, a label's wrapped lines to its height).
QStringList labelFaults(QWidget& d)
{
    QStringList faults;
    for (QWidget* w : d.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        auto* button = qobject_cast<QPushButton*>(w);
        auto* label = qobject_cast<QLabel*>(w);
        if (w->isHidden() || (button == nullptr && label == nullptr))
            continue;
        const QString text = button != nullptr ? button->text() : label->text();
        if (text.isEmpty())
            continue;
        const QString name = w->objectName() + QStringLiteral(" \"") + text + QStringLiteral("\" in ")
            + QFontInfo(w->font()).family() + QLatin1Char(' ')
            + QString::number(QFontInfo(w->font()).pixelSize()) + QStringLiteral(" px");
        const QFontMetrics metrics = w->fontMetrics();
        // Code points rather than UTF-16 units, so a character outside the basic plane is checked
        // as one.
        const QList<uint> characters = text.toUcs4();
        const auto missing = std::find_if(
            characters.begin(), characters.end(), [&](uint c) { return !metrics.inFontUcs4(c); });
        if (missing != characters.end())
            faults << name + QStringLiteral(": no glyph for U+") + QString::number(*missing, 16).toUpper();
        QRect area;
        QSize needed;
        if (button != nullptr) {
            // The option carries the button's default features, which the style takes into account
            // when computing the contents rectangle.
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = text;
            if (button->autoDefault())
                option.features |= QStyleOptionButton::AutoDefaultButton;
            if (button->isDefault())
                option.features |= QStyleOptionButton::DefaultButton;
            area = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            // TextShowMnemonic measures "&Install" as drawn, without the ampersand.
            needed = metrics.size(Qt::TextShowMnemonic, text);
        } else {
            area = label->contentsRect();
            const int flags = int(label->alignment()) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
            // The width is the label's and the height is left open at 10000, so the result is the
            // wrapped height the text needs.
            needed = metrics.boundingRect(QRect(0, 0, area.width(), 10000), flags, text).size();
        }
        if (needed.width() > area.width() || needed.height() > area.height()) {
            const QString sizes = QStringLiteral(": needs %1x%2 px, has %3x%4");
            faults << name
                    + sizes.arg(needed.width()).arg(needed.height()).arg(area.width()).arg(area.height());
        }
    }
    return faults;
}

} // namespace

// Every page in both languages: the controls keep to the frame without covering each other, and every text
// fits its control in the font the control resolves to (a CJK font for the Japanese texts).
TEST_F(HostTest, DialogControlsAndTheirTextsFitInBothLanguages)
{
    // English first, then Japanese. Each pass checks four pages: the bare template, confirmation,
    // install and result.
    for (const char* locale : { "C", "ja_JP.UTF-8" }) {
        ::setenv("LC_ALL", locale, 1);
        std::map<std::string, QStringList> faults; // by page
        {
            // The template's texts, as the start page shows them before its click.
            SetupSession idle;
            // The second argument asks for the Japanese dialog whenever the locale is not C.
            InstallDialog bare(idle, std::string(locale) != "C");
            bare.show();
            faults["template"] = layoutFaults(bare) + labelFaults(bare);
        }
        // The install goes on until its page has been checked.
        const std::string checked = std::string("install-checked-") + locale;
        // installResult=2 brings up the result page with the Reboot button and makes 2 the exit
        // code.
        script("state=5\ninstallMs=300\ninstallUntil=" + drive_->file(checked)
            + "\ninstallResult=2\nmessage=Done.\n");
        bool japanese = false;
        Driver driver;
        driver.onDialog = [&](InstallDialog& d) {
            const int page = SetupSession::current()->page();
            japanese = d.isJapanese();
            auto check = [&](const char* name) {
                faults[name] = layoutFaults(d) + labelFaults(d);
                screenshot(d, (std::string(japanese ? "ja-" : "en-") + name).c_str());
            };
            // Confirmation is page 1 with Install enabled, install is page 1 with Close disabled,
            // and faults.count makes each check run once.
            if (page == 1 && d.button(1)->isEnabled() && !faults.count("confirmation")) {
                check("confirmation");
                clickLater(d, 1);
            } else if (page == 1 && !d.button(2)->isEnabled() && !faults.count("install")) {
                check("install");
                // Writing the file lets the scripted install finish so the result page appears.
                drive_->write(checked, "");
            } else if (page == 2 && !faults.count("result")) {
                check("result"); // button 1 is Reboot here
                clickLater(d, 2);
            }
        };
        const int result = runHost("");
        ::setenv("LC_ALL", "C", 1);
        EXPECT_EQ(result, 2) << locale;
        EXPECT_EQ(japanese, std::string(locale) != "C");
        ASSERT_EQ(faults.size(), 4u) << locale << ": every page was seen";
        for (const auto& [page, list] : faults)
            EXPECT_TRUE(list.isEmpty())
                << locale << " " << page << ": " << list.join(QStringLiteral("; ")).toStdString();
    }
}

TEST_F(HostTest, DialogInstallsWithTheLiveViewRunning)
{
    script(
        "prop1=Drive Firmware Package\nprop4=QR230R044\nprop3=QR230R040\nstate=2\nstateText=Drives {lang}\n"
        "installMs=1800\nliveLines=9\ninstallResult=1\nmessage=All 9 drives flashed.\n"
        "callback=Drive 1 flashed\\r\\n\ninstallUntil="
        + drive_->file("install-seen") + "\n");
    Snapshot confirmation, result;
    std::vector<Snapshot> during;
    bool survivedEscape = false;
    bool installing = false;
    Driver driver;
    driver.onDialog = [&](InstallDialog& d) {
        SetupSession* s = SetupSession::current();
        // installing tells the install page apart from the confirmation page, since both are page
        // 1.
        if (s->page() == 1 && d.button(1)->isEnabled() && !installing) {
            confirmation = snap(d);
            EXPECT_EQ(d.windowTitle(), QStringLiteral("NKE Setup"));
            EXPECT_EQ(d.itemText(1005), QStringLiteral("Drive Firmware Package"));
            EXPECT_EQ(d.itemText(1006), QStringLiteral("Software Version: QR230R044"));
            installing = true;
            screenshot(d, "confirmation");
            clickLater(d, 1);
        } else if (installing && s->page() == 1 && !d.button(2)->isEnabled()) {
            during.push_back(snap(d));
            if (during.size() == 40)
                screenshot(d, "install");
            // Seen long enough: the status timer has brought every live line up (the install goes on
            // until then).
            if (during.size() >= 10 && during.back().ticks >= 2
                && during.back().live.contains(QStringLiteral("Live line 9")))
                drive_->write("install-seen", "");
            if (during.size() == 5) {
                // Esc and the window's close button do nothing while Close is disabled.
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(&d, &escape);
                d.close();
                survivedEscape = d.isVisible();
            }
        } else if (s->page() == 2 && result.instructions.isEmpty()) {
            result = snap(d);
            screenshot(d, "result");
            clickLater(d, 2);
        }
    };
    EXPECT_EQ(runHost(""), 1);

    EXPECT_EQ(confirmation.instructions, text(501));
    // The first %s gets the prop3 value and the second the state text, followed by text 2010.
    EXPECT_EQ(confirmation.state,
        fill(text(2002), QStringLiteral("QR230R040"), QStringLiteral("Drives en")) + text(2010));
    EXPECT_EQ(confirmation.icon, 111);
    EXPECT_EQ(confirmation.button1, QStringLiteral("&Install"));
    EXPECT_TRUE(confirmation.installIsDefault);
    EXPECT_FALSE(confirmation.animating);

    // The gate that writes install-seen needs at least 10 snapshots, so fewer means the install
    // ended unseen.
    ASSERT_GE(during.size(), 10u);
    for (const Snapshot& s : during) {
        EXPECT_FALSE(s.button1Enabled);
        EXPECT_FALSE(s.closeEnabled);
        EXPECT_EQ(s.instructions, text(503));
        EXPECT_TRUE(s.liveShown);
        EXPECT_TRUE(s.statusShown);
        EXPECT_FALSE(s.stateShown);
        EXPECT_TRUE(s.animating);
    }
    EXPECT_TRUE(survivedEscape);
    // The status timer ticked during the install and brought both texts up to date.
    EXPECT_GE(during.back().ticks, 2);
    EXPECT_LT(during.front().ticks, during.back().ticks);
    EXPECT_TRUE(during.back().live.contains(QStringLiteral("Live line 3")));
    EXPECT_TRUE(during.back().status.startsWith(QStringLiteral("Flashing drive ")));
    EXPECT_GT(during.back().live.size(), during.front().live.size());

    EXPECT_EQ(result.instructions, text(502));
    EXPECT_EQ(result.icon, 107);
    // Built from texts 700, 702 and 710, then the plug-in's message with two line ends, then 703.
    EXPECT_EQ(result.state,
        text(700) + text(702) + text(710) + QStringLiteral("All 9 drives flashed.\n\n") + text(703));
    EXPECT_FALSE(result.button1Shown);
    EXPECT_TRUE(result.closeEnabled);
    EXPECT_TRUE(result.closeIsDefault);
    EXPECT_FALSE(result.statusShown);
    EXPECT_TRUE(result.liveShown);
    EXPECT_FALSE(result.animating);

    // The exact plug-in calls of an interactive run, in order. Some properties are asked for more
    // than once, the interface version is asked again right before Install, and Install gets
    // silent=0.
    std::vector<std::string> expected = {
        "GetInterfaceVersion",
        "GetProperty 1 en 256",
        "GetProperty 4 en 32",
        "GetProperty 1 en 256",
        "GetProperty 4 en 32",
        "GetProperty 3 en 1024",
        "GetProperty 5 en 2052",
        "GetProperty 5 en 2052",
        "GetProperty 3 en 1024",
        "GetProperty 3 en 1024",
        "GetInterfaceVersion",
        "Install silent=0 size=32768 lang=en",
        "WrapUp",
    };
    EXPECT_EQ(calls(), expected);
    std::u16string log = logText_;
    EXPECT_NE(log.find(u"Beginning Interactive Session...\r\nName:            Drive Firmware Package"),
        std::u16string::npos);
    EXPECT_NE(log.find(u"Drive 1 flashed\r\n\r\nThe operation was successful.\r\n"), std::u16string::npos);
    EXPECT_NE(logFile().find("The software is installed but is not up to date."), std::string::npos);
}

TEST_F(HostTest, DialogConfirmationPageByInstallState)
{
    // Each row scripts one install state and gives what the confirmation page must show and what
    // the log must or must not hold.
    struct Row {
        const char* name;
        const char* script;
        const char* commandLine;
        int icon;
        bool allowed;
        QString display;
        std::u16string logged;
        std::u16string notLogged;
        int exitCode;
    };
    // t is the English state text and v the prop3 value scripted for every row.
    const QString t = QStringLiteral("Text en");
    const QString v = QStringLiteral("QR1");
    // State 3 allows a downgrade unless prop8=0, and /hwdbypass turns state 4 into the state 5
    // page. A failing property 5 or 8 query shows text 715 with icon 0 and blocks Install.
    const Row rows[] = {
        { "state8", "state=8\n", "", 116, true, fill(text(2008), t) + text(2010), u"unable to determine", u"",
            3 },
        { "state4", "state=4\n", "", 115, false, fill(text(2000), v, t) + text(2011),
            u"does not need to be installed", u"", 3 },
        { "state4_hwdbypass", "state=4\n", "/hwdbypass", 113, true, fill(text(2006), t) + text(2010),
            u"is supported for installation", u"Installation will not continue.", 3 },
        { "state3_downgrade", "state=3\n", "", 114, true, fill(text(2003), v, t) + text(2004) + text(2010),
            u"newer than the version", u"Pressing 'Install' will downgrade", 3 },
        { "state3_no_downgrade", "state=3\nprop8=0\n", "", 114, false,
            fill(text(2003), v, t) + text(2005) + text(2011), u"does not support downgrading", u"", 3 },
        { "state7", "state=7\n", "", 112, false, fill(text(2007), t) + text(2011),
            u"not supported for installation", u"", 0 },
        { "state6", "state=6\n", "", 112, false, fill(text(2009), t) + text(2011), u"unable to retrieve", u"",
            3 },
        { "state1", "state=1\n", "", 110, true, fill(text(2001), t) + text(2010), u"installed and up to date",
            u"", 3 },
        { "state5", "state=5\n", "", 113, true, fill(text(2006), t) + text(2010),
            u"is supported for installation", u"", 3 },
        { "property5_fails_in_english", "state=5\nprop5.failLang=en\n", "", 0, false, text(715) + text(2011),
            u"An error occurred determining the properties of the component.", u"", 3 },
        { "property8_fails", "state=3\nprop8.fail=1\n", "", 0, false, text(715) + text(2011),
            u"An error occurred determining the properties", u"", 3 },
    };
    for (const Row& row : rows) {
        script(std::string(row.script) + "prop3=QR1\nstateText=Text {lang}\n");
        Snapshot page;
        bool focusOnClose = false;
        Driver driver;
        driver.onDialog = [&](InstallDialog& d) {
            if (SetupSession::current()->page() == 1 && page.instructions.isEmpty()) {
                page = snap(d);
                // When Install is not allowed, the focus is expected on Close.
                focusOnClose = d.focusWidget() == d.button(2);
                // Close is pressed at first sight, so no row reaches Install. The exit code then
                // depends on the state: 0 for state 7 and 3 for the others.
                clickLater(d, 2);
            }
        };
        EXPECT_EQ(runHost(row.commandLine), row.exitCode) << row.name;
        EXPECT_EQ(page.icon, row.icon) << row.name;
        EXPECT_EQ(page.button1Enabled, row.allowed) << row.name;
        EXPECT_EQ(focusOnClose, !row.allowed) << row.name;
        EXPECT_EQ(page.state, row.display) << row.name;
        EXPECT_NE(logText_.find(row.logged), std::u16string::npos) << row.name;
        if (!row.notLogged.empty()) {
            EXPECT_EQ(logText_.find(row.notLogged), std::u16string::npos) << row.name;
        }
        // The refusal line appears in the log exactly when Install stays disabled.
        EXPECT_EQ(
            logText_.find(u"\r\nInstallation will not continue.\r\n") != std::u16string::npos, !row.allowed)
            << row.name;
        bool installed = false;
        for (const std::string& call : calls())
            installed = installed || call.rfind("Install", 0) == 0;
        EXPECT_FALSE(installed) << row.name;
        clearCalls();
    }
}

// Install results 0, 3 and 4 each have their own heading text and icon; result 5 shows the icon of
// 3 and an empty state text.
TEST_F(HostTest, DialogResultPageByResult)
{
    struct Row {
        int installResult;
        int icon;
        QString text;
        std::u16string logged;
    };
    const QString m = QStringLiteral("Msg");
    const Row rows[] = {
        { 0, 108, text(704) + text(702) + text(710) + QStringLiteral(" Msg\n\n") + text(703),
            u"The operation was not successful." },
        { 3, 109, text(716) + text(702) + text(710) + QStringLiteral(" Msg\n\n") + text(703),
            u"The operation was not performed." },
        { 4, 123, text(717) + text(702) + text(710) + QStringLiteral(" Msg\n\n") + text(703),
            u"The operation was partially successful." },
        { 5, 109, QString(), u"" },
    };
    for (const Row& row : rows) {
        script("state=5\nmessage=Msg\ninstallResult=" + std::to_string(row.installResult) + "\n");
        Snapshot result;
        bool clicked = false;
        Driver driver;
        driver.onDialog = [&](InstallDialog& d) {
            int page = SetupSession::current()->page();
            if (page == 1 && d.button(1)->isEnabled() && !clicked) {
                clicked = true;
                clickLater(d, 1);
            } else if (page == 2 && result.instructions.isEmpty()) {
                result = snap(d);
                clickLater(d, 2);
            }
        };
        // The host's exit code equals the scripted install result in every row.
        EXPECT_EQ(runHost(""), row.installResult);
        EXPECT_EQ(result.icon, row.icon) << row.installResult;
        EXPECT_EQ(result.state, row.text) << row.installResult;
        EXPECT_FALSE(result.button1Shown);
        if (!row.logged.empty()) {
            // Searched with its line ends, so a longer line containing the text does not match.
            EXPECT_NE(logText_.find(u"\r\n" + row.logged + u"\r\n"), std::u16string::npos)
                << row.installResult;
        }
    }
}

// Reboot asks first. The first answer is No and the page stays for a second try; the second is Yes
// and records one shutdown. The dialog still stays open until Close is pressed.
TEST_F(HostTest, DialogRebootAsksFirstAndStaysOpen)
{
    kvotest::recordedShutdowns().clear();
    script("state=5\ninstallResult=2\n");
    int rebootClicks = 0;
    bool clicked = false;
    Snapshot result;
    Driver driver;
    // rebootClicks is raised before each click, so it is 1 when the first box asks and 2 when the
    // second does.
    driver.onBox = [&](const QString&) { return rebootClicks >= 2; }; // No the first time, Yes the second
    driver.onDialog = [&](InstallDialog& d) {
        int page = SetupSession::current()->page();
        if (page == 1 && d.button(1)->isEnabled() && !clicked) {
            clicked = true;
            clickLater(d, 1);
        } else if (page == 2) {
            if (rebootClicks == 0)
                result = snap(d);
            if (rebootClicks < 2) {
                ++rebootClicks;
                clickLater(d, 1);
            } else if (driver.boxes.size() >= 2) {
                clickLater(d, 2);
            }
        }
    };
    EXPECT_EQ(runHost("/reboot_message Maintenance /t 61"), 2);
    EXPECT_EQ(result.icon, 107);
    EXPECT_TRUE(result.button1Shown);
    EXPECT_TRUE(result.button1Enabled);
    EXPECT_EQ(result.button1, QStringLiteral("&Reboot"));
    EXPECT_EQ(result.state, text(700) + text(701) + text(702) + text(705));
    ASSERT_GE(driver.boxes.size(), 2);
    EXPECT_EQ(driver.boxes[0], text(707));
    ASSERT_EQ(kvotest::recordedShutdowns().size(), 1u) << "only the confirmed question reboots";
    // The /t 61 seconds appear as +2, and the reboot message follows --.
    std::vector<std::string> command { "/sbin/shutdown", "-r", "--", "+2", "Maintenance" };
    EXPECT_EQ(kvotest::recordedShutdowns()[0], command);
    EXPECT_NE(logText_.find(u"\r\nA reboot is required to complete installation.\r\n"), std::u16string::npos);
}

// Without the data exports the install page shows neither the live view nor the status line, and
// the status timer does not run.
TEST_F(HostTest, DialogWithoutDataExportsShowsNoLiveView)
{
    script("state=5\ninstallMs=400\ninstallUntil=" + drive_->file("install-seen") + "\n");
    bool clicked = false;
    bool sawInstallPage = false, liveShown = true, timerActive = true;
    Driver driver;
    driver.onDialog = [&](InstallDialog& d) {
        int page = SetupSession::current()->page();
        if (page == 1 && d.button(1)->isEnabled() && !clicked) {
            clicked = true;
            clickLater(d, 1);
        } else if (page == 1 && clicked && !d.button(2)->isEnabled()) {
            sawInstallPage = true;
            // Either item being shown counts, so false means both are hidden.
            liveShown = d.isItemShown(1012) || d.isItemShown(1004);
            timerActive = d.isStatusTimerActive();
            drive_->write("install-seen", "");
        } else if (page == 2) {
            clickLater(d, 2);
        }
    };
    EXPECT_EQ(runHost("", "TestSetupNoData"), 1);
    EXPECT_TRUE(sawInstallPage);
    EXPECT_FALSE(liveShown);
    EXPECT_FALSE(timerActive);
}

TEST_F(HostTest, InteractiveBindingFailureShowsTheMessage)
{
    Driver driver;
    EXPECT_EQ(runHost("/lib:/nonexistent/plugin.so", nullptr), 0);
    ASSERT_EQ(driver.boxes.size(), 1);
    EXPECT_EQ(driver.boxes[0], text(714));
}

// In Japanese the live view items do not exist, and the title and texts come from the Japanese
// table with the plug-in asked in ja. The log keeps the English texts and the English state text.
TEST_F(HostTest, JapaneseDialogHasNoLiveLogAndLogsInEnglish)
{
    ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
    script("state=5\nstateText=Text {lang}\nprop1=Name {lang}\nprop4=V1\n");
    Snapshot page;
    bool hasLive = true;
    QString title;
    Driver driver;
    driver.onDialog = [&](InstallDialog& d) {
        if (SetupSession::current()->page() == 1 && page.instructions.isEmpty()) {
            page = snap(d);
            // item returns null for ids the Japanese dialog never creates.
            hasLive = d.item(1012) != nullptr || d.item(1008) != nullptr;
            title = d.windowTitle();
            EXPECT_TRUE(d.isJapanese());
            EXPECT_EQ(d.itemText(1005), QStringLiteral("Name ja"));
            clickLater(d, 2);
        }
    };
    int result = runHost("");
    ::setenv("LC_ALL", "C", 1);
    // Pressing Close on the state 5 confirmation page gives 3, as in the state5 row above.
    EXPECT_EQ(result, 3);
    EXPECT_FALSE(hasLive);
    EXPECT_EQ(title, text(100, u"ja"));
    EXPECT_EQ(page.instructions, text(501, u"ja"));
    EXPECT_EQ(page.state, fill(text(2006, u"ja"), QStringLiteral("Text ja")) + text(2010, u"ja"));
    EXPECT_NE(
        logText_.find(u"The software is not installed on this system, but is supported for installation.\r\n"
                      u" \r\nText en"),
        std::u16string::npos);
}
