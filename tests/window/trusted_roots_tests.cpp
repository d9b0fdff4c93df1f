// SPDX-License-Identifier: Apache-2.0
// Settings > Trusted Roots: the Full Report checks each signature's chain against the bundle
// chosen, a bundle that cannot be used is refused with a box and the roots before stay, and the
// setting is kept and cleared. A test PKI is made by scripts/make-test-pki and a builder-made
// image is signed with osslsigncode; the tests are skipped where either tool is missing.

#include <QAction>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>
#include <vector>

#include "box_catcher.h"
#include "main_window.h"
#include "pe_builder.h"
#include "report_view.h"
#include "view_report_sink.h"
#include "window_settings.h"
#include "window_test_files.h"
#include "window_tests.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

const QString kRootSubject = QStringLiteral("/CN=Vantrel Test Root/O=Vantrel Test");

bool Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(60000)) return false;
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    qWarning("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return false;
  }
  return true;
}

// The report line that says whether the signature is trusted; -1 when there is none.
int TrustedLine(const ReportView& view) {
  const QStringList texts = TextsOf(view);
  for (int line = 0; line < texts.size(); ++line)
    if (texts[line].startsWith(QLatin1String("Trusted "))) return line;
  return -1;
}

}  // namespace

class TrustedRootsTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QuietPlatformChatter();
    QVERIFY(dir_.isValid());
    const QString osslsigncode = QStandardPaths::findExecutable(QStringLiteral("osslsigncode"));
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty() || osslsigncode.isEmpty()) return;
    QVERIFY(Run(QStringLiteral(VANTREL_SOURCE_DIR "/scripts/make-test-pki"), {pki("")}));
    const QString unsignedPath = dir_.filePath("unsigned.exe");
    PeBuilder(Layout::Pe32Plus)
        .section(".text", 0x60000020, std::vector<std::uint8_t>(64, 0xC3))
        .build()
        .writeTo(QFile::encodeName(unsignedPath).toStdString());
    for (const QString& leaf : {QStringLiteral("leaf-good"), QStringLiteral("leaf-revoked")})
      QVERIFY(Run(osslsigncode, {"sign", "-certs", pki(leaf + ".pem"), "-key", pki(leaf + ".key"), "-ac",
                                 pki("chain.pem"), "-in", unsignedPath, "-out", dir_.filePath(leaf + ".exe")}));
    WriteFile(dir_.filePath("not-pem.txt"), "no certificate here\n");
    ready_ = true;
  }
  void cleanupTestCase() { RestoreMessageHandler(); }
  void init() {
    if (!ready_) QSKIP("openssl or osslsigncode is missing: no test PKI");
    UseFreshSettings();
    boxes_ = std::make_unique<BoxCatcher>();
    form_ = std::make_unique<TForm2>();
    form_->findChild<QAction*>("actionFullReport")->setChecked(true);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void cleanup() {
    form_.reset();
    boxes_.reset();
  }

  void theFullReportChecksTheChainAgainstTheBundle_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("crlFile");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("trusted") << "leaf-good.exe" << "root.pem" << "" << "yes (" + kRootSubject + ")";
    QTest::newRow("another root") << "leaf-good.exe" << "other-root.pem" << ""
                                  << "no (no chain from the signer to a root)";
    QTest::newRow("revoked, no CRL") << "leaf-revoked.exe" << "root.pem" << "" << "yes (" + kRootSubject + ")";
    QTest::newRow("revoked") << "leaf-revoked.exe" << "root.pem" << "crl.pem"
                             << "no (a certificate of the chain is revoked)";
  }
  void theFullReportChecksTheChainAgainstTheBundle() {
    QFETCH(QString, file);
    QFETCH(QString, caFile);
    QFETCH(QString, crlFile);
    QFETCH(QString, verdict);
    open(file);
    QCOMPARE(TrustedLine(*form_->RichEdit1), -1);  // no roots: nothing claimed

    QVERIFY(form_->setTrustedRoots(pki(caFile), crlFile.isEmpty() ? QString() : pki(crlFile)));
    QTRY_VERIFY(!form_->fullReportPending());
    const int line = TrustedLine(*form_->RichEdit1);
    QVERIFY(line >= 0);
    QCOMPARE(TextsOf(*form_->RichEdit1)[line].simplified(), "Trusted : " + verdict);
    const bool warned = form_->RichEdit1->lines().color(line) == ResolveReportColor(ReportColor::clWarning).rgb();
    QCOMPARE(warned, verdict.startsWith("no"));
    QVERIFY(boxes_->boxes.isEmpty());

    // Kept: the next window checks against the same roots.
    QCOMPARE(ViewerSettings().trustedRootsFile(), pki(caFile));
    TForm2 next;
    next.findChild<QAction*>("actionFullReport")->setChecked(true);
    next.WMDropFiles({QUrl::fromLocalFile(dir_.filePath(file))});
    QTRY_VERIFY(!next.fullReportPending());
    const int nextLine = TrustedLine(*next.RichEdit1);
    QVERIFY(nextLine >= 0);
    QCOMPARE(TextsOf(*next.RichEdit1)[nextLine].simplified(), "Trusted : " + verdict);
  }

  void aBundleThatCannotBeUsedIsRefusedAndTheRootsStay_data() {
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("crlFile");
    QTest::newRow("missing bundle") << dir_.filePath("gone.pem") << "";
    QTest::newRow("not PEM") << dir_.filePath("not-pem.txt") << "";
    QTest::newRow("no CRL in the CRL file") << pki("root.pem") << pki("other-root.pem");
  }
  void aBundleThatCannotBeUsedIsRefusedAndTheRootsStay() {
    QFETCH(QString, caFile);
    QFETCH(QString, crlFile);
    open("leaf-good.exe");
    QVERIFY(form_->setTrustedRoots(pki("root.pem")));
    QTRY_VERIFY(!form_->fullReportPending());

    QVERIFY(!form_->setTrustedRoots(caFile, crlFile));
    QTRY_COMPARE(boxes_->boxes.size(), 1);
    const SeenBox box = boxes_->boxes.first();
    QCOMPARE(box.icon, QMessageBox::Warning);
    const QString named = QFileInfo(crlFile.isEmpty() ? caFile : crlFile).fileName();
    QVERIFY2(box.text.contains(named), qPrintable(box.text));
    QCOMPARE(ViewerSettings().trustedRootsFile(), pki("root.pem"));
    QCOMPARE(ViewerSettings().trustedCrlFile(), QString());
    form_->findChild<QAction*>("actionReload")->trigger();
    QTRY_VERIFY(!form_->fullReportPending());
    QCOMPARE(TextsOf(*form_->RichEdit1)[TrustedLine(*form_->RichEdit1)].simplified(),
             "Trusted : yes (" + kRootSubject + ")");
  }

  void clearingTheRootsChecksNoChain() {
    open("leaf-good.exe");
    QVERIFY(form_->setTrustedRoots(pki("root.pem"), pki("crl.pem")));
    QTRY_VERIFY(!form_->fullReportPending());
    QVERIFY(TrustedLine(*form_->RichEdit1) >= 0);

    form_->findChild<QAction*>("actionClearTrustedRoots")->trigger();
    QTRY_VERIFY(!form_->fullReportPending());
    QCOMPARE(TrustedLine(*form_->RichEdit1), -1);
    QCOMPARE(ViewerSettings().trustedRootsFile(), QString());
    QCOMPARE(ViewerSettings().trustedCrlFile(), QString());
  }

 private:
  QString pki(const QString& name) const { return dir_.filePath("pki/" + name); }

  void open(const QString& name) {
    form_->WMDropFiles({QUrl::fromLocalFile(dir_.filePath(name))});
    QTRY_VERIFY(!form_->fullReportPending());
    QVERIFY(boxes_->boxes.isEmpty());
  }

  QTemporaryDir dir_;
  bool ready_ = false;
  std::unique_ptr<BoxCatcher> boxes_;
  std::unique_ptr<TForm2> form_;
};

std::unique_ptr<QObject> vantrel::testing::NewTrustedRootsTests() { return std::make_unique<TrustedRootsTests>(); }

#include "trusted_roots_tests.moc"
