// The install dialog's widgets, laid out in dialog units as the template places them.
#include "InstallDialog.h"

#include "AnimateControl.h"
#include "HostIcons.h"
#include "HostStrings.h"
#include "SetupSession.h"

#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace {

// Dialog units of the template's 8-point font: four horizontal units per average character (6 pixels),
// eight vertical units per line (13 pixels).
const double pixelsPerUnitX = 6.0 / 4.0;
const double pixelsPerUnitY = 13.0 / 8.0;

const int iconIds[] = { 100, 104, 105, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 123 };

// A control's place in dialog units.
struct Place {
    int x, y, width, height;
};

// The places of one template. Every control lies inside the frame and none covers another, except the white
// banner behind the name, the version line and the upper separator. The lower separator spans the frame,
// the upper one the banner; the animation, drawn centred, keeps to the band between the instruction line
// and the status line.
struct Layout {
    int frameWidth, frameHeight;
    Place continueButton, closeButton, state, banner, instructions, stateIcon, name, version, upperLine,
        lowerLine, animation, status, live, liveLabel;
};

const Layout englishLayout = {
    308, 299, // frame
    { 175, 281, 50, 14 }, { 230, 281, 50, 14 }, // buttons 1 and 2
    { 35, 108, 255, 77 }, // 1000
    { 0, 0, 307, 62 }, // 1007
    { 4, 64, 300, 23 }, // 1003
    { 1, 108, 20, 20 }, // 1001
    { 6, 3, 298, 41 }, { 6, 49, 290, 10 }, // 1005, 1006
    { 0, 61, 307, 1 }, { 0, 297, 308, 1 }, // separators: the upper one on the banner
    { 32, 88, 238, 22 }, // 1010
    { 37, 111, 246, 26 }, // 1004
    { 36, 196, 257, 83 }, { 36, 185, 72, 8 }, // 1012, 1008
};

// The smaller Japanese frame has no live log; the text box ends above the buttons.
const Layout japaneseLayout = {
    301, 196, // frame
    { 168, 178, 50, 14 }, { 223, 178, 50, 14 }, // buttons 1 and 2
    { 35, 108, 255, 66 }, // 1000
    { 0, 0, 301, 62 }, // 1007
    { 4, 64, 293, 23 }, // 1003
    { 1, 108, 20, 20 }, // 1001
    { 6, 3, 289, 41 }, { 6, 48, 289, 12 }, // 1005, 1006: a CJK font's line is taller
    { 0, 61, 301, 1 }, { 0, 194, 301, 1 }, // separators
    { 32, 88, 238, 22 }, // 1010
    { 37, 111, 246, 26 }, // 1004
    { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, // no live log
};

// The width a button needs for a text: the text, the style's margin and its frame on both sides, as the
// style sizes a button's contents (without the minimum width it gives a button of its own choosing).
int buttonWidthFor(const QPushButton& button, const QString& text)
{
    const QStyle* style = button.style();
    return button.fontMetrics().size(Qt::TextShowMnemonic, text).width()
        + style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &button)
        + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &button);
}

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
    // Edges are rounded, not sizes, so that controls which meet in dialog units meet in pixels too.
    const int left = qRound(x * pixelsPerUnitX);
    const int top = qRound(y * pixelsPerUnitY);
    return QRect(
        left, top, qRound((x + width) * pixelsPerUnitX) - left, qRound((y + height) * pixelsPerUnitY) - top);
}

