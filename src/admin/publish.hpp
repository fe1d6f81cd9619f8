#pragma once
// Publishing a client package. The multipart body streams from the socket
// into a temporary file of the incoming directory and a SHA-256 digest in one
// pass, so a package of any size never sits in memory. The incoming
// directory is beside the updates directory, not in it: a package on its
// way is neither listed nor downloadable. Only a complete
// upload is renamed to its name and recorded as published; anything less
// removes the temporary file and publishes nothing. The rename and the
// record are one step among the directory's changes, taken one at a time,
// so the record published always describes the file under its name.

#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

#include "admin/serial_tasks.hpp"
#include "admin/update_info.hpp"
#include "http/message.hpp"
#include "http/router.hpp"

namespace quorlane::admin {

// Answers for a failed publish ({"message":...,"ok":false}, no content type).
inline constexpr const char* kUploadFailed = "文件上传失败";  // no readable file part
inline constexpr const char* kCannotCreate = "无法创建文件";  // the package file cannot be made
inline constexpr const char* kCannotWrite = "文件保存失败";   // the disk refused the content

// The stored name of an uploaded file: what follows its last '/' or '\'
// (browsers on Windows have sent whole paths).
std::string finalNameElement(std::string_view uploadedName);

// Told of each update that was published, on the worker that published it.
using Published = std::function<void(const UpdateInfo&)>;

// The reader of a POSTed publish form; answers at once when the body is not
// multipart/form-data. The final step (rename from `incomingDir` into
// `updatesDir`, and the record) runs among `directoryChanges`; `published`
// (may be empty) hears of a success.
std::variant<http::Response, std::unique_ptr<http::BodyReader>> startPublish(
    const http::Request& head, const std::filesystem::path& updatesDir,
    const std::filesystem::path& incomingDir, std::shared_ptr<SerialTasks> directoryChanges,
    Published published);

}  // namespace quorlane::admin
