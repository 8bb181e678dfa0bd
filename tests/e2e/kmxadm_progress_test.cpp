// The progress indicator of kmxadm's long walks: shown on a terminal once a walk runs longer
// than a second, never when standard error is piped. The simulator answers each request late.
#if __has_include(<nlohmann/json.hpp>)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/sim_fixture.h"

namespace {

class KmxadmSlowTest : public kmxtest::SimTest {
 protected:
  // Two pages of volumes, 700 ms each: the list walk takes longer than a second.
  KmxadmSlowTest() { extraArgs = {"--fault", "delay=700"}; }
  void SetUp() override {
    if (std::string(KMXADM_FILE).empty()) GTEST_SKIP() << "kmxadm is not built";
    SimTest::SetUp();
  }
  // Pseudo-terminals in the test's private mount namespace: a devpts of its own when the
  // host has none mounted (as in a container).
  static bool PseudoTerminals() {
    int fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    if (mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0)
      return false;
    if (mount("/dev/pts/ptmx", "/dev/ptmx", nullptr, MS_BIND, nullptr) != 0) return false;
    fd = posix_openpt(O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    close(fd);
    return true;
  }
  static void Exec(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(KMXADM_FILE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KMXADM_FILE, argv.data());
    _exit(127);
  }
};

TEST_F(KmxadmSlowTest, ProgressOnATerminalOnly) {
  // Standard output and error on a pseudo-terminal.
  int master = -1;
  if (!PseudoTerminals()) GTEST_SKIP() << "no pseudo-terminals here";
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0) << std::strerror(errno);
  if (pid == 0) Exec({"volume", "list"});
  std::string tty;
  char buffer[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) break;
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    tty.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(tty.find("listing volumes: "), std::string::npos) << tty;
  EXPECT_NE(tty.find(" done ("), std::string::npos) << tty;
  EXPECT_NE(tty.find("ZPOOL1"), std::string::npos) << tty;

  // Piped: no progress line.
  const std::string err = data + "/err";
  pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int o = open("/dev/null", O_WRONLY);
    dup2(o, 1);
    dup2(e, 2);
    Exec({"volume", "list"});
  }
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(kmxtest::ReadFile(err), "");
}

}  // namespace
#endif  // nlohmann-json
