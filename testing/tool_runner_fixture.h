// Runs a program (the purge tool) as a real child process in a chosen
// directory and captures what it leaves behind: its exit code, its
// standard output and standard error, and, when it is given a terminal,
// every byte it sent to that terminal.
//
// Three ways to run:
//  - kNoTerminal: the child starts a new session (setsid), so it has no
//    controlling terminal at all, as under cron or a service manager.
//  - kPseudoTerminal: the child gets a fresh pseudo-terminal as its
//    controlling terminal (forkpty); standard output and standard error
//    still go to pipes of their own, so the terminal holds only what the
//    program wrote to the terminal itself.
//  - kStandardErrorTerminal: the same terminal, with standard error on it
//    as well (for output that a program shows only on a terminal).
// Standard input is /dev/null or the terminal.
//
// With the environment variable BBS_TOOL_WRAPPER set to a command (an
// absolute path and its arguments, separated by spaces), every program is
// run under that command, with twenty times the timeout: .ci/run runs the
// tool's tests once so under valgrind. With BBS_TOOL_<NAME> set (NAME the
// program's file name in capitals: BBS_TOOL_MG_PRG10), that program is run
// in place of the one requested: the Windows build runs these tests
// against its .exe files so, with wine as the wrapper. Under kPseudoTerminal the
// child gets TERM=xterm and no NO_COLOR unless the request says otherwise,
// so that what it draws does not depend on the test's own terminal.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

enum class ToolTerminal { kNoTerminal, kPseudoTerminal, kStandardErrorTerminal };

struct ToolRequest {
  std::string program;    // path of the executable
  std::string directory;  // its current directory
  // The arguments after the program's name.
  std::vector<std::string> args;
  // Variables added to (or replacing those of) the test's environment.
  std::vector<std::pair<std::string, std::string>> env;
  // Variables of the test's environment the child does not get.
  std::vector<std::string> unsetEnv;
  ToolTerminal terminal = ToolTerminal::kNoTerminal;
  // The size of the pseudo-terminal, when there is one.
  int screenRows = 24;
  int screenColumns = 80;
  // The child is killed when it runs longer than this.
  int timeoutSeconds = 120;
  // The child's file-size limit (RLIMIT_FSIZE, as `ulimit -f` sets it), in
  // bytes; negative leaves the test's own.
  long long fileSizeLimit = -1;
};

struct ToolResult {
  int exitCode = -1;   // the exit status; -1 when the child did not exit
  int termSignal = 0;  // the signal that ended it, if one did
  bool timedOut = false;
  std::string out;     // standard output
  std::string err;     // standard error
  std::string screen;  // bytes the terminal received (a pseudo-terminal)
  double seconds = 0;  // wall time from start to exit
};

// A child started by StartTool; Finish collects it.
class ToolProcess {
 public:
  explicit ToolProcess(const ToolRequest& request);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // False when the child could not be started (the reason is in error()).
  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  // The child's process id (to signal it), -1 when not started.
  pid_t pid() const { return pid_; }

  // Reads the child's output until it exits and returns what it did.
  ToolResult Finish();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  int ttyFd_ = -1;
  int timeoutSeconds_ = 120;
  double startSeconds_ = 0;
  std::string error_;
  bool finished_ = false;
};

// StartTool + Finish in one.
ToolResult RunTool(const ToolRequest& request);

// The /bin/sh -c text that runs "$0" with command and then redirect:
// exec "$0" <command> <redirect>. When redirect closes a descriptor (">&-")
// and the suite runs under libfaketime, the program runs without it:
// libfaketime opens its clock's shared memory in the lowest free
// descriptor as a program starts, which would be the closed one, and the
// program's writes would land in the clock that every process of the run
// shares. A test that closes a descriptor does not depend on the date.
std::string ShellExec(const std::string& command, const std::string& redirect);

// The standard outputs that cannot be written, as /bin/sh redirections,
// each with the reason a program gives: a full disk, a descriptor open for
// reading only, a closed one.
struct UnwritableOutput {
  const char* redirect;
  const char* reason;
};
inline constexpr UnwritableOutput kUnwritableOutputs[] = {{">/dev/full", "No space left on device"},
                                                          {"1</dev/null", "Bad file descriptor"},
                                                          {">&-", "Bad file descriptor"}};

// What the child of a ToolResult did, for failure messages.
std::string DescribeRun(const ToolResult& result);
