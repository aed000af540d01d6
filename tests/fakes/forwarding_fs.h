// A file system that passes every call on to another one, for tests that
// watch or hold up some calls of the real one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "record/filesystem.h"

namespace qb::test {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  IoStatus status(const std::string& path, bool followLinks, FileInfo& info) override {
    return inner_.status(path, followLinks, info);
  }
  IoStatus open(const std::string& path, const OpenOptions& options,
                std::unique_ptr<OpenFile>& file) override {
    return inner_.open(path, options, file);
  }
  IoStatus accessToWrite(const std::string& path) override { return inner_.accessToWrite(path); }
  IoStatus openFolder(const std::string& path, std::unique_ptr<OpenFile>& folder) override {
    return inner_.openFolder(path, folder);
  }
  IoStatus rename(const std::string& from, const std::string& to) override {
    return inner_.rename(from, to);
  }
  IoStatus remove(const std::string& path) override { return inner_.remove(path); }
  IoStatus list(const std::string& folder, std::vector<std::string>& names) override {
    return inner_.list(folder, names);
  }
  Saver saver() override { return inner_.saver(); }
  std::optional<bool> memberOf(unsigned user, unsigned group) override {
    return inner_.memberOf(user, group);
  }
  std::string userName(unsigned user) override { return inner_.userName(user); }
  std::string uniqueTag() override { return inner_.uniqueTag(); }
  std::int64_t steadyMs() override { return inner_.steadyMs(); }
  void pause() override { inner_.pause(); }

 protected:
  FileSystem& inner() { return inner_; }

 private:
  FileSystem& inner_;
};

}  // namespace qb::test
