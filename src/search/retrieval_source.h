// A place a question can be looked up in: the user's own files (LocalSource)
// or the Vantorel online library.
#pragma once

#include <QCoroTask>
#include <QString>

#include "search/retrieved_results.h"

namespace cartolan {

class RetrievalSource {
 public:
  virtual ~RetrievalSource() = default;
  // The passages the source finds for the question, best first.
  virtual QCoro::Task<RetrievedResults> search(QString query) = 0;
};

}  // namespace cartolan
