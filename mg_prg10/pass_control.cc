// The stop signals and the kill points of the kill tests.
#include "mg_prg10/pass_control.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_ops.h"
#include "host/host_process.h"

void CatchStopSignals() { HostCatchStopSignals(); }

int StopSignal() { return HostStopSignal(); }

void DieOfStopSignal(int signal) { HostDieOfSignal(signal); }

bool gKillPointsUnset = false;

namespace {

// What MG_PRG10_KILL_AT asks, read once for the whole process (a kill test
// sets it for the program it starts): the point and how many times it is
// still to be reached.
struct {
  bool known = false;
  std::string target;
  long remaining = 0;
} gKillAt;

}  // namespace

void KillPointCheck(const char* point) {
  if (!gKillAt.known) {
    gKillAt.known = true;
    if (const char* setting = HostEnvironment("MG_PRG10_KILL_AT")) {
      const char* colon = std::strchr(setting, ':');
      gKillAt.target.assign(
          setting, colon != nullptr ? static_cast<size_t>(colon - setting) : std::strlen(setting));
      gKillAt.remaining = colon != nullptr ? std::strtol(colon + 1, nullptr, 10) : 1;
    }
    gKillPointsUnset = gKillAt.target.empty();
  }
  if (gKillAt.target.empty() || gKillAt.target != point) return;
  if (--gKillAt.remaining == 0) HostKillNow();
}
