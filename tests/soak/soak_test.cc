// Many nodes at once: 8 processes work on one BBS for a bounded time (60 s,
// or BBS_SOAK_SECONDS), each doing a random mix of the library's
// operations, while two purges and one --dry-run of the tool run through
// it. Afterwards every invariant holds: the conference counters and reset
// tallies are the exact sums of what every process did; each ring carries
// its writer's text in order, nothing lost or doubled; every name added to
// the index is found at its record; header searches and text reads made
// while a writer appended gave right answers; copies equal their source;
// no user record is torn; every user the purges marked is listed exactly
// once, and only those; and every process ended in time.
//
// The processes and what they share:
//  - counters and resets (AdjustConfCounter, ResetUserAndCount) on the
//    kCountedUsers users found by name through USERS.IDX;
//  - index adds and look-ups of names of their own;
//  - header searches on M0001.HDR, which process 0 appends to;
//  - text reads of MWORK\SOAK.TXT, which process 1 appends lines to;
//  - whole-file copies of one source to a file of their own;
//  - ring writes into a ring of their own and reads of the next one's;
//  - process 7 also raises users of the purge's part of USERS.DAT from
//    level 20 to the purged level 10, as a node's sysop would, so that the
//    second purge has users to mark.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/file_copy.h"
#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "bbsdata/user_counters.h"
#include "bbsdata/user_index.h"
#include "host/host_ops.h"
#include "sharedtext/locked_stream.h"
#include "sharedtext/text_reader.h"
#include "testing/bbs_fixture.h"
#include "testing/purge_site_fixture.h"
#include "testing/record_bytes_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

constexpr int kProcesses = 8;
constexpr int kPurgeUsers = 20000;  // records 1 to kPurgeUsers: the purge's part
constexpr int kCountedUsers = 64;   // the records after them: counters and resets
constexpr int kConferences = 4;
constexpr int kInitialHeaders = 100;
constexpr int kMaxHeaders = 16000;
constexpr uint16_t kPurgedLevel = 10;
constexpr uint16_t kRaisedFrom = 20;
constexpr size_t kCopySize = 150000;
// Bounds that keep a long soak inside what the files hold: the names a
// process adds (the index has 65521 slots), what a process adds to one
// counter (8 of them stay below the 32767 a counter holds), the lines of
// the text file.
constexpr int kNamesPerProcess = 4000;
constexpr long kCountPerProcess = 4000;
constexpr long kMaxTextLines = 20000;

