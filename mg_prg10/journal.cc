// The undo journal MG_PRG10.UND: its entry layout and checks, the entries
// a run appends, and the reading of the file into runs.
#include "mg_prg10/journal.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "cli/messages.h"
#include "host/host_path.h"
#include "host/host_process.h"
#include "host/host_stream.h"
#include "host/stream_registry.h"

const char kJournalName[] = "MG_PRG10.UND";

namespace {

#pragma pack(push, 1)
struct EntryHead {
  char magic[4];  // kMagic
  uint8_t kind;   // EntryKind
  uint8_t reserved[3];
  uint32_t length;  // bytes of the body after the head
  uint32_t check;   // FNV-1a of kind, length and the body
};
// The earlier format's bodies.
struct OldRunBody {
  int64_t startSeconds;
  int64_t reportLength;
  char home[81];
};
struct OldUserBody {
  int32_t record;
  USERSDATA rec;
};
struct OldEndBody {
  int32_t marked;
};
// Both formats': runId is the run entry's offset in the earlier format.
struct UndoneBody {
  uint64_t runId;
  int64_t nowSeconds;
  int32_t restored;
};
// Today's: every body starts with its run's id. A run body is followed by
// hostHomeLength bytes of the home's host path.
struct RunBody {
  uint64_t runId;
  int64_t startSeconds;
  int64_t reportLength;
  char home[81];
  uint8_t hasIdentity;
  uint8_t usersId[sizeof(HostFileId)];  // a HostFileId, copied in and out whole
  uint16_t hostHomeLength;
};
struct UserBody {
  uint64_t runId;
  int32_t record;
  USERSDATA rec;
};
struct EndBody {
  uint64_t runId;
  int32_t marked;
};
#pragma pack(pop)
static_assert(sizeof(EntryHead) == 16 && sizeof(OldUserBody) == 1028, "journal entry layout");
static_assert(sizeof(UserBody) == 1036 && sizeof(RunBody) == 132, "journal entry layout");

constexpr char kMagic[4] = {'M', 'G', 'U', 'J'};
enum EntryKind : uint8_t {
  kOldRun = 'R',
  kOldUser = 'U',
  kOldEnd = 'E',
  kUndone = 'D',
  kRun = 'S',
  kUser = 'V',
  kEnd = 'F',
};
constexpr size_t kMaxHostHome = 4096;
constexpr uint32_t kMaxBody = sizeof(RunBody) + kMaxHostHome;
constexpr size_t kReadChunk = 1 << 20;  // the reader's buffer

FILE* gJournal = nullptr;
uint64_t gRunId = 0;

uint32_t Fnv1a(uint32_t hash, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 16777619u;
  return hash;
}

// Today's entries (those that name their run) are checked eight bytes at a
// step: the FNV-1a step over 64-bit little-endian words of the body (the
// last one padded with zeros), the kind and the length first, folded to 32
// bits. The earlier format's entries, and the undone entry both formats
// share, keep the byte-wise FNV-1a.
uint32_t WordCheck(uint8_t kind, uint32_t length, const void* body) {
  constexpr uint64_t kPrime = 1099511628211u;
  uint64_t hash = 14695981039346656037u;
  hash = (hash ^ kind) * kPrime;
  hash = (hash ^ length) * kPrime;
  const auto* p = static_cast<const unsigned char*>(body);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    hash = (hash ^ word) * kPrime;
  }
  if (i < length) {
    uint64_t word = 0;
    std::memcpy(&word, p + i, length - i);
    hash = (hash ^ word) * kPrime;
  }
  return static_cast<uint32_t>(hash ^ (hash >> 32));
}

uint32_t EntryCheck(uint8_t kind, uint32_t length, const void* body) {
  if (kind == 'S' || kind == 'V' || kind == 'F') return WordCheck(kind, length, body);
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
  return -HostStreamAppend(HostStreamOf(gJournal), block,
                           sizeof head + length);  // its -errno as errno
}

int OpenForAppending() {
  JournalClose();
  int error = 0;
  gJournal = HostStreamOpen(kJournalName, "ab", 0, &error);
  if (gJournal == nullptr) return error != 0 ? error : EIO;
  return 0;
}

// The journal read front to back through one buffer of large reads.
class Scanner {
 public:
  Scanner(FILE* fp, int64_t size) : fp_(fp), size_(size), buffer_(kReadChunk) {}

