#include "admin/update.hpp"

#include <sys/stat.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "admin/publish.hpp"
#include "admin/query_params.hpp"
#include "http/static_files.hpp"

namespace quorlane::admin {
namespace {

namespace fs = std::filesystem;

}  // namespace

UpdateService::UpdateService(fs::path updatesDir, fs::path incomingDir, db::Executor& workers,
                             const AuditTrail* audit)
    : updatesDir_(std::move(updatesDir)),
      incomingDir_(std::move(incomingDir)),
      directoryChanges_(std::make_shared<SerialTasks>(workers)),
      audit_(audit) {}

http::Response UpdateService::handleUpdateCheck(const http::Request& req) const {
  std::string version = queryValue(req.query, "version");
  auto info = loadUpdateInfo(updatesDir_);
  // Versions compare as plain text: any difference offers the update.
  if (!info || info->version == version) {
    return jsonAnswer({{"update_available", false}, {"current_version", version}});
  }
  // One path segment whatever the name holds ("#", "?", "%", spaces, any
  // byte past ASCII); /updates/ decodes it once. Plain names read as they are.
  std::string url = "/updates/" + boost::urls::encode(info->fileName, boost::urls::unreserved_chars);
  return jsonAnswer({{"update_available", true},
                     {"latest_version", info->version},
                     {"download_url", url},
                     {"sha256", info->sha256},
                     {"size", info->size},
                     {"release_notes", info->releaseNotes},
                     {"mandatory", info->mandatory}});
}

http::Response UpdateService::handleGetUpdateInfo(const http::Request&) const {
  auto info = loadUpdateInfo(updatesDir_);
  if (!info) return jsonAnswer({{"published", false}});
  return updateInfoAnswer(*info, "published");
}

void UpdateService::handleDeleteUpdate(const http::Request& req, http::Respond respond) const {
  // In turn with publishes: one finishing between reading the record and
  // removing it would otherwise leave a record for a package removed here.
  directoryChanges_->post(
      [dir = updatesDir_, audit = audit_, from = req.remoteAddress, respond = std::move(respond)] {
        if (auto info = loadUpdateInfo(dir)) {
          if (audit != nullptr) audit->record("delete_update", from, "v" + info->version, info->fileName);
          // A record naming something that is not a plain file name of this
          // directory was not written here: its file is left alone.
          std::error_code ec;
          if (isPackageName(info->fileName)) fs::remove(dir / info->fileName, ec);
          fs::remove(getUpdateInfoPath(dir), ec);
        }
        respond(jsonAnswer({{"ok", true}}, false));
      });
}

std::variant<http::Response, std::unique_ptr<http::BodyReader>> UpdateService::handlePublishUpdate(
    http::Request&& head) const {
  if (head.method != "POST") {
    http::Response r = http::Response::text(405, "POST only\n");
    r.set("Allow", "POST");
    return r;
  }
  Published published;
  if (audit_ != nullptr) {
    published = [audit = audit_, from = head.remoteAddress](const UpdateInfo& info) {
      audit->record("publish_update", from, "v" + info.version, info.fileName);
    };
  }
  return startPublish(head, updatesDir_, incomingDir_, directoryChanges_, std::move(published));
}

fs::path initUpdatesDir(const fs::path& dataDir) {
  fs::path dir = dataDir / "updates";
  // One mkdir per element: each missing directory gets mode 0755 (less the
  // umask); those already there are left as they are.
  fs::path partial;
  for (const fs::path& element : dir) {
    partial /= element;
    ::mkdir(partial.c_str(), 0755);
  }
  // What a crash left half-written is of no use to anyone (servers that
  // had no incoming directory wrote it here).
  removeTemporaryFiles(dir);
  return dir;
}

fs::path initIncomingDir(const fs::path& dataDir) {
  fs::path dir = dataDir / "updates-incoming";
  // The data directory exists by now: the updates directory was made first.
  ::mkdir(dir.c_str(), 0700);
  removeTemporaryFiles(dir);
  return dir;
}

std::shared_ptr<UpdateService> registerUpdateRoutes(http::Router& router, const Admin& admin,
                                                    const fs::path& dataDir) {
  auto updates = initUpdatesDir(dataDir);
  auto service =
      std::make_shared<UpdateService>(updates, initIncomingDir(dataDir), admin.workers(), &admin.audit());
  auto s = service;
  router.handle("/api/update/check", [s](const http::Request& req) { return s->handleUpdateCheck(req); });
  router.handle("/updates/", [s](const http::Request& req) {
    return http::serveStatic(req, s->updatesDir(), "/updates/");
  });
  // Publishing answers another method and another body type itself, as it
  // always has; the page withdraws with a bodiless POST.
  router.handleStream("/api/admin/publish_update",
                      [s](http::Request&& head) { return s->handlePublishUpdate(std::move(head)); },
                      {.guard = admin.changeGuard(true, {nullptr, nullptr})});
  router.handle("/api/admin/update_info",
                [s](const http::Request& req) { return s->handleGetUpdateInfo(req); });
  router.handleAsync(
      "/api/admin/delete_update",
      [s](http::Request&& req, http::Respond respond) { s->handleDeleteUpdate(req, std::move(respond)); },
      {.guard = admin.changeGuard(true, {"POST", nullptr})});
  return service;
}

}  // namespace quorlane::admin
