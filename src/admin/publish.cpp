#include "admin/publish.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "admin/admin.hpp"
#include "admin/update_info.hpp"
#include "http/multipart.hpp"
#include "util/crypto.hpp"
#include "util/log.hpp"

namespace quorlane::admin {
namespace {

namespace fs = std::filesystem;

// The text fields kept from the form, together; release notes are free text
// but never need more.
constexpr std::size_t kFieldBytesLimit = 10 * 1024 * 1024;

http::Response failure(const char* message) {
  return jsonAnswer({{"ok", false}, {"message", message}}, false);
}

// A whole package takes its name and becomes the published update. Runs
// among the directory's changes, one at a time: two publishes of one name
// could otherwise rename in one order and write their records in the
// other, announcing one file's digest for the other's bytes.
http::Response install(const fs::path& dir, const fs::path& incoming, const fs::path& temp, UpdateInfo info,
                       const Published& published) {
  if (::rename(temp.c_str(), (dir / info.fileName).c_str()) != 0) {
    // EXDEV when the two directories are not on one file system.
    spdlog::warn("Update not published: {} into {}: {}", temp.string(), dir.string(), std::strerror(errno));
    ::unlink(temp.c_str());
    return failure(kCannotCreate);
  }
  info.publishedAt = localTimeNow();
  // The package is in place either way; a record that could not be
  // written leaves the previous one (or none) published.
  (void)saveUpdateInfo(dir, info, incoming);
  spdlog::info("Update published: v{} ({}, {} bytes)", info.version, info.fileName, info.size);
  if (published) published(info);
  return updateInfoAnswer(info, "ok");
}

class PublishUpload final : public http::BodyReader {
 public:
  PublishUpload(fs::path dir, fs::path incoming, std::string_view boundary,
                std::shared_ptr<SerialTasks> directoryChanges, Published published)
      : dir_(std::move(dir)),
        incoming_(std::move(incoming)),
        directoryChanges_(std::move(directoryChanges)),
        published_(std::move(published)),
        parser_(boundary,
                http::MultipartParser::Handlers{[this](const http::PartInfo& p) { return partBegin(p); },
                                                [this](std::string_view d) { return partData(d); },
                                                [this] { return partEnd(); }}) {}

  ~PublishUpload() override { discardFile(); }

  util::MaybeError onData(std::string_view piece) override { return parser_.feed(piece); }

  void onEnd(util::MaybeError error, http::Respond respond) override {
    if (!error) error = parser_.finish();
    if (!error && !fileSeen_) fail(kUploadFailed);
    if (error || failure_) {
      discardFile();
      respond(failure(failure_ ? failure_ : kUploadFailed));
      return;
    }
    info_.version = fields_["version"];
    info_.releaseNotes = fields_["release_notes"];
    info_.mandatory = fields_["mandatory"] == "true";
    info_.sha256 = digest_.finishHex();
    // The temporary file is the task's now: it renames or removes it, and
    // a task that never runs (the process ends) leaves it for start-up.
    // On a worker, so that waiting for another publish's disk writes never
    // holds a network thread.
    directoryChanges_->post([dir = dir_, incoming = incoming_, temp = std::exchange(temp_, {}), info = info_,
                             published = published_, respond = std::move(respond)] {
      respond(install(dir, incoming, temp, info, published));
    });
  }

 private:
  enum class Part { Ignored, File, Field };

  util::Error fail(const char* message) {
    if (!failure_) failure_ = message;
    return util::makeError(message);
  }

  util::MaybeError partBegin(const http::PartInfo& part) {
    current_ = Part::Ignored;
    bool isFile = part.filename && !part.filename->empty();
    if (isFile) {
      // The first file of the name "file" is the package; any other file is
      // skipped unread.
      if (part.name != "file" || fileSeen_) return std::nullopt;
      fileSeen_ = true;
      return openPackage(finalNameElement(*part.filename));
    }
    if ((part.name == "version" || part.name == "release_notes" || part.name == "mandatory") &&
        !fields_.contains(part.name)) {
      current_ = Part::Field;
      field_ = &fields_[part.name];
    }
    return std::nullopt;
  }

  util::MaybeError openPackage(std::string name) {
    std::error_code ec;
    if (!isPackageName(name) || fs::is_directory(dir_ / name, ec)) return fail(kCannotCreate);
    // A name of its own per upload: the package replaces an earlier one of
    // the same name only once it has arrived whole.
    temp_ = incoming_ / packageTempName();
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      temp_.clear();
      return fail(kCannotCreate);
    }
    info_.fileName = std::move(name);
    current_ = Part::File;
    return std::nullopt;
  }

  util::MaybeError partData(std::string_view data) {
    switch (current_) {
      case Part::Ignored:
        return std::nullopt;
      case Part::Field:
        fieldBytes_ += data.size();
        if (fieldBytes_ > kFieldBytesLimit) return fail(kUploadFailed);
        field_->append(data);
        return std::nullopt;
      case Part::File:
        break;
    }
    digest_.update(data);
    info_.size += static_cast<std::int64_t>(data.size());
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(kCannotWrite);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

  util::MaybeError partEnd() {
    if (current_ == Part::File) {
      int fd = fd_;
      fd_ = -1;
      if (::close(fd) != 0) return fail(kCannotWrite);
    }
    current_ = Part::Ignored;
    return std::nullopt;
  }

  void discardFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
  }

  fs::path dir_;
  fs::path incoming_;
  std::shared_ptr<SerialTasks> directoryChanges_;
  Published published_;
  http::MultipartParser parser_;
  Part current_ = Part::Ignored;
  std::map<std::string, std::string> fields_;
  std::string* field_ = nullptr;
  std::size_t fieldBytes_ = 0;
  bool fileSeen_ = false;
  int fd_ = -1;
  fs::path temp_;
  util::Sha256 digest_;
  UpdateInfo info_;
  const char* failure_ = nullptr;
};

}  // namespace

std::string finalNameElement(std::string_view uploadedName) {
  auto slash = uploadedName.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? uploadedName : uploadedName.substr(slash + 1));
}

std::variant<http::Response, std::unique_ptr<http::BodyReader>> startPublish(
    const http::Request& head, const std::filesystem::path& updatesDir,
    const std::filesystem::path& incomingDir, std::shared_ptr<SerialTasks> directoryChanges,
    Published published) {
  auto boundary = http::multipartBoundary(head.header("Content-Type"));
  if (!boundary) return failure(kUploadFailed);
  return std::make_unique<PublishUpload>(updatesDir, incomingDir, *boundary, std::move(directoryChanges),
                                         std::move(published));
}

}  // namespace quorlane::admin
