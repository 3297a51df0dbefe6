#include "teststatus.h"

#include "buildconfig.h"
#include "controllerconversation.h"
#include "filedrop.h"
#include "fittingcelldelegate.h"
#include "jobresults.h"
#include "jobsession.h"
#include "pairlayout.h"
#include "qtesttablemodel.h"
#include "recentfiles.h"
#include "recordstore.h"
#include "settings.h"
#include "teststatuslog.h"
#include "ui_teststatus.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QMessageBox>
#include <QRegExpValidator>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTimer>

#include <limits>

Q_LOGGING_CATEGORY(lcTestStatusSlots, "vk620.teststatus.slots", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTestStatusErrors, "vk620.teststatus.errors", QtInfoMsg)
Q_LOGGING_CATEGORY(lcTestStatusJob, "vk620.teststatus.job", QtInfoMsg)

namespace {
// Where the settings are kept: the maker's and the program's names.
const QString organisationName = QStringLiteral("Brimwell");
const QString applicationName = QStringLiteral("VK620");
} // namespace

static void initResources()
{
    Q_INIT_RESOURCE(vk620);
}

const QString TestStatus::normalStartFieldStyle = QStringLiteral(
    "QLineEdit{ font: 20px; border-radius: 5px; border: 2px solid #8f8f91; background: white; "
    "}QLineEdit:disabled{ border: 2px solid #8f8f91; background: LightGrey; }QLineEdit:focus{ "
    "border: 2px solid black; }");
const QString TestStatus::acceptedStartFieldStyle = QStringLiteral(
    "QLineEdit{ font: 20px; border-radius: 5px; border: 2px solid #8f8f91; background: "
    "qlineargradient(x1 : 0, y1 : 0, x2 : 0, y2 : 1, stop : 0 #f6f7fa, stop: 1 #65ff09); "
    "}QLineEdit:focus{ border: 2px solid black; }");
const QString TestStatus::activeSideStyle = QStringLiteral("background-color:#fafad2;");

void TestStatus::arrangeHeader()
{
    // In one row the place (latitude, longitude, date, time) took more width than the
    // window has beside the logo and the title, and squeezed the title. Two rows of
    // two leave the title its whole width at the window's initial size.
    auto *row = qobject_cast<QHBoxLayout *>(ui->BrimwellWidget->layout());
    if (!row)
        return;
    const int at = row->indexOf(ui->LatLabel);
    if (at < 0)
        return;
    auto *place = new QGridLayout;
    place->setHorizontalSpacing(6);
    place->setVerticalSpacing(0);
    QLabel *const cells[2][4] = {{ui->LatLabel, ui->LatText, ui->LongLabel, ui->LongText},
                                 {ui->DateLabel, ui->DateText, ui->TimeLabel, ui->TimeText}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c) {
            row->removeWidget(cells[r][c]);
            place->addWidget(cells[r][c], r, c);
        }
    row->insertLayout(at, place);
}

