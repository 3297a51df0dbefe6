/*
 * Keeps the lists of line cards with outdated and newer firmware, and carries one outdated card
 * through question, update and outcome. A card noted during a collection can be offered once it is
 * alone on the line card route and exactly one image matches it. The controller is handed over
 * before the question and taken back after it, whatever the answer, as long as the conversation
 * still exists. The question and the update run nested event loops, so the objects used across
 * them are guarded or fetched again.
 */
#include "firmwareoffer.h"

#include "controllerconversation.h"
#include "firmwarerecords.h"
#include "jobperson.h"
#include "vc620controller.h"
#include "vn620updater.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// Translations are looked up by context and exact source text, so changing either loses the
// existing translation and shows the source text.
QString trOffer(const char *text)
{
    return QCoreApplication::translate("TestStatus", text);
}

QString resultText(int result)
{
    switch (result) {
    case UpdateProcedure::ResultSuccess:
        return trOffer("Firmware successfully updated");
    case UpdateProcedure::ResultUsbDisconnected:
        return trOffer("Failed: USB disconnected");
    case UpdateProcedure::ResultNoLineCards:
        return trOffer("Failed: No line cards");
    case UpdateProcedure::ResultMultipleLineCards:
        return trOffer("Failed: Multiple line cards");
    case UpdateProcedure::ResultFirmwareNotFound:
        return trOffer("Failed: Firmware not found");
    case UpdateProcedure::ResultMultipleFirmwares:
        return trOffer("Failed: Multiple firmwares found");
    case UpdateProcedure::ResultFlashMemoryFault:
        return trOffer("Failed: Flash Memory Fault");
    default:
        // Codes not listed above are read as a step number: ResultStepBase + 3 gives "Failed: Step
        // 3".
        return trOffer("Failed: Step %1").arg(result - UpdateProcedure::ResultStepBase);
    }
}

// What the person does about a card whose update failed.
QString failedCardAdvice(quint32 serial)
{
    return trOffer("\n\nLine card serial number %1 was not updated and may not work until it is. "
                   "Power it down and up (take it off the controller and clip it back on); a New "
                   "Job offers the update again.")
        .arg(serial);
}

// The one card on the line card route, when it has old firmware.
const CardInfo *oldFirmwareCard(const VC620Controller *controller)
{
    // Only slot 0 is looked at, so with two or more cards the answer is null even if one of them
    // is outdated.
    if (!controller || controller->linkState() != VC620Controller::LinkLineCards ||
        controller->cardCount() != 1)
        return nullptr;
    const CardInfo *info = controller->cardInfoAt(0);
    if (!info || info->firmwareVersion >= CurrentFirmwareVersion)
        return nullptr;
    return info;
}

} // namespace

// A version equal to CurrentFirmwareVersion goes in neither list. A card taken out for an update
// that is read as outdated again is appended at the end, unless it is in failedCards, and so
// becomes due for another offer.
void FirmwareCards::note(quint32 serialNumber, int firmwareVersion)
{
    if (firmwareVersion < CurrentFirmwareVersion && !oldCards.contains(serialNumber) &&
        !failedCards.contains(serialNumber))
        oldCards.append(serialNumber);
    if (firmwareVersion > CurrentFirmwareVersion && !newCards.contains(serialNumber))
        newCards.append(serialNumber);
}

