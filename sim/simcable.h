#pragma once

#include <QString>

#include <array>
#include <map>

namespace vc620sim {

enum class LegFault
{
    None,
    Open,    // nothing heard
    Shorted, // reported as D
    Noisy,   // its counter runs
    Marked,  // mark bit set
};

// Where one listener leg is connected at the talker end.
struct LegLink
{
    int talkerPosition = 0; // physical pair position on the talker controller, 1-based; 0 = none
    int talkerLeg = 0;      // 0 = A, 1 = B
    bool otherCable = false;
    LegFault fault = LegFault::None;
};

// A cable between the line cards of a talker controller and a listener controller.
// Positions count the pairs of a controller's cards in slot order, from 1.
struct Cable
{
    QString talkerSerial;
    QString listenerSerial;
    int pairs = 0;
    std::map<int, std::array<LegLink, 2>> wiring; // listener position -> legs A, B

    // Straight through unless the wiring says otherwise; nothing beyond the cable's pairs.
    std::array<LegLink, 2> linksFor(int listenerPosition) const
    {
        const auto it = wiring.find(listenerPosition);
        if (it != wiring.end())
            return it->second;
        std::array<LegLink, 2> legs;
        if (listenerPosition >= 1 && listenerPosition <= pairs) {
            legs[0].talkerPosition = legs[1].talkerPosition = listenerPosition;
            legs[1].talkerLeg = 1;
        }
        return legs;
    }
};

} // namespace vc620sim