  // The bytes from pos on that the buffer holds, at least n of them unless
  // the file ends sooner: *got of them. Null on a read error (*error set).
  const unsigned char* At(int64_t pos, size_t n, size_t* got, int* error) {
    int64_t end = start_ + static_cast<int64_t>(length_);
    const bool inside =
        pos >= start_ && pos <= end && (pos + static_cast<int64_t>(n) <= end || end >= size_);
    if (!inside && !Fill(pos, error)) return nullptr;
    end = start_ + static_cast<int64_t>(length_);
    *got = pos < end ? static_cast<size_t>(end - pos) : 0;
    return buffer_.data() + (pos - start_);
  }

  // The offset of the next magic at or after pos, or the file's size.
  int64_t FindMagic(int64_t pos, int* error) {
    while (pos + static_cast<int64_t>(sizeof kMagic) <= size_) {
      size_t got = 0;
      const unsigned char* p = At(pos, sizeof kMagic, &got, error);
      if (p == nullptr) return -1;
      if (got < sizeof kMagic) return size_;
      // Only a magic that starts inside this stretch, with all its bytes in
      // it, is found here; the next stretch starts at the last three bytes.
      const size_t span = got - (sizeof kMagic - 1);
      const void* m = nullptr;
      size_t from = 0;
      while (from < span && (m = std::memchr(p + from, kMagic[0], span - from)) != nullptr) {
        const size_t at = static_cast<size_t>(static_cast<const unsigned char*>(m) - p);
        if (std::memcmp(p + at, kMagic, sizeof kMagic) == 0) return pos + static_cast<int64_t>(at);
        from = at + 1;
      }
      pos += static_cast<int64_t>(span);
    }
    return size_;
  }

  int64_t size() const { return size_; }

 private:
  bool Fill(int64_t pos, int* error) {
    const int64_t got = HostStreamReadAt(fp_, pos, buffer_.data(), buffer_.size());
    if (got < 0) {
      *error = static_cast<int>(-got);
      return false;
    }
    start_ = pos;
    // Bytes appended since the reading began are not looked at.
    length_ = static_cast<size_t>(got < size_ - pos ? got : size_ - pos);
    return true;
  }

  FILE* fp_;
  int64_t size_;
  std::vector<unsigned char> buffer_;
  int64_t start_ = 0;
  size_t length_ = 0;
};

// What was read, in file order: a sound entry, or the start of a damaged
// stretch.
struct Item {
  bool damaged = false;
  int64_t offset = 0;
  uint8_t kind = 0;
  bool hasRunId = false;  // a sound entry of a run, or a damaged one whose head names one
  uint64_t runId = 0;
  std::vector<unsigned char> body;  // of a sound run, end or undone entry
  int32_t record = 0;               // of a user entry
};

