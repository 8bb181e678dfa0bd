// Reply texts: elements written one after another into a string, text content escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kmxsim {

// Appends each element straight onto one string as it is called, so elements appear in call order;
// every writer returns *this so calls can be chained.
class XmlOut {
 public:
  XmlOut& Open(std::string_view tag) {
    // Tag names are written as given, unescaped; only Text content goes through Escaped.
    fmt::format_to(std::back_inserter(text_), "<{}>", tag);
    return *this;
  }
  XmlOut& Close(std::string_view tag) {
    fmt::format_to(std::back_inserter(text_), "</{}>", tag);
    return *this;
  }
  XmlOut& Empty(std::string_view tag) {
    fmt::format_to(std::back_inserter(text_), "<{}/>", tag);
    return *this;
  }
  XmlOut& Text(std::string_view tag, std::string_view text) {
    Open(tag);
    Escaped(text);
    return Close(tag);
  }
  template <typename Number>
  XmlOut& Decimal(std::string_view tag, Number value) {
    fmt::format_to(std::back_inserter(text_), "<{0}>{1}</{0}>", tag, value);
    return *this;
  }
  XmlOut& Hex(std::string_view tag, uint64_t value) {
    // Lowercase hex with no padding: Hex("id", 255) appends "<id>0xff</id>".
    fmt::format_to(std::back_inserter(text_), "<{0}>0x{1:x}</{0}>", tag, value);
    return *this;
  }
  // The error result every reader of these replies looks for.
  XmlOut& Result(int code, std::string_view description) {
    // The code goes in an attribute, the description is escaped: Result(2, "a<b") nests a
    // description element inside result.
    fmt::format_to(std::back_inserter(text_), "<result value=\"{}\">", code);
    Text("description", description);
    return Close("result");
  }
  void Escaped(std::string_view text);
  // Appends text unescaped, so it must already be well-formed.
  XmlOut& Raw(std::string_view text) {
    text_.append(text);
    return *this;
  }
  // The reference sees every later append.
  const std::string& Str() const { return text_; }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace kmxsim
