// kmxadm config: key lines of the servers' configuration files, read and edited through the
// library's configuration file functions.
#include <fmt/core.h>
#include <fmt/ranges.h>

#include "cli/kmxadm.h"

namespace kmxadm {

namespace {

// A --file path wins over everything. Otherwise --bridge picks KMX2ZAF_CONF_FILE, and the default
// is KMXSERV_CONF_FILE. Path() works this out on each call, so a given --file also overrides
// --bridge.
struct File {
  std::string path;
  bool bridge = false;
  std::string Path() const { return !path.empty() ? path : bridge ? KMX2ZAF_CONF_FILE : KMXSERV_CONF_FILE; }
};

// Binds --file and --bridge straight into the caller's File. The File must outlive parsing and the
// later action, which is why callers hold it in a shared_ptr that their callbacks capture.
void AddFile(CLI::App* cmd, File& file) {
  cmd->add_option("--file", file.path, "configuration file (default " KMXSERV_CONF_FILE ")");
  cmd->add_flag("--bridge", file.bridge, "the storage bridge's file " KMX2ZAF_CONF_FILE);
}

// The value of the first line of the key (exact case); 61 when there is none.
unsigned Read(const std::string& path, const std::string& key, std::string* value) {
  // At most two reads. If the library answers 90 and reports in size a need larger than the
  // buffer, the buffer grows to that size and the read is tried again. Example: KMX_CONF_WORD_SIZE
  // 64 and a 200-byte value give rc 90 with size 200, then a second read into 200 bytes. A 90 with
  // no larger size returns at the next check. A second 90 ends the loop with 90.
  std::string buffer(KMX_CONF_WORD_SIZE, '\0');
  for (int round = 0; round < 2; ++round) {
    int size = static_cast<int>(buffer.size());
    unsigned rc = ReadConfigFileValue(path.c_str(), key.c_str(), buffer.data(), &size, nullptr);
    if (rc == 90 && size > static_cast<int>(buffer.size())) {
      buffer.assign(static_cast<size_t>(size), '\0');
      continue;
    }
    if (rc != 0) return rc;
    // c_str() stops at the first NUL, so only the value text is kept, not the zero padding of the
    // buffer.
    value->assign(buffer.c_str());
    return 0;
  }
  return 90;
}

int Get(Run& run, const File& file, const std::string& key) {
  std::string value;
  unsigned rc = Read(file.Path(), key, &value);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, fmt::format("{} in {}", key, file.Path()));
  // quietText is the same printer as text, so --quiet also prints the bare value.
  run.doc["config"] = Json{{"file", file.Path()}, {"key", key}, {"value", value}};
  run.text = [value] { std::printf("%s\n", value.c_str()); };
  run.quietText = run.text;
  return kDone;
}

// Drops the lines of the key (as the library matches them: the key in any case, as a prefix,
// narrowed to the lines whose value is the one found), then appends "KEY VALUE".
int Set(Run& run, const File& file, const std::string& key, const std::vector<std::string>& words) {
  const std::string path = file.Path();
  std::string old;
  // This first read decides the previous value. 61 (no line for the key) is accepted, and the set
  // then only appends. Any other code fails before the file is touched.
  unsigned found = Read(path, key, &old);
  if (found != 0 && found != 61) return Fail(run, found, Daemon::Kmxserv, path);
  // The new value is the words joined by single spaces, for example "a b" for the words a and b.
  // The write functions below receive them as separate words.
  Json doc = Json{{"file", path}, {"key", key}, {"value", fmt::format("{}", fmt::join(words, " "))}};
  doc["previous"] = found == 0 ? Json(old) : Json();
  // A dry run only reads the file. It reports the new value and the previous one; a null previous
  // value prints as "-" through Text.
  if (run.opt.dryRun) {
    doc["dryRun"] = true;
    run.doc["config"] = doc;
    run.text = [doc] {
      std::printf("would set %s to %s (now %s)\n", doc["key"].get<std::string>().c_str(),
                  doc["value"].get<std::string>().c_str(), Text(doc["previous"]).c_str());
    };
    return kDone;
  }
  // Each pass deletes the key's lines whose value is the one just read, then reads again, so a key
  // spread over lines with different values is removed one value at a time. Any nonzero code from
  // the re-read, 61 included, ends the loop. The guard caps the loop at 64 passes.
  for (int guard = 0; found == 0 && guard < 64; ++guard) {
    unsigned rc = DeleteConfigFileValue(path.c_str(), key.c_str(), old.c_str());
    if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "deleting " + key + " from " + path);
    found = Read(path, key, &old);
  }
  // w keeps up to four pointers into words, and unused slots stay null. The CLI limits words to
  // 1–4, so the chain picks the write function by count and its last branch is the four-word form.
  const char* w[4] = {};
  for (size_t i = 0; i < words.size() && i < 4; ++i) w[i] = words[i].c_str();
  unsigned rc = words.size() == 1 ? WriteConfigFileValue(path.c_str(), key.c_str(), w[0])
              : words.size() == 2 ? WriteConfigFileValue2(path.c_str(), key.c_str(), w[0], w[1])
              : words.size() == 3 ? WriteConfigFileValue3(path.c_str(), key.c_str(), w[0], w[1], w[2])
                                  : WriteConfigFileValue4(path.c_str(), key.c_str(), w[0], w[1], w[2], w[3]);
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "writing " + key + " to " + path);
  run.doc["config"] = doc;
  run.text = [doc] {
    std::printf("%s = %s\n", doc["key"].get<std::string>().c_str(), doc["value"].get<std::string>().c_str());
  };
  return kDone;
}

