// A file system that passes every call on to another one; the views the
// load and the save put in front of the real one override what they change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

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

// The file system in which the file at one path reads as a file already
// held open holds it, from its start: what is read is then the very file
// that was opened, locked and looked at, whatever the path names by now.
class HeldFileView : public ForwardingFileSystem {
 public:
  HeldFileView(FileSystem& inner, std::string path, OpenFile& file)
      : ForwardingFileSystem(inner), path_(std::move(path)), file_(file) {}

  IoStatus openForReading(const std::string& path, std::unique_ptr<ReadableFile>& file) override {
    if (path != path_) return inner().openForReading(path, file);
    file = std::make_unique<Reader>(file_);
    return IoStatus::success();
  }

 private:
  // Reads the held file front to back; closing it leaves the file open.
  class Reader : public ReadableFile {
   public:
    explicit Reader(OpenFile& file) : file_(file) {}
    IoStatus read(char* buffer, std::size_t n, std::size_t& got) override {
      const IoStatus status = file_.readAt(offset_, buffer, n, got);
      if (status.ok()) offset_ += got;
      return status;
    }
    IoStatus close() override { return IoStatus::success(); }

   private:
    OpenFile& file_;
    std::uint64_t offset_ = 0;
  };

  std::string path_;
  OpenFile& file_;
};

}  // namespace qb
