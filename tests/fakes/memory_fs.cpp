#include "fakes/memory_fs.h"

#include <cerrno>
#include <cstring>

namespace qb::test {

namespace {

class MemoryReadable : public ReadableFile {
 public:
  MemoryReadable(std::string bytes, int readError)
      : bytes_(std::move(bytes)), readError_(readError) {}
  IoStatus read(char* buffer, std::size_t n, std::size_t& got) override {
    if (readError_ != 0) return IoStatus::failed(FileOp::Read, readError_);
    got = std::min(n, bytes_.size() - pos_);
    std::memcpy(buffer, bytes_.data() + pos_, got);
    pos_ += got;
    return IoStatus::success();
  }
  IoStatus close() override { return IoStatus::success(); }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  int readError_;
};

class MemoryReplacement : public ReplacementFile {
 public:
  MemoryReplacement(MemoryFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {
    ++fs_.pendingReplacements;
  }
  ~MemoryReplacement() override {
    if (!done_) --fs_.pendingReplacements;
  }
  IoStatus write(const char* bytes, std::size_t n) override {
    ++fs_.writes;
    if (fs_.writeError != 0 && content_.size() + n > fs_.writeLimit) {
      return IoStatus::failed(FileOp::Write, fs_.writeError);
    }
    content_.append(bytes, n);
    return IoStatus::success();
  }
  IoStatus commit() override {
    if (fs_.commitError != 0) return IoStatus::failed(FileOp::Commit, fs_.commitError);
    fs_.files[path_] = content_;
    ++fs_.commits;
    --fs_.pendingReplacements;
    done_ = true;
    return IoStatus::success();
  }

 private:
  MemoryFileSystem& fs_;
  std::string path_;
  std::string content_;
  bool done_ = false;
};

}  // namespace

IoStatus MemoryFileSystem::openForReading(const std::string& path,
                                          std::unique_ptr<ReadableFile>& file) {
  if (openReadError != 0) return IoStatus::failed(FileOp::OpenForReading, openReadError);
  const auto it = files.find(path);
  if (it == files.end()) return IoStatus::failed(FileOp::OpenForReading, ENOENT);
  file = std::make_unique<MemoryReadable>(it->second, readError);
  return IoStatus::success();
}

IoStatus MemoryFileSystem::beginReplace(const std::string& path,
                                        std::unique_ptr<ReplacementFile>& file) {
  if (beginReplaceError != 0) return IoStatus::failed(FileOp::Create, beginReplaceError);
  if (readOnly && files.count(path) != 0) return IoStatus::failed(FileOp::WriteAccess, EACCES);
  file = std::make_unique<MemoryReplacement>(*this, path);
  return IoStatus::success();
}

}  // namespace qb::test