// An empty value turns into nullptr for the library, which deletes every line of the key. A given
// value narrows the delete to the lines carrying it.
int Delete(Run& run, const File& file, const std::string& key, const std::string& value) {
  const std::string path = file.Path();
  Json doc = Json{{"file", path}, {"key", key}};
  if (!value.empty()) doc["value"] = value;
  // A dry run shows only the first value as Read finds it. Any read failure, including 61, shows
  // the current value as null, and nothing is deleted.
  if (run.opt.dryRun) {
    std::string now;
    unsigned rc = Read(path, key, &now);
    doc["dryRun"] = true;
    doc["current"] = rc == 0 ? Json(now) : Json();
    run.doc["config"] = doc;
    run.text = [doc] {
      std::printf("would delete the lines of %s (now %s)\n", doc["key"].get<std::string>().c_str(),
                  Text(doc["current"]).c_str());
    };
    return kDone;
  }
  unsigned rc = DeleteConfigFileValue(path.c_str(), key.c_str(), value.empty() ? nullptr : value.c_str());
  if (rc != 0) return Fail(run, rc, Daemon::Kmxserv, "deleting " + key + " from " + path);
  run.doc["config"] = doc;
  run.text = [key] { std::printf("deleted %s\n", key.c_str()); };
  return kDone;
}

}  // namespace

// Each verb binds its options into shared_ptr-held objects. Its callback runs after parsing and
// only stores run.action, which captures the same pointers so the parsed values live until the
// action runs. run is captured by reference and must outlive the action.
void AddConfig(CLI::App& app, Run& run) {
  CLI::App* noun = app.add_subcommand("config", "key lines of the servers' configuration files");
  noun->require_subcommand(1);
  {
    auto* cmd = noun->add_subcommand("get", "print a key's value (the first line of the key, exact case)");
    auto file = std::make_shared<File>();
    auto key = std::make_shared<std::string>();
    cmd->add_option("key", *key, "key")->required();
    AddFile(cmd, *file);
    cmd->callback([&run, file, key] { run.action = [&run, file, key] { return Get(run, *file, *key); }; });
  }
  {
    auto* cmd = noun->add_subcommand("set", "replace a key's line by KEY VALUE... (1 to 4 words; --dry-run shows the change)");
    auto file = std::make_shared<File>();
    auto key = std::make_shared<std::string>();
    auto words = std::make_shared<std::vector<std::string>>();
    cmd->add_option("key", *key, "key")->required();
    cmd->add_option("value", *words, "value words")->required()->expected(1, 4);
    AddFile(cmd, *file);
    cmd->callback([&run, file, key, words] { run.action = [&run, file, key, words] { return Set(run, *file, *key, *words); }; });
  }
  {
    auto* cmd = noun->add_subcommand("delete",
                                     "delete the lines that begin with the key (any case, as a prefix), "
                                     "or only those with the given value (--dry-run shows the value)");
    auto file = std::make_shared<File>();
    auto key = std::make_shared<std::string>();
    auto value = std::make_shared<std::string>();
    cmd->add_option("key", *key, "key")->required();
    cmd->add_option("value", *value, "only lines with this value");
    AddFile(cmd, *file);
    cmd->callback([&run, file, key, value] { run.action = [&run, file, key, value] { return Delete(run, *file, *key, *value); }; });
  }
}

}  // namespace kmxadm
