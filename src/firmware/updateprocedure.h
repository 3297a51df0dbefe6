#pragma once

#include "firmwarerecords.h"
#include "rawpacket.h"

#include <QObject>
#include <QTimer>

#include <cstdint>

// What the update procedure needs from the controller it borrows.
class UpdateLink
{
public:
    virtual ~UpdateLink() = default;
    virtual int cardCount() const = 0;
    // Seals and sends a command frame; extraMs is the reply time beyond transmission.
    virtual void sendFrame(const QByteArray &frame, int extraMs) = 0;
    virtual void deselectLineCards() = 0;
    virtual void selectLineCards() = 0;
};

// The firmware update of one line card as a step machine: it talks to the card's
// boot loader through the line card bus, writes the selected image in chunks with
// retries and restarts, checks that the card runs again and ends with a result code.
// It advances only when called with a received packet or a controller notification,
// so the caller decides the thread and the pace (the controller's own reply time-outs
// arrive as notifications).
class UpdateProcedure : public QObject
{
    Q_OBJECT

public:
    // Controller notification codes kept in lastEvent.
    enum Event : int
    {
        EventUsbFailed = 1,
        EventLineCardTimeout = 3,
        EventDeviceSelected = 256,     // + selectResult
        EventLineCardsSelected = 258,  // + successfullySelected
        EventLineCardsDeselected = 260 // + discharged
    };
    enum Result : int
    {
        ResultSuccess = 0,
        ResultUsbDisconnected = 1,
        ResultNoLineCards = 2,
        ResultMultipleLineCards = 3,
        ResultFirmwareNotFound = 4,
        ResultMultipleFirmwares = 5,
        ResultFlashMemoryFault = 6,
        ResultStepBase = 6, // + the step whose sends were used up (7..25)
    };
    static constexpr int FinishedStep = 20;
    // The boot loader's receive size is asked in step 7; these signatures need the
    // cards powered down and up again after the unlock request.
    static constexpr uint32_t SignatureE2 = 0xE10101E2;
    static constexpr uint32_t SignatureE3 = 0xE10101E3;
    static constexpr int DefaultPowerWaitMs = 10000;
    // How long past a request's reply time the procedure waits for anything it can act
    // on before it counts the request as unanswered.
    static constexpr int DefaultReplyGuardMs = 2000;

    UpdateProcedure(UpdateLink *link, int variantA, int variantB, QObject *parent = nullptr);

    // The first call of the step machine (the start call).
    void start();
    // A received packet.
    void onPacket(const RawPacket &packet);
    // A controller notification: an error code 0..7 or one of the Event values.
    void onNotification(int event);

    // The bound on the waits for the cards to power down (step 10) and up (step 11).
    void setPowerWaitMs(int ms) { m_powerWaitMs = ms; }
    // The margin of the reply guard (tests shorten it).
    void setReplyGuardMs(int ms) { m_replyGuardMs = ms; }

    int result() const { return m_result; }
    int step() const { return m_step; }
    int progress() const { return m_progress; }
    int retries() const { return m_retries; }
    int attemptsLeft() const { return m_attemptsLeft; }
    int blocksPerWrite() const { return m_blocksPerWrite; }
    uint16_t offset() const { return m_offset; }
    uint32_t deviceSignature() const { return m_deviceSignature; }
    uint8_t cardClass() const { return m_cardClass; }
    uint8_t cardModel() const { return m_cardModel; }
    int lastEvent() const { return m_lastEvent; }
    const FirmwareRecord *record() const { return m_record; }

    // Chunk arithmetic of step 14: the number of chunks for blocks 16-byte blocks
    // written perWrite at a time, and the blocks [first, end) of chunk c.
    static int chunkCount(int blocks, int perWrite);
    static void chunkBlocks(int blocks, int chunks, int c, int &first, int &end);
    // Blocks per write for a boot loader receive size w.
    static int blocksPerWriteFor(int w);

    // Message of a result code, untranslated ("Failed: Step 3" ...).
    static QString resultMessage(int result);

signals:
    void updateProgress(int percent);
    void finished();

private:
    void run(const RawPacket *packet);
    void check(const RawPacket *packet);
    void enter(int step);
    void sendRequest(int step, bool consumes = true);
    QByteArray requestFrame(int step, int &extraMs) const;
    void sendChunk(int c, bool consumes);
    void sendsUsedUp();
    void step9Passed();
    void startProgramming();
    void restartProgramming();
    void done();
    void failStep();
    void finish();
    void onPowerWaitExpired();
    void onReplyOverdue();
    bool endsOnCardCount();
    void sendFrame(const QByteArray &frame, int extraMs);
    int imageBlocks() const;
    int chunks() const;
    int currentChunk() const;

    UpdateLink *m_link;
    int m_result = 0;
    uint8_t m_cardClass = 0xFF;
    uint8_t m_cardModel = 0xFF;
    uint8_t m_variantA;
    uint8_t m_variantB;
    const FirmwareRecord *m_record = nullptr;
    uint16_t m_offset = 0;
    int m_retries = 0;
    int m_attemptsLeft = 0;
    int m_blocksPerWrite = 0;
    int m_lastEvent = 0;
    int m_progress = 0;
    uint32_t m_deviceSignature = 0xE10101E1;
    int m_step = 0;
    int m_powerWaitMs = DefaultPowerWaitMs;
    int m_replyGuardMs = DefaultReplyGuardMs;
    QTimer m_powerWait;
    QTimer m_replyGuard;
};
