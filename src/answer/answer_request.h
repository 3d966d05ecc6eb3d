// What an answer source is asked: the question and the numbered passages to
// answer it from. Plain values, copied into every compose.
#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace cartolan {

// One numbered passage handed to a composer. Its position in the request's
// list, counted from 1, is the number an answer cites it by ("[1]" is the first).
struct AnswerPassage {
  QString title;                   // the file's display name
  QString text;                    // the passage's words, whitespace collapsed
  std::optional<QString> chapter;  // a place label such as "p. 12"; none without a page
  bool local = false;              // comes from the user's own files

  bool operator==(const AnswerPassage&) const = default;
};

struct AnswerRequest {
  QString question;  // as the user asked it, untrimmed
  QList<AnswerPassage> passages;  // in citation order
  // The user agreed that passages of their own files may be sent to the
  // service for this question.
  bool onlineAgreed = false;

  // Whether any passage comes from the user's own files.
  bool hasLocalPassages() const;

  bool operator==(const AnswerRequest&) const = default;
};

}  // namespace cartolan
