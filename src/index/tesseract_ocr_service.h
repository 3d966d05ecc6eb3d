// Text recognition through the Tesseract command-line program, run once per page
// as a child process in a private temporary folder, whose TSV word list becomes
// an OcrPage.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

#include "data/user_error.h"
#include "index/ocr_service.h"

namespace cartolan {

// A failure of the recognition engine itself: missing, failed, or no word list.
// Its message is the text form that callers show and store: "Bad state: "
// followed by the sentence.
class OcrEngineError : public UserError {
 public:
  explicit OcrEngineError(const QString& sentence);
  // The sentence without the "Bad state: " prefix.
  const QString& sentence() const noexcept { return m_sentence; }

 private:
  QString m_sentence;
};

class TesseractOcrService : public OcrService {
 public:
  // `executable` is the Tesseract program, none when there is none on this
  // computer (every recognize then fails). Neither value changes afterwards.
  explicit TesseractOcrService(std::optional<QString> executable, QString language = QStringLiteral("eng"));

  const std::optional<QString>& executable() const { return m_executable; }
  const QString& language() const { return m_language; }
  QString recognitionLanguage() const override { return m_language; }

  // Writes the page as a PNG into a new temporary folder named after
  // "cartolan-ocr" and this process (folderPrefix), runs Tesseract on it
  // (argument list, no shell, one thread, ended with the program) and parses
  // the word list. The folder is removed on every path the program lives
  // through.
  QCoro::Task<OcrPage> recognize(QByteArray bgra, int width, int height,
                                 std::optional<std::chrono::milliseconds> limit = std::nullopt) override;
  // The same; a stop kills the running Tesseract at once, and a stop thrown
  // before starts none.
  QCoro::Task<OcrPage> recognizeUnlessStopped(QPointer<RecognitionStop> stop, QByteArray bgra, int width, int height,
                                              std::optional<std::chrono::milliseconds> limit = std::nullopt) override;
  // The same for a PNG file already written: Tesseract reads it where it is.
  QCoro::Task<OcrPage> recognizeFileUnlessStopped(QPointer<RecognitionStop> stop, QString path, int width, int height,
                                                  std::optional<std::chrono::milliseconds> limit = std::nullopt) override;

  // The time one page may take in Tesseract, from its start, when the
  // caller gives no limit of its own: it grows with the page's pixels, and
  // is generous, as a busy computer makes every page slower. A Tesseract still
  // running then is stopped and the page fails with RecognitionOverran.
  using PageLimit = std::function<std::chrono::milliseconds(qint64 pixels)>;
  static std::chrono::milliseconds defaultPageLimit(qint64 pixels);
  // Another rule for the limit (tests); none puts the default back.
  void setPageLimit(PageLimit limit) { m_pageLimit = std::move(limit); }

  // How the temporary folders of this process begin: "cartolan-ocr-", the
  // process id and "-".
  static QString folderPrefix();
  // Removes the temporary folders in `tempFolder` that recognitions of
  // programs no longer running left behind (a killed program removes none of
  // its own); folders of running programs, of other users, and links are
  // left alone. Returns the folders removed. The program calls it as it starts.
  static int removeFoldersOfEndedRuns(const QString& tempFolder);

  // Turns Tesseract's TSV word list into the page's lines: words grouped by
  // block/paragraph/line, lines in order of first appearance; no lines unless
  // their joined text passes looksLikeText.
  static OcrPage parse(const QString& tsv, int width, int height);

  // Where Tesseract is looked for, first found wins: `programFolder`/tesseract/tesseract,
  // `programFolder`/tesseract, then each of `searchFolders`/tesseract. Only
  // executable files count.
  static std::optional<QString> findExecutable(const QString& programFolder, const QStringList& searchFolders);
  // The same for the running program: its own folder, the folders of PATH, then
  // the usual Unix install folders.
  static std::optional<QString> findExecutable();

 private:
  // Recognises `givenImage`, or, when it is empty, `bgra` written as a PNG
  // into the temporary folder first. `owner`: the file whose reading asks.
  QCoro::Task<OcrPage> recognizeImage(QPointer<RecognitionStop> stop, qint64 owner, QByteArray bgra,
                                      QString givenImage, int width, int height,
                                      std::optional<std::chrono::milliseconds> limit);

  std::optional<QString> m_executable;
  QString m_language;
  PageLimit m_pageLimit;
};

// The service for the running program, with the Tesseract found right now (or none).
TesseractOcrService ocrForPlatform();

// Whether recognised text is taken as text: at least 24 UTF-16 code units after
// trimming, of which at least 60% are letters (any script) or white space.
bool looksLikeText(const QString& text);

}  // namespace cartolan