TestStatus::TestStatus(QWidget *parent) : QMainWindow(parent), ui(new Ui::TestStatus)
{
    initResources();
    ui->setupUi(this);

    // A missing resource only leaves the window without icon or logo.
    setWindowIcon(QIcon(QStringLiteral(":/VK620.ico")));
    setWindowTitle(QStringLiteral(VK620_VERSION_TEXT "[*]"));
    ui->BrimwellLogoLabel->setPixmap(QPixmap(QStringLiteral(":/images/brimwell.png")));

    const QRegExp anyText(QStringLiteral(".*"), Qt::CaseSensitive, QRegExp::RegExp);
    ui->ListenerExchangeEdit->setValidator(new QRegExpValidator(anyText, this));
    ui->ListenerSiteEdit->setValidator(new QRegExpValidator(anyText, this));
    updateTalkerStartField();
    ui->ListenerStartPair->setValidator(new QIntValidator(1, 9999, this));

    settings = new Settings(QSettings::IniFormat, QSettings::UserScope, organisationName,
                            applicationName, this);
    recordStore = new RecordStore(this);
    model = new qTestTableModel(this);
    model->watch(recordStore);
    // The conversation outlives every job; it is deleted with the window.
    comms = new ControllerConversation(this, this);
    resetJob(true);

    // A fault text wider than its cell is drawn smaller before it would be cut.
    ui->ResultsTable->setItemDelegate(new FittingCellDelegate(ui->ResultsTable));
    QFont tableFont = ui->ResultsTable->font();
    tableFont.setPointSize(m_tableFontSize);
    ui->ResultsTable->setFont(tableFont);
    ui->ResultsTable->setModel(model);

    // The style's menu-like popup items ignore the drop-downs' style sheet (their
    // selected entry came out white on white) and elide long entries; plain list
    // items take the selection colours and size the popup to the longest entry.
    for (QComboBox *combo : {ui->ListenerLayoutDropdown, ui->TalkerLayoutDropdown}) {
        combo->setItemDelegate(new QStyledItemDelegate(combo));
        // The list opened reads in the strip's text size; the closed field keeps its
        // smaller one, in which the longest layout names fit the window's fixed width.
        QFont listFont = combo->view()->font();
        listFont.setPixelSize(QFontInfo(ui->ListenerCableXPerspective->font()).pixelSize());
        combo->view()->setFont(listFont);
    }

    // Filled with signals blocked: start-up is not a layout change.
    const QSignalBlocker blockListener(ui->ListenerLayoutDropdown);
    const QSignalBlocker blockTalker(ui->TalkerLayoutDropdown);
    const int listenerIds[] = {LISTENER_LAYOUT_NORMAL, LISTENER_LAYOUT_48_50,
                               LISTENER_LAYOUT_96_100, LISTENER_LAYOUT_384_400};
    for (int i = 0; i < 4 && i < ui->ListenerLayoutDropdown->count(); ++i)
        ui->ListenerLayoutDropdown->setItemData(i, listenerIds[i], Qt::UserRole);
    m_defaultLayouts[1] = listenerLayoutCode(settings->listenerLayout());
    selectListenerLayout(m_defaultLayouts[1]);
    const int talkerIds[] = {TALKER_LAYOUT_NORMAL, TALKER_LAYOUT_NBN_DECIMAL,
                             TALKER_LAYOUT_NBN_ROW_PAIR, TALKER_LAYOUT_LOOPBACK};
    for (int i = 0; i < 4 && i < ui->TalkerLayoutDropdown->count(); ++i)
        ui->TalkerLayoutDropdown->setItemData(i, talkerIds[i], Qt::UserRole);
    m_defaultLayouts[0] = talkerLayoutCode(settings->talkerLayout());
    selectTalkerLayout(m_defaultLayouts[0]);
    // The change slot that would adapt the start field is blocked here, so adapt it
    // for the stored talker layout now.
    updateTalkerStartField();

    // Open Recent and dropped files. Their signals reach the window through lambdas
    // on the helpers themselves: the job reset drops every connection from a
    // descendant to the window.
    recent = new RecentFiles(settings, ui->menuFile, ui->actionOpen, this);
    connect(recent, &RecentFiles::chosen, recent,
            [this](const QString &path) { openResultsFile(path); });
    connect(recent, &RecentFiles::notice, recent,
            [this](const QString &text) { statusBar()->showMessage(text, 30000); });
    auto *drop = new FileDrop(this);
    connect(drop, &FileDrop::fileDropped, drop,
            [this](const QString &path) { openResultsFile(path); });
    connect(drop, &FileDrop::refused, drop,
            [this](const QString &text) { warnWithoutWaiting(tr("Error"), text); });

    explainChoices();
    arrangeHeader();
    finishForm();
    installRepairPanel();
    // The map links go through the window, so that a desktop without a browser is
    // told rather than silent. The label is the context: the job reset keeps it.
    for (QLabel *label : {ui->LatText, ui->LongText}) {
        label->setOpenExternalLinks(false);
        connect(label, &QLabel::linkActivated, label,
                [this](const QString &address) { openMapLink(address); });
    }
    // Why a Start stays grey, told when the person reaches for it (eventFilter).
    for (QObject *watched : {static_cast<QObject *>(ui->TalkerStartButton),
                             static_cast<QObject *>(ui->ListenerStartButton),
                             static_cast<QObject *>(ui->TalkerStartPair),
                             static_cast<QObject *>(ui->ListenerStartPair)})
        watched->installEventFilter(this);

    results()->setUnsaved(false);
    showTitle();
    // The buttons of the form as the rules have them, with the reasons in their tips.
    updateRunButtons(nullptr);
    statusBar()->showMessage(tr("Ready"), 30000);
    showDriverNotice();
}

