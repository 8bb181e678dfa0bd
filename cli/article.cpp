// kmxadm article: the article service's articles (list, show, edit) on the socket name the
// administrator names.
#include <memory>

#include <fmt/core.h>

#include "cli/kmxadm.h"

namespace kmxadm {

namespace {

// Enumeration callback that appends one row per entry to the Json array passed as context. Every
// row has id and attributes; name and count are added only when the service passes a name.
int Collect(char* name, unsigned id, unsigned attributes, unsigned count, void* context) {
  Json e = Json{{"id", id}, {"attributes", attributes}};
  if (name) {
    e["name"] = name;
    e["count"] = count;
  }
  static_cast<Json*>(context)->push_back(e);
  return 0;
}

// Shared by list, show and edit. A nonzero result with no rows fails outright. A nonzero result
// with rows still prints the rows, records the error in the document, warns on stderr and exits
// kPartial.
int Report(Run& run, unsigned rc, Json rows, const std::string& what, bool edited) {
  // Readable entries are delivered even when another one was not: a partial result.
  if (rc != 0 && rows.empty()) return Fail(run, rc, Daemon::Articles, what);
  run.doc["articles"] = rows;
  // The lambdas copy rows, so printing can happen after Report returns; the edit table leaves out
  // the name and count columns.
  run.text = [rows, edited] {
    if (edited)
      PrintTable(rows, {{"ID", "id"}, {"ATTRIBUTES", "attributes"}});
    else
      PrintTable(rows, {{"ID", "id"}, {"NAME", "name"}, {"ATTRIBUTES", "attributes"}, {"COUNT", "count"}});
  };
  run.quietText = [rows] {
    // Quiet output is one id per line.
    for (const Json& a : rows) std::printf("%lld\n", a["id"].get<long long>());
  };
  if (rc != 0) {
    run.doc["error"] = Json{{"code", Signed(rc)}, {"message", Message(rc, Daemon::Articles, run.opt.socket)}};
    std::fprintf(stderr, "kmxadm: %s: some entries could not be read: %s\n", what.c_str(),
                 Message(rc, Daemon::Articles, run.opt.socket).c_str());
    return kPartial;
  }
  return kDone;
}

int List(Run& run, const std::string& service, const std::string& pattern) {
  Json rows = Json::array();
  unsigned rc = EnumerateCSIArticles(service.c_str(), Collect, run.log, &rows);
  Json kept = Json::array();
  // The name filter runs after the whole enumeration, partial results included. An entry without a
  // name is tested as the empty string, so a pattern like "a*" drops it. If nothing survives while
  // rc is nonzero, Report fails the command.
  for (const Json& a : rows)
    if (Matches(pattern, a.value("name", ""))) kept.push_back(a);
  return Report(run, rc, kept, "listing articles", false);
}

int Show(Run& run, const std::string& service, std::vector<unsigned> ids) {
  Json rows = Json::array();
  unsigned rc = GetCSIArticles(service.c_str(), Collect, run.log, &rows, static_cast<int>(ids.size()), ids.data());
  return Report(run, rc, rows, "reading articles", false);
}

int Edit(Run& run, const std::string& service, const std::vector<std::string>& pairs) {
  std::vector<unsigned> ids, attributes;
  for (const std::string& p : pairs) {
    size_t eq = p.find('=');
    try {
      if (eq == std::string::npos) throw std::invalid_argument(p);
      // stoul with base 0 accepts decimal, 0x hex and leading-zero octal, so "5=0x10" gives id 5
      // and attributes 16. A missing '=' or a non-number is a usage error, raised before anything
      // is sent.
      ids.push_back(static_cast<unsigned>(std::stoul(p.substr(0, eq), nullptr, 0)));
      attributes.push_back(static_cast<unsigned>(std::stoul(p.substr(eq + 1), nullptr, 0)));
    } catch (const std::exception&) {
      return Usage(run, fmt::format("{}: write ID=ATTRIBUTES (numbers)", p));
    }
  }
  // Checked after parsing, so a malformed pair is reported first.
  if (run.opt.dryRun) return Usage(run, "article edit has no --dry-run");
  Json rows = Json::array();
  // ids and attributes are parallel arrays of equal length, one pair per argument.
  unsigned rc = EditCSIArticles(service.c_str(), Collect, run.log, &rows, static_cast<int>(ids.size()),
                                ids.data(), attributes.data());
  return Report(run, rc, rows, "editing articles", true);
}

}  // namespace

void AddArticle(CLI::App& app, Run& run) {
  CLI::App* noun = app.add_subcommand("article", "the article service's articles");
  noun->require_subcommand(1);
  // Option storage lives in shared_ptrs held by the callbacks, because CLI11 writes the parsed
  // values after this function has returned.
  auto service = std::make_shared<std::string>();
  noun->add_option("--service", *service, "abstract socket name of the article service")->required();
  {
    auto* cmd = noun->add_subcommand("list", "list the articles (one page of the service's list)");
    auto pattern = std::make_shared<std::string>();
    cmd->add_option("--name", *pattern, "only articles whose name matches (shell wildcards)");
    // The callback only stores the action in run; the action runs later with the parsed values.
    cmd->callback([&run, service, pattern] { run.action = [&run, service, pattern] { return List(run, *service, *pattern); }; });
  }
  {
    auto* cmd = noun->add_subcommand("show", "read articles by id");
    auto ids = std::make_shared<std::vector<unsigned>>();
    cmd->add_option("ids", *ids, "article ids")->required();
    cmd->callback([&run, service, ids] { run.action = [&run, service, ids] { return Show(run, *service, *ids); }; });
  }
  {
    auto* cmd = noun->add_subcommand("edit", "set articles' attribute words (no --dry-run)");
    auto pairs = std::make_shared<std::vector<std::string>>();
    cmd->add_option("changes", *pairs, "ID=ATTRIBUTES pairs")->required();
    cmd->callback([&run, service, pairs] { run.action = [&run, service, pairs] { return Edit(run, *service, *pairs); }; });
  }
}

}  // namespace kmxadm
