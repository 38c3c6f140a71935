// The per-user, per-conference counters of MWORK\USERS.SPM: the record of a
// user's conference, its changes under the record's lock, and the user reset.
#include "bbsdata/user_counters.h"

#include <cstring>

#include "bbsdata/data_files.h"
#include "bbsdata/paths.h"
#include "bbsdata/startup.h"  // gConfCount
#include "bbsdata/user_index.h"

namespace {

// The highest user record number: 0xFFFF is FindUser's "no such user".
constexpr int32_t kLastUserNumber = 0xFFFE;

bool ConferenceInRange(int16_t conference) { return conference >= 1 && conference <= gConfCount; }

bool UserNumberValid(uint16_t user) { return user != 0 && user != kNoUser; }

// Clears the flags that every counter change clears: bits 2 to 7.
void ClearCounterFlags(USERSSUPMESSAGES& rec) { ClearBits(&rec.ConfFlags, 2, 1); }

// Adds delta to the counter of one record under its lock, with a floor of
// zero on the exact sum and the 16-bit wrap above.
void AdjustRecord(int32_t record, int16_t delta) {
  gUsersSpm.update(record, [delta](USERSSUPMESSAGES& rec) {
    const int32_t sum = int32_t{rec.Counter} + delta;
    rec.Counter = sum < 0 ? int16_t{0} : static_cast<int16_t>(static_cast<uint16_t>(sum));
    ClearCounterFlags(rec);
    return true;
  });
}

}  // namespace

int32_t ConfRecord(uint16_t user, int16_t conference) {
  const uint16_t before = static_cast<uint16_t>(user - 1u);
  return static_cast<int32_t>(int64_t{before} * gConfCount + conference);
}

void ResetUserAndCount(const char* resetName, const char* countName, int16_t conference) {
  if (!ConferenceInRange(conference)) return;
  const uint16_t reset = FindUser(resetName);
  // An index entry whose user record is missing from USERS.DAT resets
  // nothing: writing it would make up a user record.
  if (UserNumberValid(reset) && reset <= gUsers.count()) {
    gUsers.update(reset, [](USERSDATA& user) {
      const uint32_t tally = user.Tally;
      user.Tally = tally + 1u;
      ClearBits(user.UserFlags, 10, sizeof user.UserFlags);
      std::memset(user.ConfArea, 0, sizeof user.ConfArea);
      return true;
    });
  }
  const uint16_t counted = FindUser(countName);
  if (!UserNumberValid(counted)) return;
  gUsersSpm.update(ConfRecord(counted, conference), [](USERSSUPMESSAGES& rec) {
    const int16_t counter = rec.Counter;
    rec.Counter = static_cast<int16_t>(static_cast<uint16_t>(counter) + 1u);
    ClearCounterFlags(rec);
    return true;
  });
}

void AdjustConfCounter(const char* name, int16_t conference, int16_t delta) {
  if (!ConferenceInRange(conference)) return;
  const uint16_t user = FindUser(name);
  if (!UserNumberValid(user)) return;
  AdjustRecord(ConfRecord(user, conference), delta);
}

void AdjustConfCounterAll(int16_t conference, int16_t delta) {
  if (!ConferenceInRange(conference)) return;
  int32_t users = gUsers.count();
  if (users > kLastUserNumber) users = kLastUserNumber;
  for (int32_t user = 1; user <= users; ++user) {
    AdjustRecord(ConfRecord(static_cast<uint16_t>(user), conference), delta);
  }
}
