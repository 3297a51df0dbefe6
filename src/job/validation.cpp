// Checking the accepted line card set against the job before a run.
#include "jobsession.h"

void JobSession::validateLineCards()
{
    // The checks against the tested blocks, the refusals and the result blocks of the
    // cards come with the validation of the cards against the job; until then no card
    // set is refused and no result block is made, and the reasons to validate stay set
    // so that the first real validation sees them.
}
