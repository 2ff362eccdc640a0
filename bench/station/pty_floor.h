// The floor under many phones erasing at once: the wall time that N hosts,
// each a process of its own, take for a number of bare request/answer round
// trips over pseudo-terminals. No framing, no job, no log: only the system
// calls and the task switches that each exchange costs on this machine,
// which no change to the library or the station can take away. Answered one
// thread per port, as phone-sim answers, or by one thread for all ports, the
// cheapest answerer there is (one wake-up can answer several hosts).
#pragma once

namespace bench {

enum class Answerer { kThreadPerPort, kOneThread };

// Seconds; a negative value when the ptys or processes could not be made.
double PtyExchangeFloorSeconds(int hosts, int exchangesEach, Answerer answerer);

}  // namespace bench
