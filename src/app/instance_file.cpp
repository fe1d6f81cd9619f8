#include "app/instance_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "cluster/instance_id.hpp"
#include "util/log.hpp"

namespace quorlane::app {
InstanceFile::InstanceFile(const std::string& dataDir) {
  auto path = (std::filesystem::path(dataDir) / "cluster-instance").string();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    spdlog::warn("Cluster: another server runs on the data directory {}; its registration is left alone",
                 dataDir);
    ::close(fd_);
    fd_ = -1;
    return;
  }
  char buf[128];
  ssize_t n = ::pread(fd_, buf, sizeof buf, 0);
  if (n <= 0) return;
  std::string id(buf, static_cast<std::size_t>(n));
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  // Anything but an instance id was not written here and names nothing to
  // remove.
  if (cluster::isInstanceId(id)) previous_ = std::move(id);
}

InstanceFile::~InstanceFile() {
  if (fd_ >= 0) ::close(fd_);
}

void InstanceFile::record(const std::string& instanceId) {
  if (fd_ < 0) return;
  std::string line = instanceId + "\n";
  if (::ftruncate(fd_, 0) != 0 ||
      ::pwrite(fd_, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
    spdlog::warn("Cluster: could not note this instance's id in its data directory");
  }
}

}  // namespace quorlane::app