uint64_t Uint64At(const unsigned char* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Whether a sound entry of this kind names its run in its first 8 bytes.
bool NamesItsRun(uint8_t kind) { return kind == kRun || kind == kUser || kind == kEnd; }

// Reads every entry; false on a read error.
bool Scan(FILE* fp, std::vector<Item>* items, int* error) {
  int64_t size = 0;
  if (const int failed = HostStreamSize(fp, &size); failed != 0) {
    *error = failed;
    return false;
  }
  Scanner scanner(fp, size);
  int64_t pos = 0;
  bool inDamage = false;
  while (pos < size) {
    size_t got = 0;
    const unsigned char* p = scanner.At(pos, sizeof(EntryHead) + kMaxBody, &got, error);
    if (p == nullptr) return false;
    EntryHead head;
    bool sound = false;
    if (got >= sizeof head) {
      std::memcpy(&head, p, sizeof head);
      sound = std::memcmp(head.magic, kMagic, sizeof kMagic) == 0 && head.length <= kMaxBody &&
              got >= sizeof head + head.length &&
              EntryCheck(head.kind, head.length, p + sizeof head) == head.check;
    }
    if (sound) {
      Item item;
      item.offset = pos;
      item.kind = head.kind;
      const unsigned char* body = p + sizeof head;
      if (NamesItsRun(head.kind) && head.length >= sizeof(uint64_t)) {
        item.hasRunId = true;
        item.runId = Uint64At(body);
      }
      if (head.kind == kUser || head.kind == kOldUser) {
        const size_t at = head.kind == kUser ? offsetof(UserBody, record) : 0;
        if (head.length >= at + sizeof item.record)
          std::memcpy(&item.record, body + at, sizeof item.record);
      }
      if (head.kind != kUser && head.kind != kOldUser) item.body.assign(body, body + head.length);
      items->push_back(std::move(item));
      pos += static_cast<int64_t>(sizeof head + head.length);
      inDamage = false;
      continue;
    }
    if (!inDamage) {
      Item item;
      item.damaged = true;
      item.offset = pos;
      // A head that still frames names the run of the entry it began.
      if (got >= sizeof head + sizeof(uint64_t) && std::memcmp(p, kMagic, sizeof kMagic) == 0 &&
          NamesItsRun(p[4])) {
        item.kind = p[4];
        item.hasRunId = true;
        item.runId = Uint64At(p + sizeof head);
      }
      items->push_back(std::move(item));
      inDamage = true;
    }
    pos = scanner.FindMagic(pos + 1, error);
    if (pos < 0) return false;
  }
  return true;
}

template <class T>
bool BodyAs(const Item& item, T* out) {
  if (item.body.size() != sizeof *out) return false;
  std::memcpy(out, item.body.data(), sizeof *out);
  return true;
}

// The runs of the items, with each user entry under the run it names (an
// entry of the earlier format under the earlier-format run entry before it)
// and each damaged stretch counted under the run its head names, or under
// the run of the sound entries on both sides of it.
void Interpret(const std::vector<Item>& items, Journal* journal) {
  std::map<uint64_t, size_t> byId;
  std::vector<std::map<int32_t, size_t>> userIndex;
  auto runOf = [&](uint64_t id, bool create) -> JournalRun* {
    auto it = byId.find(id);
    if (it != byId.end()) return &journal->runs[it->second];
    if (!create) return nullptr;
    byId.emplace(id, journal->runs.size());
    journal->runs.emplace_back();
    userIndex.emplace_back();
    JournalRun& run = journal->runs.back();
    run.id = id;
    run.number = static_cast<int>(journal->runs.size());
    return &run;
  };
  // The run each item belongs to (for the damage between two items).
  std::vector<bool> belongs(items.size(), false);
  std::vector<uint64_t> belongsTo(items.size(), 0);
  bool haveOldRun = false;
  uint64_t oldRun = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (item.damaged) {
      journal->damaged.push_back(item.offset);
      continue;
    }
    JournalRun* run = nullptr;
    switch (item.kind) {
      case kOldRun: {
        OldRunBody body;
        if (!BodyAs(item, &body)) break;
        run = runOf(static_cast<uint64_t>(item.offset), true);
        run->entryRead = true;
        run->oldFormat = true;
        run->startSeconds = body.startSeconds;
        run->reportLength = body.reportLength;
        run->home.assign(body.home, strnlen(body.home, sizeof body.home));
        haveOldRun = true;
        oldRun = run->id;
        break;
      }
      case kRun: {
        RunBody body;
        if (item.body.size() < sizeof body) break;
        std::memcpy(&body, item.body.data(), sizeof body);
        if (item.body.size() != sizeof body + body.hostHomeLength) break;
        run = runOf(item.runId, true);
        if (run->entryRead) break;  // a second run entry of the same id is no run's
        run->entryRead = true;
        run->startSeconds = body.startSeconds;
        run->reportLength = body.reportLength;
        run->home.assign(body.home, strnlen(body.home, sizeof body.home));
        run->binding.hostHome.assign(reinterpret_cast<const char*>(item.body.data() + sizeof body),
                                     body.hostHomeLength);
        run->binding.hasIdentity = body.hasIdentity != 0;
        std::memcpy(&run->binding.usersId, body.usersId, sizeof body.usersId);
        haveOldRun = false;
        break;
      }
      case kOldUser:
      case kUser: {
        if (item.kind == kOldUser) {
          if (!haveOldRun) break;  // before the first run entry: no run's
          run = runOf(oldRun, false);
        } else {
          if (!item.hasRunId) break;
          run = runOf(item.runId, true);
        }
        if (run == nullptr) break;
        std::map<int32_t, size_t>& index = userIndex[static_cast<size_t>(run->number - 1)];
        auto [it, added] = index.emplace(item.record, run->users.size());
        if (added) {
          run->users.push_back({item.record, item.offset});
        } else {
          run->users[it->second].entryOffset = item.offset;
        }
        break;
      }
      case kOldEnd:
        if (haveOldRun) run = runOf(oldRun, false);
        if (run != nullptr) run->completed = true;
        break;
      case kEnd:
        if (item.hasRunId) run = runOf(item.runId, true);
        if (run != nullptr) run->completed = true;
        break;
      case kUndone: {
        UndoneBody body;
        if (BodyAs(item, &body)) {
          if (JournalRun* undone = runOf(body.runId, false)) undone->undone = true;
        }
        break;
      }
      default:
        break;  // a kind this program does not know: framed, so skipped
    }
    if (run != nullptr) {
      belongs[i] = true;
      belongsTo[i] = run->id;
    }
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].damaged) continue;
    JournalRun* run = nullptr;
    if (items[i].hasRunId) run = runOf(items[i].runId, false);
    if (run == nullptr && i > 0 && i + 1 < items.size() && belongs[i - 1] && belongs[i + 1] &&
        belongsTo[i - 1] == belongsTo[i + 1]) {
      run = runOf(belongsTo[i - 1], false);
    }
    // A damaged run or end entry takes no user with it.
    const bool userEntry = items[i].kind != kRun && items[i].kind != kEnd;
    if (run != nullptr && userEntry) ++run->damagedEntries;
  }
}

}  // namespace

