// A talker and a listener at work while the virtual controllers suffer random faults:
// corrupted bytes, lost bus frames, noise bursts, read failures, a card that leaves and
// comes back, a controller unplugged and plugged back. A scripted technician keeps
// the job going (starts the runs again, switches sides) the way a person at the window
// would. Afterwards nothing may have crashed or hung, no result recorded before a fault
// may be gone, and the job must be back at work with both controllers in their roles.
//
// VK620_SOAK_SECONDS sets how long faults are injected (default 40; a person runs
// 600), VK620_SOAK_SEED the random sequence (default 620).

#include "recoveryworld.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

using namespace jobtest;
using vc620sim::World;

namespace {

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

enum Fault
{
    CorruptBytes,
    DropFrames,
    NoiseBurst,
    ReadFailure,
    CardAway,
    CardsSilent,
    Unplugged,
    FaultKinds
};
const char *const kFaultNames[FaultKinds] = {"corrupted bytes", "dropped frames", "noise bursts",
                                             "read failures",   "card away",      "cards silent",
                                             "unplugged"};

} // namespace

class TstSoak : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void talkerAndListenerUnderFaults();

private:
    // Both sides at work: the listener listening, the talker held and beaconing.
    bool bothAtWork() const;
    // The listener's first pair hears talker pair 1 now.
    bool listenerHearsTheTalker() const;
    // One step of the technician, when the job waits for one.
    void technicianStep();
    void injectFault();
    void watchController();
    void checkResults();

    std::unique_ptr<CableJob> job;
    QRandomGenerator random;
    QElapsedTimer clock;
    qint64 nextActionMs = 0;
    bool lastingFault = false; // a card away or a controller unplugged, not yet undone
    ResultSnapshot beforeFault;
    QPointer<VC620Controller> watched;

    int faults[FaultKinds] = {};
    int errorsByCode[8] = {};
    int backAtWork = 0;
    int lost = 0;
    int actions = 0;
    bool wasAtWork = false;
    qint64 silentSinceMs = -1;
    int talkerLostUnwarned = 0;
};

void TstSoak::init()
{
    QString error;
    QVERIFY2(loadWorld(QByteArray(kCableScenario), &error), qPrintable(error));
    job = std::make_unique<CableJob>();
}

void TstSoak::cleanup()
{
    job.reset();
}

bool TstSoak::listenerHearsTheTalker() const
{
    const VC620Controller *controller = job->conversation.controller();
    const CardInfo *card = controller ? controller->cardInfoAt(0) : nullptr;
    return card && !card->primaryReports.empty() && card->primaryReports[0] &&
           (card->primaryReports[0]->valueA & 0x3FFF) == 1;
}

bool TstSoak::bothAtWork() const
{
    const ControllerConversation &c = job->conversation;
    return job->session.state() == JobState::Running && c.commsState() == CommsState::Listening &&
           c.talkerRunning() && c.controllerRole() == Mode::Listener;
}

void TstSoak::technicianStep()
{
    ScriptedPerson &person = job->person;
    if (person.isWaiting(JobPerson::Wait::Controller) || person.isWaiting(JobPerson::Wait::GpsFix))
        return;
    const bool atWork = bothAtWork();
    if (atWork && !wasAtWork)
        ++backAtWork;
    wasAtWork = atWork;
    const ControllerConversation &c = job->conversation;
    JobSession &s = job->session;
    const qint64 now = clock.elapsed();
    if (atWork) {
        // A held talker that is lost, however, is reported and brought back by the job
        // itself: a listener that hears nothing for long while all looks at work is a
        // silent stop. The technician only notes it.
        if (listenerHearsTheTalker()) {
            silentSinceMs = -1;
        } else if (silentSinceMs < 0) {
            silentSinceMs = now;
        } else if (now - silentSinceMs > 4000) {
            silentSinceMs = -1;
            ++talkerLostUnwarned;
        }
        return;
    }
    silentSinceMs = -1;
    if (now < nextActionMs)
        return;

    const bool settled = s.state() == JobState::Ready || s.state() == JobState::Running;
    const CommsState comms = c.commsState();
    bool acted = true;
    if (settled && comms == CommsState::Idle) {
        // A side ready: start it, but listen only while the talker talks.
        if (s.currentMode() == Mode::Talker)
            s.processJobEvent(JobEvent::TalkerStart);
        else if (c.talkerRunning())
            s.processJobEvent(JobEvent::ListenerStart);
        else
            s.processJobEvent(JobEvent::TalkerMode);
    } else if (settled && comms == CommsState::Talking && !s.listenerResumePending()) {
        s.processJobEvent(JobEvent::ListenerMode);
    } else {
        acted = false;
    }
    if (acted) {
        ++actions;
        nextActionMs = clock.elapsed() + 1000;
    }
}

