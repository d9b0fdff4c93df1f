// SPDX-License-Identifier: Apache-2.0
// The window's plain functions: decoding report bytes, fixed-pitch columns, the search's
// arithmetic, the line store's positions and capacity, and the path of a dropped URL or of a
// file named on the command line.

#include <QTest>
#include <string>
#include <vector>

#include "command_line.h"
#include "dropped_file.h"
#include "report_lines.h"
#include "report_search.h"
#include "report_text.h"
#include "text_layout.h"
#include "window_tests.h"
#include "window_title.h"

using namespace vantrel;

namespace {

// Holds the window's widget-free functions to tables of inputs and expected results: decoding and
// measuring bytes, columns and words, case folding, searching, the line store, and paths. A slot
// ending in _data supplies the rows for the slot of the same name, which reads them with QFETCH
// and runs once per row. Positions count characters, two for each line break, and the store and
// the search share this numbering, so a hit's position is also a position in the store.
std::u32string U32(const QString& text) { return ToUtf32(text); }

// append() reports whether a line fitted, and the result is dropped here, so the lines given must
// stay within the store's capacity. Each is passed as UTF-8 with colour 0.
ReportLines LinesOf(const QStringList& lines) {
  ReportLines store;
  for (const QString& line : lines) store.append(line.toStdString(), 0);
  return store;
}

}  // namespace

class TextTests : public QObject {
  Q_OBJECT

