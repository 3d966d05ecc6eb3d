#include "speech/language_of.h"

#include <gtest/gtest.h>

namespace cartolan {
namespace {

TEST(LanguageOf, PicksTheVoiceLanguageOfAText) {
  struct Case {
    const char* text;
    std::optional<QString> language;
  };
  const QString da = QStringLiteral("da-DK");
  const QString en = QStringLiteral("en-US");
  const Case cases[] = {
      {"Hvad er det som du kan finde i mine filer?", da},
      {"HVORDAN KAN JEG FINDE DET?", da},
      {"What is the budget of this project and who has approved it?", en},
      {"What is the budget?", en},  // exactly three hits
      // English words in the majority, but a Danish name: read in Danish.
      {"What did Jens Håkonsen write about the harbour and when was it?", da},
      {"Quarterly forecast", std::nullopt},
      {"What is", std::nullopt},  // two hits are not enough
      {"Smørrebrød", da},
      {"", std::nullopt},
      {"  \n\t ", std::nullopt},
      // Neither language reaches 60 % of the hits, and no Danish letter.
      {"the and of og til med", std::nullopt},
      // Apostrophes stay inside words; other marks split them.
      {"what's-the-plan? who/what/where", en},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(languageOf(QString::fromUtf8(c.text)), c.language) << c.text;
  }
}

}  // namespace
}  // namespace cartolan
