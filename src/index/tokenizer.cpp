// CARTOK01 parsing and the byte-pair encoder. Every lookup is a binary search
// comparing bytes in place; no per-token objects are made.
#include "index/tokenizer.h"

#include <QFile>
#include <QMutex>
#include <QtEndian>
#include <algorithm>
#include <bit>
#include <cstring>

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>

#include "data/bundled_asset.h"
#include "data/long_work_pool.h"

namespace cartolan {

namespace {

// The header is the eight bytes "CARTOK01", then three little-endian 32-bit counts at offsets 8,
// 12 and 16: tokens, merges and the size of the token bytes.
constexpr std::uint64_t kHeaderSize = 20;

// Orders by unsigned byte value, and a string that is a prefix of the other comes first, so "ab"
// is below "abc". The asset's sorted ids must follow this same order, or lookupBytes and
// lookupPair miss tokens that are there.
int compareBytes(const unsigned char* a, std::size_t aSize, const unsigned char* b, std::size_t bSize) {
  const int c = std::memcmp(a, b, std::min(aSize, bSize));
  if (c != 0) return c;
  return aSize < bSize ? -1 : (aSize > bSize ? 1 : 0);
}

// Appends the UTF-8 form of a code point; a lone surrogate is written as the
// three bytes of its own value, as the vocabulary lookup expects.
int appendUtf8(char32_t cp, unsigned char* out) {
  // `out` needs room for four bytes; the number written is returned. The trailing bytes carry six
  // bits apiece, so U+2581 becomes E2 96 81.
  if (cp < 0x80) {
    out[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

// A pair of neighbours that could merge, as it stood when queued. `position` is the index of its
// left symbol, and `merged` is the token the pair gave then, kept so that bpe can recognise a
// stale entry.
struct Candidate {
  std::uint32_t rank;
  std::int64_t position;
  std::int64_t merged;
  bool operator<(const Candidate& o) const {
    return rank != o.rank ? rank < o.rank : position < o.position;
  }
};

// A binary min-heap by (rank, position): among equal ranks the leftmost pair
// merges first, as the reference encoder does.
class MergeQueue {
 public:
  bool empty() const { return m_heap.empty(); }
  // The new entry goes in the last slot and climbs while it is smaller than its parent, so the
  // smallest stays at the front.
  void push(const Candidate& c) {
    m_heap.push_back(c);
    std::size_t i = m_heap.size() - 1;
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (!(m_heap[i] < m_heap[parent])) break;
      std::swap(m_heap[i], m_heap[parent]);
      i = parent;
    }
  }
  // The heap must not be empty. The last entry takes the root's place and sinks below its smaller
  // child until neither child is smaller.
  Candidate pop() {
    const Candidate top = m_heap.front();
    m_heap.front() = m_heap.back();
    m_heap.pop_back();
    std::size_t i = 0;
    const std::size_t n = m_heap.size();
    for (;;) {
      const std::size_t left = 2 * i + 1;
      if (left >= n) break;
      std::size_t child = left;
      if (left + 1 < n && m_heap[left + 1] < m_heap[left]) child = left + 1;
      if (!(m_heap[child] < m_heap[i])) break;
      std::swap(m_heap[i], m_heap[child]);
      i = child;
    }
    return top;
  }

 private:
  std::vector<Candidate> m_heap;
};

// A node of a doubly linked list kept inside a vector: `prev` and `next` are indices, with -1 at
// either end once bpe has linked them. Merging relinks nodes and leaves them in their slots, so
// queued positions keep their meaning.
struct Symbol {
  std::int64_t id;
  std::uint32_t bytes;  // 0 once merged into its left neighbour
  std::int64_t prev;
  std::int64_t next;
};

}  // namespace

// The asset's bytes: a memory-mapped file or a copy held in memory.
struct Tokenizer::Storage {
  // `data` points either into `bytes` or into the mapping that `file` owns. The token bytes, and
  // tables used in place, point there too, so this must live as long as the tokenizer.
  QByteArray bytes;
  std::unique_ptr<QFile> file;
  const unsigned char* data = nullptr;
  std::uint64_t size = 0;
};

void Tokenizer::Table::take(const unsigned char* at, std::uint32_t count) {
  // The table is read in place when the machine is little-endian and the address is a multiple of
  // four. Otherwise the entries are decoded into m_copy, which also handles an unaligned address.
  // The caller must have checked that `count` entries lie within the asset.
  if constexpr (std::endian::native == std::endian::little) {
    if (reinterpret_cast<std::uintptr_t>(at) % alignof(std::uint32_t) == 0) {
      m_data = reinterpret_cast<const std::uint32_t*>(at);
      return;
    }
  }
  m_copy.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) m_copy[i] = qFromLittleEndian<quint32>(at + 4 * std::size_t(i));
  m_data = m_copy.data();
}

// Both are defined below Storage because destroying a std::unique_ptr<Storage> needs the complete
// type.
Tokenizer::Tokenizer(std::unique_ptr<Storage> storage) : m_storage(std::move(storage)) {}
Tokenizer::~Tokenizer() = default;

std::shared_ptr<const Tokenizer> Tokenizer::fromBytes(const QByteArray& bytes) {
  auto storage = std::make_unique<Storage>();
  // Storage holds its own QByteArray, so the caller's may go away while the tokenizer still reads
  // these bytes.
  storage->bytes = bytes;
  storage->data = reinterpret_cast<const unsigned char*>(storage->bytes.constData());
  storage->size = std::uint64_t(storage->bytes.size());
  std::shared_ptr<Tokenizer> tokenizer(new Tokenizer(std::move(storage)));
  tokenizer->parse();
  return tokenizer;
}

std::shared_ptr<const Tokenizer> Tokenizer::fromFile(const QString& path) {
  auto storage = std::make_unique<Storage>();
  storage->file = std::make_unique<QFile>(path);
  if (!storage->file->open(QIODevice::ReadOnly))
    throw UserError(QStringLiteral("tokenizer asset %1 cannot be read: %2").arg(path, storage->file->errorString()));
  const qint64 size = storage->file->size();
  // An empty file is not mapped; it takes the other branch and parse refuses it as truncated.
  // After a successful map the QFile must stay alive, since destroying it removes the mapping.
  uchar* mapped = size > 0 ? storage->file->map(0, size) : nullptr;
  if (mapped) {
    storage->data = mapped;
  } else {
    // Some file systems cannot map; reading the whole file works everywhere.
    storage->bytes = storage->file->readAll();
    storage->file.reset();
    storage->data = reinterpret_cast<const unsigned char*>(storage->bytes.constData());
  }
  storage->size = std::uint64_t(size);
  std::shared_ptr<Tokenizer> tokenizer(new Tokenizer(std::move(storage)));
  tokenizer->parse();
  return tokenizer;
}

void Tokenizer::parse() {
  const unsigned char* data = m_storage->data;
  const std::uint64_t size = m_storage->size;
  // The size is checked before the magic and the counts are read, as those reads take the first 20
  // bytes for granted.
  if (size < kHeaderSize) throw TokenizerFormatError(QStringLiteral("tokenizer asset is truncated"));
  if (std::memcmp(data, "CARTOK01", 8) != 0)
    throw TokenizerFormatError(QStringLiteral("not a CARTOK01 asset — rebuild with tool/build_tokenizer"));
  // After the header come the token bytes, padding to a multiple of four, tokens + 1 offsets, the
  // token ids sorted by their bytes, then the left ids, right ids and ranks of the merges as three
  // separate arrays. With 10 token bytes, 3 tokens and 2 merges, the tables start at 32 (30
  // rounded up) and 32 + 24 + 4 + 24 = 84 bytes are required. A longer file is accepted and the
  // rest of it ignored.
  const std::uint64_t tokens = qFromLittleEndian<quint32>(data + 8);
  const std::uint64_t merges = qFromLittleEndian<quint32>(data + 12);
  const std::uint64_t blobSize = qFromLittleEndian<quint32>(data + 16);
  // 64-bit arithmetic: counts near 2^32 must not wrap into a small size.
  const std::uint64_t tables = (kHeaderSize + blobSize + 3) / 4 * 4;
  const std::uint64_t required = tables + 8 * tokens + 4 + 12 * merges;
  if (size < required)
    throw TokenizerFormatError(QStringLiteral("tokenizer asset claims %1 tokens and %2 merges, which needs %3 bytes but the file is %4")
                                   .arg(tokens)
                                   .arg(merges)
                                   .arg(required)
                                   .arg(size));

  m_tokenCount = std::uint32_t(tokens);
  m_mergeCount = std::uint32_t(merges);
  m_blob = data + kHeaderSize;
  m_blobSize = std::uint32_t(blobSize);
  // There is one offset more than there are tokens, so the last token's end is found in the same
  // way as the others'.
  m_offsets.take(data + tables, m_tokenCount + 1);
  m_sorted.take(data + tables + 4 * (tokens + 1), m_tokenCount);
  const std::uint64_t mergesAt = tables + 8 * tokens + 4;
  m_mergeLeft.take(data + mergesAt, m_mergeCount);
  m_mergeRight.take(data + mergesAt + 4 * merges, m_mergeCount);
  m_mergeRank.take(data + mergesAt + 8 * merges, m_mergeCount);

  // Cheap checks that keep every later read inside the asset.
  std::uint32_t previous = m_offsets[0];
  // Offsets that do not fall, with the last one inside the token bytes, put every token's range
  // inside them too. Equal neighbours are allowed and give an empty token.
  for (std::uint32_t i = 1; i <= m_tokenCount; ++i) {
    const std::uint32_t offset = m_offsets[i];
    if (offset < previous) throw TokenizerFormatError(QStringLiteral("tokenizer asset has token offsets out of order"));
    previous = offset;
  }
  if (previous > m_blobSize) throw TokenizerFormatError(QStringLiteral("tokenizer asset has token offsets past its token bytes"));
  for (std::uint32_t i = 0; i < m_tokenCount; ++i)
    if (m_sorted[i] >= m_tokenCount) throw TokenizerFormatError(QStringLiteral("tokenizer asset has a token id out of range"));
  for (std::uint32_t i = 0; i < m_mergeCount; ++i)
    if (m_mergeLeft[i] >= m_tokenCount || m_mergeRight[i] >= m_tokenCount)
      throw TokenizerFormatError(QStringLiteral("tokenizer asset has a token id out of range"));

  static const char kHex[] = "0123456789ABCDEF";
  // Finds the tokens that stand for single bytes, such as "<0x0A>" for byte 10, with upper-case
  // digits. One that the vocabulary lacks is stored as -1, which bpe tests for. This has to follow
  // the table setup and checks because lookupBytes searches those tables.
  for (int b = 0; b < 256; ++b) {
    const unsigned char name[6] = {'<', '0', 'x', static_cast<unsigned char>(kHex[b >> 4]), static_cast<unsigned char>(kHex[b & 15]), '>'};
    m_byteFallback[b] = std::int32_t(lookupBytes(name, sizeof name));
  }
}

Tokenizer::Piece Tokenizer::bytesOf(std::uint32_t id) const {
  // `id` must be below m_tokenCount. The piece points into the asset and owns nothing.
  const std::uint32_t begin = m_offsets[id];
  return Piece{m_blob + begin, m_offsets[id + 1] - begin};
}

std::int64_t Tokenizer::lookupBytes(const unsigned char* key, std::size_t size) const {
  // Signed bounds let an empty vocabulary start with `high` at -1, so the loop is skipped and the
  // answer is -1, not found.
  std::int64_t low = 0, high = std::int64_t(m_tokenCount) - 1;
  while (low <= high) {
    const std::int64_t mid = low + (high - low) / 2;
    const std::uint32_t id = m_sorted[std::size_t(mid)];
    const Piece piece = bytesOf(id);
    const int c = compareBytes(piece.data, piece.size, key, size);
    if (c == 0) return id;
    if (c < 0) low = mid + 1;
    else high = mid - 1;
  }
  return -1;
}

std::int64_t Tokenizer::idOf(const QByteArray& utf8) const {
  return lookupBytes(reinterpret_cast<const unsigned char*>(utf8.constData()), std::size_t(utf8.size()));
}

std::int64_t Tokenizer::lookupPair(std::uint32_t a, std::uint32_t b) const {
  // Finds the token whose bytes are those of `a` followed by those of `b`; both ids must be in
  // range. The order has to agree with compareBytes: for "ab" + "c", the token "a" matches but
  // ends inside the left part, so it sorts below, while "abd" matches the left part and is then
  // placed above by "d" against "c".
  const Piece left = bytesOf(a), right = bytesOf(b);
  std::int64_t low = 0, high = std::int64_t(m_tokenCount) - 1;
  while (low <= high) {
    const std::int64_t mid = low + (high - low) / 2;
    const std::uint32_t id = m_sorted[std::size_t(mid)];
    const Piece piece = bytesOf(id);
    // Compares the token with left + right without joining them.
    int c = std::memcmp(piece.data, left.data, std::min(piece.size, left.size));
    if (c == 0) {
      if (piece.size < left.size) {
        c = -1;
      } else {
        c = compareBytes(piece.data + left.size, piece.size - left.size, right.data, right.size);
      }
    }
    if (c == 0) return id;
    if (c < 0) low = mid + 1;
    else high = mid - 1;
  }
  return -1;
}

std::int64_t Tokenizer::mergeIndex(std::uint32_t a, std::uint32_t b) const {
  // Merges must be stored in ascending order of left id, then right id. The result is a position
  // in that table, not the rank, which is looked up separately.
  std::int64_t low = 0, high = std::int64_t(m_mergeCount) - 1;
  while (low <= high) {
    const std::int64_t mid = low + (high - low) / 2;
    const std::uint32_t left = m_mergeLeft[std::size_t(mid)], right = m_mergeRight[std::size_t(mid)];
    if (left == a && right == b) return mid;
    if (left < a || (left == a && right < b)) low = mid + 1;
    else high = mid - 1;
  }
  return -1;
}

bool Tokenizer::mergeable(std::uint32_t a, std::uint32_t b, std::int64_t* merged, std::uint32_t* rank) const {
  // A pair merges only if it is listed as a merge and its joined bytes are a token. Searching the
  // merges first is cheaper for the many pairs that fail, and means that lookupPair receives only
  // ids parse has checked. The outputs are written only when true is returned.
  const std::int64_t index = mergeIndex(a, b);
  if (index < 0) return false;
  const std::int64_t token = lookupPair(a, b);
  if (token < 0) return false;
  *merged = token;
  *rank = m_mergeRank[std::size_t(index)];
  return true;
}

std::vector<std::int64_t> Tokenizer::bpe(const QString& text) const {
  std::vector<Symbol> symbols;
  // Works in three stages: the text becomes a list of symbols, neighbouring symbols merge in rank
  // order through the queue, and the surviving ids are read off in text order.
  symbols.reserve(std::size_t(text.size()));
  std::uint32_t unknownBytes = 0;  // the current run of unknown code points
  auto flushUnknown = [&] {
    if (unknownBytes == 0) return;
    symbols.push_back(Symbol{kUnknown, unknownBytes, 0, 0});
    unknownBytes = 0;
  };

  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    char32_t cp = text.at(i).unicode();
    // A proper surrogate pair is joined into one code point and its second half skipped. A lone
    // surrogate goes on as it is.
    if (QChar::isHighSurrogate(cp) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
      ++i;
    }
    // Spaces are looked up as U+2581, so "a b" is split into "a", U+2581 and "b".
    if (cp == U' ') cp = U'\u2581';
    unsigned char utf8[4];
    const int length = appendUtf8(cp, utf8);
    const std::int64_t id = lookupBytes(utf8, std::size_t(length));
    if (id >= 0) {
      // The pending unknown run must be written out before this symbol, or the ids would come out
      // of text order.
      flushUnknown();
      symbols.push_back(Symbol{id, std::uint32_t(length), 0, 0});
      continue;
    }
    // Byte tokens are used only if the code point's whole UTF-8 form can be spelled with them; a
    // four-byte character then gives four symbols. If even one byte has no token, the code point
    // joins the unknown run, and the whole run becomes a single kUnknown.
    bool allFallback = true;
    for (int k = 0; k < length; ++k) allFallback = allFallback && m_byteFallback[utf8[k]] >= 0;
    if (allFallback) {
      flushUnknown();
      for (int k = 0; k < length; ++k) symbols.push_back(Symbol{m_byteFallback[utf8[k]], 1, 0, 0});
    } else {
      unknownBytes += std::uint32_t(length);
    }
  }
  flushUnknown();

