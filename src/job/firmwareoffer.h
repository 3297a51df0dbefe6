#pragma once

#include <QList>
#include <QtGlobal>

class ControllerConversation;
class JobPerson;
class QObject;

// The job's lists of line cards with old and with newer firmware (each serial once),
// and how many entries of each were shown to the person.
struct FirmwareCards
{
    QList<quint32> oldCards;
    QList<quint32> newCards;
    // Cards whose update failed: not offered again in this job, so that a card left in
    // its boot loader is not asked about again and again.
    QList<quint32> failedCards;
    int offeredCount = 0;
    int reportedNewCount = 0;

    void note(quint32 serialNumber, int firmwareVersion);
};

// Offers the one line card with old firmware an update from the images carried inside
// the program, once a collection completes, and runs it when the person accepts. The
// update borrows the controller (requests 7 and 8 around it), which the caller
// notices through the request marker. cards belongs to owner, which may go while the
// person is asked (a New Job): the lists are then left alone.
void offerFirmwareUpdate(ControllerConversation &conversation, JobPerson &person,
                         FirmwareCards &cards, QObject *owner);
