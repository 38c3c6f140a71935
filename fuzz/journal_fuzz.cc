// The undo journal's reader: any bytes as MG_PRG10.UND, read by
// JournalReadStream (what --undo, mgutil journal and mgutil unmark read
// with), give the runs and the damaged stretches that a plain model of the
// format gives on the same bytes.
//
// The rules of the model: at each place, a whole entry (the magic "MGUJ",
// a kind this program writes, three bytes, that kind's length (for a run
// entry, its fixed part and the host path its last two fixed bytes say
// follows, at most 4,096 bytes), a checksum, and that many bytes of body,
// all inside the file, the checksum equal to the FNV-1a of kind, length
// and body: byte by byte, or for the kinds that name their run by 64-bit
// words folded to 32 bits) is read and the next place is after it;
// anywhere else the next place is the byte after, and the first such
// place after an entry (or at the start) begins a damaged stretch. Entries
// of today's formats name their run by the id in their first 8 bytes; a
// run entry always starts a new run, and an id names the newest run of
// it. Those of the earlier format belong to the earlier-format run entry
// before them. Runs are numbered in the order they start. A run's span
// runs from its first entry to its end entry or the first entry of
// another run; a damaged stretch inside it counts for that run (and ends
// it, for the earlier format, whose user entries after that belong to no
// run).
//
// Input: the file's bytes, all of them.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/mem_host.h"
#include "host/host_stream.h"
#include "journal/journal.h"

namespace {

constexpr size_t kHead = 16;
constexpr char kPath[] = "/FUZZ/MG_PRG10.UND";

FUZZ_NO_COVERAGE uint32_t U32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
FUZZ_NO_COVERAGE uint64_t U64(const std::string& s, size_t at) {
  uint64_t v;
  std::memcpy(&v, s.data() + at, 8);
  return v;
}
FUZZ_NO_COVERAGE uint16_t U16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               static_cast<unsigned char>(s[at + 1]) << 8);
}

FUZZ_NO_COVERAGE bool NamesRun(char kind) {
  return kind == 'S' || kind == 'T' || kind == 'V' || kind == 'F';
}

// A kind's body length (the fixed part of a run entry's), 0 for others.
FUZZ_NO_COVERAGE uint32_t KindLength(char kind) {
  switch (kind) {
    case 'R':
      return 97;
    case 'U':
      return 1028;
    case 'E':
      return 4;
    case 'D':
      return 20;
    case 'S':
      return 132;
    case 'T':
      return 149;
    case 'V':
      return 1036;
    case 'F':
      return 12;
    default:
      return 0;
  }
}

