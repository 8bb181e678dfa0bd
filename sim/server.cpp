/*
 * Serves the simulator's sockets: Listen binds an abstract Unix stream socket per service, Start
 * gives each listener an accept thread, and each accepted connection runs Serve on a detached
 * thread that reads one frame, answers through HandleRequest and closes. Stop wakes the accept
 * threads through a self-pipe, joins them, closes the listening sockets, then waits a bounded time
 * for the active_ count of connection threads to reach zero. The Faults that ParseFault fills
 * change how Serve replies, and requests_ numbers requests across all connections for the
 * error-every fault. Log serialises its lines under logMu_, because connection threads write
 * concurrently.
 */
#include "sim/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include <fmt/format.h>

namespace kmxsim {
namespace {

// SO_RCVTIMEO makes a blocked recv fail after this many seconds, so ReadAll returns false and the
// connection thread ends.
constexpr int kReceiveTimeoutSeconds = 10;  // a client that stops sending loses its thread

// Loops until all bytes arrive, retrying on EINTR; an error, a timeout or the peer closing (recv
// returning 0) gives false with the buffer partly filled.
bool ReadAll(int fd, char* to, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::recv(fd, to + done, length - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// MSG_NOSIGNAL turns writing to a closed peer into an error return instead of a SIGPIPE that would
// end the process.
bool WriteAll(int fd, const char* from, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::send(fd, from + done, length - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The write's success is not reported; the connection is closed afterwards either way.
void SendHeader(int fd, uint32_t length, uint32_t status) {
  uint32_t header[3] = {kFrameMagic, length, status};
  WriteAll(fd, reinterpret_cast<const char*>(header), sizeof header);
}

}  // namespace

// Each word only adds to the same Faults, so several --fault words combine; "delay=250" gives 250
// ms, while "delay=25x", "delay=-1" and "error-every=0" are rejected.
bool ParseFault(const std::string& word, Faults* faults) {
  auto number = [](const std::string& text, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtol(text.c_str(), &end, 10);
    // The whole remainder must be digits: strtol leaves end at the first unread character.
    return *end == '\0' && *value >= 0;
  };
  long value = 0;
  if (word == "close-without-reply") {
    faults->closeWithoutReply = true;
  } else if (word == "truncated-body") {
    faults->truncatedBody = true;
  } else if (word.rfind("delay=", 0) == 0 && number(word.substr(6), &value)) {
    faults->delayMs = static_cast<int>(value);
  } else if (word.rfind("error-every=", 0) == 0 && number(word.substr(12), &value) && value > 0) {
    faults->errorEvery = static_cast<unsigned>(value);
  } else {
    return false;
  }
  return true;
}

// Stop(0) joins the accept threads before the Listener objects they use are deleted; it does not
// wait for connection threads.
Server::~Server() {
  Stop(0);
  for (Listener* listener : listeners_) delete listener;
}

bool Server::Listen(Service service, const std::string& name, std::string* why) {
  // Zero-initialised, so sun_path's first byte is already 0, which marks an abstract-namespace
  // address that leaves no file behind; that byte also costs one character of the name.
  sockaddr_un address{};
  if (name.empty() || name.size() > sizeof address.sun_path - 1) {
    *why = fmt::format("socket name \"{}\": 1 to {} characters", name, sizeof address.sun_path - 1);
    return false;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = fmt::format("socket: {}", std::strerror(errno));
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: leading zero
  // The length covers exactly the leading zero and the name: abstract names are not
  // NUL-terminated, so any extra byte would become part of the name.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 128) != 0) {
    *why = fmt::format("listening on \"{}\": {}", name, std::strerror(errno));
    ::close(fd);
    return false;
  }
  listeners_.push_back(new Listener{service, name, fd, {}});
  return true;
}

void Server::Start() {
  // On failure both ends stay -1 and Accept polls only the listening socket.
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) stopPipe_[0] = stopPipe_[1] = -1;
  // The lambda keeps the Listener pointer, which stays valid until the destructor deletes it after
  // Stop.
  for (Listener* listener : listeners_)
    listener->thread = std::thread([this, listener] { Accept(listener); });
}

void Server::Stop(int waitMs) {
  // Nobody reads the byte, so the pipe stays readable and wakes every accept thread, not just one.
  if (stopPipe_[1] >= 0) {
    char byte = 0;
    (void)!::write(stopPipe_[1], &byte, 1);
  }
  for (Listener* listener : listeners_) {
    // Joined before the close, so no accept thread is still polling or accepting on the
    // descriptor.
    if (listener->thread.joinable()) listener->thread.join();
    if (listener->fd >= 0) ::close(listener->fd);
    listener->fd = -1;
  }
  for (int& fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Connection threads are detached, so this bounded check every 5 ms is the only wait for them;
  // Stop(0) returns at once.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (active_.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void Server::Accept(Listener* listener) {
  for (;;) {
    pollfd fds[2] = {{listener->fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int n = ::poll(fds, stopPipe_[0] >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    // The stop pipe wins: a readable or hung-up pipe ends the thread even with a connection
    // pending.
    if (n < 0 || (fds[1].revents & (POLLIN | POLLHUP))) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval timeout{kReceiveTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Counted before the thread exists, so Stop cannot see zero while a connection is still
    // waiting for its thread.
    ++active_;
    try {
      // The thread owns fd: it closes it after Serve and then decrements active_.
      std::thread([this, service = listener->service, fd] {
        Serve(service, fd);
        ::close(fd);
        --active_;
      }).detach();
    } catch (const std::exception&) {  // no thread to be had: the client sees a closed socket
      ::close(fd);
      --active_;
    }
  }
}

void Server::Serve(Service service, int fd) {
  uint32_t header[3];
  if (!ReadAll(fd, reinterpret_cast<char*>(header), sizeof header)) {
    Log(0, "-", -1, "frame=header-cut-short");
    return;
  }
  // The request header carries the code second and the length third, unlike the reply header,
  // where the length comes second.
  const uint32_t code = header[1], length = header[2];
  if (header[0] != kFrameMagic) {
    Log(code, "-", -1, "frame=wrong-magic");
    return;
  }
  // Answered with a header only; the announced body is never read.
  if (length > kMaxRequestLength) {
    SendHeader(fd, 0, rc::kTooLarge);
    Log(code, "-", rc::kTooLarge, "frame=length-above-cap");
    return;
  }
  std::string body(length, '\0');
  if (length > 0 && !ReadAll(fd, body.data(), length)) {
    Log(code, "-", -1, "frame=body-cut-short");
    return;
  }
  // Only requests with a complete frame are counted, across all connections and services: with
  // errorEvery 3, requests 3, 6, 9 get the injected error.
  unsigned number = ++requests_;
  bool injectError = faults_.errorEvery != 0 && number % faults_.errorEvery == 0;
  Answer answer = HandleRequest(state_, service, code, body, injectError);
  // The request is still handled, so any state change it makes applies, but no byte goes back.
  if (faults_.closeWithoutReply) {
    Log(code, answer.verb, answer.result, "fault=close-without-reply");
    return;
  }
  // Logged before the reply goes out, so that the log is in request order for a client that
  // sends its next request as soon as it has the reply.
  Log(code, answer.verb, answer.result,
      faults_.truncatedBody ? "fault=truncated-body" : injectError ? "fault=error-every" : nullptr);
  if (faults_.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults_.delayMs));
  SendHeader(fd, static_cast<uint32_t>(answer.body.size()), answer.status);
  // The header has already announced the full length, so a 101-byte body arrives as its first 50
  // bytes and then the close.
  size_t send = faults_.truncatedBody ? answer.body.size() / 2 : answer.body.size();
  WriteAll(fd, answer.body.data(), send);
}

// The line is formatted outside the lock; the lock covers only the write and the flush, so lines
// from concurrent threads never interleave.
void Server::Log(uint32_t code, const std::string& verb, int result, const char* note) {
  if (log_ == nullptr) return;
  std::string line = fmt::format("code=0x{:08x} verb={} result={}", code, verb, result);
  if (note != nullptr) line += fmt::format(" {}", note);
  line += '\n';
  std::lock_guard<std::mutex> lock(logMu_);
  std::fputs(line.c_str(), log_);
  std::fflush(log_);
}

}  // namespace kmxsim