TestStatus::~TestStatus()
{
    QItemSelectionModel *selection = ui->ResultsTable->selectionModel();
    ui->ResultsTable->setModel(nullptr);
    delete selection;
    delete model;
    model = nullptr;
    resetJob(false);
    // The last session goes before the conversation it serves.
    delete session;
    session = nullptr;
    delete ui;
    ui = nullptr;
    delete settings;
    settings = nullptr;
}

void TestStatus::finishForm()
{
    // The usual keys of a desktop program's File menu.
    const std::pair<QAction *, QKeySequence> keys[] = {
        {ui->actionOpen_In_App, QKeySequence::Open},
        {ui->actionNew_Job, QKeySequence::New},
        {ui->actionExport_Report, QKeySequence::Print},
        {ui->actionExit, QKeySequence::Quit}};
    for (const auto &key : keys)
        key.first->setShortcut(key.second);
    // Quit has no standard key on every desktop; Ctrl+Q is the one people expect.
    if (ui->actionExit->shortcut().isEmpty())
        ui->actionExit->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Q));
    // Save is a button, not a menu entry: Ctrl+S presses it when it can be pressed.
    auto *save = new QAction(tr("Save"), this);
    save->setShortcut(QKeySequence::Save);
    save->setShortcutContext(Qt::WindowShortcut);
    connect(save, &QAction::triggered, save, [this] {
        if (ui->ListenerSaveButton->isEnabled() && ui->ListenerSaveButton->isVisible())
            ui->ListenerSaveButton->click();
    });
    addAction(save);

    // The held talker's Talk button looks as a talking one does.
    ui->Talker->setStyleSheet(
        ui->Talker->styleSheet() +
        QStringLiteral("QPushButton[heldTalking=\"true\"] {background-color: "
                       "qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 #f6f7fa, "
                       "stop: 1 #65ff09);}"));

    // The listener's results of one block, or of the cable shown, can be taken out of
    // the job: a block listened to with a mistyped start pair is no result.
    auto *discardBlock = new QAction(tr("Discard the Listener's Results of This Block..."), this);
    discardBlock->setObjectName(QStringLiteral("actionDiscard_Block"));
    auto *discardCable = new QAction(tr("Discard All Listener Results of This Cable..."), this);
    discardCable->setObjectName(QStringLiteral("actionDiscard_Cable"));
    connect(discardBlock, &QAction::triggered, discardBlock, [this] { discardBlockResults(); });
    connect(discardCable, &QAction::triggered, discardCable, [this] { discardCableResults(); });
    ui->ResultsTable->addAction(discardBlock);
    ui->ResultsTable->addAction(discardCable);
    ui->ResultsTable->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void TestStatus::discardBlockResults()
{
    int perspective = 1;
    QString cable;
    checkedPerspective(perspective, cable);
    const QModelIndex cell = ui->ResultsTable->currentIndex();
    if (perspective != 1 || !cell.isValid()) {
        statusBar()->showMessage(
            tr("Choose a cell of View Listener first: its block's results are discarded."), 10000);
        return;
    }
    // The pair of a cell is its row label plus its column.
    const int pair = model->headerData(cell.row(), Qt::Vertical).toInt() + cell.column();
    session->discardListenerResults(cable, pair, pair);
}

void TestStatus::discardCableResults()
{
    int perspective = 1;
    QString cable;
    checkedPerspective(perspective, cable);
    if (perspective != 1) {
        statusBar()->showMessage(
            tr("Choose View Listener X or C first: that cable's results are discarded."), 10000);
        return;
    }
    session->discardListenerResults(cable, 1, std::numeric_limits<int>::max());
}

