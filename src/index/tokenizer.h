// Byte-pair encoder of the embedding model's vocabulary, read from the
// CARTOK01 asset "assets/tokenizer.bin" that tools/build_tokenizer.py makes at
// build time. The asset's arrays are used in place (memory-mapped) after cheap
// checks of its sizes, offsets and ids, so a damaged file fails with a message
// instead of reading out of bounds.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "data/user_error.h"

namespace cartolan {

// A tokenizer asset that is not in the CARTOK01 format or is damaged.
class TokenizerFormatError : public UserError {
 public:
  using UserError::UserError;
};

class Tokenizer {
 public:
  static constexpr std::int64_t kEndOfSequence = 1;
  static constexpr std::int64_t kBeginningOfSequence = 2;
  static constexpr std::int64_t kUnknown = 3;
  // Ids of the text between the two markers of encode().
  static constexpr int kMaxTextIds = 254;

  // The shared tokenizer of the asset at assetPath(), read on a worker thread
  // by the first call; every later call gets that same result, a failure too.
  static QCoro::Task<std::shared_ptr<const Tokenizer>> load();
  // The asset in the "assets" folder beside the executable, or (when the
  // program runs from the build tree) in the one above it.
  static QString assetPath();

  // Parses an asset held in memory; throws TokenizerFormatError.
  static std::shared_ptr<const Tokenizer> fromBytes(const QByteArray& bytes);
  // Maps the asset file and parses it in place; throws TokenizerFormatError,
  // or UserError when the file cannot be read.
  static std::shared_ptr<const Tokenizer> fromFile(const QString& path);

  // 2, the first at most 254 ids of the text's byte-pair encoding, then 1.
  // Never fails: characters the vocabulary cannot spell become id 3.
  std::vector<std::int64_t> encode(const QString& text) const;
  // The byte-pair encoding alone, without markers or limit.
  std::vector<std::int64_t> bpe(const QString& text) const;

  std::uint32_t tokenCount() const { return m_tokenCount; }
  std::uint32_t mergeCount() const { return m_mergeCount; }
  // The id of the token spelt by exactly these UTF-8 bytes, or -1.
  std::int64_t idOf(const QByteArray& utf8) const;

  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

 private:
  struct Storage;
  // A table of little-endian 32-bit numbers inside the asset: read in place
  // when aligned on a little-endian machine, else from a converted copy.
  class Table {
   public:
    void take(const unsigned char* at, std::uint32_t count);
    std::uint32_t operator[](std::size_t i) const { return m_data[i]; }

   private:
    const std::uint32_t* m_data = nullptr;
    std::vector<std::uint32_t> m_copy;
  };
  struct Piece {
    const unsigned char* data;
    std::uint32_t size;
  };

  explicit Tokenizer(std::unique_ptr<Storage> storage);
  void parse();
  Piece bytesOf(std::uint32_t id) const;
  std::int64_t lookupBytes(const unsigned char* key, std::size_t size) const;
  std::int64_t lookupPair(std::uint32_t a, std::uint32_t b) const;
  std::int64_t mergeIndex(std::uint32_t a, std::uint32_t b) const;
  // The token a pair merges into and the merge's rank, when it is mergeable.
  bool mergeable(std::uint32_t a, std::uint32_t b, std::int64_t* merged, std::uint32_t* rank) const;

  std::unique_ptr<Storage> m_storage;
  const unsigned char* m_blob = nullptr;
  std::uint32_t m_blobSize = 0;
  std::uint32_t m_tokenCount = 0;
  std::uint32_t m_mergeCount = 0;
  Table m_offsets;
  Table m_sorted;
  Table m_mergeLeft;
  Table m_mergeRight;
  Table m_mergeRank;
  std::int32_t m_byteFallback[256] = {};
};

}  // namespace cartolan