FUZZ_NO_COVERAGE uint32_t Check(uint8_t kind, uint32_t length, const char* body) {
  if (NamesRun(static_cast<char>(kind))) {
    uint64_t h = 14695981039346656037u;
    h = (h ^ kind) * 1099511628211u;
    h = (h ^ length) * 1099511628211u;
    for (uint32_t i = 0; i < length; i += 8) {
      uint64_t word = 0;
      for (uint32_t k = 0; k < 8 && i + k < length; ++k) {
        word |= static_cast<uint64_t>(static_cast<unsigned char>(body[i + k])) << (8 * k);
      }
      h = (h ^ word) * 1099511628211u;
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
  }
  uint32_t h = 2166136261u;
  auto feed = [&h](unsigned char c) { h = (h ^ c) * 16777619u; };
  feed(kind);
  for (int i = 0; i < 4; ++i) feed(static_cast<unsigned char>(length >> (8 * i)));
  for (uint32_t i = 0; i < length; ++i) feed(static_cast<unsigned char>(body[i]));
  return h;
}

struct Item {
  bool damaged;
  int64_t offset;
  char kind;
  std::string body;
  uint64_t id;
  int32_t record;  // a damaged stretch's: -1 anybody's, 0 no user's
};

struct ModelRun {
  uint64_t id = 0;
  bool entryRead = false, oldFormat = false, completed = false, undone = false;
  int64_t start = 0;
  std::string home, hostHome;
  std::vector<std::pair<int32_t, int64_t>> users;
  std::vector<std::pair<int64_t, int32_t>> damaged;
};

FUZZ_NO_COVERAGE bool Sound(const std::string& f, size_t pos) {
  const size_t left = f.size() - pos;
  if (left < kHead || f.compare(pos, 4, "MGUJ") != 0) return false;
  const char kind = f[pos + 4];
  const uint32_t length = U32(f, pos + 8);
  const uint32_t fixed = KindLength(kind);
  if (fixed == 0 || left < kHead + length) return false;
  if (kind == 'S' || kind == 'T') {
    if (length < fixed || length > fixed + 4096 ||
        length != fixed + U16(f, pos + kHead + fixed - 2))
      return false;
  } else if (length != fixed) {
    return false;
  }
  return Check(static_cast<uint8_t>(kind), length, f.data() + pos + kHead) == U32(f, pos + 12);
}

FUZZ_NO_COVERAGE int32_t DamagedRecord(const std::string& f, size_t pos) {
  const size_t left = f.size() - pos;
  if (left < kHead || f.compare(pos, 4, "MGUJ") != 0) return -1;
  const uint32_t length = U32(f, pos + 8);
  size_t at = 0;
  if (length == 1036) {
    at = kHead + 8;
  } else if (length == 1028) {
    at = kHead;
  } else {
    return length == 97 || length == 4 || length == 20 || length == 12 ? 0 : -1;
  }
  return left >= at + 4 ? static_cast<int32_t>(U32(f, pos + at)) : -1;
}

FUZZ_NO_COVERAGE std::vector<Item> Scan(const std::string& f) {
  std::vector<Item> items;
  bool inDamage = false;
  for (size_t pos = 0; pos < f.size();) {
    if (Sound(f, pos)) {
      const char kind = f[pos + 4];
      const uint32_t length = U32(f, pos + 8);
      const std::string body = f.substr(pos + kHead, length);
      int32_t record = 0;
      if (kind == 'V') record = static_cast<int32_t>(U32(body, 8));
      if (kind == 'U') record = static_cast<int32_t>(U32(body, 0));
      items.push_back({false, static_cast<int64_t>(pos), kind, body,
                       NamesRun(kind) ? U64(body, 0) : 0, record});
      pos += kHead + length;
      inDamage = false;
      continue;
    }
    if (!inDamage) {
      items.push_back({true, static_cast<int64_t>(pos), '\0', "", 0, DamagedRecord(f, pos)});
      inDamage = true;
    }
    ++pos;
  }
  return items;
}

FUZZ_NO_COVERAGE std::string Field(const std::string& s, size_t at, size_t width) {
  const std::string field = s.substr(at, width);
  return field.substr(0, field.find('\0'));
}

FUZZ_NO_COVERAGE void AddUser(ModelRun* run, int32_t record, int64_t offset) {
  for (auto& user : run->users) {
    if (user.first == record) {
      user.second = offset;
      return;
    }
  }
  run->users.push_back({record, offset});
}

struct Model {
  std::vector<ModelRun> runs;
  std::vector<int64_t> damaged;
  std::vector<std::pair<int32_t, int64_t>> orphans;
};

// The newest run of an id, or -1.
FUZZ_NO_COVERAGE long Newest(const Model& m, uint64_t id) {
  for (size_t i = m.runs.size(); i-- > 0;) {
    if (m.runs[i].id == id) return static_cast<long>(i);
  }
  return -1;
}

FUZZ_NO_COVERAGE long Add(Model& m, uint64_t id) {
  ModelRun run;
  run.id = id;
  m.runs.push_back(run);
  return static_cast<long>(m.runs.size() - 1);
}

FUZZ_NO_COVERAGE Model Interpret(const std::vector<Item>& items) {
  Model m;
  long open = -1;
  for (const Item& item : items) {
    const std::string& b = item.body;
    if (item.damaged) {
      m.damaged.push_back(item.offset);
      if (open >= 0) {
        m.runs[open].damaged.push_back({item.offset, item.record});
        if (m.runs[open].oldFormat) open = -1;
      }
    } else if (item.kind == 'R') {
      open = Add(m, static_cast<uint64_t>(item.offset));
      ModelRun& run = m.runs[open];
      run.entryRead = run.oldFormat = true;
      run.start = static_cast<int64_t>(U64(b, 0));
      run.home = Field(b, 16, 81);
    } else if (item.kind == 'S' || item.kind == 'T') {
      open = Add(m, item.id);
      ModelRun& run = m.runs[open];
      run.entryRead = true;
      run.start = static_cast<int64_t>(U64(b, 8));
      run.home = Field(b, 24, 81);
      run.hostHome = b.substr(item.kind == 'S' ? 132 : 149);
    } else if (item.kind == 'U') {
      if (open >= 0 && m.runs[open].oldFormat) {
        AddUser(&m.runs[open], item.record, item.offset);
      } else {
        m.orphans.push_back({item.record, item.offset});
      }
    } else if (item.kind == 'V') {
      long run = Newest(m, item.id);
      if (run < 0) run = Add(m, item.id);
      AddUser(&m.runs[run], item.record, item.offset);
      open = run;
    } else if (item.kind == 'E') {
      if (open >= 0 && m.runs[open].oldFormat) m.runs[open].completed = true;
      open = -1;
    } else if (item.kind == 'F') {
      long run = Newest(m, item.id);
      if (run < 0) run = Add(m, item.id);
      m.runs[run].completed = true;
      open = -1;
    } else if (item.kind == 'D') {
      const long run = Newest(m, U64(b, 0));
      if (run >= 0) m.runs[run].undone = true;
    }
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemHostInstall();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  MemHostSetFile(kPath, bytes);
  int error = 0;
  FILE* fp = HostStreamOpen(kPath, "rb", 0, &error);
  FUZZ_CHECK(fp != nullptr);
  Journal journal;
  const bool read = JournalReadStream(fp, &journal, &error);
  fclose(fp);
  FUZZ_CHECK(read);

  // A damaged stretch that runs to the end, with nothing sound after it,
  // is the torn tail of a cut run: no damage of any run's.
  std::vector<Item> items = Scan(bytes);
  int64_t tornTail = -1;
  if (!items.empty() && items.back().damaged) {
    tornTail = items.back().offset;
    items.pop_back();
  }
  FUZZ_CHECK(journal.tornTail == tornTail);
  const Model model = Interpret(items);
  FUZZ_CHECK(journal.damaged == model.damaged);
  FUZZ_CHECK(journal.orphans.size() == model.orphans.size());
  for (size_t i = 0; i < model.orphans.size(); ++i) {
    FUZZ_CHECK(journal.orphans[i].record == model.orphans[i].first);
    FUZZ_CHECK(journal.orphans[i].entryOffset == model.orphans[i].second);
  }
  FUZZ_CHECK(journal.runs.size() == model.runs.size());
  for (size_t i = 0; i < model.runs.size(); ++i) {
    const JournalRun& got = journal.runs[i];
    const ModelRun& want = model.runs[i];
    FUZZ_CHECK(got.number == static_cast<int>(i + 1));
    FUZZ_CHECK(got.id == want.id);
    FUZZ_CHECK(got.entryRead == want.entryRead);
    FUZZ_CHECK(got.oldFormat == want.oldFormat);
    FUZZ_CHECK(got.completed == want.completed);
    FUZZ_CHECK(got.undone == want.undone);
    FUZZ_CHECK(!want.entryRead || got.startSeconds == want.start);
    FUZZ_CHECK(got.home == want.home);
    FUZZ_CHECK(got.binding.hostHome == want.hostHome);
    FUZZ_CHECK(got.users.size() == want.users.size());
    for (size_t u = 0; u < want.users.size(); ++u) {
      FUZZ_CHECK(got.users[u].record == want.users[u].first);
      FUZZ_CHECK(got.users[u].entryOffset == want.users[u].second);
    }
    FUZZ_CHECK(got.damaged.size() == want.damaged.size());
    for (size_t d = 0; d < want.damaged.size(); ++d) {
      FUZZ_CHECK(got.damaged[d].offset == want.damaged[d].first);
      FUZZ_CHECK(got.damaged[d].record == want.damaged[d].second);
    }
  }
  return 0;
}