int SoakSeconds() {
  const char* text = std::getenv("BBS_SOAK_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 60;
}

std::string PurgeName(int record) {
  char name[32];
  std::snprintf(name, sizeof name, "Purge %05d", record);
  return name;
}

std::string CountedName(int u) {
  char name[32];
  std::snprintf(name, sizeof name, "Counted %02d", u);
  return name;
}

int CountedRecord(int u) { return kPurgeUsers + 1 + u; }

uint16_t InitialLevel(int record) {
  if (record % 10 == 3) return kPurgedLevel;
  if (record % 10 == 5) return kRaisedFrom;
  return 50;
}

std::string HeaderRecord(int r) {
  MHDRDATA rec;
  std::memset(&rec, 0, sizeof rec);
  rec.SortKey = 10 * r;
  rec.FilterKey = static_cast<uint32_t>(r % 7);
  return RecordBytes(rec);
}

std::string CopySource() {
  std::string bytes(kCopySize, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return bytes;
}

// text with its CRs and LFs shown, for a message.
std::string Visible(const std::string& text) {
  std::string shown;
  for (char c : text) shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  return shown;
}

// A process's account of what it did, written to its log file at the end.
struct Account {
  long ops = 0;
  std::map<std::pair<int, int>, long> counted;  // (user, conference) -> sum added
  std::map<int, long> tallies;                  // user -> resets
  std::vector<std::pair<std::string, uint16_t>> names;
  std::string ringWritten, ringRead;
  std::vector<int> raised;
  long errors = 0;
  std::string firstError;

  void Error(const std::string& what) {
    if (errors++ == 0) firstError = what;
  }
};

void WriteAccount(const std::string& path, const Account& a) {
  std::ofstream out(path, std::ios::binary);
  out << "ops " << a.ops << "\n";
  for (const auto& [key, sum] : a.counted)
    out << "count " << key.first << " " << key.second << " " << sum << "\n";
  for (const auto& [user, n] : a.tallies) out << "tally " << user << " " << n << "\n";
  for (const auto& [name, rec] : a.names) out << "name " << rec << " " << name << "\n";
  for (int r : a.raised) out << "raised " << r << "\n";
  out << "errors " << a.errors << " " << a.firstError << "\n";
  out << "ringw " << a.ringWritten.size() << "\n" << a.ringWritten << "\n";
  out << "ringr " << a.ringRead.size() << "\n" << a.ringRead << "\n";
}

Account ReadAccount(const std::string& path) {
  Account a;
  std::ifstream in(path, std::ios::binary);
  std::string word;
  while (in >> word) {
    if (word == "ops") {
      in >> a.ops;
    } else if (word == "count") {
      int u, c;
      long sum;
      in >> u >> c >> sum;
      a.counted[{u, c}] = sum;
    } else if (word == "tally") {
      int u;
      long n;
      in >> u >> n;
      a.tallies[u] = n;
    } else if (word == "name") {
      unsigned rec;
      std::string name;
      in >> rec >> name;
      a.names.push_back({name, static_cast<uint16_t>(rec)});
    } else if (word == "raised") {
      int r;
      in >> r;
      a.raised.push_back(r);
    } else if (word == "errors") {
      in >> a.errors;
      in.get();
      std::getline(in, a.firstError);
    } else if (word == "ringw" || word == "ringr") {
      size_t n;
      in >> n;
      in.get();
      std::string text(n, '\0');
      in.read(text.data(), static_cast<std::streamsize>(n));
      (word == "ringw" ? a.ringWritten : a.ringRead) = text;
    }
  }
  return a;
}

// The work of process `index` until the deadline.
int Work(int index, const std::string& home, const std::string& logPath,
         std::chrono::steady_clock::time_point deadline) {
  std::strcpy(gBbsPath, (home + "\\").c_str());
  gNodePath[0] = '\0';
  LibStartup();
  gWhoson.openDefault();
  gMsgHdr.openDefault(1);
  Account a;
  std::mt19937 rng(static_cast<unsigned>(index) * 7919u + 17u);
  const std::string textPath = home + "\\MWORK\\SOAK.TXT";
  const std::string copySource = home + "\\MWORK\\COPYSRC.DAT";
  const std::string copyTarget = home + "\\MWORK\\COPY" + std::to_string(index) + ".DAT";
  const std::string source = CopySource();
  const int16_t myRing = static_cast<int16_t>(index + 1);
  const int16_t nextRing = static_cast<int16_t>((index + 1) % kProcesses + 1);
  FILE* textOut = nullptr;
  if (index == 1) {
    textOut = ShareOpen(textPath.c_str(), "r+b", kDenyNone);
    if (textOut == nullptr) a.Error("cannot open the text file for appending");
  }
  long textLines = 1;  // the file starts with line L0
  long ringSeq = 0;
  int nameSeq = 0;
  int nextRaise = 5;  // the next record of level 20 to raise (process 7)
  while (std::chrono::steady_clock::now() < deadline && a.errors == 0) {
    ++a.ops;
    switch (rng() % 8) {
      case 0: {  // a counter change
        const int u = static_cast<int>(rng() % kCountedUsers);
        const int c = 1 + static_cast<int>(rng() % kConferences);
        const int d = 1 + static_cast<int>(rng() % 3);
        if (a.counted[{u, c}] + d > kCountPerProcess) break;
        AdjustConfCounter(CountedName(u).c_str(), static_cast<int16_t>(c), static_cast<int16_t>(d));
        a.counted[{u, c}] += d;
        break;
      }
      case 1: {  // a user reset, counting another (or the same) user
        const int r = static_cast<int>(rng() % kCountedUsers);
        const int u = static_cast<int>(rng() % kCountedUsers);
        const int c = 1 + static_cast<int>(rng() % kConferences);
        if (a.counted[{u, c}] + 1 > kCountPerProcess) break;
        ResetUserAndCount(CountedName(r).c_str(), CountedName(u).c_str(), static_cast<int16_t>(c));
        a.tallies[r] += 1;
        a.counted[{u, c}] += 1;
        break;
      }
      case 2: {  // an index add and its look-up, or a look-up of an earlier name
        if (nameSeq >= kNamesPerProcess) {
          const auto& [name, record] = a.names[rng() % a.names.size()];
          const uint16_t stored = gUsersIdx.find(name.c_str()) != 0 ? gUsersIdx.rec.UserRecord : 0;
          if (stored != record) a.Error("index: " + name + " not found at its record");
          break;
        }
        // Scrambled, so that the names' hashes spread over the table: names
        // differing only in a last digit start at neighbouring slots and
        // make long probe runs that only cost time.
        const std::string name =
            "Soak" + std::to_string(index) + "." +
            std::to_string((static_cast<uint64_t>(nameSeq) * 2654435761u) % 1000000007u);
        const auto record = static_cast<uint16_t>(30000 + index * kNamesPerProcess + nameSeq);
        ++nameSeq;
        const int32_t slot = gUsersIdx.add(name.c_str(), record);
        const int32_t found = gUsersIdx.find(name.c_str());
        const uint16_t stored = gUsersIdx.rec.UserRecord;
        if (slot == 0 || found != slot || stored != record) {
          a.Error("index: " + name + " added at " + std::to_string(slot) + ", found at " +
                  std::to_string(found));
        }
        a.names.push_back({name, record});
        break;
      }
      case 3: {  // header searches, or (process 0) an append
        const int32_t count = gMsgHdr.count();
        if (index == 0 && count < kMaxHeaders) {
          const std::string bytes = HeaderRecord(count + 1);
          std::memcpy(&gMsgHdr.rec, bytes.data(), sizeof gMsgHdr.rec);
          gMsgHdr.write(count + 1);
          break;
        }
        const int r = 1 + static_cast<int>(rng() % static_cast<unsigned>(count));
        const int16_t exact = gMsgHdr.findKey(10 * r);
        const int16_t after = gMsgHdr.findAtOrAfter(10 * r - 5);
        const int16_t matching =
            gMsgHdr.findAtOrAfterMatching(static_cast<uint32_t>(r % 7), 10 * r - 5);
        if (exact != r || after != r || matching != r) {
          a.Error("headers: record " + std::to_string(r) + " of " + std::to_string(count) +
                  " gave " + std::to_string(exact) + ", " + std::to_string(after) + ", " +
                  std::to_string(matching));
        }
        break;
      }
      case 4: {  // text: process 1 appends a line, the others read the file
        if (index == 1) {
          if (textOut == nullptr || textLines >= kMaxTextLines) break;
          fseek(textOut, 0, SEEK_END);
          const std::string line = "L" + std::to_string(textLines) + "\r\n";
          if (LockedPuts(line.c_str(), textOut) < 0) a.Error("text: append failed");
          ++textLines;
          break;
        }
        TextReader* reader = TextOpen(textPath.c_str());
        if (reader == nullptr) {
          a.Error("text: TextOpen failed");
          break;
        }
        char line[64];
        long expect = 0;
        bool cut = false;   // the last line has come, cut short
        bool lines = true;  // every line so far as written
        while (TextGets(line, sizeof line, reader) != nullptr) {
          const std::string got = line;
          const std::string name = "L" + std::to_string(expect);
          // Only the last line may be cut short, by the length taken at
          // open, which may fall anywhere in the line being appended then
          // (one write, but the file's length may show it in steps): any
          // strict prefix of the bytes written, so also the line with its
          // CR but not its LF, which the reader keeps as a CR.
          const std::string written = name + "\r\n";
          const bool cutShort =
              got.size() < written.size() && written.compare(0, got.size(), got) == 0;
          if (cut || (got != name + "\n" && !cutShort)) {
            a.Error("text: line " + std::to_string(expect) + " read as '" + Visible(got) + "'");
            lines = false;
            break;
          }
          if (cutShort && !TextEnded(reader)) break;  // not the end: see below
          cut = cutShort;
          ++expect;
        }
        // A line cut short, or no further line, is the end of the text only
        // when the reader says so; else a refill lock was refused for every
        // attempt.
        if (lines && !TextEnded(reader)) {
          a.Error("text: a refill failed at byte " + std::to_string(reader->ReadPos) + " of " +
                  std::to_string(reader->FileSize));
        }
        TextClose(reader);
        break;
      }
      case 5: {                     // a whole-file copy
        if (rng() % 4 != 0) break;  // the costliest operation: less often
        CopyFile(copySource.c_str(), copyTarget.c_str());
        if (ReadFileBytes(home + "/MWORK/COPY" + std::to_string(index) + ".DAT") != source) {
          a.Error("copy: the copy differs from its source");
        }
        break;
      }
      case 6: {  // ring: write into our own ring, read the next one's
        gWhoson.hasChars(myRing);
        const uint16_t put = gWhoson.rec.PutIndex;
        const uint16_t get = gWhoson.rec.GetIndex;
        const int unread = (put - get) & 1023;
        const std::string token = std::to_string(index) + ":" + std::to_string(ringSeq) + ";";
        // The reader only empties the ring, so room seen now is there at the put.
        if (unread + static_cast<int>(token.size()) < 1000) {
          gWhoson.putString(myRing, token.c_str());
          a.ringWritten += token;
          ++ringSeq;
        }
        for (int n = 0; n < 64; ++n) {
          const int16_t c = gWhoson.getChar(nextRing);
          if (c < 0) break;
          a.ringRead.push_back(static_cast<char>(c));
        }
        break;
      }
      case 7: {  // process 7: raise a user of level 20 to the purged level
        if (index != kProcesses - 1 || nextRaise > kPurgeUsers) break;
        const int r = nextRaise;
        nextRaise += 10;
        gUsers.update(r, [](USERSDATA& rec) {
          if (rec.Security != kRaisedFrom) return false;
          rec.Security = kPurgedLevel;
          return true;
        });
        a.raised.push_back(r);
        break;
      }
    }
  }
  if (textOut != nullptr) fclose(textOut);
  WriteAccount(logPath, a);
  return a.errors == 0 ? 0 : 1;
}

void QuickPause(unsigned) { usleep(200); }

class SoakTest : public ::testing::Test {
 protected:
  // The BBS before the soak.
  void SetUpBbs() {
    std::vector<std::string> users;
    for (int r = 1; r <= kPurgeUsers; ++r) {
      users.push_back(UserImage(PurgeName(r), InitialLevel(r), 0xFD, static_cast<unsigned>(r)));
    }
    for (int u = 0; u < kCountedUsers; ++u) {
      std::string image = UserImage(CountedName(u), 60, 0xFD, static_cast<unsigned>(u + 7));
      std::memset(image.data() + offsetof(USERSDATA, Tally), 0, 4);
      users.push_back(image);
    }
    before_ = users;
    site_.WriteUsers(users);
    site_.WriteConfig("10", "200", "201");
    WriteFileBytes(site_.home() + "/MWORK/MCONF.DAT", std::string(kConferences * 1024, '\0'));
    WriteFileBytes(site_.home() + "/MWORK/WHOSON.DAT", std::string(kProcesses * 4096, '\0'));
    std::string headers;
    for (int r = 1; r <= kInitialHeaders; ++r) headers += HeaderRecord(r);
    WriteFileBytes(site_.home() + "/MWORK/M0001.HDR", headers);
    WriteFileBytes(site_.home() + "/MWORK/SOAK.TXT", "L0\r\n");
    WriteFileBytes(site_.home() + "/MWORK/COPYSRC.DAT", CopySource());
    // The counted users' names in USERS.IDX, written through the library.
    ResetLibraryState();
    std::strcpy(gBbsPath, (site_.home() + "\\").c_str());
    gShareLoaded = 1;
    gUsersIdx.openDefault(0);
    for (int u = 0; u < kCountedUsers; ++u) {
      ASSERT_NE(gUsersIdx.add(CountedName(u).c_str(), static_cast<uint16_t>(CountedRecord(u))), 0);
    }
    ResetLibraryState();
  }

  PurgeSite site_;
  std::vector<std::string> before_;
};

TEST_F(SoakTest, EightProcessesAndTheToolKeepEveryInvariant) {
  SetUpBbs();
  if (HasFatalFailure()) return;
  const int seconds = SoakSeconds();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::seconds(seconds);
  std::vector<std::string> logs;
  std::vector<pid_t> children;
  for (int index = 0; index < kProcesses; ++index) {
    logs.push_back(site_.root() + "/process" + std::to_string(index) + ".log");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      static HostOps ops = *HostDefaultOps();
      ops.pause = QuickPause;  // refusals retried at once, not a second later
      HostSetOps(&ops);
      _exit(Work(index, site_.home(), logs.back(), deadline));
    }
    children.push_back(pid);
  }

  // The tool through it: a purge, a preview, a second purge.
  std::vector<ToolResult> runs;
  const std::vector<std::pair<double, std::vector<std::string>>> plan = {
      {0.15, {}}, {0.40, {"--dry-run"}}, {0.60, {}}};
  for (const auto& [at, args] : plan) {
    std::this_thread::sleep_until(
        start + std::chrono::milliseconds(static_cast<long>(at * seconds * 1000)));
    ToolRequest request = site_.Request(MG_PRG10_PATH);
    request.args = args;
    request.timeoutSeconds = 60 + seconds;
    runs.push_back(RunTool(request));
  }

  // Every process ends in time: its deadline and a minute for the last
  // operation (a lock wait included).
  const auto limit = deadline + std::chrono::seconds(60);
  std::vector<int> status(children.size(), -1);
  size_t left = children.size();
  while (left > 0 && std::chrono::steady_clock::now() < limit) {
    for (size_t i = 0; i < children.size(); ++i) {
      if (status[i] != -1) continue;
      int st = 0;
      if (waitpid(children[i], &st, WNOHANG) == children[i]) {
        status[i] = st;
        --left;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (size_t i = 0; i < children.size(); ++i) {
    if (status[i] != -1) continue;
    kill(children[i], SIGKILL);
    waitpid(children[i], &status[i], 0);
    ADD_FAILURE() << "process " << i << " did not end in time";
  }

  for (const ToolResult& run : runs) EXPECT_EQ(run.exitCode, 0) << DescribeRun(run);
  EXPECT_NE(runs[1].out.find("Users Marked For Deletion Report"), std::string::npos) << runs[1].out;

  std::vector<Account> accounts;
  long ops = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    accounts.push_back(ReadAccount(logs[i]));
    ops += accounts.back().ops;
    EXPECT_TRUE(WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 0)
        << "process " << i << ": " << accounts.back().errors
        << " errors, the first: " << accounts.back().firstError;
  }
  std::printf("soak: %d processes, %d s, %ld operations, %zu tool runs\n", kProcesses, seconds, ops,
              runs.size());

  // The library's view of the BBS afterwards.
  ResetLibraryState();
  std::strcpy(gBbsPath, (site_.home() + "\\").c_str());
  gShareLoaded = 1;
  LibStartup();
  ASSERT_EQ(gConfCount, kConferences);

  // Counters and tallies: the exact sums.
  std::map<std::pair<int, int>, long> counted;
  std::map<int, long> tallies;
  for (const Account& a : accounts) {
    for (const auto& [key, sum] : a.counted) counted[key] += sum;
    for (const auto& [user, n] : a.tallies) tallies[user] += n;
  }
  for (int u = 0; u < kCountedUsers; ++u) {
    gUsers.read(CountedRecord(u));
    const uint32_t tally = gUsers.rec.Tally;
    EXPECT_EQ(tally, static_cast<uint32_t>(tallies[u])) << CountedName(u);
    for (int c = 1; c <= kConferences; ++c) {
      gUsersSpm.read(ConfRecord(static_cast<uint16_t>(CountedRecord(u)), static_cast<int16_t>(c)));
      const int16_t counter = gUsersSpm.rec.Counter;
      const long expected = counted[std::make_pair(u, c)];
      EXPECT_EQ(counter, expected) << CountedName(u) << ", conference " << c;
    }
  }

  // Rings: what the reader took and what is left are the writer's text.
  gWhoson.openDefault();
  for (int i = 0; i < kProcesses; ++i) {
    std::string left;
    for (int16_t c; (c = gWhoson.getChar(static_cast<int16_t>(i + 1))) >= 0;)
      left.push_back(static_cast<char>(c));
    const Account& reader = accounts[static_cast<size_t>((i + kProcesses - 1) % kProcesses)];
    EXPECT_TRUE(reader.ringRead + left == accounts[static_cast<size_t>(i)].ringWritten)
        << "ring " << i + 1 << ": written " << accounts[static_cast<size_t>(i)].ringWritten.size()
        << " characters, read " << reader.ringRead.size() << " and " << left.size() << " left";
  }

  // Every name added is found at its record.
  size_t names = 0;
  for (const Account& a : accounts) {
    for (const auto& [name, record] : a.names) {
      ++names;
      ASSERT_NE(gUsersIdx.find(name.c_str()), 0) << name;
      const uint16_t stored = gUsersIdx.rec.UserRecord;
      EXPECT_EQ(stored, record) << name;
    }
  }

  // The purge's part of USERS.DAT: no torn record; every user marked is
  // listed exactly once over the two purges, and only those.
  std::set<int> raised;
  for (const Account& a : accounts) raised.insert(a.raised.begin(), a.raised.end());
  const std::string users = site_.UsersBytes();
  std::set<std::string> marked;
  int torn = 0;
  for (int r = 1; r <= kPurgeUsers; ++r) {
    const std::string now =
        users.substr(static_cast<size_t>(r - 1) * kUserRecordSize, kUserRecordSize);
    std::string raisedImage = before_[static_cast<size_t>(r - 1)];
    raisedImage[offsetof(USERSDATA, Security)] = static_cast<char>(kPurgedLevel);
    const std::string& original = before_[static_cast<size_t>(r - 1)];
    if (now == MarkedImage(original) || now == MarkedImage(raisedImage)) {
      marked.insert(PurgeName(r));
    } else if (now != original && now != raisedImage) {
      if (torn++ == 0) ADD_FAILURE() << "record " << r << " is torn";
    }
    if (InitialLevel(r) == kPurgedLevel) {
      EXPECT_EQ(marked.count(PurgeName(r)), 1u) << PurgeName(r);
    }
  }
  EXPECT_EQ(torn, 0);
  std::map<std::string, int> listed;
  std::istringstream report(site_.Report());
  std::string line;
  while (std::getline(report, line)) {
    if (line.rfind("Purge ", 0) == 0) ++listed[line.substr(0, 11)];
  }
  for (const std::string& name : marked) EXPECT_EQ(listed[name], 1) << name;
  for (const auto& [name, n] : listed)
    EXPECT_EQ(marked.count(name), 1u) << name << " listed, not marked";
  std::printf(
      "soak: %zu users marked by the two purges (%zu raised during the soak), %zu names "
      "added to the index\n",
      marked.size(), raised.size(), names);
  ResetLibraryState();
}

}  // namespace
