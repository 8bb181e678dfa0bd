// A program built against an installed libkmxclient: one console request to a daemon of its
// own (a child process on a private abstract name), the reply checked.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kmxclient.h>

namespace {

// Used as an abstract socket name. main copies it after a leading zero byte, so no file is created
// at this path.
const char kName[] = "/tmp/.kmxclient-consumer";
const char kReply[] = "<kmxConsoleReply><pong/></kmxConsoleReply>";

// Loops over short reads until n bytes arrive; false on end of stream or error.
bool ReadAll(int fd, void* to, size_t n) {
  char* p = static_cast<char*>(to);
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Answers one request and exits.
[[noreturn]] void Daemon(int listener) {
  // Serves a single connection: it reads the header, then head.length body bytes, then sends a
  // reply header and kReply without its terminator.
  int fd = ::accept(listener, nullptr, nullptr);
  IPCRequestHeader head{};
  if (fd < 0 || !ReadAll(fd, &head, sizeof head)) _exit(1);
  char* body = static_cast<char*>(std::malloc(head.length + 1));
  if (body == nullptr || !ReadAll(fd, body, head.length)) _exit(1);
  IPCReplyHeader reply{FRAME_MAGIC, sizeof kReply - 1, 0};
  if (::write(fd, &reply, sizeof reply) != sizeof reply) _exit(1);
  if (::write(fd, kReply, sizeof kReply - 1) != sizeof kReply - 1) _exit(1);
  ::close(fd);
  // The exit status tells the parent whether the request code was the console code.
  _exit(head.code == IPC_REQ_CONSOLE ? 0 : 1);
}

}  // namespace

int main() {
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays zero from the value-initialisation, which makes the name abstract.
  std::memcpy(address.sun_path + 1, kName, sizeof kName - 1);
  // sizeof kName counts the leading zero byte in place of the string's terminator. With 24 name
  // characters, size is the sun_path offset plus 25.
  socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kName);
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, 1) != 0) {
    std::perror("consumer: listen");
    return 1;
  }
  // The listener is bound and listening before the fork, so the client's connect cannot come too
  // early.
  pid_t child = ::fork();
  if (child == 0) Daemon(listener);

  const char request[] = "<kmxConsoleRequest><ping/></kmxConsoleRequest>";
  unsigned long length = 0;
  char* reply = nullptr;
  unsigned int rc = IPCServRequestEx(kName, IPC_REQ_CONSOLE, sizeof request - 1, request,
                                     &length, &reply);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Success needs four things: rc 0, the exact reply length, the same bytes, and the child exiting
  // normally with status 0.
  bool ok = rc == 0 && length == sizeof kReply - 1 && std::memcmp(reply, kReply, length) == 0 &&
            WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::free(reply);
  std::printf("consumer: %s (rc=%u)\n", ok ? "one request answered" : "FAILED", rc);
  return ok ? 0 : 1;
}
