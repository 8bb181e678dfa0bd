/*
 * Spawns a program with its standard output on a pipe and reads that pipe until the line "ready"
 * appears, within a 20-second deadline. A failure sets error_ and returns early; success sets
 * ready_. Stop sends SIGTERM and reaps the child, and the destructor calls Stop and then closes
 * the pipe.
 */
#include "support/sim_daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace kmxtest {
namespace {

// Total milliseconds allowed for the "ready" line.
constexpr int kStartMs = 20000;

}  // namespace

SimDaemon::SimDaemon(const std::string& program, const std::vector<std::string>& args) {
  int pipeFds[2];
  // O_CLOEXEC keeps the read end out of the child; the dup2 onto stdout gives the child a copy
  // without that flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into words, which must stay alive until posix_spawn returns.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  output_ = pipeFds[0];
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    pid_ = -1;
    error_ = "cannot start " + program + ": " + std::strerror(rc);
    return;
  }
  std::string seen;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
  // Output accumulates because "ready\n" may arrive split across reads.
  while (seen.find("ready\n") == std::string::npos) {
    // Remaining time is recomputed on each pass so the total wait never exceeds the deadline.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    until - std::chrono::steady_clock::now())
                                    .count());
    pollfd fd{output_, POLLIN, 0};
    if (left <= 0 || ::poll(&fd, 1, left) <= 0) {
      error_ = "no \"ready\" from " + program + " (output: " + seen + ")";
      return;
    }
    char buffer[256];
    ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n <= 0) {
      error_ = program + " ended before \"ready\" (output: " + seen + ")";
      return;
    }
    seen.append(buffer, static_cast<size_t>(n));
  }
  ready_ = true;
}

SimDaemon::~SimDaemon() {
  Stop();
  if (output_ >= 0) ::close(output_);
}

int SimDaemon::Stop() {
  // After a start timeout pid_ is still set, so Stop still terminates the child.
  if (pid_ < 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  pid_ = -1;
  ready_ = false;
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kmxtest
