// What a retrieval source gives back for one question: the passages it found
// (RetrievedItem), best first, and the facts the search screen shows beside
// them (RetrievedResults). Plain immutable values.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "search/search_results.h"

namespace cartolan {

// One retrieved passage. Every field but the title may be absent.
struct RetrievedItem {
  QString title{};  // the work's title; for the user's files the display name
  std::optional<QString> author{};       // the author as one text
  std::optional<QString> authors{};      // the authors as the service's byline gives them
  std::optional<QString> translators{};  // the translators from the byline
  std::optional<QString> chapter{};      // the place in the work; for the user's files the first hit's locator
  std::optional<QString> text{};         // the passage or its excerpt
  std::optional<int> year{};             // year of publication
  std::optional<QString> url{};          // the passage's address on the service's web site

  bool operator==(const RetrievedItem&) const = default;
};

// One answer of a source. A flag is false unless the source that made the
// result sets it.
struct RetrievedResults {
  // The service was reached and refused the request; `message` holds why.
  bool refused = false;
  QString source;  // "local" or "vantorel"
  QList<RetrievedItem> items;  // best first
  std::optional<QString> mode;  // the mode the service used: "meaning" or "keyword"
  std::optional<int> shown;     // how many items the service suggests showing
  bool widened = false;         // the service widened the search to find results
  bool answerComing = false;    // an answer text is still being written and will follow
  bool cutShort = false;        // the answer text stopped before the service said it was done
  bool tooLong = false;         // cut short because the reply went past the most a stream takes in
  std::optional<SearchResults> localResults;  // for the user's files, the whole keyword search result
  std::optional<QString> answer;     // the answer text written by the service, trimmed
  std::optional<QString> extraNote;  // notes for the user about this result, joined by single blanks
  std::optional<QString> message;    // when the search failed: the text to show instead of results

  bool isEmpty() const { return items.isEmpty(); }

  bool operator==(const RetrievedResults&) const = default;
};

}  // namespace cartolan
