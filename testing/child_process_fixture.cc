/*
 * Forks the children behind a pipe used as a starting gate: nobody writes to it, and its end of
 * file, once the parent closes it, releases them together.
 */
#include "testing/child_process_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "host/host_ops.h"

namespace {

void QuickPause(unsigned) { usleep(200); }

}  // namespace

int RunInChildProcesses(int count, const std::function<int(int index)>& body) {
  int gate[2];
  if (pipe(gate) != 0) return count;
  std::vector<pid_t> children;
  for (int index = 0; index < count; ++index) {
    const pid_t pid = fork();
    if (pid == 0) {
      // While a child held its own copy of the write end, its read below would never see end of
      // file.
      close(gate[1]);
      static HostOps ops = *HostDefaultOps();
      ops.pause = QuickPause;
      HostSetOps(&ops);
      char byte;
      while (read(gate[0], &byte, 1) > 0) {
      }
      _exit(body(index));
    }
    if (pid > 0) children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // every child sees end of file and starts
  // Forks that failed count as failures too: 3 children out of 4 start this at 1.
  int failed = count - static_cast<int>(children.size());
  for (pid_t pid : children) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  return failed;
}
