// SPDX-License-Identifier: Apache-2.0
// The Rules dock: rules loaded over a builder-made file, a match chosen in the list selecting its
// bytes and its field's line, every match highlighted in the Hex dock, a rules file that does not
// compile, Reload, and the rules kept for the next window.

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hex_dock.h"
#include "hex_view.h"
#include "main_window.h"
#include "pe_builder.h"
#include "report_view.h"
#include "rules_dock.h"
#include "window_settings.h"
#include "window_test_files.h"
#include "window_tests.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

PeImage Fixture() {
  PeBuilder builder(Layout::Pe32);
  builder.section(".text", 0x60000020, std::vector<std::uint8_t>(0x40, 0x90));
  builder.imports({ImportLibrary{.name = "KERNEL32.dll", .functions = {ImportFunction::Named("GetTickCount", 9)}}});
  ExportTable table;
  table.named("Alpha", 0x1000).named("Beta", 0x1010);
  builder.exports(table);
  return builder.build();
}

quint64 OffsetOf(const PeImage& image, const std::string& text) {
  const auto at = std::search(image.bytes.begin(), image.bytes.end(), text.begin(), text.end());
  return static_cast<quint64>(at - image.bytes.begin());
}

QByteArray Rule(const QByteArray& strings) {
  return "rule names {\n  strings:\n" + strings + "  condition:\n    uint16(0) == 0x5A4D and all of them\n}\n";
}

}  // namespace

class RulesTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QuietPlatformChatter();
    QVERIFY(dir_.isValid());
    image_ = Fixture();
    path_ = dir_.filePath("fixture.dll");
    WriteFile(path_, QByteArray(reinterpret_cast<const char*>(image_.bytes.data()), qsizetype(image_.bytes.size())));
  }
  void cleanupTestCase() { RestoreMessageHandler(); }

  void matchesListedChosenHighlightedAndKept() {
    UseFreshSettings();
    const QString rules = dir_.filePath("names.yar");
    WriteFile(rules, Rule("    $import = \"GetTickCount\"\n    $export = \"Beta\\x00\"\n"));
    auto form = openWindow();
    RulesDock* dock = form->findChild<RulesDock*>("rulesDock");
    QVERIFY(dock);
    dock->show();
    load(*dock, rules);
    QVERIFY2(dock->errors().isEmpty(), qPrintable(dock->errors().join('\n')));
    QTreeWidget* tree = dock->tree();
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* rule = tree->topLevelItem(0);
    QCOMPARE(rule->text(0), QString("names.yar:names"));
    QCOMPARE(rule->childCount(), 2);
    QTreeWidgetItem* exported = rule->child(1);
    QCOMPARE(exported->text(0), QString("$export"));
    const quint64 offset = OffsetOf(image_, std::string("Beta\0", 5));
    QCOMPARE(exported->data(0, RulesDock::kOffsetRole).toULongLong(), offset);
    QCOMPARE(exported->text(2), QString("5"));
    QCOMPARE(exported->text(4), QString("Beta\\x00"));
    QCOMPARE(exported->text(3), QString("export_details[1].name"));
    const int line = exported->data(0, RulesDock::kLineRole).toInt();
    QVERIFY(line >= 0);
    QCOMPARE(ViewerSettings().rulesPath(), rules);

    // Chosen: the match's bytes in the Hex dock, its field's line in the report, and the matches
    // highlighted in their own colour.
    HexDock* hex = form->hexDock();
    hex->show();
    QTRY_VERIFY(hex->fieldsLinked());
    tree->setCurrentItem(exported);
    HexView* view = hex->view();
    QCOMPARE(view->selectionStart(), offset);
    QCOMPARE(view->selectionLength(), quint64(5));
    QCOMPARE(form->RichEdit1->lines().lineAt(form->RichEdit1->caretPosition()), line);
    view->viewport()->repaint();
    const auto& marks = view->marksInSight();
    QVERIFY(std::any_of(marks.begin(), marks.end(), [&](const HexView::Mark& mark) {
      return mark.kind == HexView::Mark::Kind::Rule && mark.offset <= offset && offset + 5 <= mark.offset + mark.length;
    }));

    // Rules that do not compile: their errors with file and line, the dock as it was.
    const QString broken = dir_.filePath("broken.yar");
    WriteFile(broken, "rule ok { condition: true }\nrule bad { strings: $a = \"x\" condition: $b }\n");
    load(*dock, broken);
    QCOMPARE(dock->errors().size(), 1);
    QVERIFY2(dock->errors()[0].startsWith(broken + ":2: "), qPrintable(dock->errors()[0]));
    QVERIFY(form->findChild<QLabel*>("rulesStatus")->text().contains(broken + ":2: "));
    QCOMPARE(tree->topLevelItem(0)->childCount(), 2);
    QCOMPARE(dock->rulesPath(), rules);
    QCOMPARE(ViewerSettings().rulesPath(), rules);

    // Reload compiles the source again.
    WriteFile(rules, Rule("    $export = \"Alpha\"\n"));
    QSignalSpy finished(dock, &RulesDock::finished);
    dock->Reload();
    QVERIFY(finished.wait());
    QVERIFY(dock->errors().isEmpty());
    QCOMPARE(tree->topLevelItem(0)->childCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->child(0)->data(0, RulesDock::kOffsetRole).toULongLong(), OffsetOf(image_, "Alpha"));

    // The next window runs the kept rules over the file it opens.
    form.reset();
    form = openWindow();
    dock = form->findChild<RulesDock*>("rulesDock");
    QTRY_COMPARE(dock->tree()->topLevelItemCount(), 1);
    QTRY_VERIFY(!dock->running());
    QCOMPARE(dock->tree()->topLevelItem(0)->child(0)->text(0), QString("$export"));
  }

 private:
  std::unique_ptr<TForm2> openWindow() {
    auto form = std::make_unique<TForm2>();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) return form;
    form->WMDropFiles({QUrl::fromLocalFile(path_)});
    return form;
  }

  static void load(RulesDock& dock, const QString& rules) {
    QSignalSpy finished(&dock, &RulesDock::finished);
    dock.LoadRules(rules);
    QVERIFY(finished.wait());
  }

  QTemporaryDir dir_;
  PeImage image_;
  QString path_;
};

std::unique_ptr<QObject> vantrel::testing::NewRulesTests() { return std::make_unique<RulesTests>(); }

#include "rules_tests.moc"
