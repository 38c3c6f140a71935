#include "mg_prg10/journal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "host/host_stream.h"

const char kJournalName[] = "MG_PRG10.UND";

namespace {

#pragma pack(push, 1)
struct EntryHead {
  char magic[4];      // kMagic
  uint8_t kind;       // EntryKind
  uint8_t reserved[3];
  uint32_t length;    // bytes of the body after the head
  uint32_t check;     // FNV-1a of kind, length and the body
};
struct RunBody {
  int64_t startSeconds;
  int64_t reportLength;
  char home[81];
};
struct UserBody {
  int32_t record;
  USERSDATA rec;
};
struct EndBody {
  int32_t marked;
};
struct UndoneBody {
  int64_t runOffset;
  int64_t nowSeconds;
  int32_t restored;
};
#pragma pack(pop)
static_assert(sizeof(EntryHead) == 16 && sizeof(UserBody) == 1028, "journal entry layout");

constexpr char kMagic[4] = {'M', 'G', 'U', 'J'};
enum EntryKind : uint8_t { kRun = 'R', kUser = 'U', kEnd = 'E', kUndone = 'D' };
constexpr uint32_t kMaxBody = sizeof(UserBody);

FILE* gJournal = nullptr;

uint32_t Fnv1a(uint32_t hash, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 16777619u;
  return hash;
}

uint32_t EntryCheck(uint8_t kind, uint32_t length, const void* body) {
  uint32_t hash = 2166136261u;
  hash = Fnv1a(hash, &kind, 1);
  hash = Fnv1a(hash, &length, sizeof length);
  return Fnv1a(hash, body, length);
}

// One entry, in one write.
int Append(uint8_t kind, const void* body, uint32_t length) {
  if (gJournal == nullptr) return EBADF;
  unsigned char block[sizeof(EntryHead) + kMaxBody];
  EntryHead head = {};
  std::memcpy(head.magic, kMagic, sizeof kMagic);
  head.kind = kind;
  head.length = length;
  head.check = EntryCheck(kind, length, body);
  std::memcpy(block, &head, sizeof head);
  std::memcpy(block + sizeof head, body, length);
  return -HostStreamAppend(gJournal, block, sizeof head + length);  // its -errno as errno
}

// Reads the journal entry by entry. At a place where no entry frames and
// checks (a torn end left by a kill), looks for the next magic from the
// byte after.
class EntryReader {
 public:
  explicit EntryReader(FILE* fp) : fp_(fp) {}

  // The next whole entry at or after the position: true with its kind,
  // offset and body; false at the end or on a read error (*error set).
  bool Next(uint8_t* kind, int64_t* offset, unsigned char* body, uint32_t* length, int* error) {
    for (;;) {
      EntryHead head;
      const int64_t got = HostStreamReadAt(fp_, position_, &head, sizeof head);
      if (got < 0) {
        *error = static_cast<int>(-got);
        return false;
      }
      if (got < static_cast<int64_t>(sizeof head)) return false;
      if (std::memcmp(head.magic, kMagic, sizeof kMagic) == 0 && head.length <= kMaxBody) {
        const int64_t bodyGot = HostStreamReadAt(fp_, position_ + sizeof head, body, head.length);
        if (bodyGot < 0) {
          *error = static_cast<int>(-bodyGot);
          return false;
        }
        if (bodyGot == head.length && EntryCheck(head.kind, head.length, body) == head.check) {
          *kind = head.kind;
          *offset = position_;
          *length = head.length;
          position_ += static_cast<int64_t>(sizeof head) + head.length;
          return true;
        }
      }
      ++position_;  // not an entry here: resynchronise on the next magic
    }
  }

 private:
  FILE* fp_;
  int64_t position_ = 0;
};

FILE* OpenForReading(int* error) { return HostStreamOpen(kJournalName, "rb", 0, error); }

}  // namespace

int JournalBeginRun(int64_t startSeconds, int64_t reportLength, const char* home) {
  JournalClose();
  int error = 0;
  gJournal = HostStreamOpen(kJournalName, "ab", 0, &error);
  if (gJournal == nullptr) return error != 0 ? error : EIO;
  RunBody body = {};
  body.startSeconds = startSeconds;
  body.reportLength = reportLength;
  std::snprintf(body.home, sizeof body.home, "%s", home);
  if (const int failed = Append(kRun, &body, sizeof body); failed != 0) {
    JournalClose();
    return failed;
  }
  return 0;
}

