// The article service: enumerate the articles from a start index, read chosen ones, change
// their attribute words, the standard information block, and log rotation. Its requests
// carry no pid.
#include <fmt/format.h>

#include "sim/verbs.h"

namespace kmxsim {
namespace {

// The code returned when a requested id matches no article.
constexpr int kNoArticle = 2;
constexpr int kInfoLevel = 1;  // the only information level the service knows

// Linear search that returns the first article with the id, or null.
Article* FindArticle(State& state, uint32_t id) {
  for (Article& article : state.articles)
    if (article.id == id) return &article;
  return nullptr;
}

void WriteArticle(XmlOut& out, const Article& a) {
  out.Text("name", a.name).Decimal("id", a.id).Hex("attributeInfo", a.attributes);
  out.Decimal("count", a.count);
}

// Every article from "startIndex" on; each entry names the index of the next (-1: none).
Result Enumerate(Call& call) {
  // "startIndex" is optional and defaults to 0. It is refused only when present and not a number.
  long long start = 0;
  pugi::xml_node idInfo = call.verb.child("idInfo");
  if (HasChild(idInfo, "startIndex") && !ChildInt(idInfo, "startIndex", &start))
    return {rc::kInvalid, "startIndex is not a number"};
  if (start < 0) return {rc::kInvalid, fmt::format("startIndex {} is negative", start)};
  const auto& articles = call.state.articles;
  // A start at or past the end writes no entries and still succeeds. With three articles and start
  // 1, entries 1 and 2 are written, carrying next indexes 2 and -1.
  for (size_t i = static_cast<size_t>(start); i < articles.size(); ++i) {
    call.out.Open("idInfo");
    WriteArticle(call.out, articles[i]);
    call.out.Decimal("startIndex", i + 1 < articles.size() ? static_cast<long long>(i + 1) : -1);
    call.out.Close("idInfo");
  }
  return Result::Ok();
}

// The ids of the request's "idInfo" elements; a refusal when one is missing or unknown.
Result Ids(Call& call, std::vector<Article*>* found, std::vector<unsigned long long>* values) {
  // Every id is resolved before anything is written or changed, so one missing or unknown id
  // refuses the whole request.
  for (pugi::xml_node idInfo : call.verb.children("idInfo")) {
    unsigned long long id = 0;
    if (!ChildUnsigned(idInfo, "id", &id)) return Missing("id", "idInfo");
    // An id wider than 32 bits is reported as no article rather than truncated into a different
    // id.
    Article* article = id <= 0xFFFFFFFFull ? FindArticle(call.state, static_cast<uint32_t>(id))
                                           : nullptr;
    if (article == nullptr) return {kNoArticle, fmt::format("no article {}", id)};
    unsigned long long value = 0;
    if (values != nullptr) {
      // Only the modify verb asks for values. Each must be present and fit in 32 bits.
      if (!ChildUnsigned(idInfo, "attributeInfo", &value) || value > 0xFFFFFFFFull)
        return Missing("attributeInfo", "idInfo");
      values->push_back(value);
    }
    found->push_back(article);
  }
  return Result::Ok();
}

Result Get(Call& call) {
  std::vector<Article*> found;
  Result result = Ids(call, &found, nullptr);
  if (result.code != rc::kOk) return result;
  for (const Article* a : found) {
    call.out.Open("idInfo");
    WriteArticle(call.out, *a);
    call.out.Close("idInfo");
  }
  return Result::Ok();
}

Result Modify(Call& call) {
  std::vector<Article*> found;
  std::vector<unsigned long long> values;
  Result result = Ids(call, &found, &values);
  if (result.code != rc::kOk) return result;
  // The two vectors are filled together by Ids, so the same index pairs an article with its new
  // value.
  for (size_t i = 0; i < found.size(); ++i) {
    found[i]->attributes = static_cast<uint32_t>(values[i]);
    call.out.Open("idInfo").Decimal("id", found[i]->id);
    call.out.Hex("attributeInfo", found[i]->attributes).Close("idInfo");
  }
  return Result::Ok();
}

Result Info(Call& call) {
  long long level = 0;
  pugi::xml_node info = call.verb.child("standardInfo");
  if (!ChildInt(info, "diagLevel", &level)) return Missing("diagLevel", "standardInfo");
  // Any level other than 1 is refused.
  if (level != kInfoLevel)
    return {rc::kInvalid, fmt::format("information level {} is not {}", level, kInfoLevel)};
  call.out.Open("standardInfo").Decimal("diagLevel", level).Decimal("status", 0);
  call.out.Hex("disable", 0).Text("nameSpace", "LONG");
  call.out.Text("fileName", "/var/log/kmxarticles.log").Close("standardInfo");
  return Result::Ok();
}

// Rotation only counts the calls; no entries are written.
Result Rotate(Call& call) {
  ++call.state.logRotations;
  return Result::Ok();
}

// Each verb is marked Pid::None, so the family's requests carry no pid.
const Verb kVerbs[] = {
    {"CSI_enumeration", Enumerate, Pid::None},
    {"CSI_get", Get, Pid::None},
    {"CSI_modify", Modify, Pid::None},
    {"CSI_info", Info, Pid::None},
    {"CSI_rotate", Rotate, Pid::None},
};

}  // namespace

extern const Family kArticleFamily;
const Family kArticleFamily{"articles", Service::Articles, 0x7777DDDD, "CSI_Request",
                            "CSI_Reply", kVerbs};

}  // namespace kmxsim
