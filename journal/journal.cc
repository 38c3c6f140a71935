// The undo journal MG_PRG10.UND: its entry layout and checks, the entries
// a run appends, and the reading of the file into runs.
#include "journal/journal.h"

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
// The formats that name runs: every body starts with its run's id. A run
// body is followed by hostHomeLength bytes of the home's host path. The
// first such run entry holds the identity's numbers alone; today's also
// its kind and the file's birth time.
struct IdRunBody {
  uint64_t runId;
  int64_t startSeconds;
  int64_t reportLength;
  char home[81];
  uint8_t hasIdentity;
  uint64_t usersId[3];  // volume, file, index
  uint16_t hostHomeLength;
};
struct RunBody {
  uint64_t runId;
  int64_t startSeconds;
  int64_t reportLength;
  char home[81];
  uint8_t idKind;  // HostFileIdKind; kNone: no identity
  uint64_t idVolume;
  uint64_t idFile;
  uint64_t idIndex;
  uint8_t idHasBirth;
  int64_t idBirthSeconds;
  int64_t idBirthNanoseconds;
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
static_assert(sizeof(UserBody) == 1036 && sizeof(IdRunBody) == 132, "journal entry layout");
static_assert(sizeof(RunBody) == 149 && sizeof(OldRunBody) == 97, "journal entry layout");

constexpr char kMagic[4] = {'M', 'G', 'U', 'J'};
enum EntryKind : uint8_t {
  kOldRun = 'R',
  kOldUser = 'U',
  kOldEnd = 'E',
  kUndone = 'D',
  kIdRun = 'S',
  kUser = 'V',
  kEnd = 'F',
  kRun = 'T',
};
constexpr size_t kMaxHostHome = 4096;
constexpr uint32_t kMaxBody = sizeof(RunBody) + kMaxHostHome;
constexpr size_t kReadChunk = 1 << 20;  // the reader's buffer

uint32_t Fnv1a(uint32_t hash, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 16777619u;
  return hash;
}

// Whether a sound entry of this kind names its run in its first 8 bytes.
bool NamesItsRun(uint8_t kind) {
  return kind == kIdRun || kind == kRun || kind == kUser || kind == kEnd;
}

// The entries that name their run are checked eight bytes at a step: the
// FNV-1a step over 64-bit little-endian words of the body (the last one
// padded with zeros), the kind and the length first, folded to 32 bits.
// The earlier format's entries, and the undone entry both formats share,
// keep the byte-wise FNV-1a.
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
  if (NamesItsRun(kind)) return WordCheck(kind, length, body);
  uint32_t hash = 2166136261u;
  hash = Fnv1a(hash, &kind, 1);
  hash = Fnv1a(hash, &length, sizeof length);
  return Fnv1a(hash, body, length);
}

// The body length an entry of this kind has, the fixed part of a run
// entry's (then *variable is set: its host path follows), or 0 for a kind
// this program does not write.
uint32_t KindLength(uint8_t kind, bool* variable) {
  *variable = kind == kIdRun || kind == kRun;
  switch (kind) {
    case kOldRun:
      return sizeof(OldRunBody);
    case kOldUser:
      return sizeof(OldUserBody);
    case kOldEnd:
      return sizeof(OldEndBody);
    case kUndone:
      return sizeof(UndoneBody);
    case kIdRun:
      return sizeof(IdRunBody);
    case kRun:
      return sizeof(RunBody);
    case kUser:
      return sizeof(UserBody);
    case kEnd:
      return sizeof(EndBody);
    default:
      return 0;
  }
}

// Whether the head's kind and length are those of an entry of that kind
// (for a run entry: its fixed part and the host path its body says
// follows, when body holds got bytes of it). Cheap, and asked before any
// checksum, so that bytes which only look like heads cost no more than a
// look at each.
bool SizedForItsKind(const EntryHead& head, const unsigned char* body, size_t got) {
  bool variable = false;
  const uint32_t fixed = KindLength(head.kind, &variable);
  if (fixed == 0) return false;
  if (!variable) return head.length == fixed;
  if (head.length < fixed || head.length > fixed + kMaxHostHome || got < fixed) return false;
  uint16_t hostHomeLength;
  std::memcpy(&hostHomeLength, body + fixed - sizeof hostHomeLength, sizeof hostHomeLength);
  return head.length == fixed + hostHomeLength;
}

