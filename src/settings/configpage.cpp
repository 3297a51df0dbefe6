/*
 * Builds the form for the layouts, grid font, save folder and auto save period, and fills it from
 * Settings. The constructor makes the widgets, calls showStored() to load them, then connects
 * their change signals to edited(). showStored() also records in shown what the widgets ended up
 * displaying, so that a changed field can be told from an untouched one. The combo boxes are not
 * written to the store here; only showDirectoryDialog() stores a value itself.
 */
#include "configpage.h"

#include "pairlayout.h"
#include "settings.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Points form at the new group's layout, so the constructor reuses one variable and rows added
// after each call land in the latest group.
QGroupBox *makeGroup(const QString &title, QFormLayout **form)
{
    auto *group = new QGroupBox(title);
    group->setMinimumWidth(400);
    *form = new QFormLayout(group);
    return group;
}

QLabel *wideLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setMinimumWidth(250);
    return label;
}

// Items 3 down to 1 are tried; an id that none carries leaves the first item.
void selectLayoutItem(QComboBox *combo, int id)
{
    int chosen = 0;
    for (int i = combo->count() - 1; i >= 1; --i) {
        const QVariant data = combo->itemData(i);
        // An item without data would convert to 0 and could match an id of 0.
        if (!data.isValid())
            continue;
        if (data.toInt() == id) {
            chosen = i;
            break;
        }
    }
    combo->setCurrentIndex(chosen);
}

// A number the list does not offer is added in order (before "Never"), so that the
// list shows the value stored and Apply keeps it unless the person picks another.
void showNumber(QComboBox *combo, int value)
{
    const QString text = QString::number(value);
    if (combo->findText(text) < 0) {
        int at = 0;
        for (; at < combo->count(); ++at) {
            bool number = false;
            const int item = combo->itemText(at).toInt(&number);
            if (!number || item > value)
                break;
        }
        // With 5, 10, 15, Never, a 7 stops at 10 and goes in at index 1, while 20 passes the
        // numbers and goes in at index 3.
        combo->insertItem(at, text);
    }
    // Selecting by text has no effect on a non-editable list unless the item exists, hence the
    // insertion first.
    combo->setCurrentText(text);
}

} // namespace

