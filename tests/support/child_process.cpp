// Child programs for the rendezvous tests: fork and exec with two pipes.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Keeps a child's process id, pipe ends and unread bytes in one ChildProcess, which StartChild
// fills and the other calls work on. Captured output goes through pending, from which
// ReadChildLine hands out one line per call. WaitChild collects an exit status but leaves the
// descriptors open when the child exits in time, so StopChild is still needed after it. Negative
// descriptors and ids mean nothing is held, which lets StopChild run twice.
static long long NowMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Runs in the forked process and does not return. The descriptors made by dup2 lack close-on-exec,
// so they survive execvp while the pipe originals go.
static void RunChild(const std::vector<std::string>& arguments, int inputPipe[2], int outputPipe[2],
                     int captureStream) {
  dup2(inputPipe[0], 0);
  dup2(outputPipe[1], captureStream);
  // Wine may start its own long-lived processes from the child; they must not
  // hold the test's output open after the test has ended.
  int discard = open("/dev/null", O_WRONLY);
  if (discard >= 0) dup2(discard, captureStream == 1 ? 2 : 1);
  close(inputPipe[0]);
  close(inputPipe[1]);
  close(outputPipe[0]);
  close(outputPipe[1]);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // Reached only when execvp fails; WaitChild then reports 127. _exit skips the exit handlers and
  // stdio buffers copied from the test process.
  _exit(127);
}

// DIR/PROGRAM-PID.log, PROGRAM the Windows program for a child run under wine.
static int OpenChildLog(const std::vector<std::string>& arguments, pid_t pid) {
  const char* directory = getenv("LUMAVANE_CHILD_LOG_DIR");
  if (directory == nullptr || *directory == 0 || arguments.empty()) return -1;
  const std::string& program = arguments.size() > 1 && arguments[0] == "wine" ? arguments[1] : arguments[0];
  // With no slash, find_last_of gives npos and adding 1 wraps to 0, keeping the whole name. For
  // {"wine", "out/probe.exe"} and pid 42 the file is probe.exe-42.log.
  std::string name = program.substr(program.find_last_of('/') + 1);
  std::string path = std::string(directory) + "/" + name + "-" + std::to_string(pid) + ".log";
  return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

int StartChild(ChildProcess* child, const std::vector<std::string>& arguments, int captureStream) {
  int inputPipe[2];
  int outputPipe[2];
  // Close-on-exec keeps these ends out of children started later, where a copy of the write end
  // would hold off this child's end of input.
  if (pipe2(inputPipe, O_CLOEXEC) != 0) return 0;
  if (pipe2(outputPipe, O_CLOEXEC) != 0) {
    close(inputPipe[0]);
    close(inputPipe[1]);
    return 0;
  }
  pid_t pid = fork();
  if (pid == 0) RunChild(arguments, inputPipe, outputPipe, captureStream);
  // The parent must drop the child's ends, or its own copy of the output's write end would keep
  // read from ever seeing the end of the stream.
  close(inputPipe[0]);
  close(outputPipe[1]);
  if (pid < 0) {
    close(inputPipe[1]);
    close(outputPipe[0]);
    return 0;
  }
  // A child that exits early must not kill the test with SIGPIPE on the next command.
  signal(SIGPIPE, SIG_IGN);
  child->pid = pid;
  child->input = inputPipe[1];
  child->output = outputPipe[0];
  child->pending.clear();
  child->log = OpenChildLog(arguments, pid);
  return 1;
}

static int TakePendingLine(ChildProcess* child, std::string* line) {
  size_t end = child->pending.find('\n');
  if (end == std::string::npos) return 0;
  *line = child->pending.substr(0, end);
  // Windows programs end lines with CR LF: "ok\r\n" is returned as "ok" and logged with a plain
  // line feed.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  child->pending.erase(0, end + 1);
  if (child->log >= 0) {
    std::string logged = *line + "\n";
    if (write(child->log, logged.data(), logged.size()) < 0) {
      close(child->log);  // a log that cannot be written is given up, never the test
      child->log = -1;
    }
  }
  return 1;
}

int ReadChildLine(ChildProcess* child, int milliseconds, std::string* line) {
  long long deadline = NowMilliseconds() + milliseconds;
  for (;;) {
    // Looked at before the clock, so a line already buffered is returned even with a limit of 0.
    // Text without a final line feed stays in pending and is not returned.
    if (TakePendingLine(child, line)) return 1;
    long long left = deadline - NowMilliseconds();
    if (left <= 0 || child->output < 0) return 0;
    pollfd ready = {child->output, POLLIN, 0};
    int count = poll(&ready, 1, (int)left);
    // The time left is worked out anew after an interruption, so signals cannot stretch the limit.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return 0;
    char bytes[4096];
    ssize_t got = read(child->output, bytes, sizeof(bytes));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return 0;
    child->pending.append(bytes, (size_t)got);
  }
}

int WriteChildLine(ChildProcess* child, const std::string& text) {
  std::string line = text + "\n";
  size_t done = 0;
  // A pipe may take only part of a line, so writing resumes at done.
  while (done < line.size()) {
    ssize_t written = write(child->input, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return 0;
    done += (size_t)written;
  }
  return 1;
}

int WaitChild(ChildProcess* child, int milliseconds) {
  if (child->pid < 0) return -1;
  long long deadline = NowMilliseconds() + milliseconds;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(child->pid, &status, WNOHANG);
    if (done == child->pid) {
      child->pid = -1;
      // Death by signal is told apart as 128 plus its number, so SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (NowMilliseconds() >= deadline) {
      StopChild(child);
      return -1;
    }
    usleep(20000);
  }
}

void StopChild(ChildProcess* child) {
  if (child->pid > 0) {
    kill(child->pid, SIGKILL);
    // Reaps the killed child so no zombie remains; clearing pid then keeps a later call from
    // signalling a reused id.
    waitpid(child->pid, nullptr, 0);
    child->pid = -1;
  }
  if (child->input >= 0) close(child->input);
  if (child->output >= 0) close(child->output);
  if (child->log >= 0) close(child->log);
  child->input = -1;
  child->output = -1;
  child->log = -1;
}
