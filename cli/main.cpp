// kmxadm: the administrator's front end to kmxserv and the storage bridge.
//
//   kmxadm [--json] [--quiet] [--socket NAME] [--log FILE] [--yes] [--dry-run] NOUN VERB ...
//
// Every command goes through the library's management and request functions. Exit codes:
// 0 done, 1 usage, 2 daemon not reachable, 3 refused, 4 partly done (docs/cli.md).
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/kmxadm.h"

// Parses the command line into the shared Run: the global flags fill its options, and the chosen
// verb's callback sets its action. Only after parsing does it check the socket name, open the
// optional log and open the library on that socket; then it runs the action once. Output is chosen
// after the action: the JSON document wins over --quiet, and --quiet wins over the text printer,
// so verbs only fill run.doc and the printers. The library is closed and the logger released
// before the exit code is returned.
int main(int argc, char** argv) {
  using namespace kmxadm;
  Run run;
  CLI::App app{"kmxadm: administer kmxserv and the kmx2zaf storage bridge"};
  app.footer(
      "Exit codes: 0 done, 1 usage, 2 daemon not reachable, 3 refused by the daemon, "
      "4 partly done.\nSee docs/cli.md for the JSON fields and units.");
  app.require_subcommand(1);
  app.fallthrough();
  app.add_flag("--json", run.opt.json, "print one JSON document (see docs/cli.md)");
  app.add_flag("-q,--quiet", run.opt.quiet,
               "print nothing but errors; lists print their names, one per line");
  app.add_option("--socket", run.opt.socket, "abstract socket name of kmxserv")
      ->default_str(KMXSERV_SOCKET_NAME);
  app.add_option("--log", run.opt.logFile,
                 "write the requests and replies to FILE through the library's logger");
  app.add_flag("-y,--yes", run.opt.yes, "do not ask before destructive verbs");
  app.add_flag("-n,--dry-run", run.opt.dryRun,
               "tell what would be done without doing it (where the verb allows it)");

  AddVolume(app, run);
  AddBridge(app, run);
  AddConfig(app, run);
  AddConnection(app, run);
  AddLocks(app, run);
  AddServer(app, run);
  AddSecurity(app, run);
  AddShadow(app, run);
  AddTrustee(app, run);
  AddArticle(app, run);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the parse error; it returns 0 for --help, which then counts as
    // done.
    int code = app.exit(e);
    if (code == 0) return kDone;
    bool json = false;
    // run.opt.json may not be set when parsing failed, so --json is looked for in the raw
    // arguments.
    for (int i = 1; i < argc; ++i) json = json || std::strcmp(argv[i], "--json") == 0;
    if (json) std::printf("%s\n", Json{{"error", {{"code", 22}, {"message", e.what()}}}}.dump(2).c_str());
    return kUsage;
  }

  if (run.opt.socket.empty() || run.opt.socket.size() > IPC_MAX_SOCKET_NAME) {
    std::fprintf(stderr, "kmxadm: --socket takes a name of 1 to %u bytes\n", IPC_MAX_SOCKET_NAME);
    return kUsage;
  }
  if (!run.opt.logFile.empty()) {
    run.log = Logger_init(run.opt.logFile.c_str(), LOG_LEVEL_DUMP);
    if (run.log == nullptr || !run.log->fileOpen) {
      std::fprintf(stderr, "kmxadm: cannot open the log file %s\n", run.opt.logFile.c_str());
      return kUsage;
    }
  }
  OpenIPCServLib(run.opt.socket.c_str());

  // If no verb callback has run, action is empty and the exit code is usage.
  int exitCode = run.action ? run.action() : kUsage;

  if (run.opt.json) {
    std::printf("%s\n", run.doc.dump(2).c_str());
  } else if (run.opt.quiet) {
    if (run.quietText) run.quietText();
  } else if (run.text) {
    run.text();
  }
  std::fflush(stdout);
  CloseIPCServLib();
  if (run.log) Logger_deinit();
  return exitCode;
}
