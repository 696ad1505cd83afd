// The install dialog's widgets, laid out in dialog units as the template places them.
#include "InstallDialog.h"

#include "AnimateControl.h"
#include "HostIcons.h"
#include "SetupSession.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

namespace {

// Dialog units of the template's 8-point font: four horizontal units per average character (6 pixels),
// eight vertical units per line (13 pixels).
const double pixelsPerUnitX = 6.0 / 4.0;
const double pixelsPerUnitY = 13.0 / 8.0;

const int iconIds[] = { 100, 104, 105, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 123 };

} // namespace

InstallDialog::InstallDialog(SetupSession& session, bool japanese)
    : QDialog(
        nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , session_(session)
    , japanese_(japanese)
{
    setModal(true);
    setWindowTitle(QStringLiteral("Title"));
    QFont font;
    if (japanese_) {
        font.setFamilies({ QStringLiteral("MS PGothic"), QStringLiteral("Noto Sans CJK JP"),
            QStringLiteral("IPAPGothic"), QStringLiteral("Sans Serif") });
        font.setPointSize(9);
    } else {
        font.setFamilies(
            { QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif") });
        font.setPointSize(8);
    }
    setFont(font);
    buildControls();
    statusTimer_.setSingleShot(true);
    connect(&statusTimer_, &QTimer::timeout, this, [this]() {
        ++statusTimerTicks_;
        session_.statusTimerProc(*this);
    });
}

InstallDialog::~InstallDialog() = default;

QRect InstallDialog::dialogRect(int x, int y, int width, int height) const
{
    return QRect(qRound(x * pixelsPerUnitX), qRound(y * pixelsPerUnitY), qRound(width * pixelsPerUnitX),
        qRound(height * pixelsPerUnitY));
}

void InstallDialog::buildControls()
{
    const int frameWidth = japanese_ ? 301 : 308;
    const int frameHeight = japanese_ ? 196 : 299;
    const int buttonY = japanese_ ? 178 : 281;
    setFixedSize(dialogRect(0, 0, frameWidth, frameHeight).size());

    auto addButton = [&](int id, const QString& text, int x) {
        auto* b = new QPushButton(text, this);
        b->setGeometry(dialogRect(x, buttonY, 50, 14));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, id]() { session_.onCommand(*this, id); });
        items_[id] = b;
        return b;
    };
    auto addLabel = [&](int id, const QString& text, const QRect& rect) {
        auto* l = new QLabel(text, this);
        l->setGeometry(rect);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        if (id != 0)
            items_[id] = l;
        return l;
    };
    auto addLine = [&](int y) {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        line->setGeometry(dialogRect(0, y, 317, 1).adjusted(0, 0, 0, 1));
    };

    QPushButton* continueButton = addButton(
        1, japanese_ ? QStringLiteral("続行(&A)") : QStringLiteral("&Continue"), japanese_ ? 168 : 175);
    continueButton->setDefault(true);
    addButton(2, japanese_ ? QStringLiteral("閉じる(&C)") : QStringLiteral("&Close"), japanese_ ? 223 : 230);

    auto* state = new QPlainTextEdit(this);
    state->setReadOnly(true);
    state->setGeometry(dialogRect(35, 108, 255, 77));
    state->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    state->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    items_[1000] = state;

    // The white banner behind the name and the version line.
    QLabel* banner = addLabel(1007, QString(), dialogRect(0, 0, 307, 62));
    banner->setAutoFillBackground(true);
    QPalette white = banner->palette();
    white.setColor(QPalette::Window, Qt::white);
    banner->setPalette(white);

    addLabel(1003, QStringLiteral("[Instructions]"), dialogRect(4, 64, 300, 23));
    QLabel* stateIcon = addLabel(1001, QString(), dialogRect(1, 108, 20, 20));
    stateIcon->setAlignment(Qt::AlignCenter);
    addLine(japanese_ ? 194 : 297);

    QLabel* name = addLabel(1005, QStringLiteral("[ComponentName]"), dialogRect(6, 3, 298, 41));
    QFont bold = font();
    bold.setFamilies(
        { QStringLiteral("MS Shell Dlg"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif") });
    bold.setPointSize(10);
    bold.setWeight(QFont::Bold);
    name->setFont(bold);
    addLabel(1006, QStringLiteral("[ComponentVersion]"), dialogRect(6, 49, 290, 10));
    addLine(61);

    animation_ = new AnimateControl(this);
    animation_->setGeometry(dialogRect(32, 75, 238, 37));
    animation_->hide();
    items_[1010] = animation_;

    QLabel* status = addLabel(1004, QString(), dialogRect(37, 111, 246, 26));
    status->hide();

    if (!japanese_) {
        auto* live = new QPlainTextEdit(this);
        live->setGeometry(dialogRect(36, 196, 257, 83));
        live->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        live->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        live->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        live->hide();
        items_[1012] = live;
        addLabel(1008, QStringLiteral("Installation Log"), dialogRect(36, 185, 72, 8));
    }
}

QWidget* InstallDialog::item(int id) const
{
    return items_.value(id, nullptr);
}

QPushButton* InstallDialog::button(int id) const
{
    return qobject_cast<QPushButton*>(item(id));
}

void InstallDialog::setItemText(int id, const std::u16string& text)
{
    // Windows controls break lines at CR LF, Qt's at LF.
    QString value = QString::fromStdU16String(text);
    value.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QWidget* w = item(id);
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        b->setText(value);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(value);
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
        if (e->toPlainText() != value)
            e->setPlainText(value);
    }
}

QString InstallDialog::itemText(int id) const
{
    QWidget* w = item(id);
    if (auto* b = qobject_cast<QPushButton*>(w))
        return b->text();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* e = qobject_cast<QPlainTextEdit*>(w))
        return e->toPlainText();
    return QString();
}

void InstallDialog::enableItem(int id, bool enabled)
{
    if (QWidget* w = item(id))
        w->setEnabled(enabled);
}

void InstallDialog::showItem(int id, bool shown)
{
    if (QWidget* w = item(id))
        w->setVisible(shown);
}

bool InstallDialog::isItemShown(int id) const
{
    QWidget* w = item(id);
    return w != nullptr && !w->isHidden();
}

void InstallDialog::setDefaultButton(int id)
{
    for (int b : { 1, 2 }) {
        if (QPushButton* pb = button(b))
            pb->setDefault(b == id);
    }
}

void InstallDialog::focusItem(int id)
{
    if (QWidget* w = item(id))
        w->setFocus();
}

void InstallDialog::clickLater(int id)
{
    if (QPushButton* b = button(id))
        QMetaObject::invokeMethod(b, "click", Qt::QueuedConnection);
}

void InstallDialog::endDialog(int result)
{
    done(result);
}

void InstallDialog::loadIcons()
{
    for (int id : iconIds)
        icons_[id] = id == 105 ? hostIcon(id, 96, 18) : hostIcon(id);
}

void InstallDialog::releaseIcons()
{
    icons_.clear();
}

QPixmap InstallDialog::icon(int id) const
{
    return icons_.value(id);
}

void InstallDialog::setResultIcon(int id)
{
    resultIcon_ = id;
    if (auto* l = qobject_cast<QLabel*>(item(1001)))
        l->setPixmap(id == 0 ? QPixmap() : icon(id));
}

void InstallDialog::setStatusIcon(int id)
{
    // Kept with the status control, which shows text.
    statusIcon_ = icon(id);
}

void InstallDialog::startAnimation()
{
    animation_->show();
    animation_->open(121);
    animation_->play();
}

void InstallDialog::stopAnimation()
{
    animation_->stop();
    animation_->hide();
}

void InstallDialog::startStatusTimer(int ms)
{
    statusTimer_.start(ms);
}

void InstallDialog::stopStatusTimer()
{
    statusTimer_.stop();
}

void InstallDialog::scrollLiveLogToEnd()
{
    if (auto* e = qobject_cast<QPlainTextEdit*>(item(1012))) {
        QScrollBar* bar = e->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
}

void InstallDialog::reject()
{
    QWidget* close = item(2);
    if (close != nullptr && close->isEnabled())
        session_.onCommand(*this, 2);
}

void InstallDialog::closeEvent(QCloseEvent* event)
{
    event->ignore();
    QWidget* close = item(2);
    if (close != nullptr && close->isEnabled())
        session_.onCommand(*this, 2);
}