void TstSoak::injectFault()
{
    World &world = World::instance();
    checkResults();
    beforeFault = job->results();
    const QString serial = random.bounded(2) ? kSecond : kFirst;
    int kind = int(random.bounded(int(FaultKinds)));
    if (lastingFault && kind >= CardAway)
        kind = int(random.bounded(int(CardAway)));
    ++faults[kind];
    const int count = 1 + int(random.bounded(3));
    const int backAfterMs = 500 + int(random.bounded(2500));
    switch (kind) {
    case CorruptBytes:
        world.corruptNextByte(serial, count);
        break;
    case DropFrames:
        world.dropNextBusFrame(serial, count);
        break;
    case NoiseBurst:
        world.injectNoiseFrames(serial, 1 + int(random.bounded(8)));
        break;
    case ReadFailure:
        world.failReads(serial, 1);
        break;
    case CardAway: {
        // The last card, so that the cards left keep their pair positions.
        const int slot = world.cardCount(serial) - 1;
        vc620sim::CardIdentity card;
        vc620sim::CardIdentity::fromCatalogue(QStringLiteral("rm-vs-compact-20"), card);
        card.serialNumber = (serial == kFirst ? 810001u : 820001u) + uint32_t(slot);
        world.removeCard(serial, slot);
        lastingFault = true;
        QTimer::singleShot(backAfterMs, this, [this, serial, card, slot] {
            World::instance().addCard(serial, card, slot);
            lastingFault = false;
        });
        break;
    }
    case CardsSilent:
        // Every card of the controller stops answering for a while.
        for (int slot = 0; slot < world.cardCount(serial); ++slot)
            world.setCardAnswering(serial, slot, false);
        lastingFault = true;
        QTimer::singleShot(backAfterMs, this, [this, serial] {
            World &w = World::instance();
            for (int slot = 0; slot < w.cardCount(serial); ++slot)
                w.setCardAnswering(serial, slot, true);
            lastingFault = false;
        });
        break;
    case Unplugged:
        world.setPlugged(serial, false);
        lastingFault = true;
        QTimer::singleShot(backAfterMs, this, [this, serial] {
            World::instance().setPlugged(serial, true);
            lastingFault = false;
        });
        break;
    }
}

void TstSoak::watchController()
{
    VC620Controller *c = job->conversation.controller();
    if (!c || c == watched)
        return;
    watched = c;
    connect(c, &VC620Controller::notifySeriousError, this,
            [this](int code) { ++errorsByCode[code >= 0 && code < 8 ? code : 0]; });
}

void TstSoak::checkResults()
{
    lost += job->lostSince(beforeFault);
}

void TstSoak::talkerAndListenerUnderFaults()
{
    const int seconds = envInt("VK620_SOAK_SECONDS", 40);
    const quint32 seed = quint32(envInt("VK620_SOAK_SEED", 620));
    random.seed(seed);
    World &world = World::instance();
    world.setPlugged(kFirst, true);
    world.setPlugged(kSecond, true);
    clock.start();

    // The technician and the faults run on timers, so that they go on inside the
    // job's modal waits as well.
    QTimer technician;
    connect(&technician, &QTimer::timeout, this, [this] {
        watchController();
        technicianStep();
    });
    technician.start(100);
    job->session.processJobEvent(JobEvent::TalkerMode);
    QTRY_VERIFY_WITH_TIMEOUT(bothAtWork(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(job->resultCount(1), 40, 20000);
    backAtWork = 0;

    QTimer faultTimer;
    faultTimer.setSingleShot(true);
    connect(&faultTimer, &QTimer::timeout, this, [&] {
        injectFault();
        faultTimer.start(1000 + int(random.bounded(2000)));
    });
    beforeFault = job->results();
    faultTimer.start(1000);
    const qint64 end = clock.elapsed() + qint64(seconds) * 1000;
    while (clock.elapsed() < end)
        QTest::qWait(200);
    faultTimer.stop();

    // Everything back in place; the job must return to work by itself and the
    // technician's presses.
    QTRY_VERIFY_WITH_TIMEOUT(!lastingFault, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(bothAtWork() && listenerHearsTheTalker(), 60000);
    checkResults();
    const ControllerConversation &c = job->conversation;

    int faultCount = 0;
    QStringList faultText;
    for (int k = 0; k < FaultKinds; ++k) {
        faultCount += faults[k];
        faultText << QStringLiteral("%1 %2").arg(faults[k]).arg(QLatin1String(kFaultNames[k]));
    }
    QStringList errorText;
    for (int code = 1; code < 8; ++code)
        errorText << QStringLiteral("%1:%2").arg(code).arg(errorsByCode[code]);
    qInfo().noquote() << QStringLiteral("soak: %1 s, seed %2").arg(seconds).arg(seed);
    qInfo().noquote() << "soak: faults injected" << faultCount << "-" << faultText.join(", ");
    qInfo().noquote() << "soak: errors handled by code" << errorText.join(" ");
    qInfo().noquote() << "soak: back at work after a disruption" << backAtWork
                      << "times; technician presses" << actions << "; listener deaf while at work"
                      << talkerLostUnwarned << "times";
    qInfo().noquote() << "soak: results held" << job->results().size() << "- lost" << lost;

    QVERIFY(faultCount > 0);
    QCOMPARE(lost, 0);
    QCOMPARE(talkerLostUnwarned, 0);
    // A link failure is handled a few times, not in a storm of a dead link.
    QVERIFY(errorsByCode[1] <= 10 * (faults[Unplugged] + faults[ReadFailure]) + 10);
    QCOMPARE(job->resultCount(1), 40);
    QCOMPARE(c.talkerSerial(), kFirst.toInt());
    QCOMPARE(c.listenerSerial(), kSecond.toInt());
    QCOMPARE(job->session.state(), JobState::Running);
    QCOMPARE(c.commsState(), CommsState::Listening);
    QVERIFY(job->person.asked.isEmpty());
}

int main(int argc, char **argv)
{
    // A long soak outlasts the test library's five minutes per test function.
    if (qEnvironmentVariableIsSet("VK620_SOAK_SECONDS") &&
        !qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT")) {
        const qint64 ms = (qint64(envInt("VK620_SOAK_SECONDS", 40)) + 300) * 1000;
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(ms));
    }
    QCoreApplication app(argc, argv);
    TstSoak test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_soak.moc"
