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

void KillPointCheck(const char* point) {
  static bool known = false;
  static std::string target;
  static long remaining = 0;
  if (!known) {
    known = true;
    if (const char* setting = HostEnvironment("MG_PRG10_KILL_AT")) {
      const char* colon = std::strchr(setting, ':');
      target.assign(setting,
                    colon != nullptr ? static_cast<size_t>(colon - setting) : std::strlen(setting));
      remaining = colon != nullptr ? std::strtol(colon + 1, nullptr, 10) : 1;
    }
    gKillPointsUnset = target.empty();
  }
  if (target.empty() || target != point) return;
  if (--remaining == 0) HostKillNow();
}