int JournalAddUser(int32_t n, const USERSDATA& rec) {
  UserBody body;
  body.record = n;
  std::memcpy(&body.rec, &rec, sizeof rec);
  return Append(kUser, &body, sizeof body);
}

void JournalEndRun(int32_t marked) {
  const EndBody body = {marked};
  Append(kEnd, &body, sizeof body);
  JournalClose();
}

void JournalClose() {
  if (gJournal == nullptr) return;
  fclose(gJournal);
  gJournal = nullptr;
}

JournalStatus JournalReadLastRun(JournalRun* run, int* error) {
  *error = 0;
  FILE* fp = OpenForReading(error);
  if (fp == nullptr) {
    return *error == ENOENT || *error == ENOTDIR ? JournalStatus::kMissing : JournalStatus::kFailed;
  }
  EntryReader reader(fp);
  JournalRun last;
  std::map<int32_t, size_t> index;  // record -> its place in last.users
  uint8_t kind;
  int64_t offset;
  unsigned char body[kMaxBody];
  uint32_t length;
  while (reader.Next(&kind, &offset, body, &length, error)) {
    if (kind == kRun && length == sizeof(RunBody)) {
      RunBody run;
      std::memcpy(&run, body, sizeof run);
      last = JournalRun{};
      index.clear();
      last.offset = offset;
      last.startSeconds = run.startSeconds;
      last.reportLength = run.reportLength;
      std::memcpy(last.home, run.home, sizeof last.home);
      last.home[sizeof last.home - 1] = '\0';
    } else if (last.offset < 0) {
      continue;  // entries before the first run entry belong to no run
    } else if (kind == kUser && length == sizeof(UserBody)) {
      int32_t record;
      std::memcpy(&record, body, sizeof record);
      auto [it, added] = index.emplace(record, last.users.size());
      if (added) {
        last.users.push_back({record, offset});
      } else {
        last.users[it->second].entryOffset = offset;
      }
    } else if (kind == kEnd) {
      last.completed = true;
    } else if (kind == kUndone && length == sizeof(UndoneBody)) {
      UndoneBody undone;
      std::memcpy(&undone, body, sizeof undone);
      if (undone.runOffset == last.offset) last.undone = true;
    }
  }
  fclose(fp);
  if (*error != 0) return JournalStatus::kFailed;
  if (last.offset < 0) return JournalStatus::kNoRun;
  *run = std::move(last);
  return JournalStatus::kOk;
}

int JournalUserBytes(int64_t entryOffset, USERSDATA* rec) {
  int error = 0;
  FILE* fp = OpenForReading(&error);
  if (fp == nullptr) return error != 0 ? error : EIO;
  unsigned char block[sizeof(EntryHead) + sizeof(UserBody)];
  const int64_t got = HostStreamReadAt(fp, entryOffset, block, sizeof block);
  fclose(fp);
  if (got < 0) return static_cast<int>(-got);
  EntryHead head;
  std::memcpy(&head, block, sizeof head);
  if (got != static_cast<int64_t>(sizeof block) || head.kind != kUser ||
      head.length != sizeof(UserBody) ||
      EntryCheck(head.kind, head.length, block + sizeof head) != head.check) {
    return EILSEQ;
  }
  std::memcpy(rec, block + sizeof head + offsetof(UserBody, rec), sizeof *rec);
  return 0;
}

int JournalMarkUndone(int64_t runOffset, int64_t nowSeconds, int32_t restored) {
  JournalClose();
  int error = 0;
  gJournal = HostStreamOpen(kJournalName, "ab", 0, &error);
  if (gJournal == nullptr) return error != 0 ? error : EIO;
  const UndoneBody body = {runOffset, nowSeconds, restored};
  const int failed = Append(kUndone, &body, sizeof body);
  errno = 0;
  const int closed = fclose(gJournal) == 0 ? 0 : (errno != 0 ? errno : EIO);
  gJournal = nullptr;
  return failed != 0 ? failed : closed;
}