// Keeps a reference to settings, which must outlive the page.
ConfigPage::ConfigPage(Settings &settings, QWidget *parent) : QWidget(parent), settings(settings)
{
    QFormLayout *form = nullptr;

    QGroupBox *layoutGroup = makeGroup(tr("Layout Configuration"), &form);
    talkerLayout = new QComboBox;
    talkerLayout->setObjectName(QStringLiteral("talkerLayoutCombo"));
    talkerLayout->addItem(tr("Normal"), TALKER_LAYOUT_NORMAL);
    talkerLayout->addItem(tr("NBN-Splitter (Decimal)"), TALKER_LAYOUT_NBN_DECIMAL);
    talkerLayout->addItem(tr("NBN-Splitter (Row+Pair)"), TALKER_LAYOUT_NBN_ROW_PAIR);
    talkerLayout->addItem(tr("Loopback"), TALKER_LAYOUT_LOOPBACK);
    form->addRow(tr("Talker Layout Default"), talkerLayout);
    listenerLayout = new QComboBox;
    listenerLayout->setObjectName(QStringLiteral("listenerLayoutCombo"));
    listenerLayout->addItem(tr("Normal"), LISTENER_LAYOUT_NORMAL);
    listenerLayout->addItem(tr("48/50-Terminations"), LISTENER_LAYOUT_48_50);
    listenerLayout->addItem(tr("96/100-Terminations"), LISTENER_LAYOUT_96_100);
    listenerLayout->addItem(tr("384/400-Terminations"), LISTENER_LAYOUT_384_400);
    form->addRow(tr("Listener Layout Default"), listenerLayout);

    QGroupBox *gridGroup = makeGroup(tr("Grid Configuration"), &form);
    fontSize = new QComboBox;
    fontSize->setObjectName(QStringLiteral("fontSizeCombo"));
    // 15 is the default size: it stays a choice once another size is in use.
    fontSize->addItems({QStringLiteral("8"), QStringLiteral("9"), QStringLiteral("10"),
                        QStringLiteral("11"), QStringLiteral("12"), QStringLiteral("14"),
                        QStringLiteral("15"), QStringLiteral("16"), QStringLiteral("18"),
                        QStringLiteral("20")});
    form->addRow(wideLabel(tr("Font Default")), fontSize);

    QGroupBox *saveGroup = makeGroup(tr("Save File Configuration"), &form);
    saveLocation = new QLineEdit;
    saveLocation->setObjectName(QStringLiteral("saveLocationEdit"));
    saveLocation->setMinimumWidth(250);
    browse = new QPushButton(tr("Browse"));
    browse->setObjectName(QStringLiteral("browseButton"));
    connect(browse, &QPushButton::pressed, this, &ConfigPage::showDirectoryDialog);
    auto *saveRow = new QHBoxLayout;
    saveRow->addWidget(saveLocation);
    saveRow->addWidget(browse);
    form->addRow(saveRow);

    QGroupBox *autoSaveGroup = makeGroup(tr("Auto Save Configuration"), &form);
    autoSave = new QComboBox;
    autoSave->setObjectName(QStringLiteral("autoSaveCombo"));
    autoSave->addItems(
        {QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("15"), tr("Never")});
    form->addRow(wideLabel(tr("Auto Save Default Time (Mins)")), autoSave);

    // Installed on the page itself, so adding the groups makes the page their parent and owner.
    auto *page = new QVBoxLayout(this);
    page->addWidget(layoutGroup);
    page->addWidget(gridGroup);
    page->addWidget(saveGroup);
    page->addWidget(autoSaveGroup);
    page->addStretch(20);
    // Must come before the connections below, so that the first fill does not emit edited().
    showStored();

    for (QComboBox *combo : {talkerLayout, listenerLayout, fontSize, autoSave})
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &ConfigPage::edited);
    connect(saveLocation, &QLineEdit::textChanged, this, &ConfigPage::edited);
}

void ConfigPage::showStored()
{
    selectLayoutItem(talkerLayout, talkerLayoutCode(settings.talkerLayout()));
    selectLayoutItem(listenerLayout, listenerLayoutCode(settings.listenerLayout()));
    // Stored text that is not a number reads as 0; that or a negative size shows the first item.
    const int size = settings.fontSize();
    if (size > 0)
        showNumber(fontSize, size);
    else
        fontSize->setCurrentIndex(0);
    // Settings bounds this to 0 up to maxAutoSaveTime, so a stored -3 arrives as 0 and shows
    // Never.
    const int minutes = settings.autoSaveTime();
    if (minutes == 0)
        autoSave->setCurrentText(tr("Never"));
    else
        showNumber(autoSave, minutes);
    // Shown as the platform writes paths (drive letter and backslashes on Windows).
    saveLocation->setText(QDir::toNativeSeparators(settings.fileSaveLocation()));
    // Read back from the widgets, not the store, so a later comparison is like with like: the path
    // has native separators here. The numbers are kept as text because an item added by
    // showNumber() shifts the indexes after it. The order must match the fields of Shown.
    shown = {talkerLayout->currentIndex(), listenerLayout->currentIndex(),
             fontSize->currentText(), autoSave->currentText(), saveLocation->text()};
}

void ConfigPage::showDirectoryDialog()
{
    const QString dir = QFileDialog::getExistingDirectory(
        this, tr("Open Directory"), settings.fileSaveLocation(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // Empty means the dialog was cancelled.
    if (dir.isEmpty())
        return;
    // Browse stores at once, independent of Apply.
    if (settings.setFileSaveLocation(dir)) {
        // The store gets the path as the dialog gave it; only the field shows native separators.
        // When setFileSaveLocation() returns false, the field and shown both stay as they were.
        saveLocation->setText(QDir::toNativeSeparators(dir));
        shown.saveLocation = saveLocation->text();
    }
}
