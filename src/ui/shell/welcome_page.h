// The first page of the window until the home and setup screens take its
// place: the program's name, the quick guide, and the terms of use and the
// privacy policy, each a card that opens the document as a page.
#pragma once

#include "ui/kit/navigator.h"
#include "ui/shell/legal_document.h"

namespace cartolan {

class OpenableCard;

class WelcomePage : public Page {
  Q_OBJECT
 public:
  explicit WelcomePage(QWidget* parent = nullptr);
};

// A card for a legal document: its title and `subtitle` in place; opened, the
// document laid out as a page under its title.
OpenableCard* legalDocumentCard(LegalDocument document, const QString& subtitle, QWidget* parent = nullptr);

}  // namespace cartolan