const char* JournalRun::state() const {
  return undone ? "undone" : completed ? "completed" : "cut short";
}

JournalBinding BindingOf(const char* home) {
  JournalBinding binding;
  if (HostResolvePath(home, false, &binding.hostHome) != 0) {
    binding.hostHome.clear();
    return binding;
  }
  std::string users;
  char dosUsers[256];
  std::snprintf(dosUsers, sizeof dosUsers, "%sMWORK\\USERS.DAT", home);
  if (HostResolvePath(dosUsers, false, &users) == 0 &&
      HostFileIdentity(users.c_str(), &binding.usersId) == 0) {
    binding.hasIdentity = true;
  }
  return binding;
}

int JournalBeginRun(int64_t startSeconds, int64_t reportLength, const char* home) {
  if (const int failed = OpenForAppending(); failed != 0) return failed;
  // The run's id is where its entry starts: no other run of this journal
  // can have it, since the journal only grows while the report is locked.
  int64_t at = 0;
  if (const int failed = HostStreamSize(gJournal, &at); failed != 0) {
    JournalClose();
    return failed;
  }
  const JournalBinding binding = BindingOf(home);
  unsigned char body[kMaxBody];
  RunBody run = {};
  run.runId = static_cast<uint64_t>(at);
  run.startSeconds = startSeconds;
  run.reportLength = reportLength;
  std::snprintf(run.home, sizeof run.home, "%s", home);
  run.hasIdentity = binding.hasIdentity ? 1 : 0;
  std::memcpy(run.usersId, &binding.usersId, sizeof run.usersId);
  const size_t hostLength = binding.hostHome.size() <= kMaxHostHome ? binding.hostHome.size() : 0;
  run.hostHomeLength = static_cast<uint16_t>(hostLength);
  std::memcpy(body, &run, sizeof run);
  std::memcpy(body + sizeof run, binding.hostHome.data(), hostLength);
  if (const int failed = Append(kRun, body, static_cast<uint32_t>(sizeof run + hostLength));
      failed != 0) {
    JournalClose();
    return failed;
  }
  gRunId = run.runId;
  return 0;
}

int JournalAddUser(int32_t n, const USERSDATA& rec) {
  UserBody body;
  body.runId = gRunId;
  body.record = n;
  std::memcpy(&body.rec, &rec, sizeof rec);
  return Append(kUser, &body, sizeof body);
}

void JournalEndRun(int32_t marked) {
  const EndBody body = {gRunId, marked};
  Append(kEnd, &body, sizeof body);
  JournalClose();
}

void JournalClose() {
  if (gJournal == nullptr) return;
  fclose(gJournal);
  gJournal = nullptr;
}

bool JournalReadStream(FILE* fp, Journal* journal, int* error) {
  *error = 0;
  *journal = Journal{};
  std::vector<Item> items;
  if (!Scan(fp, &items, error)) return false;
  Interpret(items, journal);
  return true;
}

JournalStatus JournalRead(Journal* journal, int* error) {
  *error = 0;
  *journal = Journal{};
  FILE* fp = HostStreamOpen(kJournalName, "rb", 0, error);
  if (fp == nullptr) {
    return ClassifyErrno(*error) == HostErrorClass::kMissing ? JournalStatus::kMissing
                                                             : JournalStatus::kFailed;
  }
  const bool read = JournalReadStream(fp, journal, error);
  fclose(fp);
  return read ? JournalStatus::kOk : JournalStatus::kFailed;
}

void JournalNameDamage(const Journal& journal) {
  for (const int64_t offset : journal.damaged) {
    // The offset with thousands separators.
    std::string digits = std::to_string(offset), grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
      if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
      grouped += digits[i];
    }
    Warn(std::string(kJournalName) + ": damaged entry at byte " + grouped + " skipped\n");
  }
}

