#pragma once

#include "jobtypes.h"

#include <QGeoPositionInfo>
#include <QObject>
#include <QPointer>
#include <QVector>

class ConversationClient;
class JobPerson;
class VC620Controller;

// The conversation with the controller: the controller object, where the
// conversation stands (commsState), which physical controller plays which role, and
// the line card collection. Every step goes through requestComms and its follow-up
// step advanceComms; the controller's notifications arrive at the slots below and
// move the conversation on at the pace of the bus. It outlives a job: a New Job only
// closes the controller and forgets the roles (newJob). It knows the job only as a
// ConversationClient: it reads a few facts and reports; the job decides.
class ControllerConversation : public QObject
{
    Q_OBJECT

public:
    // The frame interval the cards are polled with, in microseconds.
    static constexpr int FrameIntervalUs = 72417;
    // A fix farther than this from the job position is another place.
    static constexpr double GpsDistanceThresholdM = 200.0;
    // A fix this far from the job position (metres) is another place; exactly the
    // threshold is still the same place.
    static bool fixIsFar(double distanceM) { return distanceM > GpsDistanceThresholdM; }
    // How long a new job waits for a fix.
    static constexpr int GpsWaitMs = 120000;

    ControllerConversation(JobPerson *person, QObject *parent = nullptr);
    ~ControllerConversation() override;

    // The job the conversation works for; replaced at every New Job. A client that goes
    // away clears itself (setClient(nullptr)).
    void setClient(ConversationClient *client);
    ConversationClient *client() const { return m_client; }
    // The job reset: the controller is closed and deleted, roles and serials forgotten.
    void newJob();

    void requestComms(Request request);
    void requestComms(int request);

    CommsState commsState() const { return m_comms; }
    Mode controllerRole() const { return m_role; }
    int talkerSerial() const { return m_talkerSerial; }
    int listenerSerial() const { return m_listenerSerial; }
    bool talkerRunning() const { return m_talkerRunning; }
    // The talker's controller is held open and still talking while this conversation
    // works with the listener's.
    bool talkerHeldTalking() const
    {
        const int held = heldSerial();
        return m_talkerRunning && m_role != Mode::Talker && held > 0 && held == m_talkerSerial;
    }
    VC620Controller *controller() const { return m_controller; }

    // Tests only: how long a new job waits for a fix (the program keeps GpsWaitMs), so
    // that the time-out can be seen without waiting two minutes.
    void setGpsWaitMsForTest(int ms) { m_gpsWaitMs = ms > 0 ? ms : GpsWaitMs; }
    int gpsWaitMs() const { return m_gpsWaitMs; }

    // The last change of the card count took a count known on this controller to
    // another: cards were really added or removed, not merely counted afresh.
    bool cardCountReallyChanged() const { return m_countReallyChanged; }
    // The collection in progress.
    int expectedCardCount() const { return m_expectedCardCount; }
    int reportedCardCount() const { return m_reportedCardCount; }
    const QVector<int> &cardSizes() const { return m_cardSizes; }
    int cardFlagsAll() const { return m_cardFlagsAll; }
    int cardFlagsMissing() const { return m_cardFlagsMissing; }

    // The property bits of one card's information.
    static int cardProperties(int pairCount, int wireCount, int idModel, int firmwareVersion,
                              int idClass);

signals:
    // The card count changed (false) or a collection completed (true).
    void lineCardsChanged(bool stable);
    // The status entered or left idle: the run buttons may change.
    void runButtonsNeedUpdate();
    // Passed on for the results recording and the error recovery.
    void beaconAck(int card);
    void listenResult(int card);
    // The cards answered the idle polling: a run can be started.
    void cardsIdle();
    // The side's run command went out: the talker talks, the listener listens.
    void runStarted(int mode);
    // A card fault stopped the side's run; the job is still Running.
    void runInterrupted(int mode);
    // The side's run stopped because its cards changed under it (frames that no longer
    // fit the layout: a card pulled off or loose); they are being counted afresh.
    void runStoppedByCards(int mode);
    // The card in slot card (from 0) does not know the side's run command; the run is
    // stopped.
    void runRefused(int mode, int card);
    // The held talker fell silent or went away while the listener was working
    // (listening: its run was on).
    void heldTalkerLost(bool listening);

public slots:
    void checkDevicePresent(bool selectResult);
    void openFieldUnit();
    void updateGps(bool successfullySelected);
    void updatePosition(const QGeoPositionInfo &info);
    void probeLineCards(bool successfullySelected);
    void onLineCardsDeselected(bool discharged);
    void onNotifyFrameRate(int card, int framerate);
    void collectLineCardInfo(int card);
    void captureError(int errorCode);
    void onNotifyCommandSent();
    // Beacon and listen replies on their way to the recording (cardreplies.cpp).
    void onBeaconAck(int card);
    void onListenResult(int card);

private:
    void carryOut(Request request, bool &stopped);
    void advanceComms();
    // Step 5 of a request: talkerRunning, the busy cursor, the run buttons, the marker.
    void finish(CommsState old);
    void resetCollection();
    // False when the card's reply no longer fits the card accepted in its slot during a
    // run; the cards are then collected and validated again.
    bool replyFitsAcceptedCard(int card);
    // One implementation per request step, shared by the requests and the live paths.
    void restart();
    void restartHolding(int serial);
    void selectDevice();
    void takeBack();
    // Compares the controller's card count with the collection's; a changed count starts
    // the collection afresh and tells the job. False when a nested request ended the work.
    bool checkCardCount(bool &changed);
    // A completed collection: the job's firmware offer, then the cards reported stable.
    // False when a nested request ended the work.
    bool reportCollection();
    void sendFrameInterval();
    void createController();
    void wireController();
    void unwireController();
    // The GPS wait's text: what is awaited, and the time left of limitMs (0: none)
    // after waitedMs, or the time waited.
    static QString gpsWaitText(int limitMs, qint64 waitedMs);
    // No driver is loaded: says so and gives the side up, as a cancelled wait would.
    void tellNoDriver();
    void deleteController();
    void setComms(CommsState s) { m_comms = s; }
    Mode clientMode() const;
    // The controller the search is for: the talker when the listener is the one held.
    int wantedSerial() const;
    // The controller designated to be held open while the other one is worked with.
    int heldSerial() const;
    void raise(JobEvent event);

    JobPerson *m_person;
    ConversationClient *m_client = nullptr;
    VC620Controller *m_controller = nullptr;
    CommsState m_comms = CommsState::NoController;
    Mode m_role = Mode::None;
    int m_talkerSerial = -1;
    int m_listenerSerial = -1;
    bool m_talkerRunning = false;
    int m_gpsWaitMs = GpsWaitMs;
    // Set while a request is carried out; a nested request clears it, which tells the
    // outer one to leave the status as the nested one set it.
    bool m_requestMarker = false;

    int m_expectedCardCount = 0;
    // The card count last seen on this controller (0: none yet); a fresh count starts
    // the collection again but changes nothing.
    int m_knownCardCount = 0;
    bool m_countReallyChanged = false;
    int m_reportedCardCount = 0;
    QVector<int> m_cardSizes;
    int m_cardFlagsAll = 0;
    int m_cardFlagsMissing = 0;
};
