// The undo journal's reader: any bytes as MG_PRG10.UND, read by
// JournalReadStream (what --undo, mgutil journal and mgutil unmark read
// with), give the runs and the damaged stretches that a plain model of the
// format gives on the same bytes.
//
// The rules of the model: at each place, a whole entry (the magic "MGUJ",
// a kind, three bytes, a length of at most 4,228, a checksum, and that many
// bytes of body, all inside the file, the checksum equal to the FNV-1a of
// kind, length and body: byte by byte, or for the kinds of today's format
// by 64-bit words folded to 32 bits) is read and the next place is after it; anywhere
// else the next place is the byte after, and the first such place after an
// entry (or at the start) begins a damaged stretch. Entries of today's
// format name their run by the id in their first 8 bytes; those of the
// earlier format belong to the earlier-format run entry before them. Runs
// are numbered in the order first named. A damaged stretch counts for a
// run when its head still names the run in a user entry, or when the
// entries on both sides of it are that run's.
//
// Input: the file's bytes, all of them.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/mem_host.h"
#include "host/host_stream.h"
#include "mg_prg10/journal.h"

namespace {

constexpr size_t kHead = 16;
constexpr uint32_t kMaxBody = 132 + 4096;
constexpr size_t kRunFixed = 132;  // a run body before its host path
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

FUZZ_NO_COVERAGE uint32_t Check(uint8_t kind, uint32_t length, const char* body) {
  if (kind == 'S' || kind == 'V' || kind == 'F') {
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
  bool namesRun;
  uint64_t id;
};

struct ModelRun {
  uint64_t id = 0;
  bool entryRead = false, oldFormat = false, completed = false, undone = false;
  int64_t start = 0;
  std::string home, hostHome;
  std::vector<std::pair<int32_t, int64_t>> users;
  int damaged = 0;
};

FUZZ_NO_COVERAGE std::vector<Item> Scan(const std::string& f) {
  std::vector<Item> items;
  bool inDamage = false;
  for (size_t pos = 0; pos < f.size();) {
    const size_t left = f.size() - pos;
    bool sound = false;
    uint32_t length = 0;
    if (left >= kHead && f.compare(pos, 4, "MGUJ") == 0) {
      length = U32(f, pos + 8);
      sound = length <= kMaxBody && left >= kHead + length &&
              Check(static_cast<uint8_t>(f[pos + 4]), length, f.data() + pos + kHead) ==
                  U32(f, pos + 12);
    }
    if (sound) {
      const char kind = f[pos + 4];
      const bool names = (kind == 'S' || kind == 'V' || kind == 'F') && length >= 8;
      items.push_back({false, static_cast<int64_t>(pos), kind, f.substr(pos + kHead, length), names,
                       names ? U64(f, pos + kHead) : 0});
      pos += kHead + length;
      inDamage = false;
      continue;
    }
    if (!inDamage) {
      const char kind = left >= kHead ? f[pos + 4] : 0;
      const bool names = left >= kHead + 8 && f.compare(pos, 4, "MGUJ") == 0 &&
                         (kind == 'S' || kind == 'V' || kind == 'F');
      items.push_back({true, static_cast<int64_t>(pos), names ? kind : '\0', "", names,
                       names ? U64(f, pos + kHead) : 0});
      inDamage = true;
    }
    ++pos;
  }
  return items;
}

FUZZ_NO_COVERAGE ModelRun* Find(std::vector<ModelRun>& runs, uint64_t id) {
  for (ModelRun& run : runs) {
    if (run.id == id) return &run;
  }
  return nullptr;
}

FUZZ_NO_COVERAGE ModelRun* Named(std::vector<ModelRun>& runs, uint64_t id) {
  if (ModelRun* run = Find(runs, id)) return run;
  ModelRun run;
  run.id = id;
  runs.push_back(run);
  return &runs.back();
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

FUZZ_NO_COVERAGE std::vector<ModelRun> Interpret(const std::vector<Item>& items,
                                                 std::vector<int64_t>* damaged) {
  std::vector<ModelRun> runs;
  std::vector<bool> belongs(items.size(), false);
  std::vector<uint64_t> of(items.size(), 0);
  bool haveOld = false;
  uint64_t old = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    if (item.damaged) {
      damaged->push_back(item.offset);
      continue;
    }
    const std::string& b = item.body;
    ModelRun* run = nullptr;
    if (item.kind == 'R' && b.size() == 97) {
      run = Named(runs, static_cast<uint64_t>(item.offset));
      run->entryRead = run->oldFormat = true;
      run->start = static_cast<int64_t>(U64(b, 0));
      run->home = Field(b, 16, 81);
      haveOld = true;
      old = run->id;
    } else if (item.kind == 'S' && b.size() >= kRunFixed &&
               b.size() == kRunFixed + (static_cast<unsigned char>(b[130]) |
                                        static_cast<unsigned char>(b[131]) << 8)) {
      run = Named(runs, item.id);
      if (!run->entryRead) {
        run->entryRead = true;
        run->start = static_cast<int64_t>(U64(b, 8));
        run->home = Field(b, 24, 81);
        run->hostHome = b.substr(kRunFixed);
        haveOld = false;
      }
    } else if (item.kind == 'U') {
      if (haveOld) run = Find(runs, old);
      if (run != nullptr)
        AddUser(run, b.size() >= 4 ? static_cast<int32_t>(U32(b, 0)) : 0, item.offset);
    } else if (item.kind == 'V' && item.namesRun) {
      run = Named(runs, item.id);
      AddUser(run, b.size() >= 12 ? static_cast<int32_t>(U32(b, 8)) : 0, item.offset);
    } else if (item.kind == 'E') {
      if (haveOld) run = Find(runs, old);
      if (run != nullptr) run->completed = true;
    } else if (item.kind == 'F' && item.namesRun) {
      run = Named(runs, item.id);
      run->completed = true;
    } else if (item.kind == 'D' && b.size() == 20) {
      if (ModelRun* undone = Find(runs, U64(b, 0))) undone->undone = true;
    }
    if (run != nullptr) {
      belongs[i] = true;
      of[i] = run->id;
    }
  }
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].damaged) continue;
    ModelRun* run = items[i].namesRun ? Find(runs, items[i].id) : nullptr;
    if (run == nullptr && i > 0 && i + 1 < items.size() && belongs[i - 1] && belongs[i + 1] &&
        of[i - 1] == of[i + 1]) {
      run = Find(runs, of[i - 1]);
    }
    if (run != nullptr && items[i].kind != 'S' && items[i].kind != 'F') ++run->damaged;
  }
  return runs;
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

  std::vector<int64_t> damaged;
  const std::vector<ModelRun> runs = Interpret(Scan(bytes), &damaged);
  FUZZ_CHECK(journal.damaged == damaged);
  FUZZ_CHECK(journal.runs.size() == runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    const JournalRun& got = journal.runs[i];
    const ModelRun& want = runs[i];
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
    FUZZ_CHECK(got.damagedEntries == want.damaged);
  }
  return 0;
}
