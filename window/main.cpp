// SPDX-License-Identifier: Apache-2.0
#include "main.h"

#include <QDropEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include "dropped_file.h"
#include "find_dialog.h"
#include "report/analyze_file.h"
#include "version.h"
#include "report_search.h"
#include "report_text.h"
#include "report_view.h"
#include "view_report_sink.h"
#include "window_analysis_host.h"
#include "window_title.h"

namespace vantrel {

namespace {

constexpr char kProgramCaption[] = "Vantrel+ ";
constexpr int kCaptionLimit = 255;

// Keeps the view from repainting while an analysis writes into it; draws it once at the end.
class UpdateLock {
 public:
  explicit UpdateLock(ReportView& view) : view_(view) { view_.BeginUpdate(); }
  ~UpdateLock() { view_.EndUpdate(); }
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;

 private:
  ReportView& view_;
};

bool IsFileDrop(const QMimeData* mime) { return mime && mime->hasUrls(); }

}  // namespace

TForm2::TForm2(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form2"));
  RichEdit1 = new ReportView(this);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(RichEdit1);
  FindDialog1 = new FindDialog(this);
  FindDialog1->setObjectName(QStringLiteral("FindDialog1"));

  resize(662, 525);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().topLeft());

  sink_ = std::make_unique<ViewReportSink>(*RichEdit1);
  host_ = std::make_unique<WindowAnalysisHost>(*this);

  connect(RichEdit1, &ReportView::keyDown, this, &TForm2::RichEdit1KeyDown);
  connect(RichEdit1, &ReportView::keyUp, this, &TForm2::RichEdit1KeyUp);
  connect(RichEdit1, &ReportView::mouseUp, this,
          [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint point) {
            RichEdit1MouseUp(button, shift, point.x(), point.y());
          });
  connect(RichEdit1, &ReportView::filesDropped, this, &TForm2::queueDrop);
  connect(FindDialog1, &FindDialog::Find, this, &TForm2::FindDialog1Find);
  connect(new QShortcut(QKeySequence::Open, this), &QShortcut::activated, this, &TForm2::showOpenDialog);

  FormCreate();
}

TForm2::~TForm2() = default;

void TForm2::FormCreate() {
  setAcceptDrops(true);
  captionText = std::string(kProgramCaption) + kVersion;
  SetExactWindowTitle(*this, DecodeToQString(captionText));
}

void TForm2::FormShow() {
  sink_->SetColor(ReportColor::clHighlight);
  sink_->AddLine("Drag & Drop The PE File");
  sink_->AddLine("");
}

void TForm2::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window coming back from the task bar is shown again by the system: that is no new show.
  if (!event->spontaneous()) FormShow();
}

void TForm2::dragEnterEvent(QDragEnterEvent* event) {
  if (IsFileDrop(event->mimeData())) event->acceptProposedAction();
}

void TForm2::dragMoveEvent(QDragMoveEvent* event) {
  if (IsFileDrop(event->mimeData())) event->acceptProposedAction();
}

void TForm2::dropEvent(QDropEvent* event) {
  if (!IsFileDrop(event->mimeData())) return;
  event->acceptProposedAction();
  queueDrop(event->mimeData()->urls());
}

void TForm2::queueDrop(const QList<QUrl>& files) {
  QMetaObject::invokeMethod(
      this, [this, files] { WMDropFiles(files); }, Qt::QueuedConnection);
}

void TForm2::showOpenDialog() {
  // Qt's own dialog, the same on every desktop; it keeps its folder from one use to the next.
  if (!openDialog_) {
    openDialog_ = new QFileDialog(this);
    openDialog_->setObjectName(QStringLiteral("openDialog"));
    openDialog_->setOption(QFileDialog::DontUseNativeDialog);
    openDialog_->setFileMode(QFileDialog::ExistingFile);
    openDialog_->setAcceptMode(QFileDialog::AcceptOpen);
    connect(openDialog_, &QFileDialog::fileSelected, this,
            [this](const QString& path) { queueDrop({QUrl::fromLocalFile(path)}); });
  }
  openDialog_->open();
}

void TForm2::WMDropFiles(const QList<QUrl>& files) {
  droppedPath = files.isEmpty() ? std::string() : LocalPathBytes(files.first());
  // Without a path there is no title to take; the last one stays.
  if (!droppedPath.empty()) fileTitle = LastPathComponent(droppedPath);

  const UpdateLock lock(*RichEdit1);
  if (AnalyzeFile(droppedPath, fileTitle, captionText, *sink_, *host_) == kStatusReadFileError)
    showReadFileError();
}

void TForm2::showReadFileError() {
  // Centred on the screen, not on the window. A message box takes its final size only when it
  // is shown, so it is placed after that.
  QMessageBox box(QMessageBox::NoIcon, QString(), QStringLiteral("Read File Error"), QMessageBox::Ok);
  SetExactWindowTitle(box, LeftCharacters(ApplicationTitle(), kCaptionLimit));
  box.setWindowModality(Qt::ApplicationModal);
  box.show();
  QRect frame = box.frameGeometry();
  frame.moveCenter(screen()->availableGeometry().center());
  box.move(frame.topLeft());
  box.exec();
}

void TForm2::RichEdit1KeyDown(int key, Qt::KeyboardModifiers shift) {
  if ((shift & Qt::ControlModifier) && key == Qt::Key_F) FindDialog1->Execute();
  if (key == Qt::Key_F3) FindDialog1Find();
}

void TForm2::RichEdit1KeyUp() {
  const QPoint caret = RichEdit1->caretPoint();
  searchStart = RichEdit1->characterAt(caret);
}

void TForm2::RichEdit1MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y) {
  searchStart = RichEdit1->characterAt(QPoint(X, Y));
}

void TForm2::FindDialog1Find() {
  if (!FindDialog1->Down()) return;
  const FindOutcome outcome = FindNext(RichEdit1->lines(), searchStart, ToUtf32(FindDialog1->FindText()));
  if (!outcome.found) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Vantrel"), QStringLiteral("Find End"),
                    QMessageBox::Ok, this);
    box.exec();
    return;
  }
  RichEdit1->select(outcome.selectionStart, outcome.selectionLength);
  searchStart = outcome.nextSearchStart;
}

}  // namespace vantrel
