// Shared pieces of the logging tests: a fresh Logger on a file in the private /tmp, the log
// file's bytes with the time stamps made comparable, and a syslog sink at /dev/log.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "kmxclient.h"
#include "support/isolation.h"

namespace kmxlogtest {

// A fresh folder without a '.' in its path (the syslog name stops at the first '.').
inline std::string FreshDir() {
  static int counter = 0;
  std::string dir = "/tmp/kmxlog" + std::to_string(::getpid()) + "x" + std::to_string(++counter);
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

// Time stamps "[X 2024-01-31 13:05:59] " become "[X T] ".
inline std::string Normalize(const std::string& text) {
  static const std::regex kStamp(R"(\[(.) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
  return std::regex_replace(text, kStamp, "[$1 T] ");
}

inline long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

inline int PermissionBits(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// One message as syslog(3) sent it: "<pri>Mmm dd hh:mm:ss " then the rest.
struct SyslogMessage {
  int priority = -1;
  std::string rest;  // "ident[pid]: text"
};

// Binds a datagram socket at /dev/log (the test's private /dev) and reads what syslog(3)
// sends there. glibc keeps its connection open, so the sink closes it on both ends.
class SyslogSink {
 public:
  SyslogSink() {
    ::closelog();
    ::unlink("/dev/log");
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/dev/log");
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~SyslogSink() {
    ::closelog();
    if (fd_ >= 0) ::close(fd_);
    ::unlink("/dev/log");
  }
  SyslogSink(const SyslogSink&) = delete;
  SyslogSink& operator=(const SyslogSink&) = delete;

  bool Bound() const { return bound_; }

  // Every message that has arrived so far.
  std::vector<SyslogMessage> Take() {
    std::vector<SyslogMessage> out;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) break;
      char buf[8192];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0) break;
      out.push_back(Parse(std::string(buf, static_cast<size_t>(n))));
    }
    return out;
  }

  static SyslogMessage Parse(const std::string& raw) {
    static const std::regex kFrame(R"(^<(\d+)>[A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d ([\s\S]*)$)");
    SyslogMessage m;
    std::smatch match;
    if (std::regex_match(raw, match, kFrame)) {
      m.priority = std::stoi(match[1]);
      m.rest = match[2];
    } else {
      m.rest = "unparsed: " + raw;
    }
    return m;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// A Logger initialised on <fresh folder>/app.client.log at the given level.
class LoggerTest : public testing::Test {
 protected:
  void SetUp() override { Start(LOG_LEVEL_EVERYTHING); }
  void TearDown() override {
    Logger_deinit();
    ::closelog();
  }

  void Start(int level) {
    Logger_deinit();
    dir = FreshDir();
    path = dir + "/app.client.log";
    log = Logger_init(path.c_str(), level);
    ASSERT_NE(log->stream, nullptr);
  }

  // The log file with comparable time stamps.
  std::string File() const { return Normalize(kmxtest::ReadFile(path)); }

  std::string dir;
  std::string path;
  Logger* log = nullptr;
};

}  // namespace kmxlogtest
