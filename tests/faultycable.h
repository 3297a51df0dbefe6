#pragma once

// The cable most window tests and the guide's pictures map: two controllers with two
// 20-pair cards each and a GPS fix, joined by a straight 40-pair cable but for pair 3
// leg A open, pair 5 legs reversed, pair 7 wired to talker pair 9, pairs 11 and 12
// split (B legs crossed), pair 13 on the other cable.
namespace simtest {

inline constexpr char kFaultyCable[] = R"({
  "controllers": [
    {"serial": "620101", "cards": [
      {"type": "rm-vs-compact-20", "serial": 40001, "firmware": 23},
      {"type": "rm-vs-compact-20", "serial": 40002, "firmware": 23}],
     "gps": {"fix": true, "latitude": -33.853908, "longitude": 151.20576}},
    {"serial": "620102", "cards": [
      {"type": "rm-vs-compact-20", "serial": 40003, "firmware": 23},
      {"type": "rm-vs-compact-20", "serial": 40004, "firmware": 23}],
     "gps": {"fix": true, "latitude": -33.853908, "longitude": 151.20576}}],
  "cables": [{"talker": "620101", "listener": "620102", "pairs": 40,
    "faults": [{"kind": "open", "pair": 3, "leg": "A"}, {"kind": "reversed", "pair": 5},
               {"kind": "wrongPair", "pair": 7, "to": 9},
               {"kind": "split", "pair": 11, "with": 12},
               {"kind": "otherCable", "pair": 13}]}]
})";

} // namespace simtest
