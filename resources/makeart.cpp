// Draws the window icon, the desktop icons (PNG sizes and an SVG of the same drawing)
// and the maker's logo. Not part of the build: run it by hand when the artwork changes
// and commit the images it writes.
//   g++ -std=c++17 -fPIC makeart.cpp $(pkg-config --cflags --libs Qt5Gui) -o /tmp/makeart
//   QT_QPA_PLATFORM=offscreen /tmp/makeart <resources dir>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

// Draws the icon in a fixed 64 by 64 coordinate space and lets the painter scale it to the wanted
// pixel size, so the shapes below are the same for every size.
static QImage icon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // At size 16 the factor is 0.25, so the 2-unit border comes out half a pixel wide. The scale
    // has to be set before anything is drawn.
    p.scale(size / 64.0, size / 64.0);
    QLinearGradient bg(0, 0, 0, 64);
    bg.setColorAt(0, QColor("#3aa0ff"));
    bg.setColorAt(1, QColor("#0b4f9c"));
    p.setPen(QPen(QColor("#08325f"), 2));
    p.setBrush(bg);
    // The border straddles the rectangle's edge, covering 1 to 3 and 61 to 63, so the 2-unit inset
    // keeps it from being clipped.
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    // Two cable ends joined by a twisted pair.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#ffa500"));
    p.drawRoundedRect(QRectF(8, 20, 10, 24), 3, 3);
    p.drawRoundedRect(QRectF(46, 20, 10, 24), 3, 3);
    QPainterPath a, b;
    a.moveTo(18, 28);
    b.moveTo(18, 36);
    // Four turns of 7 units lead from x = 18, the right edge of the left block, to x = 46, the
    // left edge of the right one.
    for (int i = 0; i < 4; ++i) {
        const qreal x = 18 + i * 7;
        a.cubicTo(x + 3.5, 28, x + 3.5, 36, x + 7, 36);
        b.cubicTo(x + 3.5, 36, x + 3.5, 28, x + 7, 28);
        // After a turn the strands have changed height. Swapping them makes a the one at y = 28
        // again, which the next turn's control points expect; without it the curves would kink.
        // Four swaps are an even number, so each name ends on the strand it began with.
        std::swap(a, b);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor("#ffffff"), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(a);
    p.setPen(QPen(QColor("#65ff09"), 3, Qt::SolidLine, Qt::RoundCap));
    // Drawn second, so this strand lies on top at every crossing.
    p.drawPath(b);
    return img;
}

// Unlike the icon, the logo is laid out directly in pixels of its 150 by 48 image, so a change of
// size means moving the shapes by hand.
static QImage logo()
{
    QImage img(150, 48, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // A stylised "B" mark followed by the maker's name.
    QLinearGradient g(0, 4, 0, 44);
    g.setColorAt(0, QColor("#1e90ff"));
    g.setColorAt(1, QColor("#0b3d75"));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(QRectF(2, 4, 40, 40));
    QFont mark("DejaVu Sans", 22, QFont::Bold);
    p.setFont(mark);
    p.setPen(Qt::white);
    // The same rectangle as the circle, so centring the letter in it centres it in the mark.
    p.drawText(QRectF(2, 4, 40, 40), Qt::AlignCenter, QStringLiteral("B"));
    QFont name("DejaVu Sans", 15, QFont::Bold);
    p.setFont(name);
    p.setPen(QColor("#0b3d75"));
    // 47 + 103 = 150: the name may use all the width right of the mark.
    p.drawText(QRectF(47, 4, 103, 26), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Brimwell"));
    p.setPen(QPen(QColor("#ffa500"), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(49, 33), QPointF(140, 33));
    QFont tag("DejaVu Sans", 6);
    p.setFont(tag);
    p.setPen(QColor("#303030"));
    p.drawText(QRectF(48, 35, 100, 11), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("cable test systems"));
    return img;
}

// The same drawing as icon(), as SVG for the scalable icon of the desktop theme.
static QByteArray iconSvg()
{
    QString a = QStringLiteral("M18,28"), b = QStringLiteral("M18,36");
    for (int i = 0; i < 4; ++i) {
        const double x = 18 + i * 7;
        // Both places marked %1 take the first value, so the first turn adds "C21.5,28 21.5,36
        // 25,36". The strands are swapped after each turn as in icon().
        a += QStringLiteral(" C%1,28 %1,36 %2,36").arg(x + 3.5).arg(x + 7);
        b += QStringLiteral(" C%1,36 %1,28 %2,28").arg(x + 3.5).arg(x + 7);
        std::swap(a, b);
    }
    // Colours, boxes and stroke widths are written out again here, so a change to icon() has to be
    // repeated in this text. The two strand paths fill %1 and %2, the second drawn on top.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" "
               "viewBox=\"0 0 64 64\">\n"
               "  <defs>\n"
               "    <linearGradient id=\"bg\" x1=\"0\" y1=\"0\" x2=\"0\" y2=\"64\" "
               "gradientUnits=\"userSpaceOnUse\">\n"
               "      <stop offset=\"0\" stop-color=\"#3aa0ff\"/>\n"
               "      <stop offset=\"1\" stop-color=\"#0b4f9c\"/>\n"
               "    </linearGradient>\n"
               "  </defs>\n"
               "  <rect x=\"2\" y=\"2\" width=\"60\" height=\"60\" rx=\"12\" fill=\"url(#bg)\" "
               "stroke=\"#08325f\" stroke-width=\"2\"/>\n"
               "  <rect x=\"8\" y=\"20\" width=\"10\" height=\"24\" rx=\"3\" fill=\"#ffa500\"/>\n"
               "  <rect x=\"46\" y=\"20\" width=\"10\" height=\"24\" rx=\"3\" fill=\"#ffa500\"/>\n"
               "  <path d=\"%1\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"3\" "
               "stroke-linecap=\"round\"/>\n"
               "  <path d=\"%2\" fill=\"none\" stroke=\"#65ff09\" stroke-width=\"3\" "
               "stroke-linecap=\"round\"/>\n"
               "</svg>\n")
        .arg(a, b)
        .toUtf8();
}

int main(int argc, char **argv)
{
    // Drawing text needs the application object, so it comes before the first image.
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // The images folder must already exist, since only the icon folders are created below. The
    // first failed write skips the rest, leaves the earlier files in place and makes the exit code
    // 1.
    bool ok = icon(32).save(dir + "/VK620.ico", "ICO") &&
              logo().save(dir + "/images/brimwell.png", "PNG");
    // The sizes a desktop's hicolor theme looks for.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // The size fills both %2 marks, giving icons/16x16 for 16.
        const QString sub = QStringLiteral("%1/icons/%2x%2").arg(dir).arg(size);
        ok = ok && QDir().mkpath(sub) && icon(size).save(sub + "/vk620.png", "PNG");
    }
    QFile svg(dir + "/icons/vk620.svg");
    // The loop above has created the icons folder by now, so the open does not depend on it
    // existing beforehand.
    ok = ok && svg.open(QIODevice::WriteOnly) && svg.write(iconSvg()) > 0;
    return ok ? 0 : 1;
}
