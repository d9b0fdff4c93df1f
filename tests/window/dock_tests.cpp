// SPDX-License-Identifier: Apache-2.0
// A dock added through its registration alone, with no change to the window: it joins the View
// menu, observes the shown file and shows places through it. And the background job that the
// docks share: results reach the receiver's thread, and a job let go delivers nothing.

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>

#include "background_job.h"
#include "dock_registry.h"
#include "main_window.h"
#include "pe_builder.h"
#include "report_lines.h"
#include "report_view.h"
#include "shown_file.h"
#include "window_tests.h"

using namespace vantrel;

namespace {

// A dock that shows the shown file's path and the number of its fields.
class ProbeDock : public QDockWidget {
 public:
  ProbeDock(ShownFile& file, QWidget* parent) : QDockWidget(QStringLiteral("Probe"), parent), file_(file) {
    setObjectName(QStringLiteral("probeDock"));
    label_ = new QLabel(this);
    setWidget(label_);
    connect(&file, &ShownFile::shown, this, [this](const QString& path) {
      label_->setText(path.isEmpty() ? QString() : QStringLiteral("%1 %2").arg(path).arg(file_.structure().entries().size()));
    });
  }
  QString text() const { return label_->text(); }
  ShownFile& file() const { return file_; }

 private:
  ShownFile& file_;
  QLabel* label_;
};

}  // namespace

class DockTests : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    vantrel::testing::QuietPlatformChatter();
    QVERIFY(dir_.isValid());
    path_ = dir_.filePath("probe.exe");
    const std::vector<std::uint8_t> bytes = vantrel::testing::PeBuilder().build().bytes;
    QFile file(path_);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  }
  void cleanupTestCase() { vantrel::testing::RestoreMessageHandler(); }

  void aDockJoinsThroughItsRegistrationAlone() {
    RegisterDock({"actionProbe", "&Probe", Qt::RightDockWidgetArea, false,
                  [](DockContext& context) { return new ProbeDock(context.file, &context.window); }});
    TForm2 form;
    DockRegistrations().pop_back();  // the windows made after this test have no probe
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    auto* probe = dynamic_cast<ProbeDock*>(form.dock("actionProbe"));
    QVERIFY(probe);
    QVERIFY(!probe->isVisible());
    auto* toggle = form.findChild<QAction*>("actionProbe");
    QVERIFY(toggle);
    QCOMPARE(toggle->text(), QString("&Probe"));
    const QList<QAction*> entries = form.viewMenu()->actions();
    QVERIFY(entries.indexOf(toggle) > entries.indexOf(form.findChild<QAction*>("actionFullReport")));
    QVERIFY(entries.indexOf(toggle) < entries.indexOf(form.dockActionsAnchor()));
    toggle->trigger();
    QVERIFY(probe->isVisible());

    // It observes the shown file: its path and structure after a drop, nothing after Close.
    form.WMDropFiles({QUrl::fromLocalFile(path_)});
    QVERIFY(probe->text().startsWith(path_ + ' '));
    QVERIFY(!form.shownFile().structure().entries().empty());
    QVERIFY(!probe->text().endsWith(" 0"));

    // It shows places through the shown file: the window and the other docks follow.
    QSignalSpy bytes(&form, &TForm2::bytesRequested);
    probe->file().showBytes(0x40, 2);
    QCOMPARE(bytes.size(), 1);
    QCOMPARE(bytes[0][0].toULongLong(), 0x40ull);
    QCOMPARE(bytes[0][1].toULongLong(), 2ull);
    probe->file().revealLine(3);
    QCOMPARE(form.RichEdit1->caretPosition(), form.RichEdit1->lines().lineStart(3));

    form.findChild<QAction*>("actionClose")->trigger();
    QCOMPARE(probe->text(), QString());
  }

  void jobResultsReachTheReceiversThreadAndALetGoJobDeliversNothing() {
    QObject receiver;
    BackgroundJob job(receiver);
    std::atomic<bool> release{false};
    std::atomic<bool> postedLate{true};
    QThread* deliveredOn = nullptr;
    int delivered = 0;

    // A job let go while it works: what it posts afterwards is refused and never delivered.
    QVERIFY(job.Start([&](BackgroundJob::Work& work) {
      while (!release) QThread::yieldCurrentThread();
      postedLate = work.Post([&] { ++delivered; });
    }));
    QVERIFY(job.running());
    job.Cancel();
    QVERIFY(!job.running());
    release = true;

    // The next job's result is delivered, on the receiver's thread, and ends the job there.
    std::atomic<bool> second{false};
    QVERIFY(job.Start([&](BackgroundJob::Work& work) {
      work.Post([&] {
        deliveredOn = QThread::currentThread();
        job.Done();
      });
      second = true;
    }));
    QTRY_VERIFY(second.load());
    QTRY_VERIFY(!job.running());
    QCOMPARE(deliveredOn, receiver.thread());
    QTRY_VERIFY(!postedLate.load());
    QTest::qWait(20);
    QCOMPARE(delivered, 0);
  }

 private:
  QTemporaryDir dir_;
  QString path_;
};

std::unique_ptr<QObject> vantrel::testing::NewDockTests() { return std::make_unique<DockTests>(); }

#include "dock_tests.moc"