void offerFirmwareUpdate(ControllerConversation &conversation, JobPerson &personRef,
                         FirmwareCards &cards, QObject *owner)
{
    JobPerson *person = &personRef;
    VC620Controller *controller = conversation.controller();
    const CardInfo *info = oldFirmwareCard(controller);
    if (!info)
        return;
    const quint32 serial = info->serialNumber;
    // Entries below offeredCount have had their turn: with three cards listed and offeredCount 2,
    // only the one at index 2 can still be offered.
    const int index = cards.oldCards.indexOf(serial);
    // Each appearance in the list is offered once.
    if (index < 0 || index < cards.offeredCount)
        return;
    const QVector<const FirmwareRecord *> images =
        matchingFirmware(info->idClass, info->idModel, info->idVariantA, info->idVariantB);
    // With no match, or with several to choose from, nothing is asked. This return comes before
    // the hand-over and leaves offeredCount alone, so a later collection can try again.
    if (images.size() != 1)
        return;
    // The person decides knowing which card (the only one on the line card route) and
    // from which version to which.
    const QString which = trOffer("Line card in slot 1, serial number %1: firmware version %2, "
                                  "update to version %3.")
                              .arg(serial)
                              .arg(info->firmwareVersion)
                              .arg(images.first()->version());

    // Both guards are set before the first request and turn null when their object is destroyed,
    // which can happen while a box is open.
    QPointer<ControllerConversation> guard(&conversation);
    QPointer<QObject> sessionGuard(owner);
    bool failed = false;
    conversation.requestComms(Request::HandOver);
    cards.offeredCount = cards.oldCards.size();

    const JobPerson::Button answer = person->ask(
        JobPerson::Kind::Question, trOffer("Line Card Firmware Update Available"),
        trOffer("A Firmware update is available for the attached line card.\n") + which +
            trOffer("\nTo apply the update, set everything down on a clean, dry\n"
                    "and stable surface. Ensure all connectors are well seated\n"
                    "and the battery is charged. Then press the \"Apply\" button."),
        JobPerson::Apply | JobPerson::Cancel, JobPerson::Cancel);
    if (!guard)
        return;

    // The card may have gone while the question was up.
    controller = conversation.controller();
    // The earlier info pointer is not reused after the question; the card found now must have the
    // serial listed at index, or the update is skipped.
    info = oldFirmwareCard(controller);
    if (answer == JobPerson::Apply && info && sessionGuard && index < cards.oldCards.size() &&
        cards.oldCards.at(index) == info->serialNumber) {
        // The count shrinks with the list. If [A, B] lost B and offeredCount stayed 2, the next
        // card, appended at index 1, would pass for one already offered.
        cards.oldCards.removeAt(index);
        cards.offeredCount = cards.oldCards.size();

        int result = 0;
        {
            VN620Updater updater(nullptr, controller, info->idVariantA, info->idVariantB);
            person->showUpdateProgress(updater, trOffer("Updating Line Card Firmware..."));
            // The progress display may return before the updater has finished, so the rest is
            // waited for here. The step is checked first because a finished signal already sent
            // would leave the loop without an end.
            if (updater.step() != UpdateProcedure::FinishedStep) {
                QEventLoop loop;
                QObject::connect(&updater, &VN620Updater::finished, &loop, &QEventLoop::quit);
                loop.exec();
            }
            result = updater.result();
        }
        if (!guard)
            return;
        failed = result != UpdateProcedure::ResultSuccess;
        // The lists may only be touched while their owner lives; failed itself is local and still
        // decides about the restart below.
        if (failed && sessionGuard)
            cards.failedCards.append(serial);
        if (!failed)
            person->ask(JobPerson::Kind::Information, trOffer("Update Succeeded"),
                        resultText(result), JobPerson::Ok, JobPerson::Ok);
        else
            person->ask(JobPerson::Kind::Critical, trOffer("Update Failed"),
                        resultText(result) + failedCardAdvice(serial), JobPerson::Ok,
                        JobPerson::Ok);
        if (!guard)
            return;
    }

    // Reached after Cancel and after a card that vanished too, since the hand-over took place
    // before the question.
    conversation.requestComms(Request::TakeBack);
    controller = conversation.controller();
    // A failed update may leave the card in its boot loader, answering every command
    // with its own replies and keeping the reply timer busy: the collection would wait
    // for information that never comes. A clean start powers the cards down and up and
    // counts them again.
    if (controller &&
        (failed || (controller->linkState() == VC620Controller::LinkLineCards &&
                    !controller->lineCardsPending() && !controller->isCommsTimerActive())))
        conversation.requestComms(Request::RestartHoldingNone);
}
