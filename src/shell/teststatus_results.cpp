// The live results: the controller's per-card replies go into the record store, and
// the cells they changed are repainted with the error counts kept up to date.
#include "teststatus.h"

#include "cardinfo.h"
#include "controllerconversation.h"
#include "qtesttablemodel.h"
#include "recordstore.h"
#include "teststatuslog.h"
#include "ui_teststatus.h"
#include "vc620controller.h"

void TestStatus::monitorTalkerAcks(int card)
{
    qCDebug(lcTestStatusSlots) << "notifyBeaconAck";
    VC620Controller *controller = comms->controller();
    if (!controller)
        return;
    const RecordingResult result =
        recordStore->recordTalkerAcks(controller->cardInfoAt(card), card, talkerCable,
                                      currentTalkerLayout(), currentListenerLayout(), liveTable);
    repaintRecordedCells(result);
}

void TestStatus::updateListenerValues(int card)
{
    qCDebug(lcTestStatusSlots) << "updateListenerValues";
    VC620Controller *controller = comms->controller();
    if (!controller)
        return;
    const RecordingResult result = recordStore->recordListenerResults(
        controller->cardInfoAt(card), card, listenerCable, currentTalkerLayout(),
        currentListenerLayout(), controller->frameIntervalUs(), controller->lastPacketLength(),
        liveTable);
    if (!result.recorded)
        return;
    unsavedChanges = true;
    repaintRecordedCells(result);
    if (result.errorDelta != 0)
        setErrorCount(errorCount + result.errorDelta);
}

void TestStatus::repaintRecordedCells(const RecordingResult &result)
{
    for (const CellChange &change : result.cells) {
        const QModelIndex cell = model->indexOf(change.block, change.pair);
        if (!cell.isValid())
            continue;
        if (change.errorDelta != 0) {
            if (rowErrorCounts.size() < model->rowCount())
                rowErrorCounts.resize(model->rowCount());
            rowErrorCounts[cell.row()] += change.errorDelta;
        }
        ui->ResultsTable->update(cell);
    }
}