 private slots:
  void decodeKeepsEveryByte_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<uint>>("characters");
    QTest::newRow("ascii and tab") << QByteArray("a\tb") << QList<uint>{'a', '\t', 'b'};
    QTest::newRow("two bytes") << QByteArray("zo\xC3\xAB") << QList<uint>{'z', 'o', 0xEB};
    QTest::newRow("three bytes") << QByteArray("\xE2\x82\xAC") << QList<uint>{0x20AC};
    QTest::newRow("four bytes") << QByteArray("\xF0\x9F\x98\x80") << QList<uint>{0x1F600};
    QTest::newRow("Latin-1 bytes") << QByteArray("\xC9t\xE9") << QList<uint>{0xC9, 't', 0xE9};
    // The bytes would decode to 0x2F, a slash, which has a one-byte form. Such a sequence is not
    // valid UTF-8, so each byte becomes the character of the same value.
    QTest::newRow("overlong") << QByteArray("\xC0\xAF") << QList<uint>{0xC0, 0xAF};
    QTest::newRow("overlong three") << QByteArray("\xE0\x80\xAF") << QList<uint>{0xE0, 0x80, 0xAF};
    // Would be 0xD800, a surrogate, which UTF-8 may not encode.
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QList<uint>{0xED, 0xA0, 0x80};
    // Would be 0x110000, one past the last code point.
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QList<uint>{0xF4, 0x90, 0x80, 0x80};
    QTest::newRow("cut at the end") << QByteArray("a\xE2\x82") << QList<uint>{'a', 0xE2, 0x82};
    // A is written as \x41 because a bare A after \xE2 would be taken as one more hex digit. It
    // must survive as itself between two bytes that fail to decode.
    QTest::newRow("broken inside") << QByteArray("\xE2\x41\xAC") << QList<uint>{0xE2, 'A', 0xAC};
    QTest::newRow("lone continuation") << QByteArray("\x80") << QList<uint>{0x80};
  }
  void decodeKeepsEveryByte() {
    QFETCH(QByteArray, bytes);
    QFETCH(QList<uint>, characters);
    const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    const std::u32string decoded = DecodeLine(view);
    QCOMPARE(QList<uint>(decoded.begin(), decoded.end()), characters);
    QCOMPARE(MeasureLine(view).characters, int(characters.size()));
    QCOMPARE(DecodeToQString(view).toUcs4(), characters);
  }

  void measureLine_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("plain");
    QTest::newRow("empty") << QByteArray() << 0 << true;
    QTest::newRow("text") << QByteArray("Magic : 0x10B") << 13 << true;
    // Tab stops lie every 8 columns: the tab fills 0 to 7 and four letters follow, 12 in all.
    QTest::newRow("leading tab") << QByteArray("\tCODE") << 12 << true;
    QTest::newRow("tab on a stop") << QByteArray("abcdefgh\tx") << 17 << true;
    QTest::newRow("tabs in a row") << QByteArray("a\t\tb") << 17 << true;
    QTest::newRow("control byte") << QByteArray("a\x01") << 2 << false;
    QTest::newRow("UTF-8") << QByteArray("zo\xC3\xAB") << 3 << false;
  }
  void measureLine() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, columns);
    QFETCH(bool, plain);
    const LineMeasure measure =
        MeasureLine(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    QCOMPARE(measure.columns, columns);
    QCOMPARE(measure.plain, plain);
  }

  void measureSeesEveryByteAnywhere() {
    // Lines are measured eight bytes at a time; each byte value is put at each place of a line.
    for (int value = 0; value < 256; ++value) {
      // 17 places cover two full blocks of eight and the single byte left over.
      for (int place = 0; place < 17; ++place) {
        std::string line(17, 'a');
        line[static_cast<std::size_t>(place)] = static_cast<char>(value);
        const LineMeasure measure = MeasureLine(line);
        const bool tab = value == '\t';
        // A byte of 0x80 or more alone among letters is never valid UTF-8, so it counts as one
        // character and the length stays 17.
        QCOMPARE(measure.characters, 17);
        // With the tab at place 3, the text before it ends at 3, the tab reaches 8 and 13 letters
        // follow: 21 columns.
        QCOMPARE(measure.columns, tab ? NextTabStop(place) + 16 - place : 17);
        QCOMPARE(measure.plain, tab || (value >= 0x20 && value < 0x7F));
      }
    }
  }

  void foldCaseKeepsLength_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");
    QTest::newRow("ascii") << "IMAGE_Import 0x1F"
                           << "image_import 0x1f";
    QTest::newRow("Latin-1") << QString::fromUtf8("ÉCOLE Ë") << QString::fromUtf8("école ë");
    // Its full lower case is two characters; the one-to-one mapping leaves it as it is.
    QTest::newRow("dotted capital I") << QString::fromUtf8("İX") << QString::fromUtf8("İx");
    QTest::newRow("Greek") << QString::fromUtf8("ΣΑ") << QString::fromUtf8("σα");
    QTest::newRow("outside the basic plane")
        << QString::fromUtf8("\U00010400") << QString::fromUtf8("\U00010428");
    QTest::newRow("capital sharp s") << QString::fromUtf8("ẞ") << QString::fromUtf8("ß");
  }
  void foldCaseKeepsLength() {
    QFETCH(QString, text);
    QFETCH(QString, folded);
    std::u32string chars = U32(text);
    const std::size_t length = chars.size();
    FoldCase(chars);
    // A hit in folded text can stand for the same place in the original just because the length
    // stays equal.
    QCOMPARE(chars.size(), length);
    QCOMPARE(chars, U32(folded));
  }

  void columnsAndHits_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<double>("column");
    QTest::addColumn<int>("containing");
    QTest::addColumn<int>("nearest");
    // "a\tb": 'a' in column 0, the tab over columns 1 to 7, 'b' in column 8.
    QTest::newRow("before the line") << "a\tb" << -3.0 << 0 << 0;
    QTest::newRow("left half of a") << "a\tb" << 0.2 << 0 << 0;
    QTest::newRow("right half of a") << "a\tb" << 0.7 << 0 << 1;
    QTest::newRow("start of the tab") << "a\tb" << 1.0 << 1 << 1;
    // The tab spans columns 1 to 8, so its middle is 4.5: before that the nearest place is in
    // front of the tab, index 1, and beyond it behind the tab, index 2. Containing stays 1 on both
    // sides.
    QTest::newRow("left part of the tab") << "a\tb" << 4.4 << 1 << 1;
    QTest::newRow("right part of the tab") << "a\tb" << 4.6 << 1 << 2;
    QTest::newRow("b") << "a\tb" << 8.1 << 2 << 2;
    QTest::newRow("past the end") << "a\tb" << 40.0 << 3 << 3;
    QTest::newRow("empty line") << "" << 5.0 << 0 << 0;
  }
  void columnsAndHits() {
    QFETCH(QString, line);
    QFETCH(double, column);
    QFETCH(int, containing);
    QFETCH(int, nearest);
    const std::u32string chars = U32(line);
    QCOMPARE(IndexAtColumn(chars, column, HitRule::Containing), containing);
    QCOMPARE(IndexAtColumn(chars, column, HitRule::Nearest), nearest);
    // A character's own start column hits it.
    for (int i = 0; i < static_cast<int>(chars.size()); ++i)
      QCOMPARE(IndexAtColumn(chars, ColumnOf(chars, i) + 0.01, HitRule::Containing), i);
  }

  void wordAt_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    // Classes: blanks, letters/digits/underscore, other signs.
    QTest::newRow("inside a name") << "Size_Of2 : 0x1F" << 2 << 0 << 8;
    // The run is half-open, from 1 up to but not including 4, and a tab counts as a blank.
    QTest::newRow("blank run") << "a  \tb" << 2 << 1 << 4;
    QTest::newRow("signs stop at letters") << "x:=y" << 1 << 1 << 3;
    QTest::newRow("accented letters are letters") << QString::fromUtf8("zoë!") << 0 << 0 << 3;
    QTest::newRow("at the end") << "ab" << 2 << 2 << 2;
    QTest::newRow("empty line") << "" << 0 << 0 << 0;
  }
  void wordAt() {
    QFETCH(QString, line);
    QFETCH(int, index);
    QFETCH(int, from);
    QFETCH(int, to);
    const CharacterRun word = WordAt(U32(line), index);
    QCOMPARE(word.from, from);
    QCOMPARE(word.to, to);
  }

  // Every row runs with chunks so small that matches lie across chunk seams.
  void findNext_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("searchStart");
    QTest::addColumn<QString>("findText");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("nextSearchStart");
    const QStringList abab{"ab", "ab"};
    // The next search starts one past the end of the hit: 0 + 2 + 1 = 3.
    QTest::newRow("ab ab, first") << abab << 0 << "ab" << true << 0 << 3;
    QTest::newRow("ab ab, second") << abab << 3 << "ab" << true << 4 << 7;
    QTest::newRow("ab ab, then the end") << abab << 7 << "ab" << false << 0 << 0;
    // A first hit at 0 sets the next start to 3, inside the second "ab" at 2, so that one is
    // passed over. The hit at 7 is on the second line, after 4 characters, a break of 2 and the x.
    QTest::newRow("abab skips the second ab") << QStringList{"abab", "xab"} << 3 << "ab" << true << 7 << 10;
    QTest::newRow("no case") << QStringList{"x", "IMPORT Import"} << 0 << "import" << true << 3 << 10;
    // The search does not go round to the beginning, so the match at 0 stays unfound.
    QTest::newRow("start inside a match") << QStringList{"import"} << 1 << "import" << false << 0 << 0;
    QTest::newRow("empty find text") << abab << 0 << "" << false << 0 << 0;
    QTest::newRow("start at the end") << abab << 8 << "b" << false << 0 << 0;
    QTest::newRow("start past the end") << abab << 500 << "b" << false << 0 << 0;
    QTest::newRow("line break inside") << QStringList{"ab", "cd"} << 0 << "b\r\nc" << true << 1 << 6;
    // The break after the last line can be found too. The next start, 5, lies past the length of
    // 4, which the search must accept, as in the row that starts at 500.
    QTest::newRow("last line break") << QStringList{"ab"} << 0 << "\n" << true << 3 << 5;
    QTest::newRow("non-ASCII") << QStringList{QString::fromUtf8("x ZOË")} << 0 << QString::fromUtf8("zoë")
                               << true << 2 << 6;
  }
  void findNext() {
    QFETCH(QStringList, lines);
    QFETCH(int, searchStart);
    QFETCH(QString, findText);
    QFETCH(bool, found);
    QFETCH(int, selectionStart);
    QFETCH(int, nextSearchStart);
    const ReportLines store = LinesOf(lines);
    // With a chunk of 1, even "ab" is split between chunks; 1 << 20 takes the whole text at once.
    // The outcome may not depend on the size.
    for (int chunk : {1, 2, 3, 1 << 20}) {
      const FindOutcome outcome = FindNext(store, searchStart, U32(findText), chunk);
      QCOMPARE(outcome.found, found);
      // Without a hit just the found flag counts; the positions in those rows are not compared.
      if (!found) continue;
      QCOMPARE(outcome.selectionStart, selectionStart);
      QCOMPARE(outcome.selectionLength, int(findText.size()));
      QCOMPARE(outcome.nextSearchStart, nextSearchStart);
    }
  }

  void linePositions() {
    // Positions: "ab" 0-1, its break 2-3; "" its break 4-5; "c\td" 6-8, break 9-10; end 11.
    const ReportLines store = LinesOf({"ab", "", "c\td"});
    QCOMPARE(store.length(), 11);
    QCOMPARE(store.lineCount(), 3);
    const QList<int> lineOfPosition{0, 0, 0, 0, 1, 1, 2, 2, 2, 2, 2, 3};
    for (int position = 0; position <= store.length(); ++position)
      QCOMPARE(store.lineAt(position), lineOfPosition[position]);
    QCOMPARE(store.lineStart(3), 11);
    QCOMPARE(store.lineLength(3), 0);
    QCOMPARE(store.lineEnd(2), 9);
    // Positions 3, 5 and 10 fall between \r and \n and move forward to the next line's start.
    const QList<int> normalized{0, 1, 2, 4, 4, 6, 6, 7, 8, 9, 11, 11};
    for (int position = 0; position <= store.length(); ++position)
      QCOMPARE(store.normalize(position), normalized[position]);

    std::u32string all;
    store.read(0, store.length(), all);
    QCOMPARE(all, std::u32string(U"ab\r\n\r\nc\td\r\n"));
    std::u32string middle;
    // The second argument is a count: five characters from 3 on, beginning in the middle of a
    // break.
    store.read(3, 5, middle);
    QCOMPARE(middle, std::u32string(U"\n\r\nc\t"));
  }

  void capacity() {
    ReportLines store;
    store.setCapacity(10);
    QVERIFY(store.append("abcdefgh", 1));  // exactly 10 with its line break
    QVERIFY(!store.append("x", 2));
    QVERIFY(store.append("", 3));  // a blank line is always taken
    QVERIFY(store.append("", 4));
    QVERIFY(!store.append("y", 5));
    QCOMPARE(store.lineCount(), 3);
    // 10 + 2 + 2: blank lines may take the length past the capacity of 10, and refused lines add
    // nothing.
    QCOMPARE(store.length(), 14);
    // The third kept line is the one appended with 4; the refused one with 2 used up no index.
    QCOMPARE(store.color(2), QRgb(4));
  }

  void capacityOf64MiCharacters() {
    // 64 lines of 1 Mi characters each, line breaks included, fill the report exactly.
    ReportLines store;
    // Two less than 1 Mi, as the line break takes the other two.
    const std::string line(1024 * 1024 - 2, 'x');
    for (int i = 0; i < 64; ++i) QVERIFY(store.append(line, 0));
    QCOMPARE(store.length(), 64 * 1024 * 1024);
    QVERIFY(!store.append("x", 0));
    QVERIFY(store.append("", 0));
    store.clear();
    QCOMPARE(store.length(), 0);
    QVERIFY(store.append(line, 0));
  }

  void localPathOfUrl_data() {
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("plain") << QUrl::fromLocalFile("/tmp/a b.exe") << QByteArray("/tmp/a b.exe");
    QTest::newRow("UTF-8") << QUrl::fromLocalFile(QString::fromUtf8("/home/zoë/setup.exe"))
                           << QByteArray("/home/zo\xC3\xAB/setup.exe");
    // A lone E9 is not UTF-8. File names on Linux are bytes, so it has to come back as that byte,
    // not as a replacement character or in UTF-8.
    QTest::newRow("Latin-1 byte") << QUrl("file:///tmp/%E9t%E9.exe") << QByteArray("/tmp/\xE9t\xE9.exe");
    QTest::newRow("percent sign") << QUrl::fromLocalFile("/tmp/100%.exe") << QByteArray("/tmp/100%.exe");
    QTest::newRow("localhost") << QUrl("file://localhost/tmp/x") << QByteArray("/tmp/x");
    QTest::newRow("web") << QUrl("https://example.org/a.exe") << QByteArray();
    QTest::newRow("long path is never cut") << QUrl::fromLocalFile("/" + QString(400, 'd') + "/x")
                                            << QByteArray("/" + QByteArray(400, 'd') + "/x");
  }
  void localPathOfUrl() {
    QFETCH(QUrl, url);
    QFETCH(QByteArray, path);
    QCOMPARE(QByteArray::fromStdString(LocalPathBytes(url)), path);
  }

  void absolutePathOfAnArgument_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("absolute");
    QTest::newRow("name") << "app.exe" << "/home/u" << "/home/u/app.exe";
    QTest::newRow("dot components") << "./a/./b.exe" << "/home/u" << "/home/u/a/b.exe";
    QTest::newRow("doubled slashes") << "a//b.exe" << "/home/u" << "/home/u/a/b.exe";
    // Resolving .. by text alone would be wrong where a folder is a symbolic link, as its parent
    // can lie elsewhere.
    QTest::newRow("parent stays") << "../x.exe" << "/home/u" << "/home/u/../x.exe";
    QTest::newRow("at the root") << "x.exe" << "/" << "/x.exe";
    QTest::newRow("absolute") << "//opt/./x.exe" << "/home/u" << "/opt/x.exe";
    // A trailing slash or dot demands a folder: dropping it would let a plain file open.
    QTest::newRow("trailing slash") << "x.exe/" << "/home/u" << "/home/u/x.exe/";
    QTest::newRow("trailing dot") << "x.exe/." << "/home/u" << "/home/u/x.exe/";
    QTest::newRow("current folder") << "." << "/home/u" << "/home/u/";
    QTest::newRow("root") << "/" << "/home/u" << "/";
    // An empty path stays empty; joined with the folder it would name the folder itself.
    QTest::newRow("empty") << "" << "/home/u" << "";
    // With no folder to start from, the path is returned as it is, its ./ included.
    QTest::newRow("no working folder") << "a/./x.exe" << "" << "a/./x.exe";
  }
  void absolutePathOfAnArgument() {
    QFETCH(QString, path);
    QFETCH(QString, directory);
    QFETCH(QString, absolute);
    QCOMPARE(QString::fromStdString(AbsolutePath(path.toStdString(), directory.toStdString())), absolute);
  }

  // The command line's path goes through the same URL a drop carries, and comes back unchanged.
  void fileUrlOfPathKeepsTheBytes_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("plain") << QByteArray("/tmp/a b.exe");
    QTest::newRow("UTF-8") << QByteArray("/home/zo\xC3\xAB/setup.exe");
    QTest::newRow("Latin-1 bytes") << QByteArray("/tmp/\xE9t\xE9.exe");
    // Unencoded, # would begin a fragment and ? a query, and the path would end there.
    QTest::newRow("URL syntax") << QByteArray("/tmp/100%/a#b?c;d.exe");
    QTest::newRow("parent") << QByteArray("/tmp/a/../b.exe");
  }
  void fileUrlOfPathKeepsTheBytes() {
    QFETCH(QByteArray, path);
    const QUrl url = FileUrlOfPath(path.toStdString());
    QVERIFY(url.isLocalFile());
    QCOMPARE(QByteArray::fromStdString(LocalPathBytes(url)), path);
    QCOMPARE(FileUrlOfPath(""), QUrl());
  }

  void titlesAndCaptions() {
    QCOMPARE(LastPathComponent("/tmp/dir/app.exe"), std::string("app.exe"));
    QCOMPARE(LastPathComponent("/tmp/dir/"), std::string());
    QCOMPARE(LastPathComponent("app.exe"), std::string("app.exe"));
    QCOMPARE(LeftCharacters(QString(300, 'a'), 255), QString(255, 'a'));
    // A character outside the basic plane is never cut in half.
    const QString wide = QString(254, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + "b";
    // 254 letters plus one character of two UTF-16 units are 255 characters in 256 units, so the
    // pair stays whole and b is left out.
    QCOMPARE(LeftCharacters(wide, 255), wide.left(256));
    QCOMPARE(LeftCharacters("abc", 255), QString("abc"));
  }
};

std::unique_ptr<QObject> vantrel::testing::NewTextTests() { return std::make_unique<TextTests>(); }

#include "text_tests.moc"
