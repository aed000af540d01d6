// A Latin-1 (ISO-8859-1) locale for tests, made with localedef into a
// folder of its own (the system may have none installed): set LOCPATH to
// path() and a locale name of name() to use it.
#pragma once

#include <string>

namespace qb::test {

class Latin1Locale {
 public:
  // Builds the locale; when that cannot be done, ok() is false and
  // whyNot() says why (no localedef, no source files for it).
  Latin1Locale();
  ~Latin1Locale();
  Latin1Locale(const Latin1Locale&) = delete;
  Latin1Locale& operator=(const Latin1Locale&) = delete;

  bool ok() const { return whyNot_.empty(); }
  const std::string& whyNot() const { return whyNot_; }
  const std::string& path() const { return path_; }
  static std::string name() { return "en_US.ISO-8859-1"; }

 private:
  std::string path_;
  std::string whyNot_;
};

}  // namespace qb::test
