// The live results: the job records the controller's replies; the cells it recorded
// into are repainted here.
#include "teststatus.h"

#include "ui_teststatus.h"

void TestStatus::repaintCells(const QModelIndexList &cells)
{
    for (const QModelIndex &cell : cells)
        ui->ResultsTable->update(cell);
}
