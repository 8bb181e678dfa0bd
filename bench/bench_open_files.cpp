// The open files of a volume with 1,000 connections, one page per connection as the daemon
// pages them, through GetVolumeOpenFiles, against a raw client making the same 1,000
// one-connection exchanges of the same request and reply bytes. The peer is a minimal daemon
// in a child process that answers each request with the page its start index names.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_main.h"
#include "kmxclient.h"

namespace {

constexpr int kConnections = 1000;
constexpr int kFilesPerConnection = 8;
char kVolume[] = "VOL1";

std::string g_name;
pid_t g_peer = -1;
std::vector<std::string> g_pages;     // the reply of each page, by page number
std::vector<std::string> g_requests;  // the request of each page, as the library writes it

// Page i holds station i + 1; the first page is asked with start index -1, page i > 0 with i.
std::string PageReply(int i) {
  std::string files = "<openFiles><openFilesCount>" + std::to_string(kFilesPerConnection) +
                      "</openFilesCount>";
  for (int f = 0; f < kFilesPerConnection; ++f)
    files += "<name>VOL1:home/user" + std::to_string(i) + "/file" + std::to_string(f) +
             ".txt</name>";
  files += "</openFiles>";
  bool more = i + 1 < kConnections;
  return "<kmxConsoleReply><listOpenFilesByConnection><iterationInfo><moreFlag>" +
         std::string(more ? "yes" : "no") +
         "</moreFlag><stationNumberCount>1</stationNumberCount><startIndex>" +
         std::to_string(i + 1) + "</startIndex></iterationInfo><connectionTag>"
         "<stationNumberTag>" + std::to_string(i + 1) + "</stationNumberTag>" + files +
         "<userName>CN=user" + std::to_string(i) + ".OU=staff.O=corp</userName>"
         "</connectionTag></listOpenFilesByConnection></kmxConsoleReply>";
}

sockaddr_un Address(socklen_t* length) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, g_name.data(), g_name.size());
  *length = static_cast<socklen_t>(sizeof(sa_family_t) + 1 + g_name.size());
  return addr;
}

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

// The page a request asks for: its start index, -1 for the first.
int PageOf(const std::string& request) {
  size_t at = request.find("<startIndex>");
  if (at == std::string::npos) return 0;
  int start = std::atoi(request.c_str() + at + 12);
  return start < 0 ? 0 : start;
}

[[noreturn]] void Daemon(int listener) {
  std::string body;
  std::string out;
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    uint32_t in[3];
    if (ReadAll(fd, in, sizeof in)) {
      body.resize(in[2]);
      if (ReadAll(fd, body.data(), in[2])) {
        int page = PageOf(body);
        const std::string& reply = g_pages[static_cast<size_t>(page % kConnections)];
        uint32_t head[3] = {FRAME_MAGIC, static_cast<uint32_t>(reply.size()), 0};
        out.assign(reinterpret_cast<const char*>(head), sizeof head);
        out += reply;
        ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
      }
    }
    ::close(fd);
  }
}

void StartPeer() {
  if (g_peer > 0) return;
  for (int i = 0; i < kConnections; ++i) {
    g_pages.push_back(PageReply(i));
    int length = 0;
    char* request = BuildVolumeOpenFilesRequest(kVolume, i == 0 ? -1 : i, &length);
    g_requests.emplace_back(request, static_cast<size_t>(length));
    std::free(request);
  }
  g_name = "/tmp/.kmxbench-files-" + std::to_string(::getpid());
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  socklen_t length;
  sockaddr_un addr = Address(&length);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
      ::listen(listener, 128) != 0) {
    std::perror("bench peer");
    std::exit(1);
  }
  g_peer = ::fork();
  if (g_peer == 0) Daemon(listener);
  ::close(listener);
}

// The floor: the same 1,000 exchanges with a raw socket, the reply received into a malloc'd
// body and dropped.
void BM_RawPagesFloor(benchmark::State& state) {
  StartPeer();
  socklen_t length;
  sockaddr_un addr = Address(&length);
  for (auto _ : state) {
    for (const std::string& request : g_requests) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0)
        state.SkipWithError("connect");
      uint32_t head[3] = {FRAME_MAGIC, IPC_REQ_CONSOLE, static_cast<uint32_t>(request.size())};
      iovec iov[2] = {{head, sizeof head}, {const_cast<char*>(request.data()), request.size()}};
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = 2;
      ::sendmsg(fd, &msg, MSG_NOSIGNAL);
      uint32_t reply[3];
      if (!ReadAll(fd, reply, sizeof reply)) state.SkipWithError("reply");
      char* body = static_cast<char*>(std::malloc(reply[1]));
      ReadAll(fd, body, reply[1]);
      benchmark::DoNotOptimize(body[0]);
      std::free(body);
      ::close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_RawPagesFloor)->UseRealTime()->Unit(benchmark::kMillisecond);

int CountFiles(ConnOpenFileInfo* entry, void* context) {
  *static_cast<long*>(context) += entry->openFilesCount;
  return 0;
}

void BM_GetVolumeOpenFiles(benchmark::State& state) {
  StartPeer();
  OpenIPCServLib(g_name.c_str());
  for (auto _ : state) {
    long files = 0;
    if (GetVolumeOpenFiles(kVolume, CountFiles, nullptr, &files) != 0 ||
        files != static_cast<long>(kConnections) * kFilesPerConnection)
      state.SkipWithError("walk failed");
    benchmark::DoNotOptimize(files);
  }
  CloseIPCServLib();
  state.SetItemsProcessed(state.iterations() * kConnections);
}
BENCHMARK(BM_GetVolumeOpenFiles)->UseRealTime()->Unit(benchmark::kMillisecond);

struct Setup {
  Setup() {
    kmxbench::CompareWith("BM_GetVolumeOpenFiles", "BM_RawPagesFloor");
    std::atexit([] {
      if (g_peer > 0) {
        ::kill(g_peer, SIGKILL);
        ::waitpid(g_peer, nullptr, 0);
      }
    });
  }
} g_setup;

}  // namespace