// One entry framed in block (a head, then the body). Returns its length.
size_t FrameEntry(uint8_t kind, const void* body, uint32_t length, unsigned char* block) {
  EntryHead head = {};
  std::memcpy(head.magic, kMagic, sizeof kMagic);
  head.kind = kind;
  head.length = length;
  head.check = EntryCheck(kind, length, body);
  std::memcpy(block, &head, sizeof head);
  std::memcpy(block + sizeof head, body, length);
  return sizeof head + length;
}

// A run id no other journal's run has: the start, this process and the
// places its loader chose (which differ from run to run: place is the
// writer's), mixed.
uint64_t NewRunId(int64_t startSeconds, int64_t journalLength, const void* place) {
  auto mix = [](uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    return x ^ (x >> 31);
  };
  const HostOps* ops = HostCurrentOps();
  int local = 0;
  uint64_t id = mix(static_cast<uint64_t>(startSeconds));
  id = mix(id ^ static_cast<uint64_t>(ops->processId()));
  id = mix(id ^ static_cast<uint64_t>(ops->monotonicMs()));
  id = mix(id ^ static_cast<uint64_t>(journalLength));
  id = mix(id ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&local)));
  id = mix(id ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(place)));
  return id;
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
  uint8_t kind = 0;                 // of a sound entry
  uint64_t runId = 0;               // of a sound entry that names its run
  std::vector<unsigned char> body;  // of a sound run, end or undone entry
  int32_t record = 0;               // of a sound user entry; of a damaged one, as
                                    // JournalRun::Damage::record
};

uint64_t Uint64At(const unsigned char* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Whose user entry a damaged stretch would be, from its got bytes at p
// (JournalRun::Damage::record). The kind byte is not trusted: a head whose
// magic stands and whose length is a user entry's names the record in the
// place that length's format keeps it; a length of another kind's entry
// makes it no user's, and anything else could be anybody's.
int32_t DamagedRecord(const unsigned char* p, size_t got) {
  EntryHead head;
  if (got < sizeof head || std::memcmp(p, kMagic, sizeof kMagic) != 0) return kUnknownRecord;
  std::memcpy(&head, p, sizeof head);
  size_t at = 0;
  if (head.length == sizeof(UserBody)) {
    at = sizeof head + offsetof(UserBody, record);
  } else if (head.length == sizeof(OldUserBody)) {
    at = sizeof head + offsetof(OldUserBody, record);
  } else {
    for (const uint8_t kind : {kOldRun, kOldEnd, kUndone, kEnd}) {
      bool variable = false;
      if (head.length == KindLength(kind, &variable)) return 0;
    }
    return kUnknownRecord;
  }
  if (got < at + sizeof(int32_t)) return kUnknownRecord;
  int32_t record;
  std::memcpy(&record, p + at, sizeof record);
  return record;
}

// The sound entry at p (got bytes there), or false.
bool SoundEntry(const unsigned char* p, size_t got, EntryHead* head) {
  if (got < sizeof *head) return false;
  std::memcpy(head, p, sizeof *head);
  return std::memcmp(head->magic, kMagic, sizeof kMagic) == 0 &&
         got >= sizeof *head + head->length &&
         SizedForItsKind(*head, p + sizeof *head, got - sizeof *head) &&
         EntryCheck(head->kind, head->length, p + sizeof *head) == head->check;
}

Item SoundItem(int64_t pos, const EntryHead& head, const unsigned char* body) {
  Item item;
  item.offset = pos;
  item.kind = head.kind;
  if (NamesItsRun(head.kind)) item.runId = Uint64At(body);
  if (head.kind == kUser) {
    std::memcpy(&item.record, body + offsetof(UserBody, record), sizeof item.record);
  } else if (head.kind == kOldUser) {
    std::memcpy(&item.record, body + offsetof(OldUserBody, record), sizeof item.record);
  } else {
    item.body.assign(body, body + head.length);
  }
  return item;
}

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
    if (SoundEntry(p, got, &head)) {
      items->push_back(SoundItem(pos, head, p + sizeof head));
      pos += static_cast<int64_t>(sizeof head + head.length);
      inDamage = false;
      continue;
    }
    if (!inDamage) {
      Item item;
      item.damaged = true;
      item.offset = pos;
      item.record = DamagedRecord(p, got);
      items->push_back(std::move(item));
      inDamage = true;
    }
    pos = scanner.FindMagic(pos + 1, error);
    if (pos < 0) return false;
  }
  return true;
}

