// The beacon and listen replies on their way to the recording. A card swapped for one
// of another size keeps the card count, so the count checks never see it; its replies
// are the first thing that shows it.
#include "controllerconversation.h"

#include "cardinfo.h"
#include "joblog.h"
#include "vc620controller.h"

void ControllerConversation::onBeaconAck(int card)
{
    if (replyFitsAcceptedCard(card))
        emit beaconAck(card);
}

void ControllerConversation::onListenResult(int card)
{
    if (replyFitsAcceptedCard(card))
        emit listenResult(card);
}

bool ControllerConversation::replyFitsAcceptedCard(int card)
{
    if (!m_controller || (m_comms != CommsState::Talking && m_comms != CommsState::Listening))
        return true;
    const CardInfo *info = m_controller->cardInfoAt(card);
    if (!info || info->primaryReports.empty() || card < 0 || card >= m_cardSizes.size() ||
        m_cardSizes[card] == 0)
        return true;
    const int pairs = int(info->primaryReports.size());
    if (pairs == m_cardSizes[card])
        return true;
    // Another card sits in the slot: its results must not go into the block of the card
    // that was validated. Collecting afresh tells the job the card set changed, which
    // stops the run and validates the cards as they are now.
    qCDebug(lcJobSlots) << "card" << card << "replied for" << pairs << "pairs, accepted with"
                        << m_cardSizes[card];
    if (m_comms != CommsState::HandedOver)
        requestComms(Request::Discover);
    return false;
}
