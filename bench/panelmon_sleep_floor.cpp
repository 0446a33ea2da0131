// The floor of an idle panel: a bare loop that sleeps 100 ms, the daemon's poll period, and does
// nothing else. bench/panelmon_idle.py runs it beside the daemon; what the daemon costs above it
// is its own work at each wake-up.
//
//   panelmon_sleep_floor [SLACK_NS]   the timer slack to sleep with (the kernel's default when
//                                      left out; the daemon's own is 1000)
#include <sys/prctl.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  if (argc > 1) prctl(PR_SET_TIMERSLACK, std::strtoul(argv[1], nullptr, 10), 0, 0, 0);
  const timespec period{0, 100'000'000};
  for (;;) nanosleep(&period, nullptr);
}