template <class T>
T BodyAs(const Item& item) {
  T out;
  std::memcpy(&out, item.body.data(), sizeof out);
  return out;
}

// The identity an entry of the first format with ids holds: its numbers
// alone, the host's kind told by them (a POSIX identity leaves file 0).
HostFileId IdentityOfIdRun(const IdRunBody& body) {
  HostFileId id = {};
  id.volume = body.usersId[0];
  id.file = body.usersId[1];
  id.index = body.usersId[2];
  id.kind = id.file == 0 ? HostFileIdKind::kDeviceInode : HostFileIdKind::kVolumeFileId;
  return id;
}

// The runs of the items, read in file order. Each run has a span: from
// its run entry (or its first entry, when the run entry is damaged) to its
// end entry, or to the first entry of another run. A damaged stretch
// inside a span may be a user entry of that run, whatever its kind byte
// says. Entries of today's format name their run; a run entry of an id
// seen before starts a new run of that id (two journals joined). An
// earlier-format run has no id in its entries: a damaged stretch ends it,
// and its user entries after that, up to the next sound run entry, belong
// to no run that can be read.
class Interpreter {
 public:
  explicit Interpreter(Journal* journal) : journal_(journal) {}

  void take(const Item& item) {
    if (item.damaged) return takeDamage(item);
    switch (item.kind) {
      case kOldRun:
        return takeOldRun(item);
      case kIdRun:
      case kRun:
        return takeRun(item);
      case kOldUser:
      case kUser:
        return takeUser(item);
      case kOldEnd:
      case kEnd:
        return takeEnd(item);
      case kUndone:
        if (JournalRun* run = named(BodyAs<UndoneBody>(item).runId)) run->undone = true;
        return;
      default:
        return;
    }
  }

 private:
  JournalRun* newRun(uint64_t id) {
    byId_[id] = journal_->runs.size();
    journal_->runs.emplace_back();
    userIndex_.emplace_back();
    JournalRun& run = journal_->runs.back();
    run.id = id;
    run.number = static_cast<int>(journal_->runs.size());
    return &run;
  }
  // The newest run of that id, or null.
  JournalRun* named(uint64_t id) {
    const auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &journal_->runs[it->second];
  }
  JournalRun* open() { return open_ < 0 ? nullptr : &journal_->runs[static_cast<size_t>(open_)]; }
  void setOpen(const JournalRun* run) { open_ = run == nullptr ? -1 : run->number - 1; }

  void takeDamage(const Item& item) {
    journal_->damaged.push_back(item.offset);
    JournalRun* run = open();
    if (run == nullptr) return;
    run->damaged.push_back({item.offset, item.record});
    if (run->oldFormat) setOpen(nullptr);
  }

  void takeOldRun(const Item& item) {
    const OldRunBody body = BodyAs<OldRunBody>(item);
    JournalRun* run = newRun(static_cast<uint64_t>(item.offset));
    run->entryRead = true;
    run->oldFormat = true;
    run->startSeconds = body.startSeconds;
    run->reportLength = body.reportLength;
    run->home.assign(body.home, strnlen(body.home, sizeof body.home));
    setOpen(run);
  }

