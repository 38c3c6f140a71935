/*
 * Runs a program as a child process and collects its output, exit status and running time. The
 * ToolProcess constructor prepares arguments, environment and pipes, then forks, with a
 * pseudo-terminal if one is asked for. Finish reads the streams until they end or the time runs
 * out, and then reaps the child. The destructor kills and reaps a child that Finish has not
 * collected. The timeout runs from the start of the child, not from the call to Finish.
 */
#include "testing/tool_runner_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

double NowSeconds() {
  // The monotonic clock keeps a change of the system date from stretching or shortening a timeout.
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The test's environment with the request's variables put in.
std::vector<std::string> ChildEnvironment(const ToolRequest& request) {
  std::vector<std::pair<std::string, std::string>> set = request.env;
  std::vector<std::string> unset = request.unsetEnv;
  if (request.terminal != ToolTerminal::kNoTerminal) {
    // TERM and NO_COLOR get terminal defaults only when the request mentions them in neither list,
    // so a test can override both.
    auto given = [&](const std::string& name) {
      for (const auto& entry : request.env) {
        if (entry.first == name) return true;
      }
      for (const std::string& entry : request.unsetEnv) {
        if (entry == name) return true;
      }
      return false;
    };
    if (!given("TERM")) set.push_back({"TERM", "xterm"});
    if (!given("NO_COLOR")) unset.push_back("NO_COLOR");
  }
  std::vector<std::string> env;
  for (char** p = environ; *p != nullptr; ++p) {
    std::string entry = *p;
    bool dropped = false;
    for (const auto& [name, value] : set) {
      // Comparing with the "=" included keeps TERM from also dropping TERMINFO. Inherited copies
      // of set names go too, so none appears twice beside the value added below.
      if (entry.compare(0, name.size() + 1, name + "=") == 0) dropped = true;
    }
    for (const std::string& name : unset) {
      if (entry.compare(0, name.size() + 1, name + "=") == 0) dropped = true;
    }
    if (!dropped) env.push_back(entry);
  }
  // The set variables are added after the filtering, so a name in both lists ends up set.
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

// In the child: only async-signal-safe calls from here to exec.
[[noreturn]] void ExecChild(const char* directory, const char* program, char* const* argv,
                            char* const* envp, int outWrite, int errWrite,
                            long long fileSizeLimit) {
  // The copies made by dup2 stay open across exec, while the close-on-exec originals vanish. When
  // errWrite already is standard error, dup2 changes nothing.
  if (dup2(outWrite, STDOUT_FILENO) < 0 || dup2(errWrite, STDERR_FILENO) < 0) _exit(126);
  if (fileSizeLimit >= 0) {
    // Soft and hard limits are equal, so an unprivileged program cannot raise its own limit.
    const struct rlimit limit = {static_cast<rlim_t>(fileSizeLimit),
                                 static_cast<rlim_t>(fileSizeLimit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  // This comes before execve, so a relative program path is resolved from the new directory. Setup
  // failures exit with 126, a failed exec with 127.
  if (chdir(directory) != 0) {
    static const char kMessage[] = "tool_runner: cannot enter the directory\n";
    (void)!write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    _exit(126);
  }
  execve(program, argv, envp);
  static const char kMessage[] = "tool_runner: cannot start the program\n";
  (void)!write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would run
  // and flush a second time.
  _exit(127);
}

// The words of BBS_TOOL_WRAPPER, or none.
std::vector<std::string> WrapperWords() {
  std::vector<std::string> words;
  const char* wrapper = std::getenv("BBS_TOOL_WRAPPER");
  if (wrapper == nullptr) return words;
  std::string word;
  for (const char* p = wrapper;; ++p) {
    // The final NUL ends a word just as a space does, so the last word is kept. Repeated spaces
    // add no empty words, and quotes have no special meaning.
    if (*p == ' ' || *p == '\0') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == '\0') break;
    } else {
      word.push_back(*p);
    }
  }
  return words;
}

// The program a request names, or the one BBS_TOOL_<NAME> names in its
// place (BBS_TOOL_MG_PRG10 for .../mg_prg10): the Windows build's tests run
// the Linux build's process tests against its .exe files so, under wine.
std::string ProgramFor(const std::string& program) {
  // Without a slash, npos + 1 wraps to 0 and the whole string is the name.
  std::string name = program.substr(program.find_last_of('/') + 1);
  for (char& c : name) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  const char* other = std::getenv(("BBS_TOOL_" + name).c_str());
  return other != nullptr && other[0] != '\0' ? std::string(other) : program;
}

// Setting the descriptor to -1 lets Finish and the destructor both call this without closing a
// number that has since been reused.
void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

ToolProcess::ToolProcess(const ToolRequest& request) : timeoutSeconds_(request.timeoutSeconds) {
  // A wrapped program (valgrind) runs many times slower.
  if (!WrapperWords().empty()) timeoutSeconds_ *= 20;
  // Everything that allocates is done before the fork, because the child may make only
  // async-signal-safe calls. The pointer arrays point into env and words, which must not change
  // once the pointers are taken.
  std::vector<std::string> env = ChildEnvironment(request);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // BBS_TOOL_WRAPPER, when set, is a command that runs the program: an
  // absolute path and its arguments, separated by spaces (.ci/run runs the
  // tool's tests once under valgrind this way).
  std::vector<std::string> words = WrapperWords();
  words.push_back(ProgramFor(request.program));
  words.insert(words.end(), request.args.begin(), request.args.end());
  // This is the wrapper when there is one, with the real program as its first argument after the
  // wrapper's own.
  const std::string program = words.front();
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int outPipe[2], errPipe[2];
  // Close-on-exec keeps children started elsewhere in the test from inheriting the write ends and
  // holding back end of file.
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    close(outPipe[0]), close(outPipe[1]);
    return;
  }
  startSeconds_ = NowSeconds();
  pid_t pid;
  if (request.terminal != ToolTerminal::kNoTerminal) {
    int master = -1;
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(request.screenRows);
    size.ws_col = static_cast<unsigned short>(request.screenColumns);
    // The child gets a new session with this terminal as its standard input, output and error;
    // ExecChild then puts the pipes over output and, unless it is to stay a terminal, error.
    pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      // forkpty made the terminal standard error already.
      const int errFd =
          request.terminal == ToolTerminal::kStandardErrorTerminal ? STDERR_FILENO : errPipe[1];
      ExecChild(request.directory.c_str(), program.c_str(), argv.data(), envp.data(), outPipe[1],
                errFd, request.fileSizeLimit);
    }
    if (pid > 0) {
      // forkpty does not set this flag itself, and a later child would otherwise inherit the
      // terminal's master side.
      fcntl(master, F_SETFD, FD_CLOEXEC);
      ttyFd_ = master;
    }
  } else {
    pid = fork();
    if (pid == 0) {
      setsid();  // a new session: no controlling terminal
      int devNull = open("/dev/null", O_RDONLY);
      // Reading standard input gives end of file at once instead of waiting on the test's own
      // input.
      if (devNull >= 0) dup2(devNull, STDIN_FILENO);
      ExecChild(request.directory.c_str(), program.c_str(), argv.data(), envp.data(), outPipe[1],
                errPipe[1], request.fileSizeLimit);
    }
  }
  // The parent must drop its write ends, or its reads would never reach end of file after the
  // child exits.
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    close(outPipe[0]), close(errPipe[0]);
    return;
  }
  pid_ = pid;
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
}

