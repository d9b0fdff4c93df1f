// SPDX-License-Identifier: Apache-2.0
// The Strings dock in the window: the runs of a builder-made file with their places, the filter,
// a click or Enter that shows a run's bytes, Close, a hidden dock that scans nothing, the minimum
// length kept, and scans that a new file or the window's end abandons.

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "main_window.h"
#include "model_testers.h"
#include "pe_builder.h"
#include "strings_dock.h"
#include "strings_model.h"
#include "window_settings.h"
#include "window_tests.h"

using namespace vantrel;
using vantrel::testing::PeBuilder;
using vantrel::testing::PeImage;
using namespace std::string_literals;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string Wide(const std::string& text) {
  std::string wide;
  for (char c : text) wide.append({c, '\0'});
  return wide;
}

// A section of text in both encodings, one with a long name ("/4": the COFF string table's name
// at offset 4), then the string table and an overlay whose last bytes are a UTF-16LE run that ends
// with the file, after an ASCII one.
PeImage Fixture() {
  PeImage image = PeBuilder()
                      .section(".rdata", 0x40000040, Bytes("\x01Hello strings dock\x02" + Wide("wide in rdata") + "\x03"))
                      .section("/4", 0x40000040, Bytes("\x01in a long-named section"))
                      .numberOfSymbols(0)
                      .build();
  image.put32(image.fileHeaderOffset + 8, static_cast<std::uint32_t>(image.bytes.size()));  // PointerToSymbolTable
  const std::string overlay = "\x10\0\0\0.debug_info\0"s + "\xFF" "ascii overlay" "\xFE" + Wide("wide at the end");
  image.bytes.insert(image.bytes.end(), overlay.begin(), overlay.end());
  return image;
}

struct Listed {
  QString offset, encoding, section, text;
  bool operator==(const Listed&) const = default;
};

}  // namespace

class StringsTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    vantrel::testing::QuietPlatformChatter();
    QVERIFY(dir_.isValid());
    fixture_ = Fixture();
    fixturePath_ = Write("fixture.exe", fixture_.bytes);
  }
  void cleanupTestCase() { vantrel::testing::RestoreMessageHandler(); }
  void cleanup() { form_.reset(); }

  void listsFiltersAndGoesToTheBytes() {
    ShowForm();
    QVERIFY(!dock()->isVisible());  // hidden on a first start
    form_->findChild<QAction*>("actionStrings")->trigger();
    QVERIFY(dock()->isVisible());
    OpenAndWait(fixturePath_);

    const std::uint64_t rdata = fixture_.sections.at(0).pointerToRawData;
    const std::uint64_t overlay = fixture_.bytes.size() - 45;
    const std::vector<Listed> expected = {
        {Hex(rdata + 1), "ascii", ".rdata", "Hello strings dock"},
        {Hex(rdata + 20), "utf-16le", ".rdata", "wide in rdata"},
        {Hex(fixture_.sections.at(1).pointerToRawData + 1), "ascii", ".debug_info", "in a long-named section"},
        {Hex(overlay + 1), "ascii", "Overlay", "ascii overlay"},
        {Hex(overlay + 15), "utf-16le", "Overlay", "wide at the end"},
    };
    const std::vector<Listed> rows = Rows();
    for (const Listed& run : expected) QVERIFY2(std::find(rows.begin(), rows.end(), run) != rows.end(), qPrintable(run.text));
    QCOMPARE(Rows().back(), expected.back());  // the file's last run, up to its last byte

    // The filter, case aside; the count says what it keeps.
    QLineEdit* filter = dock()->findChild<QLineEdit*>("stringsFilter");
    QTest::keyClicks(filter, "WIDE");
    QCOMPARE(Rows(), (std::vector<Listed>{expected[1], expected[4]}));
    QTest::keyClicks(filter, " at");
    QCOMPARE(Rows(), std::vector<Listed>{expected[4]});
    QVERIFY(Status().startsWith(QStringLiteral("1 of ")));

    // A click and Enter show the run's bytes.
    QSignalSpy requested(form_.get(), &TForm2::bytesRequested);
    QTableView* table = Table();
    const QRect row = table->visualRect(table->model()->index(0, StringsModel::kTextColumn));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row.center());
    QTest::keyClick(table, Qt::Key_Return);
    QCOMPARE(requested.size(), 2);
    for (const QList<QVariant>& arguments : requested) {
      QCOMPARE(arguments.at(0).toULongLong(), overlay + 15);
      QCOMPARE(arguments.at(1).toULongLong(), 30u);
    }

    filter->clear();
    QCOMPARE(Rows().size(), Model()->runCount());
    form_->findChild<QAction*>("actionClose")->trigger();
    QCOMPARE(Model()->rowCount(), 0);
    QCOMPARE(Status(), QStringLiteral("No file"));
  }

  void scansOnlyWhileShownWithTheKeptMinimum() {
    ShowForm();
    form_->WMDropFiles({QUrl::fromLocalFile(fixturePath_)});
    QVERIFY(!dock()->scanning());
    QCOMPARE(Model()->rowCount(), 0);

    form_->findChild<QAction*>("actionStrings")->trigger();
    QVERIFY(dock()->scanning());
    QSignalSpy finished(dock(), &StringsDock::scanFinished);
    QVERIFY(finished.wait());
    const std::size_t runs = Model()->runCount();

    // A longer minimum scans again, and is kept.
    dock()->findChild<QSpinBox*>("stringsMinLength")->setValue(14);
    QVERIFY(finished.wait());
    QVERIFY(Model()->runCount() > 0 && Model()->runCount() < runs);
    for (const Listed& run : Rows()) QVERIFY(run.text.size() >= 14);
    QCOMPARE(ViewerSettings().stringsMinLength(), 14);
    ShowForm();
    QCOMPARE(dock()->findChild<QSpinBox*>("stringsMinLength")->value(), 14);
    dock()->findChild<QSpinBox*>("stringsMinLength")->setValue(5);
  }

  void anotherFileOrTheWindowsEndAbandonsAScan() {
    // Millions of runs: the scan is still going when the next file comes.
    std::string text;
    for (int i = 0; i < 2'000'000; ++i) text.append("many words\n");
    const QString big = Write("big.txt", Bytes(text));
    ShowForm();
    form_->findChild<QAction*>("actionStrings")->trigger();
    OpenAndWait(fixturePath_);
    const std::vector<Listed> alone = Rows();
    form_->WMDropFiles({QUrl::fromLocalFile(big)});
    QVERIFY(dock()->scanning());
    OpenAndWait(fixturePath_);
    QTest::qWait(100);  // batches of the big file that were on their way
    QVERIFY(Rows() == alone);

    form_->WMDropFiles({QUrl::fromLocalFile(big)});
    QVERIFY(dock()->scanning());
    form_.reset();  // the worker is let go, not waited for
    QTest::qWait(100);
  }

 private:
  void ShowForm() {
    form_.reset();
    form_ = std::make_unique<TForm2>();
    vantrel::testing::TestModelsUnder(*form_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void OpenAndWait(const QString& path) {
    QSignalSpy finished(dock(), &StringsDock::scanFinished);
    form_->WMDropFiles({QUrl::fromLocalFile(path)});
    QVERIFY(finished.wait());
  }
  StringsDock* dock() const { return form_->findChild<StringsDock*>("stringsDock"); }
  StringsModel* Model() const { return dock()->model(); }
  QTableView* Table() const { return dock()->findChild<QTableView*>("stringsTable"); }
  QString Status() const { return dock()->findChild<QLabel*>("stringsStatus")->text(); }
  std::vector<Listed> Rows() const {
    std::vector<Listed> rows;
    const StringsModel* model = Model();
    const auto cell = [&](int row, int column) { return model->data(model->index(row, column)).toString(); };
    for (int row = 0; row < model->rowCount(); ++row)
      rows.push_back({cell(row, StringsModel::kOffsetColumn), cell(row, StringsModel::kEncodingColumn),
                      cell(row, StringsModel::kSectionColumn), cell(row, StringsModel::kTextColumn)});
    return rows;
  }
  static QString Hex(std::uint64_t offset) { return QStringLiteral("0x%1").arg(offset, 8, 16, QLatin1Char('0')).toUpper().replace("0X", "0x"); }
  QString Write(const char* name, const std::vector<std::uint8_t>& bytes) {
    const QString path = dir_.filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
  }

  QTemporaryDir dir_;
  PeImage fixture_;
  QString fixturePath_;
  std::unique_ptr<TForm2> form_;
};

std::unique_ptr<QObject> vantrel::testing::NewStringsTests() { return std::make_unique<StringsTests>(); }

#include "strings_tests.moc"
