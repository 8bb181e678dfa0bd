// The simulator's sockets: one listener per service on its abstract name, a thread per
// connection, one request per connection in the daemons' 12-byte frame.
//
// Request header: magic 0xFEDCBA98, request code, body length (u32 each, host order); reply
// header: magic, body length, status. An announced request length above kMaxRequestLength
// (64 MiB) is answered with status 7 and no body, and the connection closed unread; a wrong
// magic or a header or body cut short closes the connection without a reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/handler.h"
#include "sim/state.h"

namespace kmxsim {

constexpr uint32_t kFrameMagic = 0xFEDCBA98;
constexpr uint32_t kMaxRequestLength = 64u << 20;

// Misbehaviour on cue (--fault).
struct Faults {
  bool closeWithoutReply = false;  // read the request, close without a byte
  bool truncatedBody = false;      // announce the whole body, send half of it, close
  int delayMs = 0;                 // wait before replying
  unsigned errorEvery = 0;         // every Nth request gets an error result
};

// Parses one --fault word; false when it is not one.
bool ParseFault(const std::string& word, Faults* faults);

class Server {
 public:
  Server(State& state, Faults faults, std::FILE* log) : state_(state), faults_(faults), log_(log) {}
  ~Server();
  // Binds and listens on the abstract name; false (and why) when it can't.
  bool Listen(Service service, const std::string& name, std::string* why);
  void Start();
  // Stops accepting and waits (at most `waitMs`) for the connections in progress.
  void Stop(int waitMs);

 private:
  struct Listener {
    Service service;
    std::string name;
    int fd;
    std::thread thread;
  };
  void Accept(Listener* listener);
  void Serve(Service service, int fd);
  // One line per request: code, verb, result and, when it applies, the fault or frame fault.
  void Log(uint32_t code, const std::string& verb, int result, const char* note);

  State& state_;
  Faults faults_;
  std::FILE* log_;
  std::mutex logMu_;
  std::vector<Listener*> listeners_;
  int stopPipe_[2] = {-1, -1};
  std::atomic<unsigned> requests_{0};
  std::atomic<int> active_{0};
};

}  // namespace kmxsim
