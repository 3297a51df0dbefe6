// Results files through the real window: the save of a job on the virtual
// controllers, Open In App and Open As CSV.

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "vc620simapi.h"
#include "vc620world.h"

#include "csvfileview.h"
#include "devicechangefilter.h"
#include "exportcsv.h"
#include "ftd2xxraw.h"
#include "jobsession.h"
#include "modalanswerer.h"
#include "protocol/cardinfo.h"
#include "recordstore.h"
#include "settings.h"
#include "teststatus.h"
#include "ui_teststatus.h"

#include <QFileDialog>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString X = QStringLiteral("X");
const QString C = QStringLiteral("C");
constexpr int CsvSaved = 16;

// Places listener cards on a cable as the validation does and records one listen
// reply per card with a mix of what a cable gives (straight, reversed, open, shorted,
// the other cable); then settles.
void recordCable(RecordStore &store, const QString &cable, const QVector<int> &sizes)
{
    const int p = PERSPECTIVE_LISTENER;
    const int x = cable == X ? FLAG_CABLE_X : FLAG_CABLE_C;
    const int other = cable == X ? FLAG_CABLE_C : FLAG_CABLE_X;
    int first = 1;
    for (int k = 0; k < sizes.size(); ++k) {
        store.cardPairCounts[p][cable][k] = sizes[k];
        store.cardFirstAddresses[p][cable][k] = first;
        store.cardBlocks[p][cable][k] =
            store.addBlocks(p, cable, first, {sizes[k]}, x, FLAG_PLACEHOLDER | x, 1);
        CardInfo card;
        card.pairCount = uint8_t(sizes[k]);
        for (int i = 0; i < sizes[k]; ++i) {
            const int a = first + i;
            auto q = std::make_unique<PairState>();
            const int kind = a % 5;
            q->valueA = uint16_t(kind == 3 ? 0 : a);
            q->valueB = uint16_t(kind == 3 ? 0 : a);
            q->statusA = uint8_t(kind == 1   ? (x | FLAG_LEG_B)
                                 : kind == 2 ? other
                                 : kind == 3 ? FLAG_N
                                             : x);
            q->statusB = uint8_t(kind == 1   ? x
                                 : kind == 3 ? FLAG_D
                                             : (kind == 2 ? other : x) | FLAG_LEG_B);
            card.primaryReports.push_back(std::move(q));
        }
        for (int n = 0; n < 3; ++n)
            QVERIFY(store.recordListenerResults(&card, k, cable, 0, 0, 1000000, 2, false).recorded);
        first += sizes[k];
    }
    store.settleResults(p);
}

// What the table shows of a listener list: per block the cell text and status of
// every record, "-" for an empty slot.
QStringList describe(const TestsList *list)
{
    QStringList out;
    if (!list)
        return out;
    for (size_t b = 0; b < list->size(); ++b)
        for (const auto &r : (*list)[b])
            out << (r ? QStringLiteral("%1:%2:%3:%4")
                            .arg(b)
                            .arg(r->text)
                            .arg(r->status)
                            .arg(r->settled)
                      : QStringLiteral("%1:-").arg(b));
    return out;
}

// Answers the file dialogs with a path (an empty path cancels) and every message
// box with Ok.
ModalAnswerer::Handler answerFiles(const QString &path)
{
    return [path](QWidget *widget) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget)) {
            if (path.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(path);
                QMetaObject::invokeMethod(dialog, "accept");
            }
            return;
        }
        ModalAnswerer::press(QMessageBox::Ok)(widget);
    };
}

QList<CSVFileView *> viewers()
{
    QList<CSVFileView *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *view = qobject_cast<CSVFileView *>(w); view && view->isVisible())
            out << view;
    return out;
}

} // namespace

class TstTestStatusFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        static const D2xxApi api = vc620sim::simApi();
        ftd2xxRaw::setDefaultApi(&api);
        vc620sim::World::instance().setDeviceChangeCallback(
            [] { DeviceChangeFilter::raiseDeviceChange(); });
    }
    void init()
    {
        useEmptyTestStore();
        vc620sim::World::instance().loadDefault();
        tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(tmp->isValid());
        dir = QDir(tmp->path());
    }
    void cleanup()
    {
        qDeleteAll(viewers());
        tmp.reset();
    }

    void saveFromTheJob_data()
    {
        QTest::addColumn<QString>("chosen"); // relative to the test folder; empty: cancel
        QTest::addColumn<bool>("written");
        QTest::newRow("written") << "job.csv" << true;
        QTest::newRow("cancelled") << "" << false;
        // A folder that is a file: no user, root included, can write there.
        QTest::newRow("unwritable") << "blocker/job.csv" << false;
    }
    void saveFromTheJob()
    {
        QFETCH(QString, chosen);
        QFETCH(bool, written);
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        TestStatus window;
        window.show();
        Ui::TestStatus *ui = window.form();
        window.settingsObject()->setFileSaveLocation(dir.path());
        ui->actionNew_Job->trigger();
        {
            // Only the GPS box comes up, and the fix closes it.
            ModalAnswerer gps([](QWidget *) {});
            ui->Listener->click();
            QTRY_COMPARE_WITH_TIMEOUT(window.job()->state(), JobState::Ready, 20000);
        }
        QVERIFY(window.job()->positionValid());
        recordCable(*window.store(), X, {10, 20});
        recordCable(*window.store(), C, {16});
        ui->ListenerExchangeEdit->setText(QStringLiteral("A-1"));
        ui->ListenerSiteEdit->setText(QStringLiteral("B:2"));
        QVERIFY(window.unsavedChanges);

        const QString path = chosen.isEmpty() ? QString() : dir.filePath(chosen);
        QSignalSpy events(window.job(), &JobSession::eventRaised);
        ModalAnswerer answerer(answerFiles(path));
        ui->ListenerSaveButton->click();

        QCOMPARE(answerer.titles, QStringList{written ? QStringLiteral("Save File Successful")
                                                      : QStringLiteral("Save File Failed!")});
        bool saved = false;
        for (const QList<QVariant> &e : events)
            saved = saved || e.at(0).toInt() == CsvSaved;
        QCOMPARE(saved, written);
        QCOMPARE(window.unsavedChanges, !written);
        QCOMPARE(window.job()->state(), JobState::Ready);
        if (!written) {
            QCOMPARE(dir.entryList(QDir::Files), QStringList{"blocker"});
            return;
        }
        ExportCSV csv;
        ResultsHeader values;
        CableTests tests;
        QCOMPARE(csv.readResults(path, values, tests), ExportCSV::ReadResult::Ok);
        QCOMPARE(values.exchange, QStringLiteral("A-1"));
        QCOMPARE(values.site, QStringLiteral("B:2"));
        QVERIFY(!values.latitude.isEmpty());
        QCOMPARE(describe(&tests[X]).size(), 30);
        QCOMPARE(describe(&tests[X]), describe(window.store()->testsFor(PERSPECTIVE_LISTENER, X)));
        QCOMPARE(describe(&tests[C]), describe(window.store()->testsFor(PERSPECTIVE_LISTENER, C)));
    }

private:
    std::unique_ptr<QTemporaryDir> tmp;
    QDir dir;
};

QTEST_MAIN(TstTestStatusFiles)
#include "tst_teststatus_files.moc"