void TestStatus::resetJob(bool first)
{
    Q_UNUSED(first)
    delete m_elapsedTimeTimer;
    m_elapsedTimeTimer = nullptr;
    // Closes and deletes the controller (stopping its worker thread) and forgets the
    // roles; a waiting box still open ends without an outcome.
    comms->newJob();

    m_tableFontSize = settings->fontSize();
    recordStore->resetJob();
    // State, mode, cables, start pairs, error counts, the job clock, card set, firmware
    // lists and position start afresh with the session.
    newSession();
}

JobResults *TestStatus::results() const
{
    return session->results();
}

void TestStatus::resetEntireApplication()
{
    qCDebug(lcTestStatusSlots) << "resetEntireApplication";
    showPerspective(false);

    // Drops the automatic form connections and any controller connection; they are
    // made again below, so no slot ends up connected twice.
    const QList<QObject *> descendants = findChildren<QObject *>();
    for (QObject *object : descendants)
        object->disconnect(this);

    resetJob(false);
    resetForm();
    // A new job has no results file yet.
    m_loadedTestDone.clear();
    setResultsFile(QString());
    loadLayoutsFromSettings();
    // The layout slots are unbound here, so the start field would keep the caption and
    // validator of the layout used before; the form reset's unmodified field stays so.
    updateTalkerStartField();
    ui->TalkerStartPair->setModified(false);
    QMetaObject::connectSlotsByName(this);
    statusBar()->showMessage(tr("Ready"));
}

void TestStatus::loadLayoutsFromSettings()
{
    m_defaultLayouts[0] = talkerLayoutCode(settings->talkerLayout());
    m_defaultLayouts[1] = listenerLayoutCode(settings->listenerLayout());
    selectListenerLayout(m_defaultLayouts[1]);
    selectTalkerLayout(m_defaultLayouts[0]);
}

void TestStatus::resetForm()
{
    ui->ListenerExchangeEdit->clear();
    ui->ListenerSiteEdit->clear();

    ui->Talker->setChecked(false);
    ui->Talker->clearFocus();
    ui->TalkerStartPair->clear();
    ui->TalkerStartPair->setModified(false);
    m_startEditPending[0] = false;
    ui->TalkerStartPair->clearFocus();
    ui->TalkerStartPair->setStyleSheet(normalStartFieldStyle);
    for (QPushButton *button : {ui->TalkerCableX, ui->TalkerCableC}) {
        button->setChecked(false);
        button->clearFocus();
    }
    idleTalkerSide();

    ui->Listener->setChecked(false);
    ui->Listener->clearFocus();
    ui->ListenerStartPair->clear();
    ui->ListenerStartPair->setModified(false);
    m_startEditPending[1] = false;
    ui->ListenerStartPair->clearFocus();
    ui->ListenerStartPair->setStyleSheet(normalStartFieldStyle);
    for (QPushButton *button : {ui->ListenerCableX, ui->ListenerCableC}) {
        button->setChecked(false);
        button->clearFocus();
    }
    idleListenerSide();

    selectTalkerLayout(0);
    selectListenerLayout(0);

    for (QRadioButton *button : {ui->TalkerCableCPerspective, ui->TalkerCableXPerspective,
                                 ui->ListenerCableCPerspective, ui->ListenerCableXPerspective,
                                 ui->ConverseCableCPerspective, ui->ConverseCableXPerspective}) {
        button->setChecked(false);
        button->clearFocus();
    }
    for (QLabel *label :
         {ui->LatText, ui->LongText, ui->DateText, ui->TimeText, ui->StartTime, ui->ElapsedTime})
        label->clear();

    ui->ErrorButton->setText(QStringLiteral("No Errors"));
    ui->ErrorButton->setChecked(false);
    ui->ErrorButton->setEnabled(true);
    ui->DataInputButton->setChecked(false);
    // The form's slots are unbound during the reset: the panels come back here.
    on_DataInputButton_toggled(false);

    ui->ResultsTable->horizontalHeader()->hide();
    ui->ResultsTable->verticalHeader()->hide();
    ui->ResultsTable->setShowGrid(false);

    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
}

