#pragma once
// The blocking reads of what every live instance published, for worker
// threads. They share one connection of their own under a mutex: a read is
// two short round trips, and the workers are few.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cluster/link.hpp"
#include "cluster/redis_connection.hpp"

namespace quorlane::cluster {

class DirectoryReader {
 public:
  explicit DirectoryReader(RedisUrl url) : url_(std::move(url)) {}

  // Each live instance with the value of its key `valueKey(id)`.
  util::Result<std::vector<InstanceEntry>> read(
      const std::function<std::string(const std::string&)>& valueKey);

 private:
  util::Result<std::vector<InstanceEntry>> readOnce(
      const std::function<std::string(const std::string&)>& valueKey);

  RedisUrl url_;
  std::mutex mu_;
  std::unique_ptr<RedisConnection> conn_;
};

}  // namespace quorlane::cluster
