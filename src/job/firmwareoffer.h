#pragma once

class ControllerConversation;

// Offers the line cards with old firmware an update from the images carried inside
// the program, once a collection completes. It may run requests of its own (the
// update borrows the controller), which the caller notices through the request marker.
void offerFirmwareUpdate(ControllerConversation &conversation);
