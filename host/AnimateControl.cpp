// The install page's animation, painted frame by frame.
#include "AnimateControl.h"

#include <QPainter>

namespace {

const int animationResource = 121;
// A screen animation, not a wait of the run, so its pace is not scaled.
const int frameIntervalMs = 90;

} // namespace

AnimateControl::AnimateControl(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    connect(&timer_, &QTimer::timeout, this, [this]() {
        frame_ = (frame_ + 1) % frameCount;
        update();
    });
}

bool AnimateControl::open(int resourceId)
{
    opened_ = resourceId == animationResource;
    frame_ = 0;
    update();
    return opened_;
}

void AnimateControl::play()
{
    if (opened_)
        timer_.start(frameIntervalMs);
}

void AnimateControl::stop()
{
    timer_.stop();
}

void AnimateControl::paintEvent(QPaintEvent*)
{
    if (!opened_)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = width();
    const int h = height();
    const int box = h * 2 / 3;
    const int top = (h - box) / 2;
    // The host on the left, the array on the right.
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(QColor(220, 230, 240));
    p.drawRoundedRect(QRect(w / 8 - box / 2, top, box, box), 4, 4);
    p.setBrush(QColor(90, 110, 140));
    QRect array(w * 7 / 8 - box / 2, top, box, box);
    p.drawRoundedRect(array, 4, 4);
    p.setBrush(QColor(160, 200, 240));
    for (int i = 0; i < 3; ++i)
        p.drawRect(array.left() + 4, array.top() + 4 + i * (box - 8) / 3, box - 8, (box - 8) / 3 - 2);
    // Blocks travelling between them.
    const int left = w / 8 + box / 2 + 6;
    const int right = w * 7 / 8 - box / 2 - 6;
    const int span = right - left;
    if (span <= 0)
        return;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 4; ++i) {
        int position = (frame_ * span / frameCount + i * span / 4) % span;
        QColor color(30, 90, 170);
        color.setAlpha(90 + 165 * position / span);
        p.setBrush(color);
        p.drawRect(left + position, h / 2 - 4, 10, 8);
    }
}
