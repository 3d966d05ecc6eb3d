/*
 * Scans the passages' local flags afresh on each call, caching nothing.
 */
#include "answer/answer_request.h"

#include <algorithm>

namespace cartolan {

bool AnswerRequest::hasLocalPassages() const {
  // An empty list gives false.
  return std::any_of(passages.cbegin(), passages.cend(), [](const AnswerPassage& p) { return p.local; });
}

}  // namespace cartolan
