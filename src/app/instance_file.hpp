#pragma once
// The cluster id this data directory's server ran under last, kept in
// <data>/cluster-instance under an exclusive lock (flock) for as long as
// the server runs. A server that takes the lock knows the run before it has
// ended (the lock goes with its process, however it died), so its
// registration may be removed at once instead of waiting for it to expire:
// after a crash and a quick restart, its rooms no longer show in every list
// for a time-to-live. Two servers that share a data directory find the lock
// taken; the second then removes nothing.

#include <optional>
#include <string>

namespace quorlane::app {

class InstanceFile {
 public:
  // Opens and locks the file; never fails the start: without the file or
  // its lock, previous() is empty.
  explicit InstanceFile(const std::string& dataDir);
  ~InstanceFile();
  InstanceFile(const InstanceFile&) = delete;
  InstanceFile& operator=(const InstanceFile&) = delete;

  // The id of the run before, when it has certainly ended.
  const std::optional<std::string>& previous() const { return previous_; }
  // Writes this run's id, for the next one.
  void record(const std::string& instanceId);

 private:
  int fd_ = -1;
  std::optional<std::string> previous_;
};

}  // namespace quorlane::app
