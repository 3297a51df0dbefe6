#pragma once

#include "d2xx.h"

namespace vc620sim {

// The simulator's D2XX calls as a call table, for handing to the link layer directly.
D2xxApi simApi();

} // namespace vc620sim
