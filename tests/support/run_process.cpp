// SPDX-License-Identifier: Apache-2.0
#include "run_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

// Starts a program in a child process and gathers its output and how it ended, and finds out
// whether another user id could reach a file. RunProcess prepares everything that allocates before
// the fork, learns from a report pipe whether exec worked, drains both streams and only then reaps
// the child. ProgramForUser relies on WhyUserCannotAccess, which tries the access in a child of
// its own, and falls back to a copy of the program.
extern char** environ;

namespace vantrel::testing {
namespace {

// The message comes from errno, so no other call may come between the failure and this check
// unless errno is saved and restored.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

std::vector<std::string> Environment(const ProcessOptions& options) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    bool removed = false;
    // The "=" makes the whole name match: unsetting PATH leaves PATHEXT alone.
    for (const std::string& name : options.unsetEnvironment)
      removed = removed || variable.starts_with(name + "=");
    if (!removed) environment.push_back(variable);
  }
  // Extras are added after the filter, so unsetting a name and adding it again replaces the
  // inherited value.
  environment.insert(environment.end(), options.extraEnvironment.begin(),
                     options.extraEnvironment.end());
  return environment;
}

// The pointers borrow the strings' buffers, so the vector must outlive them unchanged. The closing
// null is how execve finds the end.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Takes the user and group id `id`, as a child about to start a program for ProcessOptions::runAsUser.
bool TakeIds(int id) {
  const auto ids = static_cast<uid_t>(id);
  // The user id goes last: once it is given up, the process may no longer have the right to change
  // its groups.
  return ::setgroups(0, nullptr) == 0 && ::setgid(ids) == 0 && ::setuid(ids) == 0;
}

// Between fork and exec only calls that are safe in a child of a threaded process.
[[noreturn]] void StartChild(const char* program, char* const argv[], char* const envp[], int outWrite,
                             int errWrite, int reportWrite, int runAsUser) {
  const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The copies made by dup2 lack the close-on-exec flag, so 0, 1 and 2 survive the exec while the
  // originals close.
  if (nothing < 0 || ::dup2(nothing, 0) < 0 || ::dup2(outWrite, 1) < 0 || ::dup2(errWrite, 2) < 0) ::_exit(127);
  // Nothing is written to the report pipe here, so the parent sees a started program that exits
  // with 126, not an exception.
  if (runAsUser >= 0 && !TakeIds(runAsUser)) ::_exit(126);
  ::execve(program, argv, envp);
  // Saved at once, before another call can change it.
  const int error = errno;
  (void)!::write(reportWrite, &error, sizeof error);
  ::_exit(127);
}

// A pipe, or a pseudo-terminal for a stream that must be a terminal: [0] read, [1] write.
void OpenStream(int ends[2], bool terminal) {
  if (!terminal) {
    Check(pipe2(ends, O_CLOEXEC) == 0, "pipe");
    return;
  }
  Check(openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) == 0, "openpty");
  // openpty takes no flags, so close-on-exec is set afterwards on both ends.
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
}

}  // namespace

// The ids are changed in a forked child, so the caller keeps its own. An empty result means access
// was granted.
std::string WhyUserCannotAccess(int id, const std::string& path, int mode) {
  int answer[2];
  Check(pipe2(answer, O_CLOEXEC) == 0, "pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    // [0]: 0 when the ids were taken, [1]: access's errno (0 for access granted).
    int result[2] = {0, 0};
    if (!TakeIds(id)) {
      result[0] = 1;
      result[1] = errno;
    } else if (::access(path.c_str(), mode) != 0) {
      result[1] = errno;
    }
    (void)!::write(answer[1], result, sizeof result);
    ::_exit(0);
  }
  const int forkError = errno;
  // The parent must drop its write end before reading, or a child that dies without answering
  // would leave the read waiting forever.
  close(answer[1]);
  int result[2] = {0, 0};
  ssize_t got = 0;
  while (pid > 0 && (got = read(answer[0], result, sizeof result)) < 0 && errno == EINTR) {
  }
  close(answer[0]);
  if (pid < 0) {
    errno = forkError;
    Check(false, "fork");
  }
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (got != sizeof result) return "the checking child gave no answer";
  if (result[0] != 0) return "cannot take user id " + std::to_string(id) + ": " + std::strerror(result[1]);
  if (result[1] != 0) return "user " + std::to_string(id) + " cannot reach " + path + ": " + std::strerror(result[1]);
  return "";
}

