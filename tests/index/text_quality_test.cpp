// The garbage test and the removal of scanning services' accuracy notices.
#include "index/text_quality.h"

#include <gtest/gtest.h>

#include <QPdfDocument>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include "index/listing_fixture.h"
#include "index/text_decoding.h"
#include "support/fixtures.h"

namespace cartolan {
namespace {

const char kEnglish[] =
    "The harbour master kept a careful record of every ship that entered the bay during the winter. "
    "His notes describe the weather, the cargo and the names of the crews, and they were later given to "
    "the town library, where they can still be read by anyone who asks. Some of the entries are short, "
    "but others run for several pages and tell of storms that kept the fishing boats at home for weeks. "
    "When the ice came, the ships would wait outside the harbour until the channel was cleared, and the "
    "master would write about the men who worked through the night to open it.";
const char kGerman[] =
    "Der Hafenmeister führte ein sorgfältiges Verzeichnis über jedes Schiff, das im Winter in die Bucht "
    "einlief. Seine Notizen beschreiben das Wetter, die Ladung und die Namen der Mannschaften, und sie "
    "wurden später der Stadtbibliothek übergeben, wo sie noch heute von jedem gelesen werden können, der "
    "danach fragt. Manche Einträge sind kurz, andere aber umfassen mehrere Seiten und erzählen von Stürmen, "
    "die die Fischerboote wochenlang im Hafen hielten. Wenn das Eis kam, warteten die Schiffe vor dem "
    "Hafen, bis die Fahrrinne frei war.";
const char kFrench[] =
    "Le capitaine du port tenait un registre soigneux de chaque navire qui entrait dans la baie pendant "
    "l'hiver. Ses notes décrivent le temps, la cargaison et les noms des équipages, et elles furent plus "
    "tard confiées à la bibliothèque de la ville, où elles peuvent encore être lues par tous ceux qui le "
    "demandent. Certaines entrées sont courtes, mais d'autres couvrent plusieurs pages et parlent des "
    "tempêtes qui retenaient les bateaux de pêche au port pendant des semaines. Quand la glace arrivait, "
    "les navires attendaient devant le port que le chenal soit dégagé.";

// Prose in scripts the word lists were not made for, each with a few Latin
// words in it, as technical documents have.
const char kKorean[] =
    "대한민국의 수도는 서울이며 가장 큰 도시이기도 하다. 서울에는 많은 "
    "사람들이 살고 있으며 오래된 궁궐과 새로운 건물이 함께 있다. 이 "
    "문서는 Debian 시스템에서 PDF 파일을 읽는 방법을 설명한다. 사용자는 "
    "검색 창에 낱말을 입력하고 결과를 확인할 수 있다. 도서관의 책들은 "
    "주제별로 정리되어 있으며 누구나 자유롭게 빌려 읽을 수 있다. 봄에는 "
    "꽃이 피고 여름에는 비가 많이 내리며 가을에는 하늘이 맑고 겨울에는 "
    "눈이 내린다. 학생들은 아침 일찍 학교에 가서 여러 과목을 공부하고 "
    "저녁에 집으로 돌아온다. 시장에서는 신선한 과일과 채소를 팔고 "
    "상인들은 손님을 친절하게 맞이한다. 이 프로그램은 Linux 에서도 잘 "
    "동작하며 설정 파일은 간단하다. 강물은 산에서 시작하여 바다로 "
    "흘러가고 그 주변에는 작은 마을들이 자리 잡고 있다. 할머니는 "
    "손주들에게 옛날 이야기를 들려주시고 아이들은 귀를 기울여 듣는다.";
const char kThai[] =
    "ภาษาไทยเป็นภาษาราชการของประเทศไทย "
    "มีผู้พูดมากกว่าหกสิบล้านคน ระบบ "
    "Linux และ Debian "
    "สามารถแสดงตัวอักษรไทยได้อย่างถูกต้อง "
    "นักเรียนทุกคนเรียนภาษาไทยที่โรงเรียนตั้งแต่ชั้นประถม "
    "กรุงเทพมหานครเป็นเมืองหลวงและเป็นเมืองที่ใหญ่ที่สุดของประเทศ "
    "แม่น้ำเจ้าพระยาไหลผ่านใจกลางเมือง "
    "ในฤดูฝนมีฝนตกหนักเกือบทุกวัน "
    "ห้องสมุดประชาชนเปิดให้บริการทุกวันตั้งแต่เช้าจนถึงเย็น "
    "ผู้ใช้สามารถค้นหาหนังสือด้วยคำสำคัญในไฟล์ "
    "PDF ได้";
const char kHindi[] =
    "भारत दक्षिण एशिया में स्थित एक "
    "विशाल देश है। यहाँ अनेक भाषाएँ बोली "
    "जाती हैं और हिन्दी उनमें से एक "
    "प्रमुख भाषा है। Linux और Debian जैसे मुक्त "
    "सॉफ़्टवेयर भारत में भी लोकप्रिय "
    "हैं। पुस्तकालय में हजारों पुस्तकें "
    "रखी गई हैं जिन्हें कोई भी पढ़ सकता "
    "है। गंगा नदी हिमालय से निकलती है और "
    "बंगाल की खाड़ी में मिलती है। किसान "
    "खेतों में गेहूँ, चावल और दालें उगाते "
    "हैं। बच्चे सुबह विद्यालय जाते हैं "
    "और शाम को घर लौटते हैं।";
const char kMalayalam[] =
    "കേരളം ഇന്ത്യയുടെ തെക്കുപടിഞ്ഞാറൻ "
    "തീരത്തുള്ള ഒരു സംസ്ഥാനമാണ്. "
    "മലയാളമാണ് ഇവിടത്തെ പ്രധാന ഭാഷ. Linux "
    "ഉപയോഗിക്കുന്ന ധാരാളം "
    "വിദ്യാർത്ഥികൾ ഇവിടെയുണ്ട്. "
    "മഴക്കാലത്ത് നദികൾ "
    "നിറഞ്ഞൊഴുകുന്നു. ഗ്രന്ഥശാലയിൽ "
    "ആയിരക്കണക്കിന് പുസ്തകങ്ങൾ ഉണ്ട്. "
    "കുട്ടികൾ രാവിലെ സ്കൂളിലേക്ക് "
    "പോകുന്നു. വൈകുന്നേരം അവർ "
    "വീട്ടിലേക്ക് മടങ്ങുന്നു. "
    "കടൽത്തീരത്ത് മത്സ്യത്തൊഴിലാളികൾ "
    "വള്ളങ്ങളിൽ കടലിലേക്ക് പോകുന്നു. "
    "ഓണം കേരളത്തിലെ ഏറ്റവും വലിയ "
    "ഉത്സവമാണ്.";
const char kVietnamese[] =
    "Tất cả mọi người sinh ra đều được tự do và bình đẳng về nhân phẩm "
    "và quyền lợi. Mọi con người đều được tạo hóa ban cho lý trí và lương "
    "tâm và cần phải đối xử với nhau trong tình anh em. Mọi người đều được "
    "hưởng tất cả những quyền và tự do được nêu trong bản tuyên ngôn này, "
    "không phân biệt chủng tộc, màu da, giới tính, ngôn ngữ, tôn giáo, chính "
    "kiến hay quan điểm khác, nguồn gốc dân tộc hay xã hội, tài sản, thành "
    "phần xuất thân hay các địa vị khác. Ngoài ra, không được phân biệt đối "
    "xử dựa trên địa vị chính trị, pháp lý hay quốc tế của quốc gia hay lãnh "
    "thổ mà người đó xuất thân, dù đó là quốc gia hay lãnh thổ độc lập, "
    "quản thác, chưa tự quản hay có chủ quyền hạn chế. Mọi người đều có "
    "quyền sống, quyền tự do và an toàn cá nhân. Không ai bị bắt làm nô lệ hay "
    "bị cưỡng bức làm việc như nô lệ; mọi hình thức nô lệ và buôn bán nô "
    "lệ đều bị ngăn cấm.";

// A spreadsheet of gene symbols, accession numbers and part numbers: codes,
// not words, and never garbage for that.
QString codeSheet(int rows) {
  const QStringList genes = {"BRCA1", "TP53",  "KRAS", "EGFR",   "PTEN", "MYC",  "CDKN2A", "SMAD4", "APC",
                             "VHL",   "MLH1",  "MSH2", "ATM",    "CHEK2", "PALB2", "NF1",  "STK11", "RB1",
                             "BRAF",  "PIK3CA", "ERBB2", "NRAS", "IDH1",  "FGFR3", "KIT",  "RET",   "ALK"};
  QStringList lines;
  for (int i = 0; i < rows; ++i)
    lines.append(QStringLiteral("%1\tENSG%2\tNM_%3.4\tAX-%4-B\tQTY %5")
                     .arg(genes[i % genes.size()])
                     .arg(139618 + 97 * i, 11, 10, QLatin1Char('0'))
                     .arg(59 + 13 * i, 6, 10, QLatin1Char('0'))
                     .arg(7731 + i)
                     .arg(i % 12));
  return lines.join(u'\n');
}

// Words of consonant clusters, from a fixed generator so the test is repeatable.
QString consonantClusters(int count) {
  const QString consonants = QStringLiteral("bcdfghjklmnpqrstvwxz");
  quint32 state = 12345;
  QStringList words;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    const int length = 3 + int((state >> 16) % 5);
    QString word;
    for (int j = 0; j < length; ++j) {
      state = state * 1103515245u + 12345u;
      word.append(consonants[int((state >> 16) % consonants.size())]);
    }
    words.append(word);
  }
  return words.join(u' ');
}

// 64 different three-letter words of the form consonant, "a", consonant; none is
// a function word or a common trigram.
QStringList nonsenseWords() {
  const QString consonants = QStringLiteral("bkzxqjfv");
  QStringList words;
  for (QChar first : consonants)
    for (QChar last : consonants) words.append(QString(first) + u'a' + last);
  return words;
}

QString withExtra(const QStringList& base, const QString& word, int times) {
  QStringList words = base;
  for (int i = 0; i < times; ++i) words.append(word);
  return words.join(u' ');
}

TEST(AssessExtractedText, Verdicts) {
  const QString fffd(1, QChar(0xFFFD));
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one code point, two units
  QStringList fiftyNineNonsense = nonsenseWords().mid(0, 59);
  const QString cyrillic = [] {
    const QString letters = QString::fromUtf8("бвгджзклмнпрстфхцчшщ");
    QStringList words;
    for (int i = 0; i < 80; ++i)
      words.append(QString(letters[i % 20]) + letters[(i * 7 + 3) % 20] + letters[(i * 3 + 11) % 20]);
    return words.join(u' ');
  }();

  const struct {
    const char* name;
    QString text;
    bool garbled;
  } cases[] = {
      {"empty", QString(), false},
      {"199 replacement characters", fffd.repeated(199), false},
      {"200 visible, 50 replacement", fffd.repeated(50) + QString(150, u'x'), true},
      {"200 visible, 49 replacement", fffd.repeated(49) + QString(151, u'x'), false},
      {"surrogate pairs count once", fffd.repeated(50) + emoji.repeated(150), true},
      {"English prose", QString::fromUtf8(kEnglish), false},
      {"German prose", QString::fromUtf8(kGerman), false},
      {"French prose", QString::fromUtf8(kFrench), false},
      {"consonant clusters", consonantClusters(80), true},
      {"Cyrillic without common trigrams", cyrillic, false},
      {"59 distinct nonsense words", fiftyNineNonsense.join(u' '), false},
      {"60 nonsense words, 24 distinct", withExtra(nonsenseWords().mid(0, 24), QStringLiteral("bab"), 36), false},
      {"64 nonsense words and one common trigram", withExtra(nonsenseWords(), QStringLiteral("ing"), 1), true},
      {"trigram share between 0.03 and 0.1, no word without vowels",
       withExtra(nonsenseWords(), QStringLiteral("ing"), 5), false},
      {"trigram share between 0.03 and 0.1, words without vowels",
       withExtra(nonsenseWords(), QStringLiteral("ing"), 5) + QStringLiteral(" xq").repeated(5), true},
      {"function-word share below 0.03", withExtra(nonsenseWords(), QStringLiteral("and"), 1), true},
      {"function-word share at 0.03", withExtra(nonsenseWords(), QStringLiteral("and"), 2), false},
      {"upper case is folded before the lists", withExtra(nonsenseWords(), QStringLiteral("AND"), 2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(assessExtractedText(c.text).garbled, c.garbled) << c.name;
}

// Letters of every script count, so text mostly in another script is judged by
// replacement characters alone, whatever Latin words it holds; Vietnamese is
// not judged by the European word lists; codes are not words. Garbage stays
// garbage next to them.
TEST(AssessExtractedText, EveryScriptVietnameseAndCodesAreNotGarbage) {
  const QString vietnamese = QString::fromUtf8(kVietnamese);
  const struct {
    const char* name;
    QString text;
    bool garbled;
  } cases[] = {
      {"Korean", QString::fromUtf8(kKorean), false},
      {"Thai", QString::fromUtf8(kThai), false},
      {"Hindi", QString::fromUtf8(kHindi), false},
      {"Malayalam", QString::fromUtf8(kMalayalam), false},
      {"Vietnamese", vietnamese, false},
      {"Vietnamese, decomposed", vietnamese.normalized(QString::NormalizationForm_D), false},
      {"a sheet of codes", codeSheet(80), false},
      {"garbage beside codes", codeSheet(80) + u'\n' + consonantClusters(80), true},
      {"garbage with a few Korean words", consonantClusters(120) + u' ' + QString::fromUtf8(kKorean).left(40), true},
      {"garbage with digits in some tokens", consonantClusters(80) + QStringLiteral(" x1y2").repeated(20), true},
  };
  for (const auto& c : cases) EXPECT_EQ(assessExtractedText(c.text).garbled, c.garbled) << c.name;
}

// A page of a Chinese manual with LaTeX listings of a C program and its build,
// as the PDF engine gives its text layer back: one typeset line per line.
QString chineseManualPage() {
  return QString::fromUtf8(
             "第三章 程序的编译与调试\n"
             "本章介绍如何在命令行中编译一个简单的程序，并说明常见的错误信息。读者应当先安装编译器，\n"
             "然后按照下面的步骤操作。示例代码保存在文件中，使用下面的命令即可生成可执行文件。\n"
             "\\lstset{basicstyle=\\ttfamily\\small, frame=single, numbers=left, xleftmargin=2em}\n"
             "\\begin{lstlisting}[language=C, caption={copy.c}]\n") +
         test::cListing() + QStringLiteral("\\end{lstlisting}\n\\begin{lstlisting}[language=bash]\n") +
         test::cBuildCommands() + QStringLiteral("\\end{lstlisting}\n") +
         QString::fromUtf8("如果编译器报告找不到头文件，请检查安装路径是否正确。\n");
}

// The references and the index at the end of a Ukrainian manual, its titles
// transliterated, as a text layer gives them back.
const char kReferencesAndIndex[] =
    "[1] Kovalenko O. V., Shevchuk I. M. Osnovy prohramuvannia v Linux. Kyiv: Naukova dumka, 2011. 312 s.\n"
    "[2] Bondarenko T. P. Systemne administruvannia. Lviv: Vyd-vo LNU, 2015. 248 s.\n"
    "[3] Kernighan B. W., Pike R. UNIX: prohramne seredovyshche. Kyiv: Dialektyka, 2003. 368 s.\n"
    "[4] Stivens W. R., Reho S. A. UNIX: profesiine prohramuvannia. 3-tie vyd. Kyiv: Pitter, 2018.\n"
    "[5] Tkachuk M. Yu., Hrytsenko V. I. Bash: skrypty i utylity. Kharkiv: KhNURE, 2018. 196 s.\n"
    "[6] Ritchie D. M., Thompson K. Unix Time-Sharing System // Commun. ACM. 1974. Vol. 17, No. 7. P. 365-375.\n"
    "[7] Kerrisk M. Linux API: vycherpnyi posibnyk. Kyiv: Pitter, 2019. 1248 s.\n"
    "[8] Nemet E., Snaider H., Khein T. R. Linux: dovidnyk administratora. Kyiv, 2007. 1072 s.\n"
    "[9] Melnyk P. S. Merezhevi protokoly TCP/IP. Odesa: ONPU, 2019. 154 s.\n"
    "[10] Shotts W. Komandnyi riadok Linux. 2-he vyd. Kyiv: Pitter, 2020. 480 s.\n"
    "awk, 88, 91-95\n"
    "bash, 14, 33-35\n"
    "cat, 21\n"
    "chmod, 47\n"
    "chown, 48\n"
    "cron, 122-126\n"
    "cut, 90\n"
    "diff, 97\n"
    "find, 63-66\n"
    "grep, 84-87\n"
    "gzip, 110\n"
    "kill, 131\n"
    "less, 22\n"
    "ln, 52\n"
    "ls, 18-20\n"
    "mkdir, 27\n"
    "mount, 140\n"
    "ps, 129\n"
    "rsync, 115\n"
    "sed, 92-94\n"
    "sort, 89\n"
    "ssh, 151-155\n"
    "sudo, 45\n"
    "tar, 108-111\n"
    "top, 130\n"
    "umask, 49\n"
    "wc, 91\n"
    "xargs, 67\n"
    "bc, 99\n"
    "cd, 16\n"
    "chgrp, 48\n"
    "cp, 24\n"
    "dd, 112\n"
    "df, 141\n"
    "du, 142\n"
    "fsck, 143\n"
    "gdb, 160-163\n"
    "lsblk, 139\n"
    "mkfs, 144\n"
    "mv, 25\n"
    "nm, 165\n"
    "pwd, 17\n"
    "rm, 26\n"
    "strace, 166\n"
    "tr, 93\n"
    "xz, 111\n";

const char kRussian[] =
    "Для выполнения команды введите её имя в строке и нажмите клавишу ввода. Программа проверит, "
    "существует ли такая команда, и сообщит об ошибке, если она не найдена. Большинство команд принимают "
    "параметры, которые записываются через пробел после имени команды. Чтобы узнать, какие параметры "
    "допустимы, вызовите справку по команде или прочитайте раздел руководства, посвящённый ей. Результат "
    "работы команды выводится на экран, но его можно также сохранить в файл или передать другой "
    "программе. Если команда выполняется слишком долго, её можно прервать сочетанием клавиш. После "
    "завершения работы программа возвращает код, по которому можно понять, успешно ли она отработала. "
    "Нулевой код означает успех, любой другой указывает на ошибку, описание которой приводится в "
    "приложении к этому руководству.";

const char kUkrainian[] =
    "Для виконання команди введіть її ім'я в рядку і натисніть клавішу введення. Програма перевірить, "
    "чи існує така команда, і повідомить про помилку, якщо її не знайдено. Більшість команд приймають "
    "параметри, які записуються через пробіл після імені команди. Щоб дізнатися, які параметри є "
    "допустимими, викличте довідку до команди або прочитайте розділ посібника, присвячений їй. Результат "
    "роботи команди виводиться на екран, але його можна також зберегти у файл або передати іншій "
    "програмі. Якщо команда виконується занадто довго, її можна перервати сполученням клавіш. Після "
    "завершення роботи програма повертає код, за яким можна зрозуміти, чи успішно вона відпрацювала.";

// Cyrillic text whose font maps its letters to the code page 1251 bytes that
// the text layer then reads as Latin-1: "команды" becomes "êîìàíäû".
QString inBrokenEncoding(const char* utf8) {
  QString out;
  for (const QChar c : QString::fromUtf8(utf8)) {
    const char16_t u = c.unicode();
    if (u >= 0x0410 && u <= 0x044F) out += QChar(char16_t(0xC0 + (u - 0x0410)));
    else if (u == 0x0456) out += QChar(char16_t(0xB3));  // і
    else if (u == 0x0457) out += QChar(char16_t(0xBF));  // ї
    else if (u == 0x0454) out += QChar(char16_t(0xBA));  // є
    else if (u == 0x0451) out += QChar(char16_t(0xB8));  // ё
    else out += c;
  }
  return out;
}

// Cut into lines of about the width of a printed page, as a text layer gives
// running text back.
QString typesetLines(const QString& text) {
  QString out;
  qsizetype lineLength = 0;
  for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
    if (lineLength > 0 && lineLength + word.size() > 80) {
      out += u'\n';
      lineLength = 0;
    } else if (lineLength > 0) {
      out += u' ';
      ++lineLength;
    }
    out += word;
    lineLength += word.size();
  }
  return out + u'\n';
}

// Lines of the index of xcolor's manual as its text layer gives them back:
// names led to their page numbers by spaced dots, a number range broken over
// two lines, and headings.
const char kXcolorIndex[] =
    "color models\n"
    "Gray . . . . . 9–12, 42, 46, 55\n"
    "HSB . . 9–12, 42, 46, 53, 55\n"
    "HTML . . . . . . . . . . 8–\n"
    "10, 12, 42, 46, 50, 55, 63\n"
    "Hsb . . . . . . . . . . 8, 10,\n"
    "12, 17, 37, 46, 53–55, 60\n"
    "cmyk . . . . . . . 4, 5, 8–\n"
    "cmy . . . . . . . 8–10, 12,\n"
    "hsb . . . 4, 8–12, 17, 19,\n"
    "tHsb . . . . . . . . . . 8, 10,\n"
    "wave . . . . 10–12, 46, 56, 60\n"
    "color names\n"
    "brown . . . . . . . . . . . 17, 63\n"
    "cyan . . . . . . 17, 24, 25, 56\n"
    "darkgray . . . . . . . . . . . 17\n"
    "foo . . . . . . . . . . . . . 19, 24\n"
    "lime . . . . . . . . . . . . 17, 59\n"
    "magenta . . . . . . 17, 24, 56\n"
    "olive . . . . . . . . . . . . 17, 61\n"
    "teal . . . . . . . . . . . . 17, 59\n"
    "yellow 4, 6, 10, 16, 17, 24, 56\n"
    "\\colorbox . . . . . . . . . . . . . 22\n"
    "\\colorlet . . . . . . . . . . . . . 20\n"
    "\\colormask . . . . . . . . . . . . 25\n"
    "\\colorseriescycle . . . . . . 26\n"
    "\\definecolorseries . . . . . . 25\n"
    "definition stack . . . . . . . . . 21\n"
    "environments:\n"
    "testcolors . . . . . . . . . . 23\n"
    ".dvi . . . . . . 18, 19, 23, 28\n"
    ".xcp . . . . . . . . . . . . . 9, 18\n"
    "dvipsnam.def . . . . . . . 21\n"
    "xcolor2.tex . . . . . . . .\n"
    ". . . . . 28, 57, 59–61, 63\n"
    "\\hiderowcolors . . . . . . . . . 29\n"
    "\\ifmaskcolors . . . . . . . . . . 25\n"
    "keys\n"
    "citebordercolor . . . . . . . 27\n"
    "filebordercolor . . . . . . . 27\n";

// An index of a package's code, its names in the style of LaTeX3: words of
// no language, joined by underscores, led to their lines by dots written in
// the way `leader` gives.
QString codeIndex(const QString& leader) {
  const QStringList parts = {"ctex", "ltj",  "kenc", "xetex", "zhmap", "cjk",    "punct",  "fntef", "gb",    "hskip",
                             "zihao", "clist", "seq", "prop", "fp",    "dim",    "cs",     "exp",   "args",  "nnn",
                             "nx",   "vskip", "ltjs", "ptex", "uptex", "zhnum", "tl",     "pdftex", "luatex", "sp"};
  QString index;
  for (int i = 0; i < 60; ++i)
    index += QStringLiteral("\\%1_%2_is_%3:n %4 %5, %6\n")
                 .arg(parts[i % 30], parts[(i * 7 + 1) % 30], parts[(i * 11 + 2) % 30], leader)
                 .arg(400 + 13 * i)
                 .arg(1100 + 7 * i);
  return index;
}

// A page of a document's text layer is judged by its prose: listings,
// references and an index, with or without leaders, beside the prose or alone,
// must not make it garbage, and a broken font encoding, or garbage beside a
// listing or an index, still does. The quick read of a document's first pages
// and the deep read of a batch judge alike.
TEST(AssessExtractedText, JudgesPagesByTheirProse) {
  const QString chineseWithCode = chineseManualPage();
  const QString references = QString::fromUtf8(kReferencesAndIndex);
  const QString xcolorIndex = QString::fromUtf8(kXcolorIndex);
  const QString brokenRussian = typesetLines(inBrokenEncoding(kRussian));
  ASSERT_TRUE(brokenRussian.contains(QString::fromUtf8("êîìàíäû"))) << brokenRussian.toStdString();
  const QString fffd(1, QChar(0xFFFD));
  const struct {
    const char* name;
    QString text;
    bool garbled;
  } cases[] = {
      {"Chinese prose with listings", chineseWithCode.repeated(3), false},
      {"references and an index", references.repeated(2), false},
      {"English prose, listings and references",
       typesetLines(QString::fromUtf8(kEnglish)) + chineseWithCode + references, false},
      {"a real index with spaced leaders", xcolorIndex.repeated(3), false},
      {"a code index with spaced leaders", codeIndex(QStringLiteral(". . . . . . . . . . . . . .")), false},
      {"a code index with leaders of full stops", codeIndex(QStringLiteral("....................")), false},
      {"a code index with leaders of middle dots", codeIndex(QString::fromUtf8("· · · · · · · · · · · ·")), false},
      {"a code index with leaders of ellipses", codeIndex(QString::fromUtf8("……………… … …")), false},
      {"a code index with leaders without spaces around them",
       codeIndex(QStringLiteral(".........")).replace(QStringLiteral(" ........."), QStringLiteral("........")),
       false},
      {"German prose before an index", typesetLines(QString::fromUtf8(kGerman)) + xcolorIndex, false},
      {"Russian prose", typesetLines(QString::fromUtf8(kRussian)), false},
      {"Korean, Thai and Hindi prose", typesetLines(QString::fromUtf8(kKorean)) +
                                          typesetLines(QString::fromUtf8(kThai)) +
                                          typesetLines(QString::fromUtf8(kHindi)), false},
      {"Vietnamese prose", typesetLines(QString::fromUtf8(kVietnamese)), false},
      {"Russian in a broken encoding", brokenRussian, true},
      {"Ukrainian in a broken encoding", typesetLines(inBrokenEncoding(kUkrainian)), true},
      {"a broken encoding beside listings and references", chineseWithCode + brokenRussian + references, true},
      {"a broken encoding beside an index with leaders",
       codeIndex(QStringLiteral(". . . . . . . . . . . . . .")) + brokenRussian + xcolorIndex, true},
      {"consonant clusters beside a listing", chineseWithCode + typesetLines(consonantClusters(80)), true},
      {"lines of consonant clusters led to a number", typesetLines(consonantClusters(80)).replace(
                                                           u'\n', QStringLiteral(" . . . . . . . . 12\n")),
       true},
      {"replacement characters in listings",
       QString(chineseWithCode).replace(QRegularExpression(QStringLiteral("[a-z]")), fffd), true},
  };
  for (const auto& c : cases) {
    const TextQuality quality = assessExtractedText(c.text);
    EXPECT_EQ(quality.garbled, c.garbled) << c.name;
    EXPECT_FALSE(quality.notText) << c.name;
  }
}

// What a program, an archive or a picture gives when its bytes are read as
// text: one control character in eight or more.
QString bytesReadAsText(int size, bool zeros) {
  quint32 state = 2166136261u;
  QByteArray bytes;
  for (int i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes.append(zeros && i % 3 == 0 ? '\0' : char(state >> 24));
  }
  return decodeTextBytes(bytes);
}

// Text that is no text at all is told from text whose words only look strange:
// the first may be refused even where there is no other source, the second
// never.
TEST(AssessExtractedText, TellsBytesThatAreNoTextFromStrangeWords) {
  const QString colouredLog = QStringLiteral("\x1b[32mok\x1b[0m  step %1 done\n\x1b[1;31mFAIL\x1b[0m step %1\n");
  QString log;
  for (int i = 0; i < 40; ++i) log += colouredLog.arg(i);
  QString overstruck;  // bold as a terminal's manual page writes it
  for (QChar c : QStringLiteral("NAME ls list directory contents SYNOPSIS ls OPTION FILE ").repeated(8))
    overstruck += c == u' ' ? QString(c) : QString(c) + u'\b' + c;
  QString fewControls = consonantClusters(80);
  for (int i = 0; i < 19; ++i) fewControls[i * 4] = QChar(0x01);
  const struct {
    const char* name;
    QString text;
    bool garbled;
    bool notText;
  } cases[] = {
      {"random bytes", bytesReadAsText(4000, false), true, true},
      {"bytes with many zeros", bytesReadAsText(4000, true), true, true},
      {"a few hundred random bytes", bytesReadAsText(300, false), true, true},
      {"made-up words", consonantClusters(400), true, false},
      {"made-up words with 19 control characters", fewControls, true, false},
      {"a terminal's log in colour", log, false, false},
      {"a manual page in overstruck bold", overstruck, false, false},
      {"replacement characters", QString(300, QChar(0xFFFD)), true, false},
      {"Korean", QString::fromUtf8(kKorean), false, false},
  };
  for (const auto& c : cases) {
    const TextQuality quality = assessExtractedText(c.text);
    EXPECT_EQ(quality.garbled, c.garbled) << c.name;
    EXPECT_EQ(quality.notText, c.notText) << c.name;
  }
}

// Pages of real manuals that nobody here wrote, as QtPdf gives their text
// layers back: two pages of a package's commented code, and a page of an
// index with leaders.
TEST(AssessExtractedText, JudgesRealManualsByTheirProse) {
  for (const char* fixture : {"fontspec-code-listing.pdf", "xcolor-index.pdf"}) {
    SCOPED_TRACE(fixture);
    QPdfDocument pdf;
    ASSERT_EQ(pdf.load(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/pdf/") + QLatin1String(fixture)),
              QPdfDocument::Error::None);
    QString text;
    for (int page = 0; page < pdf.pageCount(); ++page) text += pdf.getAllText(page).text() + u'\n';
    ASSERT_GE(text.size(), 2000);
    EXPECT_FALSE(assessExtractedText(text).garbled);
  }
}

// The first four pages with text of a Japanese manual (Debian's project
// history), as QtPdf gives them back: a credits list of Latin names and
// addresses, a revision table, and contents whose lines of kana and kanji end
// in page numbers. What is left as prose is names, addresses and headings, and
// the letters of the whole are mostly Japanese; garbage beside the same pages
// is still told.
TEST(AssessExtractedText, KeepsAJapaneseManualsFrontMatter) {
  const QString front = QString::fromUtf8(
      test::readFile(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/text/project-history-ja-front.txt")));
  ASSERT_TRUE(front.contains(QString::fromUtf8("Debian 小史")));
  const QString credits = front.section(QString::fromUtf8("次の方によるこの文書への大きな貢献がありました。\n"), 1, 1)
                              .section(QStringLiteral("Debian "), 0, 0);
  ASSERT_TRUE(credits.contains(QStringLiteral("csmall@debian.org")));
  const QString clusters = typesetLines(consonantClusters(400));
  QString capitalised = clusters;
  for (qsizetype i = 0; i < capitalised.size(); ++i)
    if (i == 0 || !capitalised[i - 1].isLetter()) capitalised[i] = capitalised[i].toUpper();
  const struct {
    const char* name;
    QString text;
    bool garbled;
  } cases[] = {
      {"the four pages", front, false},
      {"the credits and the revision table", front.section(QStringLiteral("Debian 小史 iv"), 0, 0), false},
      {"the credits list alone, many times", credits.repeated(8), false},
      {"the credits beside the Chinese manual's listings", credits.repeated(4) + chineseManualPage(), false},
      {"made-up words after the credits", credits.repeated(4) + clusters, true},
      {"made-up words that are most of the letters beside the pages", front + clusters + clusters, true},
      {"fifty made-up words beside the credits are too few to judge",
       credits.repeated(4) + typesetLines(consonantClusters(50)), false},
      {"capitalised made-up words are names, too few to judge", credits.repeated(4) + capitalised, false},
  };
  for (const auto& c : cases) EXPECT_EQ(assessExtractedText(c.text).garbled, c.garbled) << c.name;
}

// The text layer as QtPdf gives it back, from PDFs made by the fixture tool.
TEST(AssessExtractedText, JudgesRealPdfTextLayers) {
  QTemporaryDir dir;
  const QString path = dir.filePath("pages.pdf");
  ASSERT_TRUE(test::makePdf(path, {QString::fromUtf8(kEnglish), consonantClusters(120)}));
  QPdfDocument pdf;
  ASSERT_EQ(pdf.load(path), QPdfDocument::Error::None);
  const QString prose = pdf.getAllText(0).text();
  const QString clusters = pdf.getAllText(1).text();
  ASSERT_TRUE(prose.contains(QStringLiteral("harbour")));
  EXPECT_FALSE(assessExtractedText(prose).garbled);
  EXPECT_TRUE(assessExtractedText(clusters).garbled);
}

TEST(StripScanBoilerplate, RemovesTheNoticeAndNothingElse) {
  const struct {
    const char* name;
    QString text;
    QString expected;
  } cases[] = {
      {"between two sentences",
       QStringLiteral("The ship sailed. The text on this page is estimated to be only 87.45 % accurate The crew slept."),
       QStringLiteral("The ship sailed. The crew slept.")},
      {"in capitals",
       QStringLiteral("The ship sailed. THE TEXT ON THIS PAGE IS ESTIMATED TO BE ONLY 87.45 % ACCURATE The crew slept."),
       QStringLiteral("The ship sailed. The crew slept.")},
      {"across line breaks, without spaces",
       QStringLiteral("Before.\nThe text on this page is estimated to be only\n12%\naccurate\nAfter."),
       QStringLiteral("Before.\n \nAfter.")},
      {"runs far from the notice collapse too, line breaks stay",
       QStringLiteral("A  \t B\n\nThe text on this page is estimated to be only 3% accurate"),
       QStringLiteral("A B\n\n ")},
      {"without the notice runs stay", QStringLiteral("Columns  \tkept\n\n  as   they are"),
       QStringLiteral("Columns  \tkept\n\n  as   they are")},
      {"a notice without a figure is not the notice",
       QStringLiteral("The text on this page is estimated to be only % accurate  here"),
       QStringLiteral("The text on this page is estimated to be only % accurate  here")},
      {"several notices", QStringLiteral("a The text on this page is estimated to be only 1% accurate b "
                                         "the text on this page is estimated to be only 2.5% accurate c"),
       QStringLiteral("a b c")},
  };
  for (const auto& c : cases) EXPECT_EQ(stripScanBoilerplate(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace cartolan
