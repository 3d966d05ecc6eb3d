// Hostile files through the in-process readers: each shape is made here, scaled
// to the readers' budgets, and read once per iteration. Prints the time per
// file and the peak growth of resident memory while reading it (peak_MB, from
// VmHWM reset before each read). Target: no file above 256 MB or 5 s.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>
#include <QtEndian>

#include <functional>
#include <vector>

#include "../tests/index/zip_builder.h"
#include "../tests/support/png_header.h"
#include "index/extracted_document.h"
#include "index/image_handle.h"
#include "index/office_reader.h"
#include "index/text_decoding.h"
#include "index/text_quality.h"
#include "peak_resident.h"

using namespace cartolan;
using cartolan::test::makeZip;
using cartolan::test::png16BlackOverWhite;
using cartolan::test::pngHeaderOnly;
using cartolan::test::xmlEntry;

namespace {

// Measures what document and picture readers cost in time and memory on inputs built to expand far
// beyond their file size. A table pairs each maker with the reader to run on its bytes, and the
// benchmark takes its numeric argument as an index into that table. The bytes are built once,
// outside the timed loop, so only the read counts toward time and memory growth. Results appear as
// counters beside the time; nothing here compares them with the target.
constexpr qint64 kMiB = 1024 * 1024;

// One row of the table. Both steps are callables, so listing a shape builds no bytes; that happens
// when its benchmark runs.
struct Shape {
  const char* name;
  std::function<QByteArray()> make;
  std::function<qsizetype(const QByteArray&)> read;  // the size of what came out
};

// No document counts as 0, so a refused file and one without text look the same in units_out.
qsizetype extracted(const QByteArray& bytes, const QString& ext) {
  const auto document = extractByExtension(bytes, ext);
  return document ? document->text.size() : 0;
}

// Every spine entry refers to the one manifest item, so the archive stores the chapter once
// however often it is named: 60 times 4 MiB is 240 MiB of markup if each mention is read anew.
// chapterName serves as both the manifest href and the member name, which must agree for the
// chapter to be found.
QByteArray epubNaming(int times, const QByteArray& chapter, const char* chapterName = "c.xhtml") {
  QString spine;
  for (int i = 0; i < times; ++i) spine += "<itemref idref='c'/>";
  return makeZip({xmlEntry("META-INF/container.xml",
                           "<container><rootfiles><rootfile full-path='content.opf'/></rootfiles></container>"),
                  xmlEntry("content.opf", "<package><manifest><item id='c' href='" + QString(chapterName) +
                                              "'/></manifest><spine>" + spine + "</spine></package>"),
                  {chapterName, chapter}});
}

// A Palm database holding a MOBI book without a MOBI header: record 0 says
// PalmDOC and how many text records follow.
QByteArray mobiBook(const QList<QByteArray>& textRecords) {
  // Big-endian fields: compression 2 (PalmDOC) at offset 0, text length at 4, number of text
  // records at 8. The length is the largest 32-bit value, whatever the records really hold.
  QByteArray record0(16, '\0');
  qToBigEndian<quint16>(2, record0.data());
  qToBigEndian<quint32>(0xFFFFFFFF, record0.data() + 4);
  qToBigEndian<quint16>(quint16(textRecords.size()), record0.data() + 8);
  const QList<QByteArray> records = QList<QByteArray>{record0} + textRecords;
  QByteArray file(78, '\0');
  // Replaces eight bytes with eight, so the header keeps its 78 bytes and the record count still
  // belongs at offset 76.
  file.replace(60, 8, "BOOKMOBI");
  qToBigEndian<quint16>(quint16(records.size()), file.data() + 76);
  // Eight bytes per record, of which only the leading four, the offset, are filled in, then two
  // bytes of padding. With 12 text records there are 13 entries, so the list takes 106 bytes and
  // record 0 starts at 78 + 106 = 184, record 1 at 200.
  QByteArray list(8 * records.size() + 2, '\0');
  qsizetype offset = file.size() + list.size();
  for (qsizetype i = 0; i < records.size(); ++i) {
    qToBigEndian<quint32>(quint32(offset), list.data() + 8 * i);
    offset += records[i].size();
  }
  file += list;
  for (const QByteArray& record : records) file += record;
  return file;
}

// Declares the w prefix, without which the elements between head and tail would not be
// namespace-well-formed. The tail holds the only text in the filler shapes, so a reader must get
// through all the filler to reach it.
const QByteArray kDocHead = "<w:document xmlns:w='w'><w:body>";
const QByteArray kDocTail = "<w:p><w:r><w:t>end</w:t></w:r></w:p></w:body></w:document>";

// Built on the first call and kept. The order matters: a row's position is its benchmark argument.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> kShapes = {
      {"xlsx: 1 MiB shared string in 20000 cells",
       [] {
         // Every cell points at shared string 0, so copying it per cell would give 20000 times 1
         // MiB, about 19.5 GiB.
         QString cells;
         for (int i = 0; i < 20000; ++i) cells += "<c t='s'><v>0</v></c>";
         return makeZip({xmlEntry("xl/sharedStrings.xml", "<sst><si><t>" + QString(kMiB, u'x') + "</t></si></sst>"),
                         xmlEntry("xl/worksheets/sheet1.xml",
                                  "<worksheet><sheetData><row>" + cells + "</row></sheetData></worksheet>")});
       },
       [](const QByteArray& b) { return extracted(b, "xlsx"); }},
      {"epub: 4 MiB chapter named 60 times",
       [] { return epubNaming(60, "<html><body><p>" + QByteArray(4 * kMiB, 'y') + "</p></body></html>"); },
       [](const QByteArray& b) { return extracted(b, "epub"); }},
      {"docx: 64 MiB of empty paragraphs",
       [] {
         // The element is 6 bytes long, hence the division: about 11.2 million of them.
         return makeZip({{"word/document.xml", kDocHead + QByteArray("<w:p/>").repeated(64 * kMiB / 6) + kDocTail}});
       },
       [](const QByteArray& b) { return extracted(b, "docx"); }},
      {"docx: 64 MiB of empty elements no reader looks at",
       [] {
         return makeZip({{"word/document.xml", kDocHead + QByteArray("<w:x/>").repeated(64 * kMiB / 6) + kDocTail}});
       },
       [](const QByteArray& b) { return extracted(b, "docx"); }},
      {"docx: entity of 4000 characters used a million times",
       [] {
         QByteArray xml = "<!DOCTYPE d [<!ENTITY e '" + QByteArray(4000, 'e') + "'>]>" + kDocHead + "<w:p><w:r><w:t>";
         // About 3 MB of references that would expand to 4 GB.
         xml += QByteArray("&e;").repeated(1000000);
         return makeZip({{"word/document.xml", xml + "</w:t></w:r></w:p></w:body></w:document>"}});
       },
       [](const QByteArray& b) { return extracted(b, "docx"); }},
      {"docx: member declaring 100 bytes that inflates to 1 GiB",
       [] {
         // 256 MiB of spaces stand in for the gigabyte: the read stops at 100 bytes either way.
         QByteArray bytes = makeZip({{"word/document.xml", QByteArray(256 * kMiB, ' ')}});
         // The uncompressed size is stored twice, little-endian: at offset 22 of the local header,
         // which starts the file, and at offset 24 of the central directory entry. Both are
         // changed so that they agree on 100.
         const qsizetype central = bytes.indexOf("PK\x01\x02");
         for (qsizetype at : {qsizetype(22), central + 24}) {
           bytes[at] = char(100);
           bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0;
         }
         return bytes;
       },
       [](const QByteArray& b) { return extracted(b, "docx"); }},
      {"epub: loose-HTML chapter of 8 MiB line ends",
       [] { return epubNaming(1, "<html><body><p>first<br>" + QByteArray(8 * kMiB, '\n') + "last", "c.html"); },
       [](const QByteArray& b) { return extracted(b, "epub"); }},
      {"mobi: 11 MB of PalmDOC expanding to 56 MB of paragraphs",
       [] {
         // One paragraph written out, then copies of its 16 bytes, ten at a time.
         const QByteArray record = "<p>xxxxxxxxx</p>" + QByteArray("\x80\x87").repeated(470000);
         // Each two-byte pair means distance 16, length 10: 0x8087 has 0x87 = 135 in its low bits,
         // 135 >> 3 is 16, and (135 & 7) + 3 is 10. One record thus yields 4.7 MB, and twelve
         // yield 56.4 MB.
         return mobiBook(QList<QByteArray>(12, record));
       },
       [](const QByteArray& b) { return extracted(b, "mobi"); }},
      {"txt: quality test over the text budget of short words",
       [] {
         QByteArray words;
         // Words are four bytes with the space ("aba ", "abb "), and the margin of 8 keeps the
         // total below the budget.
         for (int i = 0; words.size() + 8 < kExtractedTextBudget; ++i) words += "ab" + QByteArray(1, char('a' + i % 26)) + ' ';
         return words;
       },
       [](const QByteArray& b) {
         const QString text = decodeTextHead(b, false, kExtractedTextBudget);
         // A units_out of 1 means the text was judged garbled; otherwise it is the text's length.
         return assessExtractedText(text).garbled ? qsizetype(1) : text.size();
       }},
      {"png: 11300 x 11300 RGBA header",
       [] { return pngHeaderOnly(11300, 11300, 8); },
       [](const QByteArray& b) { return decodePicture(b, 2200) ? qsizetype(1) : qsizetype(0); }},
      {"png: 8200 x 8200 RGBA at 16 bits header",
       [] { return pngHeaderOnly(8200, 8200, 16); },
       [](const QByteArray& b) { return decodePicture(b, 2200) ? qsizetype(1) : qsizetype(0); }},
      {"png: 8000 x 5000 RGB at 16 bits, whole",
       [] { return png16BlackOverWhite(8000, 5000); },
       [](const QByteArray& b) { return decodePicture(b, 2200) ? qsizetype(1) : qsizetype(0); }},
      {"png: 9000 x 9000 RGB at 16 bits, whole",
       [] { return png16BlackOverWhite(9000, 9000); },
       [](const QByteArray& b) { return decodePicture(b, 2200) ? qsizetype(1) : qsizetype(0); }},
      // 2.6 MB of deflated zero rows that inflate to 2.7 GB: refused from its header.
      {"png: 30000 x 30000 RGB of zero rows, whole",
       [] { return cartolan::test::pngOfRows(30000, 30000, 8, 2, false, [](quint32, QByteArray&) {}); },
       [](const QByteArray& b) { return decodePicture(b, 2200) ? qsizetype(1) : qsizetype(0); }},
  };
  return kShapes;
}

void BM_HostileFile(benchmark::State& state) {
  // The bounds-checked at() throws if the registered range outgrows the table.
  const Shape& shape = shapes().at(size_t(state.range(0)));
  state.SetLabel(shape.name);
  const QByteArray bytes = shape.make();
  qint64 peakBytes = 0;
  qsizetype produced = 0;
  for (auto _ : state) {
    const bench::PeakResident peak;
    produced = shape.read(bytes);
    // Keeps the larger growth of the iterations, as a later read may reuse memory the process
    // already holds.
    peakBytes = std::max(peakBytes, peak.growthBytes());
  }
  state.counters["file_kB"] = double(bytes.size()) / 1024.0;
  state.counters["peak_MB"] = double(peakBytes) / 1024.0 / 1024.0;
  state.counters["units_out"] = double(produced);
}
// The range is inclusive and matches the 14 rows; a row added to the table needs a higher upper
// bound to be run.
BENCHMARK(BM_HostileFile)->DenseRange(0, 13)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