std::string ProgramForUser(int id, const std::string& program, const std::string& folder, std::string* reason) {
  std::string why = WhyUserCannotAccess(id, folder, X_OK);
  if (!why.empty()) {
    *reason = why;
    return "";
  }
  // The folder was checked first because a copy in it is no use if the user cannot enter it.
  why = WhyUserCannotAccess(id, program, X_OK);
  if (why.empty()) return program;
  const std::string copy = folder + "/" + std::filesystem::path(program).filename().string();
  std::error_code error;
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, error);
  // Lets users other than the owner run the copy.
  if (!error) std::filesystem::permissions(copy, std::filesystem::perms(0755), error);
  if (error) {
    *reason = why + "; cannot copy it to " + copy + ": " + error.message();
    return "";
  }
  // The copy is tested as well, and a failure reports both reasons.
  const std::string whyCopy = WhyUserCannotAccess(id, copy, X_OK);
  if (whyCopy.empty()) return copy;
  *reason = why + "; " + whyCopy;
  return "";
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  int errPipe[2];
  OpenStream(errPipe, options.stderrIsTerminal);
  int outPipe[2];
  OpenStream(outPipe, options.stdoutIsTerminal);
  const int outRead = outPipe[0];
  const int outWrite = outPipe[1];
  // Carries the errno of a failed exec back; closed by a successful one.
  int report[2];
  Check(pipe2(report, O_CLOEXEC) == 0, "pipe");

  // The program's path is not put in front, so args must begin with the name the program sees as
  // argv[0].
  std::vector<std::string> argv = args;
  std::vector<std::string> envp = Environment(options);
  std::vector<char*> argvPointers = Pointers(argv);
  std::vector<char*> envPointers = Pointers(envp);
  const pid_t pid = fork();
  if (pid == 0)
    StartChild(program.c_str(), argvPointers.data(), envPointers.data(), outWrite, errPipe[1], report[1],
               options.runAsUser);
  const int forkError = errno;
  close(outWrite);
  close(errPipe[1]);
  close(report[1]);
  int execError = 0;
  ssize_t reported = 0;
  // Blocks until the child execs or exits. End of file gives 0 and means no exec error; a whole
  // int is the errno of a failed exec.
  while (pid > 0 && (reported = read(report[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  const bool startFailed = pid < 0 || reported == sizeof execError;
  close(report[0]);
  if (startFailed) {
    close(outRead);
    close(errPipe[0]);
    // Reaps the failed child, which would otherwise remain a zombie.
    if (pid > 0) waitpid(pid, nullptr, 0);
    errno = pid < 0 ? forkError : execError;
    Check(false, pid < 0 ? "fork" : "exec");
  }

  ProcessResult result;
  // Both streams are watched together, so a child that fills one pipe cannot stall while the
  // parent waits on the other.
  pollfd fds[2] = {{outRead, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  std::vector<char> buffer(1 << 16);
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, including a hang-up without data, so the end of a stream is
      // noticed. poll skips the negative descriptor of a closed one.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer.data(), buffer.size());
      if (got > 0) {
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
        if (i == 1) {
          result.err.append(piece);
        } else if (options.onOutput) {
          // Output passed to the callback is not kept, so result.out stays empty.
          options.onOutput(piece);
        } else {
          result.out.append(piece);
        }
      } else {
        // End of file, or EIO once a pseudo-terminal's last writer has gone.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Just one of the two applies; the other field keeps its initial value.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

}  // namespace vantrel::testing
