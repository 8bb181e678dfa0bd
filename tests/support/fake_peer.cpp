#include "support/fake_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace kmxtest {
namespace {

// Loops because recv may return fewer bytes than asked. Returns false on end of stream (0) or
// error, so a client that closes mid-frame leaves no recorded request.
bool ReadAll(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// MSG_NOSIGNAL makes writing to a client that already left fail with an error instead of raising
// SIGPIPE in the test process. Any failure just stops the write.
void WriteAll(int fd, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r <= 0) return;
    p += r;
    n -= static_cast<size_t>(r);
  }
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// The address is zero-initialised, so sun_path[0] stays '\0' and the name lands in the abstract
// namespace. The length counts that leading byte plus the name, with no terminator. A name longer
// than sun_path minus one is cut.
FakePeer::FakePeer(std::string name) : name_(std::move(name)) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t n = std::min(name_.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name_.data(), n);
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  // If bind, listen or the stop pipe fails, listenFd_ is never set, so no thread starts and the
  // destructor skips the shutdown.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0 ||
      ::pipe(stopPipe_) != 0) {
    ::close(fd);
    return;
  }
  listenFd_ = fd;
  thread_ = std::thread([this] { Run(); });
}

FakePeer::~FakePeer() {
  if (listenFd_ >= 0) {
    // The byte wakes the poll in Run through the stop pipe, so join returns even while no client
    // is connecting.
    char c = 0;
    (void)!::write(stopPipe_[1], &c, 1);
    thread_.join();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
  }
}

void FakePeer::Push(PeerReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.push_back(std::move(reply));
}

void FakePeer::Push(std::vector<PeerReply> replies) {
  for (auto& r : replies) Push(std::move(r));
}

void FakePeer::SetDefault(PeerReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  default_ = std::move(reply);
  hasDefault_ = true;
}

std::vector<PeerRequest> FakePeer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

PeerRequest FakePeer::Last() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Gives a default-constructed PeerRequest when nothing was received yet, so callers never index
  // an empty vector.
  return requests_.empty() ? PeerRequest{} : requests_.back();
}

size_t FakePeer::Count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

// Drops the recorded requests and the replies not yet used. The default reply set by SetDefault
// stays.
void FakePeer::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
  script_.clear();
}

void FakePeer::Run() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // A failed poll, for example one interrupted by a signal, is retried. The stop pipe is checked
    // before accepting, so shutdown wins over a waiting client.
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Connections are served one after another on this thread; the next accept waits until Serve
    // returns and the socket is closed.
    Serve(fd);
    ::close(fd);
  }
}

void FakePeer::Serve(int fd) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A scripted HangUp is used up before anything is read: the connection closes at once and no
    // request is recorded for it.
    if (!script_.empty() && script_.front().kind == PeerReply::Kind::HangUp) {
      script_.pop_front();
      return;
    }
  }
  uint32_t head[3];
  if (!ReadAll(fd, head, sizeof head)) return;
  // The three header words are kept in arrival order, and the third is the body length. An
  // incomplete header or body returns without recording the request.
  PeerRequest req{head[0], head[1], head[2], {}};
  req.body.resize(head[2]);
  if (head[2] && !ReadAll(fd, req.body.data(), head[2])) return;

  PeerReply reply;
  bool answer = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The request is recorded before a reply is picked. With no script and no default it still
    // counts, and the client just sees the connection close.
    requests_.push_back(std::move(req));
    if (!script_.empty()) {
      reply = std::move(script_.front());
      script_.pop_front();
    } else if (hasDefault_) {
      reply = default_;
    } else {
      answer = false;
    }
  }
  if (!answer) return;

  using K = PeerReply::Kind;
  uint32_t length = static_cast<uint32_t>(reply.body.size());
  // For ShortBody the announced length exceeds the bytes sent by reply.missing, so the client
  // waits for body bytes that never come.
  if (reply.kind == K::ShortBody) length += reply.missing;
  uint32_t magic = reply.kind == K::WrongMagic ? reply.magic : 0xFEDCBA98u;
  uint32_t out[3] = {magic, length, reply.status};
  switch (reply.kind) {
    case K::CloseNoReply:
      return;
    case K::HeaderCut:
      // HeaderCut sends only the first reply.cut header bytes (at most all 12) and then closes,
      // with no body.
      WriteAll(fd, out, std::min<size_t>(reply.cut, sizeof out));
      return;
    case K::SplitHeader:
      // SplitHeader sends the header in two writes 50 ms apart, so the client has to put a header
      // together from separate reads.
      WriteAll(fd, out, reply.cut);
      Sleep(50);
      WriteAll(fd, reinterpret_cast<char*>(out) + reply.cut, sizeof out - reply.cut);
      break;
    case K::Delay:
      Sleep(reply.delayMs);
      WriteAll(fd, out, sizeof out);
      break;
    default:
      WriteAll(fd, out, sizeof out);
      break;
  }
  WriteAll(fd, reply.body.data(), reply.body.size());
  if (reply.kind == K::Delay) {
    // Stay until the client has gone, so a late client reads end of stream, not a reset.
    char c;
    // Reads until the client closes, so a client that gave up on the delay reads end of stream
    // rather than a reset.
    while (::recv(fd, &c, 1, 0) > 0) {}
  }
}

// Two lowercase hex digits per byte, high nibble first; for example the byte 0x1f gives "1f" and
// an empty input gives "".
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace kmxtest
