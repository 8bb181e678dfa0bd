// One request of 200 bytes with a 200-byte reply through IPCServRequestEx, against a raw
// client doing the same one-connection exchange with header and body in one send. The peer is
// a minimal daemon in a child process.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_main.h"
#include "kmxclient.h"

namespace {

std::string g_name;  // a name of this run's own, away from the daemons' names
pid_t g_peer = -1;

// Builds an abstract-namespace address: the zero-initialised sun_path[0] stays 0 and the name
// follows it without a terminator. The length counts the family field, that leading zero byte and
// the name's bytes, so nothing is created in the file system.
sockaddr_un Address(socklen_t* length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, g_name.data(), g_name.size());
  *length = static_cast<socklen_t>(sizeof(sa_family_t) + 1 + g_name.size());
  return addr;
}

// Loops until exactly n bytes have arrived, since a stream receive may return fewer than asked. An
// error or a closed peer (recv returning 0) gives false, leaving the buffer partly filled.
bool ReadAll(int fd, void* into, size_t n) {
  char* p = static_cast<char*>(into);
  while (n) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The minimal daemon: read the header and body, answer with a header and 200 bytes at once.
[[noreturn]] void Daemon(int listener) {
  // The reply is built once, before the accept loop: header words magic, body length 200 and 0,
  // then 200 bytes of 'r', sent in one call on each connection.
  char reply[12 + 200];
  uint32_t head[3] = {FRAME_MAGIC, 200, 0};
  std::memcpy(reply, head, 12);
  std::memset(reply + 12, 'r', 200);
  std::string body;
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    // In the request header the body length is the third word, while the reply header carries it
    // in the second. Each connection carries one exchange and is then closed.
    uint32_t in[3];
    if (ReadAll(fd, in, sizeof in)) {
      body.resize(in[2]);
      // MSG_NOSIGNAL keeps a client that has already closed from ending the daemon with SIGPIPE; a
      // short read skips the reply.
      if (ReadAll(fd, body.data(), in[2])) ::send(fd, reply, sizeof reply, MSG_NOSIGNAL);
    }
    ::close(fd);
  }
}

void StartPeer() {
  // Runs once per process, so every benchmark shares one daemon. The socket is bound and listening
  // before the fork, so a client's connect cannot come before it.
  if (g_peer > 0) return;
  g_name = "/tmp/.kmxbench-" + std::to_string(::getpid());
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  socklen_t length;
  sockaddr_un addr = Address(&length);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
      ::listen(listener, 128) != 0) {
    std::perror("bench peer");
    std::exit(1);
  }
  // The child inherits the listener and never returns from Daemon; the parent closes its copy
  // because it only connects.
  g_peer = ::fork();
  if (g_peer == 0) Daemon(listener);
  ::close(listener);
}

const std::string kRequest(200, 'q');

void BM_RawClientFloor(benchmark::State& state) {
  StartPeer();
  socklen_t length;
  sockaddr_un addr = Address(&length);
  char buffer[4096];
  for (auto _ : state) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) state.SkipWithError("connect");
    uint32_t head[3] = {FRAME_MAGIC, IPC_REQ_CONSOLE, static_cast<uint32_t>(kRequest.size())};
    iovec iov[2] = {{head, sizeof head}, {const_cast<char*>(kRequest.data()), kRequest.size()}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    // The strictest floor: one receive takes the header and the small body at once.
    ssize_t got = 0;
    // Receives until the 12-byte header is in. The 4096-byte buffer lets that same receive take
    // the 200-byte body too: got = 212 gives have = 200, and no further read is made.
    while (got < 12) {
      ssize_t n = ::recv(fd, buffer + got, sizeof buffer - static_cast<size_t>(got), 0);
      if (n <= 0) break;
      got += n;
    }
    uint32_t reply[3];
    std::memcpy(reply, buffer, sizeof reply);
    // The body is copied into a fresh allocation sized from the reply's second header word, so
    // each iteration pays one malloc and one free.
    char* body = static_cast<char*>(std::malloc(reply[1]));
    size_t have = std::min<size_t>(static_cast<size_t>(got) - 12, reply[1]);
    std::memcpy(body, buffer + 12, have);
    if (have < reply[1]) ReadAll(fd, body + have, reply[1] - have);
    benchmark::DoNotOptimize(body[0]);
    std::free(body);
    ::close(fd);
  }
}
BENCHMARK(BM_RawClientFloor)->UseRealTime();

void BM_IPCServRequest(benchmark::State& state) {
  StartPeer();
  // The library is opened on this run's name, the same name the forked daemon listens on.
  OpenIPCServLib(g_name.c_str());
  for (auto _ : state) {
    unsigned long length = 0;
    char* reply = nullptr;
    if (IPCServRequest(IPC_REQ_CONSOLE, kRequest.size(), kRequest.data(), &length, &reply) != 0)
      state.SkipWithError("request failed");
    benchmark::DoNotOptimize(reply);
    std::free(reply);
  }
  CloseIPCServLib();
}
BENCHMARK(BM_IPCServRequest)->UseRealTime();

void BM_IPCClientBaseRequest(benchmark::State& state) {
  StartPeer();
  IPCClientBase client;
  // The same exchange through an IPCClientBase initialised on the run's name with IPC_LOG_NOTHING.
  client.Init(g_name.c_str(), nullptr, nullptr, IPC_LOG_NOTHING);
  for (auto _ : state) {
    unsigned long length = 0;
    char* reply = nullptr;
    if (client.Request(IPC_REQ_CONSOLE, kRequest.size(), kRequest.data(), &length, &reply) != 0)
      state.SkipWithError("request failed");
    benchmark::DoNotOptimize(reply);
    std::free(reply);
  }
  client.Close();
}
BENCHMARK(BM_IPCClientBaseRequest)->UseRealTime();

// Constructed before main as a namespace-scope object. It pairs both client benchmarks with the
// raw floor and installs an exit handler. That handler kills and reaps the daemon, whose accept
// loop never ends on its own.
struct Setup {
  Setup() {
    kmxbench::CompareWith("BM_IPCServRequest", "BM_RawClientFloor");
    kmxbench::CompareWith("BM_IPCClientBaseRequest", "BM_RawClientFloor");
    std::atexit([] {
      if (g_peer > 0) {
        ::kill(g_peer, SIGKILL);
        ::waitpid(g_peer, nullptr, 0);
      }
    });
  }
} g_setup;

}  // namespace