namespace {

// The current item is kept when it already carries the id; otherwise the first item
// that does becomes current.
int selectLayoutItem(QComboBox *combo, int id)
{
    if (combo->currentData(Qt::UserRole) == QVariant(id))
        return combo->currentIndex();
    for (int i = 0; i < 4 && i < combo->count(); ++i) {
        const QVariant data = combo->itemData(i, Qt::UserRole);
        if (!data.isValid())
            continue;
        if (data.toInt() == id) {
            combo->setCurrentIndex(i);
            return i;
        }
    }
    return -1;
}

} // namespace

int TestStatus::selectListenerLayout(int layoutId)
{
    return selectLayoutItem(ui->ListenerLayoutDropdown, layoutId & 0x70);
}

int TestStatus::selectTalkerLayout(int layoutId)
{
    return selectLayoutItem(ui->TalkerLayoutDropdown, layoutId & 0x0E);
}

int TestStatus::currentListenerLayout() const
{
    return ui->ListenerLayoutDropdown->currentData(Qt::UserRole).toInt();
}

int TestStatus::currentTalkerLayout() const
{
    return ui->TalkerLayoutDropdown->currentData(Qt::UserRole).toInt();
}

void TestStatus::updateTalkerStartField()
{
    // Shared by every window for the life of the process.
    static QRegExpValidator *const splitterValidator = new QRegExpValidator(
        QRegExp(QStringLiteral("\\d*|[Ll][Tt][1-8]"), Qt::CaseSensitive, QRegExp::RegExp));
    static QIntValidator *const blockValidator = new QIntValidator(1, 48);
    static QIntValidator *const pairValidator = new QIntValidator(1, 9999);
    static const QString formCaption = ui->TalkerStartPairField->text();

    const int layout = currentTalkerLayout();
    // Before the first job exists there is no start pair to show.
    const int f = session ? session->results()->storedStartPair(Mode::Talker) : -1;
    QString caption = formCaption;
    const QValidator *validator = pairValidator;
    QString text;
    if (layout == TALKER_LAYOUT_NBN_DECIMAL) {
        validator = splitterValidator;
        if (f > 0) {
            if (f <= 768 && f % 96 == 1)
                text = QStringLiteral("LT") + QString::number((f - 1) / 96 + 1);
            else
                text = QString::number(f);
        }
    } else if (layout == TALKER_LAYOUT_NBN_ROW_PAIR) {
        caption = tr("Start Block");
        validator = blockValidator;
        if (f > 0)
            text = QString::number((f - 1) / 16 + 1);
    } else if (f > 0) {
        text = QString::number(f);
    }
    ui->TalkerStartPairField->setText(caption);
    ui->TalkerStartPair->setValidator(validator);
    ui->TalkerStartPair->setText(text);
    ui->TalkerStartPair->setModified(true);
    m_startEditPending[0] = false;
}

void TestStatus::handleNewSettings()
{
    qCDebug(lcTestStatusSlots) << "handleNewSettings";
    const int listenerId = listenerLayoutCode(settings->listenerLayout());
    const int talkerId = talkerLayoutCode(settings->talkerLayout());
    m_tableFontSize = settings->fontSize();
    session->setAutoSaveMinutes(settings->autoSaveTime());

    QFont tableFont = ui->ResultsTable->font();
    tableFont.setPointSize(m_tableFontSize);
    ui->ResultsTable->setFont(tableFont);

    // The job keeps the layouts it has unless the person changed a default: a job may
    // use other layouts on purpose, and a layout change judges its results again (an
    // unsaved change) and ends a run.
    const bool talkerChanges = talkerId != m_defaultLayouts[0] && currentTalkerLayout() != talkerId;
    const bool listenerChanges =
        listenerId != m_defaultLayouts[1] && currentListenerLayout() != listenerId;
    m_defaultLayouts[0] = talkerId;
    m_defaultLayouts[1] = listenerId;
    if (!talkerChanges && !listenerChanges) {
        showPerspective(true);
        return;
    }
    if (session->state() == JobState::Running &&
        !confirm(tr("Properties"),
                 tr("This job's layouts would change to the new defaults, which ends the run "
                    "and judges its results again.\nChange them now?"))) {
        statusBar()->showMessage(tr("The new default layouts apply from the next job."), 10000);
        showPerspective(true);
        return;
    }
    if (listenerChanges)
        selectListenerLayout(listenerId);
    if (talkerChanges)
        selectTalkerLayout(talkerId);
}