  void takeRun(const Item& item) {
    JournalRun* run = newRun(item.runId);
    run->entryRead = true;
    const unsigned char* hostHome = item.body.data();
    size_t hostHomeLength = 0;
    if (item.kind == kIdRun) {
      const IdRunBody body = BodyAs<IdRunBody>(item);
      run->startSeconds = body.startSeconds;
      run->reportLength = body.reportLength;
      run->home.assign(body.home, strnlen(body.home, sizeof body.home));
      run->binding.hasIdentity = body.hasIdentity != 0;
      if (run->binding.hasIdentity) run->binding.usersId = IdentityOfIdRun(body);
      hostHome += sizeof body;
      hostHomeLength = body.hostHomeLength;
    } else {
      const RunBody body = BodyAs<RunBody>(item);
      run->startSeconds = body.startSeconds;
      run->reportLength = body.reportLength;
      run->home.assign(body.home, strnlen(body.home, sizeof body.home));
      HostFileId& id = run->binding.usersId;
      id.kind = static_cast<HostFileIdKind>(body.idKind);
      run->binding.hasIdentity = id.kind != HostFileIdKind::kNone;
      id.volume = body.idVolume;
      id.file = body.idFile;
      id.index = body.idIndex;
      id.hasBirth = body.idHasBirth != 0;
      id.birth = {body.idBirthSeconds, body.idBirthNanoseconds};
      hostHome += sizeof body;
      hostHomeLength = body.hostHomeLength;
    }
    run->binding.hostHome.assign(reinterpret_cast<const char*>(hostHome), hostHomeLength);
    setOpen(run);
  }

  void takeUser(const Item& item) {
    JournalRun* run = nullptr;
    if (item.kind == kOldUser) {
      run = open();
      if (run == nullptr || !run->oldFormat) {
        journal_->orphans.push_back({item.record, item.offset});
        return;
      }
    } else {
      run = named(item.runId);
      if (run == nullptr) run = newRun(item.runId);
      setOpen(run);
    }
    std::map<int32_t, size_t>& index = userIndex_[static_cast<size_t>(run->number - 1)];
    const auto [it, added] = index.emplace(item.record, run->users.size());
    if (added) {
      run->users.push_back({item.record, item.offset});
    } else {
      run->users[it->second].entryOffset = item.offset;
    }
  }

  void takeEnd(const Item& item) {
    JournalRun* run = nullptr;
    if (item.kind == kOldEnd) {
      run = open();
      if (run != nullptr && !run->oldFormat) run = nullptr;
    } else {
      run = named(item.runId);
      if (run == nullptr) run = newRun(item.runId);
    }
    if (run != nullptr) run->completed = true;
    setOpen(nullptr);
  }

  Journal* journal_;
  std::map<uint64_t, size_t> byId_;
  std::vector<std::map<int32_t, size_t>> userIndex_;
  long open_ = -1;  // the run whose span the reading is in
};