void InstallDialog::buildControls()
{
    const Layout& layout = japanese_ ? japaneseLayout : englishLayout;
    auto rect = [&](const Place& p) { return dialogRect(p.x, p.y, p.width, p.height); };
    setFixedSize(dialogRect(0, 0, layout.frameWidth, layout.frameHeight).size());

    auto name = [](QWidget* w, const QString& text) { w->setObjectName(text); };
    auto addButton = [&](int id, const QString& text, const Place& place) {
        auto* b = new QPushButton(text, this);
        b->setGeometry(rect(place));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, id]() { session_.onCommand(*this, id); });
        items_[id] = b;
        name(b, QString::number(id));
        return b;
    };
    auto addLabel = [&](int id, const QString& text, const Place& place) {
        auto* l = new QLabel(text, this);
        l->setGeometry(rect(place));
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        items_[id] = l;
        name(l, QString::number(id));
        return l;
    };
    auto addLine = [&](const Place& place) {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        QRect r = rect(place);
        // An etched line needs two pixels.
        if (r.height() < 2)
            r.setHeight(2);
        line->setGeometry(r);
        name(line, QStringLiteral("line%1").arg(place.y));
    };

    QPushButton* continueButton = addButton(
        1, japanese_ ? QStringLiteral("続行(&A)") : QStringLiteral("&Continue"), layout.continueButton);
    continueButton->setDefault(true);
    QPushButton* closeButton = addButton(
        2, japanese_ ? QStringLiteral("閉じる(&C)") : QStringLiteral("&Close"), layout.closeButton);
    fitButtons(*continueButton, *closeButton);

    auto* state = new QPlainTextEdit(this);
    state->setReadOnly(true);
    state->setGeometry(rect(layout.state));
    state->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    state->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    items_[1000] = state;
    name(state, QStringLiteral("1000"));

    // The white banner behind the name and the version line.
    QLabel* banner = addLabel(1007, QString(), layout.banner);
    banner->setAutoFillBackground(true);
    QPalette white = banner->palette();
    white.setColor(QPalette::Window, Qt::white);
    banner->setPalette(white);

    addLabel(1003, QStringLiteral("[Instructions]"), layout.instructions);
    QLabel* stateIcon = addLabel(1001, QString(), layout.stateIcon);
    stateIcon->setAlignment(Qt::AlignCenter);
    addLine(layout.lowerLine);

    QLabel* componentName = addLabel(1005, QStringLiteral("[ComponentName]"), layout.name);
    QFont bold = font();
    bold.setFamilies(
        { QStringLiteral("MS Shell Dlg"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif") });
    bold.setPointSize(10);
    bold.setWeight(QFont::Bold);
    componentName->setFont(bold);
    addLabel(1006, QStringLiteral("[ComponentVersion]"), layout.version);
    addLine(layout.upperLine);

    animation_ = new AnimateControl(this);
    animation_->setGeometry(rect(layout.animation));
    animation_->hide();
    items_[1010] = animation_;
    name(animation_, QStringLiteral("1010"));

    QLabel* status = addLabel(1004, QString(), layout.status);
    status->hide();

    if (!japanese_) {
        auto* live = new QPlainTextEdit(this);
        live->setGeometry(rect(layout.live));
        live->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        live->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        live->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        live->hide();
        items_[1012] = live;
        name(live, QStringLiteral("1012"));
        addLabel(1008, QStringLiteral("Installation Log"), layout.liveLabel);
    }
}

// Both buttons get the width of the longest text either will carry (button 1 becomes Install and
// Reboot), at least the template's; they keep Close's right edge and their gap, and stay inside the
// frame with the margin Close keeps on the right.
void InstallDialog::fitButtons(QPushButton& continueButton, QPushButton& closeButton)
{
    const QRect closePlace = closeButton.geometry();
    const QRect continuePlace = continueButton.geometry();
    const int gap = closePlace.left() - continuePlace.right() - 1;
    const int margin = width() - closePlace.right() - 1;
    int buttonWidth = std::max(continuePlace.width(), closePlace.width());
    for (const QString& text : { continueButton.text(), QString::fromStdU16String(loadStringInLanguage(602)),
             QString::fromStdU16String(loadStringInLanguage(603)) })
        buttonWidth = std::max(buttonWidth, buttonWidthFor(continueButton, text));
    buttonWidth = std::max(buttonWidth, buttonWidthFor(closeButton, closeButton.text()));
    buttonWidth = std::min(buttonWidth, (closePlace.right() + 1 - gap - margin) / 2);
    closeButton.setGeometry(
        closePlace.right() + 1 - buttonWidth, closePlace.top(), buttonWidth, closePlace.height());
    continueButton.setGeometry(
        closeButton.x() - gap - buttonWidth, continuePlace.top(), buttonWidth, continuePlace.height());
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
