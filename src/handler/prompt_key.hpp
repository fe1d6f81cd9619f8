#pragma once
// Which question an open effect is asking. A prompt's time-out acts only
// while the same question is still open.

#include <cstdint>
#include <string>

namespace quorlane::handler {

struct PromptKey {
  std::int64_t turnID = -1;
  std::string cardTypeID;
  std::int64_t step = -1;
  std::string choiceType;
  std::string waitingFor;  // empty for a question every player answers at once
  bool operator==(const PromptKey&) const = default;
};

}  // namespace quorlane::handler
