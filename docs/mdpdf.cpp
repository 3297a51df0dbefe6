// Renders a Markdown file to PDF with Qt's own text document and PDF writer, so the
// user guide needs nothing beyond Qt to build.
//   vk620_mdpdf <input.md> <output.pdf> [title]
// Pictures are found relative to the Markdown file and shrunk to the page width.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextStream>
#include <QUrl>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: vk620_mdpdf <input.md> <output.pdf> [title]\n");
        return 2;
    }
    const QString in = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    QFile source(in);
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vk620_mdpdf: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString markdown = QString::fromUtf8(source.readAll());

    QPdfWriter writer(out);
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(18, 16, 18, 16), QPageLayout::Millimeter));
    writer.setTitle(argc > 3 ? QString::fromLocal8Bit(argv[3]) : QFileInfo(in).baseName());
    writer.setCreator(QStringLiteral("VK620"));

    QTextDocument doc;
    const QString dir = QFileInfo(in).absolutePath() + QLatin1Char('/');
    doc.setBaseUrl(QUrl::fromLocalFile(dir));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    doc.setDefaultFont(font);
    doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);

    // Screenshots are wider than a page: give each picture a width that fits, keeping
    // its proportions (the document lays pictures out at their pixel size otherwise).
    const QRectF paint = writer.pageLayout().paintRect(QPageLayout::Point);
    const qreal maxWidth = paint.width() * 0.95;
    int missing = 0;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            const QString file =
                QUrl::fromLocalFile(dir).resolved(QUrl(image.name())).toLocalFile();
            // Handed to the document, which would not look beside the Markdown file itself.
            const QImage picture(file);
            const QSize size = picture.size();
            if (picture.isNull()) {
                std::fprintf(stderr, "vk620_mdpdf: missing picture %s\n", qPrintable(image.name()));
                ++missing;
                continue;
            }
            doc.addResource(QTextDocument::ImageResource, QUrl(image.name()), picture);
            // Pixels of a screen shot are shown at 0.6 pt each, at most the page width.
            const qreal width = qMin(maxWidth, size.width() * 0.6);
            image.setWidth(width);
            image.setHeight(width * size.height() / size.width());
            QTextCursor cursor(&doc);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(image);
        }
    }
    if (missing)
        return 1;
    doc.print(&writer);
    return QFileInfo(out).size() > 0 ? 0 : 1;
}
