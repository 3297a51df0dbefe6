#pragma once

#include "jobtypes.h"

#include <QtGlobal>

class QGeoCoordinate;
class QGeoPositionInfo;

// The job as the controller conversation sees it: the few facts the conversation
// reads, and what it reports that must be decided at once, inside the notification
// that caused it. The job session implements it; everything else the conversation
// reports goes out as its signals.
class ConversationClient
{
public:
    virtual ~ConversationClient() = default;

    virtual Mode currentMode() const = 0;
    virtual JobState state() const = 0;
    virtual bool positionValid() const = 0;
    // Where the job was tested; invalid for a job without a place.
    virtual QGeoCoordinate jobPlace() const = 0;
    // The side's start pair and whether its cable is X: the value of its run command.
    virtual int runStartPair(Mode side) const = 0;
    virtual bool runOnCableX(Mode side) const = 0;

    // An event of the job's state machine, raised by what the controller did.
    virtual void raise(JobEvent event) = 0;
    // The controller found was taken for this side.
    virtual void controllerTaken(Mode role) = 0;
    // A card's firmware version, read during a collection.
    virtual void cardFirmwareSeen(quint32 serialNumber, int firmwareVersion) = 0;
    // The person gave up waiting for a controller.
    virtual void controllerWaitCancelled() = 0;
    // A fix near the job's place (or any fix for a job without one).
    virtual void fixTaken(const QGeoPositionInfo &fix) = 0;
    // The link to the controller failed; the conversation looks for it again.
    virtual void linkLost() = 0;
    // A collection is complete; before the cards are reported stable (a firmware update
    // may borrow the controller here).
    virtual void collectionCompleting() = 0;
};
