// The job position: the GPS wait after the controller switched to its receiver, and
// the fixes that arrive meanwhile.
#include "controllerconversation.h"

#include "conversationclient.h"
#include "joblog.h"
#include "jobperson.h"
#include "vc620controller.h"

#include <QElapsedTimer>
#include <QGeoCoordinate>
#include <QTimer>

void ControllerConversation::updateGps(bool successfullySelected)
{
    qCDebug(lcJobSlots) << "updateGps";
    // A wait is already in progress.
    if (m_comms == CommsState::AwaitingPosition && m_person->isWaiting(JobPerson::Wait::GpsFix))
        return;
    if (!successfullySelected) {
        if (m_comms != CommsState::HandedOver)
            requestComms(Request::Restart);
        return;
    }
    if (m_comms != CommsState::HandedOver)
        requestComms(Request::AwaitPosition);

    // Only a new job gives up after a while; a save or a resumed job waits for a fix.
    const bool newJob = m_client && m_client->state() == JobState::Acquiring;
    const int limitMs = newJob ? m_gpsWaitMs : 0;
    // The box tells each second how long is left (or how long it has waited).
    QElapsedTimer waited;
    waited.start();
    QTimer tick;
    tick.setInterval(1000);
    connect(&tick, &QTimer::timeout, this, [this, &waited, limitMs] {
        m_person->updateWaitText(JobPerson::Wait::GpsFix, gpsWaitText(limitMs, waited.elapsed()));
    });
    tick.start();
    QPointer<ControllerConversation> self(this);
    const int end =
        m_person->runWait(JobPerson::Wait::GpsFix, tr("GPS"), gpsWaitText(limitMs, 0), limitMs);
    tick.stop();
    if (!self || !m_client || end == JobPerson::WaitAbandoned)
        return;

    const bool timedOut = end == JobPerson::WaitAccepted;
    const bool conflict = end == JobPerson::GpsFixFar;
    // A near fix has already replaced the job position and a far one left the loaded
    // one in place, so a fix always counts as success.
    raise(m_client->positionValid() ? JobEvent::GpsSuccess : JobEvent::GpsFailure);
    if (!self || !m_client)
        return;
    if (timedOut && !m_client->positionValid() && m_client->state() != JobState::Resuming) {
        m_person->ask(JobPerson::Kind::Warning, tr("GPS Failure"),
                      tr("No GPS Coordinates found, Press OK to continue without GPS."),
                      JobPerson::Ok, JobPerson::Ok);
    } else if (conflict) {
        m_person->ask(JobPerson::Kind::Warning, tr("GPS Conflict"),
                      tr("GPS Coordinates differ from previous test location!, Start a new "
                         "Test."),
                      JobPerson::Ok, JobPerson::Ok);
    }
}

QString ControllerConversation::gpsWaitText(int limitMs, qint64 waitedMs)
{
    auto clock = [](qint64 ms) {
        const qint64 seconds = ms / 1000;
        return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    };
    const QString what =
        tr("Trying to obtain GPS Coordinates...\nEnsure the VC620 controller is facing up");
    if (limitMs <= 0)
        return what + QStringLiteral("\n\n") +
               tr("Waiting for a GPS fix from the controller, with no time limit (waited %1).")
                   .arg(clock(waitedMs));
    // Rounded up: the box never shows 0:00 while it is still up.
    const qint64 leftMs = qMax<qint64>(0, limitMs - waitedMs);
    return what + QStringLiteral("\n\n") +
           tr("Waiting for a GPS fix from the controller: %1 left, then the job goes on "
              "without a position.")
               .arg(clock(leftMs + 999));
}

void ControllerConversation::updatePosition(const QGeoPositionInfo &info)
{
    qCDebug(lcJobSlots) << "updatePosition";
    if (m_comms != CommsState::AwaitingPosition || !m_client)
        return;
    if (!info.coordinate().isValid() || !info.timestamp().isValid())
        return;
    qCDebug(lcJobErrors) << "GPS fix obtained";
    if (!m_person->isWaiting(JobPerson::Wait::GpsFix))
        return;
    // A job without a place is near anywhere. A loaded coordinate is a place even without
    // the time of its fix: where the cable was tested does not depend on when.
    const QGeoCoordinate place = m_client->jobPlace();
    const double distance = place.isValid() ? place.distanceTo(info.coordinate()) : 0.0;
    const bool large = fixIsFar(distance);
    QPointer<ControllerConversation> self(this);
    raise(large ? JobEvent::GpsDeltaLarge : JobEvent::GpsDeltaSmall);
    if (!self || !m_client)
        return;
    m_person->endWait(JobPerson::Wait::GpsFix,
                      large ? JobPerson::GpsFixFar : JobPerson::GpsFixNear);
    // A fix from elsewhere is not where this job was tested: the loaded position stays,
    // so that trying again from the same wrong place is refused again and a later save
    // cannot put the other place into the results.
    if (!large)
        m_client->fixTaken(info);
}
