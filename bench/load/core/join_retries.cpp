/*
 * Grants up to kLimit repeats of a join over the object's lifetime, and only for the exact refusal
 * text "Cannot join room".
 */
#include "join_retries.hpp"

namespace quorlane::load {

bool JoinRetries::refused(const util::Json& payload, Results& results) {
  if (util::str(payload, "message") != "Cannot join room") {
    results.error(err::kServerError);
    return false;
  }
  if (retries_ == kLimit) {
    results.error(err::kJoinRefused);
    return false;
  }
  ++retries_;
  results.add("join_retries");
  return true;
}

}  // namespace quorlane::load