const JournalRun* JournalRunToUndo(const Journal& journal) {
  for (auto it = journal.runs.rbegin(); it != journal.runs.rend(); ++it) {
    if (!it->undone && (!it->users.empty() || it->damagedEntries > 0)) return &*it;
  }
  return nullptr;
}

const JournalRun* JournalRunOfUser(const Journal& journal, int32_t n, int64_t* entryOffset) {
  for (auto it = journal.runs.rbegin(); it != journal.runs.rend(); ++it) {
    if (it->undone) continue;
    for (const JournalRun::User& user : it->users) {
      if (user.record == n) {
        *entryOffset = user.entryOffset;
        return &*it;
      }
    }
  }
  return nullptr;
}

namespace {

// rec from the block of a user entry (got bytes of it at block). Returns 0
// or EILSEQ.
int UserFromBlock(const unsigned char* block, int64_t got, USERSDATA* rec) {
  EntryHead head;
  if (got < static_cast<int64_t>(sizeof head)) return EILSEQ;
  std::memcpy(&head, block, sizeof head);
  const size_t recAt = head.kind == kUser ? offsetof(UserBody, rec) : offsetof(OldUserBody, rec);
  const uint32_t length = head.kind == kUser ? sizeof(UserBody) : sizeof(OldUserBody);
  if ((head.kind != kUser && head.kind != kOldUser) || head.length != length ||
      got < static_cast<int64_t>(sizeof head + length) ||
      EntryCheck(head.kind, head.length, block + sizeof head) != head.check) {
    return EILSEQ;
  }
  std::memcpy(rec, block + sizeof head + recAt, sizeof *rec);
  return 0;
}

constexpr size_t kUserBlock = sizeof(EntryHead) + sizeof(UserBody);

}  // namespace

int JournalUserBytes(int64_t entryOffset, USERSDATA* rec) {
  JournalUserReader reader;
  if (const int failed = reader.open(); failed != 0) return failed;
  return reader.read(entryOffset, rec);
}

JournalUserReader::~JournalUserReader() {
  if (fp_ != nullptr) fclose(fp_);
}

int JournalUserReader::open() {
  int error = 0;
  fp_ = HostStreamOpen(kJournalName, "rb", 0, &error);
  if (fp_ == nullptr) return error != 0 ? error : EIO;
  return 0;
}

int JournalUserReader::read(int64_t entryOffset, USERSDATA* rec) {
  const int64_t end = start_ + static_cast<int64_t>(length_);
  if (entryOffset < start_ || entryOffset + static_cast<int64_t>(kUserBlock) > end) {
    buffer_.resize(kReadChunk);
    const int64_t got = HostStreamReadAt(fp_, entryOffset, buffer_.data(), buffer_.size());
    if (got < 0) return static_cast<int>(-got);
    start_ = entryOffset;
    length_ = static_cast<size_t>(got);
  }
  const int64_t got = start_ + static_cast<int64_t>(length_) - entryOffset;
  return UserFromBlock(buffer_.data() + (entryOffset - start_), got, rec);
}

int JournalMarkUndone(uint64_t runId, int64_t nowSeconds, int32_t restored) {
  if (const int failed = OpenForAppending(); failed != 0) return failed;
  const UndoneBody body = {runId, nowSeconds, restored};
  const int failed = Append(kUndone, &body, sizeof body);
  errno = 0;
  const int closed = fclose(gJournal) == 0 ? 0 : (errno != 0 ? errno : EIO);
  gJournal = nullptr;
  return failed != 0 ? failed : closed;
}

bool JournalRunIsOn(const JournalRun& run, const char* home, std::string* why) {
  const JournalBinding now = BindingOf(home);
  // A run of the earlier format knows its home as spelled only: resolved
  // now, as the purge would have resolved it then.
  JournalBinding then = run.binding;
  if (run.oldFormat) then = JournalBinding{BindingOf(run.home.c_str()).hostHome, false, {}};
  const bool same = then.hasIdentity && now.hasIdentity
                        ? then.usersId == now.usersId
                        : !then.hostHome.empty() && then.hostHome == now.hostHome;
  if (same) return true;
  const auto users = [](const std::string& hostHome) {
    return hostHome.empty() ? std::string("an unknown USERS.DAT") : hostHome + "/MWORK/USERS.DAT";
  };
  *why = "the run marked " + users(then.hostHome) + ", and " + users(now.hostHome) +
         (then.hostHome == now.hostHome ? " is another file now" : " is another file");
  return false;
}

std::string JournalTimeText(int64_t seconds) {
  char text[32];
  HostFormatLocalTime(seconds, text, sizeof text);
  return text;
}