ToolProcess::~ToolProcess() {
  if (pid_ > 0 && !finished_) {
    // Killing first keeps waitpid from blocking on a child that is still running; waitpid then
    // removes the zombie.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseFd(&outFd_);
  CloseFd(&errFd_);
  CloseFd(&ttyFd_);
}

ToolResult ToolProcess::Finish() {
  ToolResult result;
  // A child that never started, or a second call, gives a default result.
  if (pid_ <= 0 || finished_) return result;
  const double deadline = startSeconds_ + timeoutSeconds_;
  bool killed = false;
  int* fds[3] = {&outFd_, &errFd_, &ttyFd_};
  std::string* sinks[3] = {&result.out, &result.err, &result.screen};
  for (;;) {
    struct pollfd polls[3];
    int count = 0;
    int which[3];
    for (int i = 0; i < 3; ++i) {
      if (*fds[i] < 0) continue;
      polls[count] = {*fds[i], POLLIN, 0};
      // Closed streams are left out of polls, so which maps a poll slot back to its stream: with
      // only errFd_ and ttyFd_ open, slot 0 maps to 1 and slot 1 to 2.
      which[count++] = i;
    }
    if (count == 0) break;
    const double left = deadline - NowSeconds();
    // The kill is sent once, and the loop goes on to collect output already written.
    if (left <= 0 && !killed) {
      kill(pid_, SIGKILL);
      killed = true;
      result.timedOut = true;
    }
    // The added millisecond rounds up, so 0.4 ms left waits 1 ms rather than spinning on zero
    // timeouts. After a kill, a second of silence ends the loop even if a descendant still holds a
    // pipe open.
    const int waitMs = killed ? 1000 : static_cast<int>(left * 1000) + 1;
    const int ready = poll(polls, static_cast<nfds_t>(count), waitMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0 && killed) break;  // nothing more will come
    for (int k = 0; k < count; ++k) {
      // A hangup counts as an event too: the read then returns the remaining bytes or reports the
      // end.
      if (polls[k].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = read(polls[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[which[k]]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        CloseFd(fds[which[k]]);  // end of file, or EIO once the terminal is gone
      }
    }
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // From here the destructor must not signal the pid, which the system may give to another
  // process.
  finished_ = true;
  result.seconds = NowSeconds() - startSeconds_;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.termSignal = WTERMSIG(status);
  return result;
}

ToolResult RunTool(const ToolRequest& request) {
  ToolProcess process(request);
  if (!process.started()) {
    // A failed start is reported through err, with the other fields left at their defaults.
    ToolResult result;
    result.err = process.error();
    return result;
  }
  return process.Finish();
}

std::string DescribeRun(const ToolResult& result) {
  std::string text = "exit code " + std::to_string(result.exitCode);
  if (result.termSignal != 0) text += ", signal " + std::to_string(result.termSignal);
  if (result.timedOut) text += ", timed out";
  text += "\nstdout: [" + result.out + "]\nstderr: [" + result.err + "]";
  return text;
}

std::string ShellExec(const std::string& command, const std::string& redirect) {
  std::string text;
  // A redirect such as 2>&- closes a standard descriptor; for those, the script first removes a
  // preloaded faketime from the environment.
  if (redirect.find("&-") != std::string::npos) {
    text =
        "case \"${LD_PRELOAD-}\" in *faketime*) unset LD_PRELOAD FAKETIME FAKETIME_SHARED;; esac; ";
  }
  // The program's path is expected as $0 and is quoted, so spaces in it survive, while command is
  // parsed by the shell. exec replaces the shell, so the exit status or signal is the program's
  // own.
  return text + "exec \"$0\" " + command + " " + redirect;
}
