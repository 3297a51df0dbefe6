#pragma once

// A job on two virtual controllers joined by a straight 40-pair cable, recording the
// talker's acknowledgements and the listener's results into its store as the window
// does, with the steps a technician takes: bring a side up, start it, and the check
// that no result recorded earlier was lost.

#include "jobtestworld.h"

#include "pairend.h"
#include "recordstore.h"
#include "vc620controller.h"

#include <QMap>
#include <QPair>
#include <QtTest>

#include <memory>

namespace jobtest {

inline const char kCableScenario[] = R"({
  "controllers": [
    { "serial": "51001", "plugged": false,
      "cards": [
        { "type": "rm-vs-compact-20", "serial": 810001, "firmware": 23 },
        { "type": "rm-vs-compact-20", "serial": 810002, "firmware": 23 } ],
      "gps": { "fix": true, "latitude": -33.853908, "longitude": 151.205760 } },
    { "serial": "51002", "plugged": false,
      "cards": [
        { "type": "rm-vs-compact-20", "serial": 820001, "firmware": 23 },
        { "type": "rm-vs-compact-20", "serial": 820002, "firmware": 23 } ],
      "gps": { "fix": true, "latitude": -33.853908, "longitude": 151.205760 } }
  ],
  "cables": [ { "talker": "51001", "listener": "51002", "pairs": 40 } ]
})";

constexpr int kTalkerSide = 0;
constexpr int kListenerSide = 1;

// (perspective, own pair) -> far end pair A and B of every result recorded.
using ResultSnapshot = QMap<QPair<int, int>, QPair<int, int>>;

struct CableJob : JobWorld
{
    CableJob()
    {
        // Both sides start at pair 1 of cable X, typed in and accepted.
        for (int side : {kTalkerSide, kListenerSide}) {
            typeStartPair(side, 1);
            person.startFieldReady[side] = true;
        }
        // The job records every reply itself; these count them.
        QObject::connect(session.results(), &JobResults::replyRecorded, &store,
                         [this](int side, int) { ++(side == kTalkerSide ? acks : listenReplies); });
    }

    int acks = 0;
    int listenReplies = 0;

    bool saidStartingWith(const QString &prefix) const
    {
        for (const QString &text : person.statusTexts)
            if (text.startsWith(prefix))
                return true;
        return false;
    }

    // Every result the store holds: a record with a far end that is not a placeholder.
    ResultSnapshot results()
    {
        ResultSnapshot all;
        for (int perspective : {0, 1}) {
            const TestsList *list = store.testsFor(perspective, QStringLiteral("X"));
            if (!list)
                continue;
            for (const Block &block : *list)
                for (const auto &r : block)
                    if (r && !(r->farEnd.flagsA & FLAG_PLACEHOLDER) && legReached(r->farEnd.flagsA))
                        all.insert({perspective, r->ownEnd.pairA},
                                   {r->farEnd.pairA, r->farEnd.pairB});
        }
        return all;
    }

    int resultCount(int perspective)
    {
        int n = 0;
        const ResultSnapshot all = results();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            n += it.key().first == perspective;
        return n;
    }

    // The results of before that are gone or changed now.
    int lostSince(const ResultSnapshot &before)
    {
        const ResultSnapshot now = results();
        int lost = 0;
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            lost += now.value(it.key(), {-1, -1}) != it.value();
        return lost;
    }
};

} // namespace jobtest
