// Draws the window icon and the maker's logo. Not part of the build: run it by hand
// when the artwork changes and commit the images it writes.
//   g++ -std=c++17 -fPIC makeart.cpp $(pkg-config --cflags --libs Qt5Gui) -o /tmp/makeart
//   QT_QPA_PLATFORM=offscreen /tmp/makeart <resources dir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

static QImage icon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    QLinearGradient bg(0, 0, 0, 64);
    bg.setColorAt(0, QColor("#3aa0ff"));
    bg.setColorAt(1, QColor("#0b4f9c"));
    p.setPen(QPen(QColor("#08325f"), 2));
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    // Two cable ends joined by a twisted pair.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#ffa500"));
    p.drawRoundedRect(QRectF(8, 20, 10, 24), 3, 3);
    p.drawRoundedRect(QRectF(46, 20, 10, 24), 3, 3);
    QPainterPath a, b;
    a.moveTo(18, 28);
    b.moveTo(18, 36);
    for (int i = 0; i < 4; ++i) {
        const qreal x = 18 + i * 7;
        a.cubicTo(x + 3.5, 28, x + 3.5, 36, x + 7, 36);
        b.cubicTo(x + 3.5, 36, x + 3.5, 28, x + 7, 28);
        std::swap(a, b);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor("#ffffff"), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(a);
    p.setPen(QPen(QColor("#65ff09"), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(b);
    return img;
}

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
    p.drawText(QRectF(2, 4, 40, 40), Qt::AlignCenter, QStringLiteral("B"));
    QFont name("DejaVu Sans", 15, QFont::Bold);
    p.setFont(name);
    p.setPen(QColor("#0b3d75"));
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

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const bool ok = icon(32).save(dir + "/VK620.ico", "ICO") &&
                    logo().save(dir + "/images/brimwell.png", "PNG");
    return ok ? 0 : 1;
}
