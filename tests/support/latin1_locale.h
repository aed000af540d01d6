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

// Makes the locale `name` (looked for under `path` when it is given) the
// program's LC_CTYPE while it lives, as the program's start does with the
// user's; the one before comes back at the end.
class ScopedCtype {
 public:
  explicit ScopedCtype(const std::string& name, const std::string& path = "");
  ~ScopedCtype();
  ScopedCtype(const ScopedCtype&) = delete;
  ScopedCtype& operator=(const ScopedCtype&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

}  // namespace qb::test
