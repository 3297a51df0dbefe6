/*
 * Fills a D2XX call table with the simulator's functions by expanding one symbol list.
 */
#include "vc620simapi.h"

#include "simcalls.h"

namespace vc620sim {

D2xxApi simApi()
{
    D2xxApi api;
#define VC620SIM_FILL(name) api.name = &sim_FT_##name;
    VK620_D2XX_SYMBOLS(VC620SIM_FILL)
#undef VC620SIM_FILL
    return api;
}

} // namespace vc620sim
