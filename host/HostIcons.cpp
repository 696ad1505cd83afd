// Our own icon set: simple badges painted with QPainter.
#include "HostIcons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// The glyph that drawMark paints inside a badge's shape.
enum class Mark { Check, Cross, Info, Equal, Up, Down, Plus, Question, Exclamation, Half };

// Every point is a fraction of r's width and height, so each glyph scales with the badge. The pen
// width is 12% of r's width, and its round caps make each drawPoint a dot of that diameter. For a
// 32-pixel icon, r is 30 wide, so the pen is 3.6 pixels and at(0.5, 0.28) lands at (16, 9.4).
void drawMark(QPainter& p, Mark mark, const QRectF& r)
{
    QPen pen(Qt::white, r.width() * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double x = r.left(), y = r.top(), w = r.width(), h = r.height();
    auto at = [&](double fx, double fy) { return QPointF(x + fx * w, y + fy * h); };
    // Most marks are straight strokes; Question uses a curved path, and Half adds a second stroke
    // in its own pen.
    switch (mark) {
    case Mark::Check:
        p.drawPolyline(QPolygonF({ at(0.27, 0.52), at(0.44, 0.68), at(0.74, 0.34) }));
        break;
    case Mark::Cross:
        p.drawLine(at(0.32, 0.32), at(0.68, 0.68));
        p.drawLine(at(0.68, 0.32), at(0.32, 0.68));
        break;
    case Mark::Info:
        p.drawLine(at(0.5, 0.45), at(0.5, 0.74));
        p.drawPoint(at(0.5, 0.28));
        break;
    case Mark::Equal:
        p.drawLine(at(0.3, 0.4), at(0.7, 0.4));
        p.drawLine(at(0.3, 0.6), at(0.7, 0.6));
        break;
    case Mark::Up:
        p.drawLine(at(0.5, 0.74), at(0.5, 0.28));
        p.drawPolyline(QPolygonF({ at(0.32, 0.45), at(0.5, 0.27), at(0.68, 0.45) }));
        break;
    case Mark::Down:
        p.drawLine(at(0.5, 0.26), at(0.5, 0.72));
        p.drawPolyline(QPolygonF({ at(0.32, 0.55), at(0.5, 0.73), at(0.68, 0.55) }));
        break;
    case Mark::Plus:
        p.drawLine(at(0.5, 0.3), at(0.5, 0.7));
        p.drawLine(at(0.3, 0.5), at(0.7, 0.5));
        break;
    // The braces give the local QPainterPath its own scope inside the case.
    case Mark::Question: {
        QPainterPath path;
        path.moveTo(at(0.36, 0.38));
        path.cubicTo(at(0.36, 0.2), at(0.66, 0.2), at(0.64, 0.38));
        path.cubicTo(at(0.62, 0.5), at(0.5, 0.48), at(0.5, 0.6));
        p.drawPath(path);
        p.drawPoint(at(0.5, 0.75));
        break;
    }
    case Mark::Exclamation:
        p.drawLine(at(0.5, 0.3), at(0.5, 0.6));
        p.drawPoint(at(0.5, 0.76));
        break;
    // The same check stroke as Check, then a short dark bar at the lower right. The bar uses a
    // new, narrower pen, which stays set on the painter only until the function returns.
    case Mark::Half:
        p.drawPolyline(QPolygonF({ at(0.27, 0.52), at(0.44, 0.68), at(0.74, 0.34) }));
        p.setPen(QPen(QColor(120, 80, 0), w * 0.1, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(at(0.62, 0.7), at(0.78, 0.7));
        break;
    }
}

// The transparent fill keeps everything outside the shape see-through. r is inset by one pixel on
// each side so the 1-pixel outline is not clipped at the pixmap edge. The gradient runs top to
// bottom, from a lighter to a darker tint of color, and the outline is darker still.
QPixmap badge(int width, int height, const QColor& color, Mark mark, bool triangle = false)
{
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF r(1, 1, width - 2, height - 2);
    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    gradient.setColorAt(0, color.lighter(135));
    gradient.setColorAt(1, color.darker(115));
    p.setPen(QPen(color.darker(150), 1));
    p.setBrush(gradient);
    // The triangle's apex is at the top centre. Its mark rectangle starts 10% lower, so the glyph
    // sits toward the wider base.
    if (triangle) {
        QPolygonF shape({ QPointF(r.center().x(), r.top()), r.bottomRight(), r.bottomLeft() });
        p.drawPolygon(shape);
        drawMark(p, mark, r.adjusted(0, r.height() * 0.1, 0, 0));
    } else {
        p.drawEllipse(r);
        drawMark(p, mark, r);
    }
    return pixmap;
}

// A rounded body filling 84% by 60% of the icon, with three light panels spaced 28% of the body
// width apart and a green dot near its lower right corner; all sizes are proportional to width and
// height.
QPixmap applicationIcon(int width, int height)
{
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QRectF body(width * 0.08, height * 0.22, width * 0.84, height * 0.6);
    p.setPen(QPen(QColor(40, 50, 70), 1));
    p.setBrush(QColor(90, 110, 140));
    p.drawRoundedRect(body, width * 0.08, height * 0.08);
    p.setBrush(QColor(160, 200, 240));
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(body.left() + body.width() * (0.1 + 0.28 * i), body.top() + body.height() * 0.2,
            body.width() * 0.22, body.height() * 0.25));
    p.setBrush(QColor(80, 220, 120));
    p.drawEllipse(
        QRectF(body.right() - width * 0.18, body.bottom() - height * 0.2, width * 0.1, height * 0.1));
    return pixmap;
}

// Only the middle third of the height is filled with a left-to-right gradient; the rest stays
// transparent. For height 18, rows 6 to 11 are painted.
QPixmap statusBar(int width, int height)
{
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    QLinearGradient gradient(0, 0, width, 0);
    gradient.setColorAt(0, QColor(30, 90, 170));
    gradient.setColorAt(1, QColor(200, 225, 250));
    p.fillRect(QRect(0, height / 3, width, height / 3), gradient);
    return pixmap;
}

} // namespace

// Unknown ids give a null QPixmap, which QPixmap::isNull reports. Several ids share a glyph and
// differ only in colour: 107 and 115 both draw Check.
QPixmap hostIcon(int id, int width, int height)
{
    switch (id) {
    case 100:
        return applicationIcon(width, height);
    case 104:
        return badge(width, height, QColor(150, 150, 150), Mark::Info);
    case 105:
        return statusBar(width, height);
    case 107:
        return badge(width, height, QColor(40, 160, 60), Mark::Check);
    case 108:
        return badge(width, height, QColor(200, 40, 40), Mark::Cross);
    case 109:
        return badge(width, height, QColor(50, 100, 200), Mark::Info);
    case 110:
        return badge(width, height, QColor(40, 160, 60), Mark::Equal);
    case 111:
        return badge(width, height, QColor(40, 120, 210), Mark::Up);
    case 112:
        return badge(width, height, QColor(230, 150, 20), Mark::Exclamation, true);
    case 113:
        return badge(width, height, QColor(40, 160, 60), Mark::Plus);
    case 114:
        return badge(width, height, QColor(130, 70, 180), Mark::Down);
    case 115:
        return badge(width, height, QColor(130, 130, 130), Mark::Check);
    case 116:
        return badge(width, height, QColor(130, 130, 130), Mark::Question);
    case 123:
        return badge(width, height, QColor(220, 180, 30), Mark::Half);
    default:
        return QPixmap();
    }
}