void Interpret(const std::vector<Item>& items, Journal* journal) {
  Interpreter interpreter(journal);
  for (const Item& item : items) interpreter.take(item);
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

JournalWriter::~JournalWriter() { close(); }

int JournalWriter::openForAppending() {
  close();
  // Made by this open when missing now: then its directory is to be synced
  // before anything depends on the file being there.
  const int probe = HostProbeFile(kJournalName);
  int error = 0;
  FILE* fp = HostStreamOpen(kJournalName, "ab", 0, &error);
  if (fp == nullptr) return error != 0 ? error : EIO;
  stream_ = HostStreamOf(fp);
  made_ = probe == ENOENT;
  unsyncedBytes_ = 0;
  return 0;
}

int JournalWriter::append(uint8_t kind, const void* body, uint32_t length) {
  if (stream_ == nullptr) return EBADF;
  unsigned char block[sizeof(EntryHead) + kMaxBody];
  const size_t size = FrameEntry(kind, body, length, block);
  unsyncedBytes_ += static_cast<int64_t>(size);
  return -HostStreamAppend(stream_, block, size);
}

int JournalWriter::closeChecked() {
  if (stream_ == nullptr) return 0;
  HostStream* stream = stream_;
  stream_ = nullptr;
  return -HostStreamClose(stream);
}

int JournalWriter::beginRun(int64_t startSeconds, int64_t reportLength, const char* home) {
  if (const int failed = openForAppending(); failed != 0) return failed;
  int64_t at = 0;
  if (const int failed = HostStreamSize(stream_, &at); failed != 0) {
    close();
    return -failed;
  }
  const JournalBinding binding = BindingOf(home);
  unsigned char body[kMaxBody];
  RunBody run = {};
  run.runId = NewRunId(startSeconds, at, this);
  run.startSeconds = startSeconds;
  run.reportLength = reportLength;
  std::snprintf(run.home, sizeof run.home, "%s", home);
  if (binding.hasIdentity) {
    const HostFileId& id = binding.usersId;
    run.idKind = static_cast<uint8_t>(id.kind);
    run.idVolume = id.volume;
    run.idFile = id.file;
    run.idIndex = id.index;
    run.idHasBirth = id.hasBirth ? 1 : 0;
    run.idBirthSeconds = id.hasBirth ? id.birth.seconds : 0;
    run.idBirthNanoseconds = id.hasBirth ? id.birth.nanoseconds : 0;
  }
  const size_t hostLength = binding.hostHome.size() <= kMaxHostHome ? binding.hostHome.size() : 0;
  run.hostHomeLength = static_cast<uint16_t>(hostLength);
  std::memcpy(body, &run, sizeof run);
  std::memcpy(body + sizeof run, binding.hostHome.data(), hostLength);
  if (const int failed = append(kRun, body, static_cast<uint32_t>(sizeof run + hostLength));
      failed != 0) {
    close();
    return failed;
  }
  runId_ = run.runId;
  return 0;
}

int JournalWriter::addUser(int32_t n, const USERSDATA& rec) {
  UserBody body;
  body.runId = runId_;
  body.record = n;
  std::memcpy(&body.rec, &rec, sizeof rec);
  return append(kUser, &body, sizeof body);
}

bool JournalWriter::made() const { return stream_ != nullptr && made_; }

void JournalWriter::directorySynced() { made_ = false; }

int JournalWriter::sync() {
  if (stream_ == nullptr) return EBADF;
  if (made_) {
    if (const int failed = HostStreamSyncDirectory(stream_); failed != 0) return -failed;
    made_ = false;
  }
  if (const int failed = HostStreamSync(stream_); failed != 0) return -failed;
  unsyncedBytes_ = 0;
  return 0;
}

int64_t JournalWriter::unsyncedBytes() const { return stream_ != nullptr ? unsyncedBytes_ : 0; }

int JournalWriter::endRun(int32_t marked) {
  const EndBody body = {runId_, marked};
  int failed = append(kEnd, &body, sizeof body);
  // A run that marked nobody leaves nothing to undo: its end entry is not
  // waited for.
  if (failed == 0 && marked > 0) failed = sync();
  const int closed = closeChecked();
  return failed != 0 ? failed : closed;
}

void JournalWriter::close() {
  // A run cut short: what its close says changes nothing.
  (void)closeChecked();
}

bool JournalReadStream(FILE* fp, Journal* journal, int* error) {
  *error = 0;
  *journal = Journal{};
  std::vector<Item> items;
  if (!Scan(fp, &items, error)) return false;
  // A damaged stretch that runs to the end, with nothing sound after it,
  // is the entry a cut (a kill, a full disk, a power cut) left half
  // written: no write-back ever depended on it.
  if (!items.empty() && items.back().damaged) {
    journal->tornTail = items.back().offset;
    items.pop_back();
  }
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

std::string JournalOffsetText(int64_t offset) {
  std::string digits = std::to_string(offset), grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

void JournalNameDamage(const Journal& journal) {
  for (const int64_t offset : journal.damaged) {
    Warn(std::string(kJournalName) + ": damaged entry at byte " + JournalOffsetText(offset) +
         " skipped\n");
  }
  if (journal.orphans.empty()) return;
  JournalUserReader reader;
  const bool open = reader.open() == 0;
  for (const Journal::Orphan& orphan : journal.orphans) {
    USERSDATA rec;
    std::string who = "user " + std::to_string(orphan.record);
    if (open && reader.read(orphan.entryOffset, &rec) == 0) {
      who += " (" + ShownText(rec.UserName, sizeof rec.UserName) + ")";
    }
    Warn(std::string(kJournalName) + ": the entry of " + who + " at byte " +
         JournalOffsetText(orphan.entryOffset) +
         " belongs to no run that can be read: not given back (mgutil unmark " +
         std::to_string(orphan.record) + " clears its mark)\n");
  }
}

const JournalRun* JournalRunToUndo(const Journal& journal) {
  for (auto it = journal.runs.rbegin(); it != journal.runs.rend(); ++it) {
    if (!it->undone && (!it->users.empty() || !it->damaged.empty())) return &*it;
  }
  return nullptr;
}

JournalSource JournalNewestEntryOf(const Journal& journal, int32_t n) {
  JournalSource newest;
  auto consider = [&newest](JournalSource::Kind kind, const JournalRun* run, int64_t offset) {
    if (newest.kind == JournalSource::Kind::kNone || offset > newest.offset) {
      newest = {kind, run, offset};
    }
  };
  for (const JournalRun& run : journal.runs) {
    for (const JournalRun::User& user : run.users) {
      if (user.record == n) consider(JournalSource::Kind::kEntry, &run, user.entryOffset);
    }
    for (const JournalRun::Damage& damage : run.damaged) {
      if (damage.record == n || damage.record == kUnknownRecord) {
        consider(JournalSource::Kind::kDamaged, &run, damage.offset);
      }
    }
  }
  for (const Journal::Orphan& orphan : journal.orphans) {
    if (orphan.record == n) consider(JournalSource::Kind::kOrphan, nullptr, orphan.entryOffset);
  }
  return newest;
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

int JournalWriter::markUndone(uint64_t runId, int64_t nowSeconds, int32_t restored,
                              int64_t tornTail) {
  if (const int failed = openForAppending(); failed != 0) return failed;
  if (tornTail >= 0) {
    if (const int failed = HostStreamTruncate(stream_, tornTail); failed != 0) {
      close();
      return -failed;
    }
  }
  const UndoneBody body = {runId, nowSeconds, restored};
  int failed = append(kUndone, &body, sizeof body);
  // On the disk before the undo counts as done: the write-backs it stands
  // for were synced before it.
  if (failed == 0) failed = sync();
  const int closed = closeChecked();
  return failed != 0 ? failed : closed;
}

namespace {

const char* HostKindName(HostFileIdKind kind) {
  return kind == HostFileIdKind::kVolumeFileId ? "the Windows build" : "the Linux build";
}

}  // namespace

JournalFileCheck JournalRunIsOn(const JournalRun& run, const char* home, std::string* why) {
  const JournalBinding now = BindingOf(home);
  // A run of the earlier format knows its home as spelled only: resolved
  // now, as the purge would have resolved it then.
  JournalBinding then = run.binding;
  if (run.oldFormat) then = JournalBinding{BindingOf(run.home.c_str()).hostHome, false, {}};
  const HostFileIdKind thenKind = then.usersId.kind;
  const bool knownKind =
      thenKind == HostFileIdKind::kDeviceInode || thenKind == HostFileIdKind::kVolumeFileId;
  if (then.hasIdentity && now.hasIdentity && knownKind && thenKind != now.usersId.kind &&
      !now.hostHome.empty() && run.home == home) {
    // Each build names files its own way: the run is bound by its home,
    // as spelled, leading to a folder here, and by its users' names.
    *why = "the run was made by " + std::string(HostKindName(then.usersId.kind)) +
           ": its USERS.DAT could not be checked by identity, only by its home and its users' "
           "names";
    return JournalFileCheck::kUnchecked;
  }
  const bool same = then.hasIdentity && now.hasIdentity
                        ? then.usersId == now.usersId
                        : !then.hostHome.empty() && then.hostHome == now.hostHome;
  if (same) return JournalFileCheck::kSame;
  const auto users = [](const std::string& hostHome) {
    return hostHome.empty() ? std::string("an unknown USERS.DAT") : hostHome + "/MWORK/USERS.DAT";
  };
  *why = "the run marked " + users(then.hostHome) + ", and " + users(now.hostHome) +
         (then.hostHome == now.hostHome ? " is another file now" : " is another file");
  return JournalFileCheck::kOther;
}

std::string JournalTimeText(int64_t seconds) {
  char text[32];
  HostFormatLocalTime(seconds, text, sizeof text);
  return text;
}
