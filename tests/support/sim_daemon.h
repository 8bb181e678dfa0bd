// Runs the daemon simulator kmxsimd as a child process for end-to-end tests. It starts in the
// test binary's private namespaces (the child inherits them), so its socket names are the
// test's own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kmxtest {

class SimDaemon {
 public:
  // Starts `program` with `args` and waits (at most 20 s) for its line "ready".
  SimDaemon(const std::string& program, const std::vector<std::string>& args);
  ~SimDaemon();
  SimDaemon(const SimDaemon&) = delete;
  SimDaemon& operator=(const SimDaemon&) = delete;

  bool Ready() const { return ready_; }
  // What went wrong while starting (empty when ready).
  const std::string& Error() const { return error_; }
  // Sends SIGTERM and waits; the exit status, or -1 when it didn't exit normally (or was
  // stopped already).
  int Stop();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool ready_ = false;
  std::string error_;
};

}  // namespace kmxtest