  std::vector<std::int64_t> ids;
  // With fewer than two symbols there is nothing to merge; empty text gives an empty list.
  if (symbols.size() < 2) {
    for (const Symbol& s : symbols) ids.push_back(s.id);
    return ids;
  }

  const std::int64_t count = std::int64_t(symbols.size());
  for (std::int64_t i = 0; i < count; ++i) {
    symbols[std::size_t(i)].prev = i - 1;
    symbols[std::size_t(i)].next = i + 1 < count ? i + 1 : -1;
  }
  MergeQueue queue;
  std::int64_t merged = 0;
  std::uint32_t rank = 0;
  for (std::int64_t i = 0; i + 1 < count; ++i) {
    if (mergeable(std::uint32_t(symbols[std::size_t(i)].id), std::uint32_t(symbols[std::size_t(i + 1)].id), &merged, &rank))
      queue.push(Candidate{rank, i, merged});
  }
  while (!queue.empty()) {
    const Candidate c = queue.pop();
    Symbol& left = symbols[std::size_t(c.position)];
    // The left symbol may have been absorbed since this was queued, or may now be the last one. In
    // "abc", once "ab" has formed, the queued pair (b, c) starts at a symbol of zero bytes and is
    // dropped.
    if (left.bytes == 0 || left.next < 0) continue;
    Symbol& right = symbols[std::size_t(left.next)];
    // Candidates go stale as their neighbours merge; only one whose pair still
    // gives the same token applies.
    if (!mergeable(std::uint32_t(left.id), std::uint32_t(right.id), &merged, &rank) || merged != c.merged) continue;
    // The left symbol takes over the pair and the right one is unlinked and marked as gone. The
    // references stay valid because the vector does not grow during merging.
    left.id = merged;
    left.bytes += right.bytes;
    right.bytes = 0;
    left.next = right.next;
    if (right.next >= 0) symbols[std::size_t(right.next)].prev = c.position;
    // The merge creates at most two new pairs, one on either side. Older entries for these
    // neighbours stay in the queue and are weeded out when popped.
    if (left.prev >= 0 &&
        mergeable(std::uint32_t(symbols[std::size_t(left.prev)].id), std::uint32_t(left.id), &merged, &rank))
      queue.push(Candidate{rank, left.prev, merged});
    if (left.next >= 0 &&
        mergeable(std::uint32_t(left.id), std::uint32_t(symbols[std::size_t(left.next)].id), &merged, &rank))
      queue.push(Candidate{rank, c.position, merged});
  }
  // Merged symbols keep the left one's slot, so walking the vector gives the ids in text order.
  for (const Symbol& s : symbols)
    if (s.bytes != 0) ids.push_back(s.id);
  return ids;
}

std::vector<std::int64_t> Tokenizer::encode(const QString& text) const {
  std::vector<std::int64_t> ids = bpe(text);
  // The cut comes before the markers are added, so a long text still ends with kEndOfSequence and
  // the result has at most kMaxTextIds + 2 ids. Empty text gives just the two markers.
  if (ids.size() > std::size_t(kMaxTextIds)) ids.resize(kMaxTextIds);
  ids.insert(ids.begin(), kBeginningOfSequence);
  ids.push_back(kEndOfSequence);
  return ids;
}

QString Tokenizer::assetPath() { return bundledAssetPath(QStringLiteral("tokenizer.bin")); }

QCoro::Task<std::shared_ptr<const Tokenizer>> Tokenizer::load() {
  // Carries either the tokenizer or the exception out of the worker, so that the future finishes
  // normally and each caller can rethrow the error for itself.
  struct Loaded {
    std::shared_ptr<const Tokenizer> tokenizer;
    std::exception_ptr error;
  };
  // One read per process: every caller awaits the same pending result.
  static QMutex mutex;
  static std::optional<QFuture<Loaded>> pending;
  QFuture<Loaded> future;
  {
    QMutexLocker lock(&mutex);
    if (!pending) {
      // `pending` is not cleared afterwards, so a failed read is remembered and later calls
      // rethrow the same error without trying again.
      pending = QtConcurrent::run(longWorkPool(), [path = assetPath()]() -> Loaded {
        try {
          return Loaded{fromFile(path), nullptr};
        } catch (...) {
          return Loaded{nullptr, std::current_exception()};
        }
      });
    }
    // The future is copied under the lock and awaited after it is released; a coroutine suspended
    // while holding the mutex would block the other callers and might resume on a different
    // thread.
    future = *pending;
  }
  const Loaded loaded = co_await future;
  if (loaded.error) std::rethrow_exception(loaded.error);
  co_return loaded.tokenizer;
}

}  // namespace cartolan
