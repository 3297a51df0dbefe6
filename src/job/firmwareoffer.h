#pragma once

class ControllerConversation;

// Offers the one line card with old firmware an update from the images carried inside
// the program, once a collection completes, and runs it when the person accepts. The
// update borrows the controller (requests 7 and 8 around it), which the caller
// notices through the request marker.
void offerFirmwareUpdate(ControllerConversation &conversation);
