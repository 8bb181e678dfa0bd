// Floating-point values in replies are read the same whatever locale the calling program
// has chosen: a comma-decimal locale must not turn "2.5" into 2.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "support/isolation.h"
#include "xml/guarded_text.h"
#include "xml/reply_walk.h"

namespace {

// Switches LC_NUMERIC to a comma-decimal locale compiled into a private folder, and back.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    std::string dir = kmxtest::TempDir("locale");
    std::string cmd = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    ::setenv("LOCPATH", dir.c_str(), 1);
    active_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  ~CommaDecimalLocale() {
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
  }
  bool Active() const { return active_; }

 private:
  bool active_ = false;
};

TEST(NumberLocale, PointDecimalReadInACommaLocale) {
  CommaDecimalLocale comma;
  if (!comma.Active()) GTEST_SKIP() << "no comma-decimal locale can be made here";
  ASSERT_EQ(std::strtod("2,5", nullptr), 2.5);  // the locale is in force for the program

  kmxtest::GuardedText text(" 2.5</value>");
  EXPECT_EQ(kmx::xml::ParseDouble(text.data(), text.data() + 3), 2.5);

  kmxtest::GuardedText element("<value>-0.125</value>");
  double value = 0;
  EXPECT_EQ(kmx::xml::ElementNumber("value", element.data(), element.last(), &value), 0u);
  EXPECT_EQ(value, -0.125);
}

}  // namespace
