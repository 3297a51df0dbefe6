#pragma once

// Worlds of virtual controllers the link tests run against, and the command frames
// they send (sealed frames as the line cards expect them). The world itself is reached
// through these functions only, so that test sources need no simulator headers.

#include <QByteArray>
#include <QString>

#include <functional>

namespace linktest {

inline const QString SerialA = QStringLiteral("620101");
inline const QString SerialB = QStringLiteral("620102");

// Two controllers with two cards each, and a third USB serial device that is no VC620.
inline QByteArray twoControllers()
{
    return QByteArray(R"({
      "controllers": [
        {"serial": "620101", "cards": [{"type": "rm-vs-compact-20", "serial": 40001},
                                       {"type": "rm-vs-compact-20", "serial": 40002}]},
        {"serial": "77", "description": "OTHER"},
        {"serial": "620102", "cards": [{"type": "rm-vs-compact-20", "serial": 40003}],
         "gps": {"fix": true, "latitude": 1.5, "longitude": 2.5}}
      ]})");
}

bool load(const QByteArray &json);
bool setPlugged(const QString &serial, bool plugged);
// Every card of the controller stops (false) or resumes answering.
bool setCardsAnswering(const QString &serial, bool answering);
void setDeviceChangeCallback(std::function<void()> callback);
// The controller's cards took the wake pulse since they were last cut off the bus.
bool cardsAwake(const QString &serial);

// Line card information: the cards answer with their information records.
inline QByteArray infoCommand()
{
    return QByteArray::fromHex("5504ffff0400db1c");
}
// Beacon: the cards stream their reply packets until told otherwise.
inline QByteArray beaconCommand()
{
    return QByteArray::fromHex("5510ffff04009358");
}
inline QByteArray sleepCommand()
{
    return QByteArray::fromHex("5501ffff0400ed0d");
}

} // namespace linktest
