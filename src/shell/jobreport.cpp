#include "jobreport.h"

#include "pairdescription.h"
#include "qtesttablemodel.h"

#include <QAbstractTextDocumentLayout>
#include <QBrush>
#include <QPageLayout>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>
#include <QUrl>

#include <map>

namespace {

QString esc(const QString &s)
{
    return s.toHtmlEscaped();
}

QString orDash(const QString &s)
{
    return s.isEmpty() ? QStringLiteral("-") : esc(s);
}

const QPageLayout reportPage(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                             QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);

TestRecord withStatus(uint32_t status)
{
    TestRecord r;
    r.status = status;
    return r;
}

} // namespace

void JobReport::fillTable(const qTestTableModel &model, const QVector<bool> &hiddenColumn,
                          const TestsList &tests)
{
    columnLabels.clear();
    rowLabels.clear();
    rows.clear();
    QVector<int> shown;
    for (int c = 0; c < model.columnCount(); ++c)
        if (!hiddenColumn.value(c)) {
            shown << c;
            columnLabels << model.headerData(c, Qt::Horizontal).toString();
        }
    for (int r = 0; r < model.rowCount(); ++r) {
        rowLabels << model.headerData(r, Qt::Vertical).toString();
        QVector<Cell> row;
        for (int c : shown) {
            const QModelIndex i = model.index(r, c);
            row.push_back({i.data(Qt::DisplayRole).toString(),
                           i.data(Qt::BackgroundRole).value<QBrush>().color()});
        }
        rows.push_back(row);
    }

    good = faulty = nothingReached = noResult = 0;
    const int perspective = model.shownPerspective();
    std::map<qint64, FaultyPair> faults; // by pair, so the list reads in pair order
    for (size_t b = 0; b < tests.size(); ++b)
        for (size_t j = 0; j < tests[b].size(); ++j) {
            const TestRecord *r = tests[b][j].get();
            if (!r)
                continue;
            switch (r->status) {
            case 6:
            case 7:
                ++good;
                continue;
            case 4:
            case 5:
                ++faulty;
                break;
            case 2:
            case 3:
                ++nothingReached;
                break;
            default:
                ++noResult;
                continue;
            }
            // The pair of a cell is its row label plus its column label minus one.
            const QModelIndex cell = model.indexOf(int(b), int(j));
            if (!cell.isValid())
                continue;
            const qint64 pair =
                model.headerData(cell.row(), Qt::Vertical).toLongLong() + cell.column();
            faults[pair] = {pair, r->text, describePair(r, perspective, pair).meaning()};
        }
    faultyPairs.clear();
    for (const auto &f : faults)
        faultyPairs << f.second;
}

