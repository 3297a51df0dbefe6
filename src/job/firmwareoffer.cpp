#include "firmwareoffer.h"

#include "controllerconversation.h"

void offerFirmwareUpdate(ControllerConversation &conversation)
{
    // The program carries no firmware images yet, so there is nothing to offer: the
    // collection goes on as if every card had declined.
    Q_UNUSED(conversation)
}
