// A file system that passes every call on to another one; the views the
// load and the save put in front of the real one override what they change.
#pragma once

#include "record/filesystem.h"

namespace qb {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

  IoStatus openForReading(const std::string& path, std::unique_ptr<ReadableFile>& file) override {
    return inner_.openForReading(path, file);
  }
  IoStatus status(const std::string& path, bool followLinks, FileInfo& info) override {
    return inner_.status(path, followLinks, info);
  }
  IoStatus open(const std::string& path, const OpenOptions& options,
                std::unique_ptr<OpenFile>& file) override {
    return inner_.open(path, options, file);
  }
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
  std::string uniqueTag() override { return inner_.uniqueTag(); }
  void pause() override { inner_.pause(); }

 protected:
  FileSystem& inner() { return inner_; }

 private:
  FileSystem& inner_;
};

}  // namespace qb