QString JobReport::html() const
{
    QString h;
    h += QStringLiteral("<h2>VK620 Cable Map</h2>");
    // The header in two columns, so the grid starts high on the first page.
    QStringList left, right;
    auto item = [](const QString &name, const QString &value) {
        return QStringLiteral("<td><b>%1</b></td><td>%2</td>").arg(esc(name), value);
    };
    if (!resultsFile.isEmpty())
        left << item(QStringLiteral("Results file"), esc(resultsFile));
    left << item(QStringLiteral("Exchange"), orDash(exchange));
    left << item(QStringLiteral("Site"), orDash(site));
    if (latitude.isEmpty()) {
        left << item(QStringLiteral("Place"), QStringLiteral("no GPS position"));
    } else {
        left << item(QStringLiteral("Place"),
                     QStringLiteral("%1 %2 (GPS fix %3)")
                         .arg(esc(latitude), esc(longitude), orDash(gpsTime)));
        left << item(
            QStringLiteral("Map"),
            // The link is encoded; its text is shown readable, and breaks
            // between words rather than running over the column.
            mapLink.isEmpty()
                ? QStringLiteral("-")
                : QStringLiteral("<a href=\"%1\">%2</a>")
                      .arg(esc(mapLink), esc(QUrl::fromPercentEncoding(mapLink.toUtf8()))));
    }
    // A job loaded from a file has no clock of its own: the file says when it was done.
    if (!testDone.isEmpty())
        right << item(QStringLiteral("Test done"), esc(testDone));
    if (testDone.isEmpty() || !startTime.isEmpty())
        right << item(QStringLiteral("Started"),
                      orDash(startTime) + QStringLiteral(", elapsed ") + orDash(elapsedTime));
    right << item(QStringLiteral("Report"),
                  orDash(reportTime) + QStringLiteral(", ") + orDash(version));
    right << item(
        QStringLiteral("Layouts"),
        QStringLiteral("listener %1, talker %2").arg(orDash(listenerLayout), orDash(talkerLayout)));
    right << item(QStringLiteral("Cables"),
                  QStringLiteral("talker %1, listener %2; with results: %3")
                      .arg(orDash(talkerCable), orDash(listenerCable),
                           cablesWithResults.isEmpty()
                               ? QStringLiteral("none")
                               : esc(cablesWithResults.join(QStringLiteral(", ")))));
    right << item(QStringLiteral("Table"), orDash(view));
    h += QStringLiteral("<table cellspacing='0' cellpadding='2'>");
    for (int i = 0; i < qMax(left.size(), right.size()); ++i)
        h += QStringLiteral("<tr>%1<td width='24'></td>%2</tr>")
                 .arg(left.value(i, QStringLiteral("<td></td><td></td>")),
                      right.value(i, QStringLiteral("<td></td><td></td>")));
    h += QStringLiteral("</table>");

    // The counts and the legend come before the grid and the fault list, and nothing
    // follows those two tables: a page breaks only where one of them runs on, and the
    // page it runs on to starts with its repeated header row.
    h += QStringLiteral("<h3>Summary</h3><table cellspacing='0' cellpadding='2'><tr>");
    // The window's error button counts faulty and nothing reached as one number; it
    // stands in the same row, so that a job of a few cards still fits one page.
    const std::pair<const char *, int> counts[] = {{"Good pairs", good},
                                                   {"Faulty pairs", faulty},
                                                   {"Nothing reached", nothingReached},
                                                   {"No result", noResult},
                                                   {"Errors (error button)", errors()}};
    for (const auto &count : counts)
        h += QStringLiteral("<td><b>%1</b></td><td>%2</td><td width='24'></td>")
                 .arg(esc(QString::fromLatin1(count.first)))
                 .arg(count.second);
    h += QStringLiteral("</tr></table>");

    // The legend in two rows of four, beside each other rather than one under another.
    h += QStringLiteral("<h3>Legend</h3><table cellspacing='2' cellpadding='3'><tr>");
    // Status 0 stands for a position without a line card (no record).
    const struct
    {
        uint32_t status;
        const char *meaning;
    } legend[] = {
        {7, "good"},
        {5, "fault"},
        {3, "nothing reached"},
        {1, "no result"},
        {6, "good, kept from an earlier run"},
        {4, "fault, kept from an earlier run"},
        {2, "nothing reached, kept from an earlier run"},
        {0, "no line card at this position"},
    };
    int n = 0;
    for (const auto &entry : legend) {
        if (n++ == 4)
            h += QStringLiteral("</tr><tr>");
        const TestRecord r = withStatus(entry.status);
        const QColor colour = qTestTableModel::statusColour(entry.status ? &r : nullptr);
        h += QStringLiteral("<td bgcolor='%1' width='30'>&nbsp;</td><td>%2</td>")
                 .arg(colour.name(), esc(QString::fromLatin1(entry.meaning)));
    }
    h += QStringLiteral("</tr></table><p><small>Cell text: the talker pair reached; for a fault "
                        "each leg (A/B) with its leg letter and, for another cable, the "
                        "cable; N nothing reached (open), D shorted or several legs, PAD a pad "
                        "position. In the listener projection: the listener pair that hears "
                        "the talker pair; ? no listener leg hears this leg, (#2) two listener "
                        "legs hear it.</small></p>");

    // Results grid; its header row repeats on every page it spans.
    h += QStringLiteral("<h3>Results</h3><p><small>A cell's pair is its row's pair plus its "
                        "column's number, minus one.</small></p>");
    if (rows.isEmpty()) {
        h += QStringLiteral("<p>No results in this view.</p>");
    } else {
        // Full page width, equal columns, so the grid reads like the window's.
        const int cellWidth = columnLabels.isEmpty() ? 94 : 94 / int(columnLabels.size());
        h += QStringLiteral("<table width='100%' border='1' cellspacing='0' cellpadding='3' "
                            "style='border-collapse: collapse; font-size: 8pt;'><thead><tr>"
                            "<th width='6%' bgcolor='#000000'><font color='#ffffff'>pair</font>"
                            "</th>");
        for (const QString &c : columnLabels)
            h += QStringLiteral("<th width='%1%' bgcolor='#000000'><font color='#ffffff'>+%2"
                                "</font></th>")
                     .arg(cellWidth)
                     .arg(esc(c));
        h += QStringLiteral("</tr></thead>");
        for (int r = 0; r < rows.size(); ++r) {
            h += QStringLiteral("<tr><td align='right' bgcolor='#000000'><font "
                                "color='#ffffff'>%1</font></td>")
                     .arg(esc(rowLabels.value(r)));
            for (const Cell &cell : rows[r])
                h += QStringLiteral("<td align='center' bgcolor='%1'>%2</td>")
                         .arg(cell.colour.name(), esc(cell.text));
            h += QStringLiteral("</tr>");
        }
        h += QStringLiteral("</table>");
    }

    if (faultyPairs.isEmpty()) {
        h += QStringLiteral("<p>No faulty pairs.</p>");
    } else {
        // One line a pair; a long list breaks across pages with its header repeated.
        h += QStringLiteral("<h3>Pairs with faults</h3>"
                            "<table border='1' cellspacing='0' cellpadding='2' "
                            "style='border-collapse: collapse;'><thead><tr><th>pair</th>"
                            "<th>cell</th><th align='left'>what it means</th></tr></thead>");
        for (const FaultyPair &f : faultyPairs)
            h += QStringLiteral("<tr><td align='right'>%1</td><td align='center'>%2</td>"
                                "<td>%3</td></tr>")
                     .arg(f.pair)
                     .arg(esc(f.text), esc(f.meaning));
        h += QStringLiteral("</table>");
    }
    if (!repairRows.isEmpty()) {
        // A group a row, so that a long list breaks across pages with its header; in
        // the small print of the legend, so that a small job's report keeps to a page.
        h += QStringLiteral("<h3>Repair list %1</h3>"
                            "<table border='1' cellspacing='0' cellpadding='1' "
                            "style='border-collapse: collapse;'><thead><tr>"
                            "<th align='left'>work</th><th align='left'>conductors</th>"
                            "</tr></thead>")
                 .arg(esc(repairEnd));
        for (const RepairRow &row : repairRows)
            h += QStringLiteral("<tr><td><small>%1</small></td><td><small>%2</small></td></tr>")
                     .arg(esc(row.work), esc(row.conductors));
        h += QStringLiteral("</table>");
    }
    return h;
}

void JobReport::layOut(QTextDocument &document) const
{
    document.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    document.setHtml(html());
}

bool JobReport::writePdf(const QString &path, QString *errorText) const
{
    // Written through a save file, so a failed export leaves any earlier report intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (errorText)
            *errorText = file.errorString();
        return false;
    }
    {
        QPdfWriter writer(&file);
        writer.setPageLayout(reportPage);
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("VK620 Cable Map ") + exchange + QLatin1Char(' ') + site);
        writer.setCreator(version);
        // Laid out for the writer itself, one page at a time, so the grid takes the
        // whole page width at the writer's resolution.
        QTextDocument document;
        document.documentLayout()->setPaintDevice(&writer);
        document.setPageSize(reportPage.paintRectPixels(writer.resolution()).size());
        layOut(document);
        document.print(&writer);
    } // the writer finishes the PDF when it goes
    if (!file.commit()) {
        if (errorText)
            *errorText = file.errorString();
        return false;
    }
    return true;
}
