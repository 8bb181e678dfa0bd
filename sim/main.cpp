// kmxsimd: serves kmxserv, the storage bridge and (when named) the article service on their
// abstract socket names from a scenario's state, until SIGTERM or SIGINT.
//
//   kmxsimd --scenario FILE [--data DIR] [--kmxserv NAME] [--kmx2zaf NAME] [--articles NAME]
//           [--fault WORD]... [--log FILE]
//   kmxsimd --generate FILE [--volumes N] [--connections N] [--open-files N]
//
// The second form writes the large scenario of the benchmarks and exits.
//
// Prints "ready" on a line of its own once every socket listens; exits 0 on SIGTERM,
// 1 when a socket can't be had, 2 on a bad command line or scenario.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/generate.h"
#include "sim/server.h"
#include "sim/state.h"

int main(int argc, char** argv) {
  std::string scenario, data = "/tmp/kmxsim", kmxserv = "/tmp/.kmxserv",
                        kmx2zaf = "/tmp/.kmx2zaf", articles, logFile;
  std::vector<std::string> faultWords;
  CLI::App app{"kmxsimd: simulator of the kmxserv and kmx2zaf daemons and the article service"};
  std::string generate;
  kmxsim::Sizes sizes;
  app.add_option("--scenario", scenario, "scenario file (JSON)");
  app.add_option("--generate", generate, "write the large scenario to this file and exit");
  app.add_option("--volumes", sizes.volumes, "volumes of the generated scenario");
  app.add_option("--connections", sizes.connections, "connections of the generated scenario");
  app.add_option("--open-files", sizes.openFiles, "open files of the generated scenario");
  app.add_option("--data", data, "folder for the volumes' mount points");
  app.add_option("--kmxserv", kmxserv, "abstract socket name of kmxserv");
  app.add_option("--kmx2zaf", kmx2zaf, "abstract socket name of the storage bridge");
  app.add_option("--articles", articles, "abstract socket name of the article service");
  app.add_option("--fault", faultWords,
                 "close-without-reply | truncated-body | delay=MS | error-every=N");
  app.add_option("--log", logFile, "file that gets one line per request");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  if (!generate.empty()) {
    std::FILE* out = std::fopen(generate.c_str(), "w");
    if (out == nullptr) {
      std::perror(("kmxsimd: " + generate).c_str());
      return 1;
    }
    std::string text = kmxsim::LargeScenario(sizes).dump();
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : 1;
  }
  if (scenario.empty()) {
    std::fprintf(stderr, "kmxsimd: --scenario is required\n");
    return 2;
  }
  kmxsim::Faults faults;
  for (const std::string& word : faultWords) {
    if (!kmxsim::ParseFault(word, &faults)) {
      std::fprintf(stderr, "kmxsimd: unknown fault \"%s\"\n", word.c_str());
      return 2;
    }
  }
  kmxsim::State state;
  std::string why;
  if (!kmxsim::LoadScenarioFile(scenario, data, &state, &why)) {
    std::fprintf(stderr, "kmxsimd: scenario %s: %s\n", scenario.c_str(), why.c_str());
    return 2;
  }
  if (!kmxsim::LayOutData(&state, &why)) {
    std::fprintf(stderr, "kmxsimd: %s\n", why.c_str());
    return 1;
  }
  std::FILE* log = nullptr;
  if (!logFile.empty() && (log = std::fopen(logFile.c_str(), "a")) == nullptr) {
    std::perror(("kmxsimd: " + logFile).c_str());
    return 1;
  }

  // The signals are taken by sigwait below; every thread started from here on blocks them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The server lives until the process ends: connection threads still busy after the stop
  // (a delayed reply, a client that stopped sending) end with the process.
  auto* server = new kmxsim::Server(state, faults, log);
  bool ok = server->Listen(kmxsim::Service::Kmxserv, kmxserv, &why) &&
            server->Listen(kmxsim::Service::Bridge, kmx2zaf, &why) &&
            (articles.empty() || server->Listen(kmxsim::Service::Articles, articles, &why));
  if (!ok) {
    std::fprintf(stderr, "kmxsimd: %s\n", why.c_str());
    _exit(1);
  }
  server->Start();
  std::printf("ready\n");
  std::fflush(stdout);
  int signal = 0;
  while (sigwait(&stop, &signal) != 0) {
  }
  server->Stop(2000);
  if (log != nullptr) std::fflush(log);
  std::fflush(stdout);
  _exit(0);
}
