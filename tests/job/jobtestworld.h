#pragma once

// A job without a window: the scripted person, a record store, the conversation and
// a session, on the virtual controllers.

// The simulator's headers name a parameter "signals": they go before any QObject header.
#include "simdriver.h"

#include "controllerconversation.h"
#include "devicechangefilter.h"
#include "ftd2xxraw.h"
#include "jobresults.h"
#include "jobsession.h"
#include "recordstore.h"
#include "scriptedperson.h"

#include <QByteArray>
#include <QString>

namespace jobtest {

inline const QString kFirst = QStringLiteral("51001");
inline const QString kSecond = QStringLiteral("51002");
inline const QString kThird = QStringLiteral("51003");

// Three controllers with two 20-pair cards each (one card of old and one of newer
// firmware on the first), all with a GPS fix; none plugged until a test says so.
inline const char kScenario[] = R"({
  "controllers": [
    { "serial": "51001", "plugged": false,
      "cards": [
        { "type": "rm-vs-compact-20", "serial": 810001, "firmware": 22 },
        { "type": "rm-vs-compact-20", "serial": 810002, "firmware": 24 } ],
      "gps": { "fix": true, "latitude": -33.853908, "longitude": 151.205760 } },
    { "serial": "51002", "plugged": false,
      "cards": [
        { "type": "rm-vs-compact-20", "serial": 820001, "firmware": 23 },
        { "type": "rm-vs-compact-20", "serial": 820002, "firmware": 23 } ],
      "gps": { "fix": true, "latitude": -33.853908, "longitude": 151.205760 } },
    { "serial": "51003", "plugged": false,
      "cards": [
        { "type": "quante-sid-c-10", "serial": 830001, "firmware": 23 } ],
      "gps": { "fix": true, "latitude": -33.853908, "longitude": 151.205760 } }
  ]
})";

// Hands the simulator to the link layer and loads a scenario afresh.
inline bool loadWorld(const QByteArray &scenario, QString *error)
{
    simtest::useSimulatorAsDriver();
    return vc620sim::World::instance().loadScenario(scenario, error);
}

inline bool loadWorld(QString *error)
{
    return loadWorld(QByteArray(kScenario), error);
}

struct JobWorld
{
    ScriptedPerson person;
    RecordStore store;
    ControllerConversation conversation{&person};
    JobSession session{&conversation, &person, &store};

    JobWorld() { person.session = &session; }
    ~JobWorld() { conversation.newJob(); }

    // The side's start pair typed in for its cable, as the window hands it to the job.
    void typeStartPair(int side, int startPair, const QString &cable = QStringLiteral("X"))
    {
        session.results()->chooseCable(Mode(side), cable, startPair);
    }

    bool statusSaid(const QString &text) const { return person.statusTexts.contains(text); }
};

} // namespace jobtest
