// SPDX-License-Identifier: Apache-2.0
#include "main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "after_next_paint.h"
#include "analysis_stop_message.h"
#include "changed_on_disk_bar.h"
#include "compare_dock.h"
#include "dropped_file.h"
#include "file_map_dock.h"
#include "find_dialog.h"
#include "go_commands.h"
#include "hex_dock.h"
#include "full_report_worker.h"
#include "outline_dock.h"
#include "reading_place.h"
#include "analyze_file.h"
#include "report_export.h"
#include "report_search.h"
#include "report_text.h"
#include "report_view.h"
#include "strings_dock.h"
#include "version.h"
#include "view_report_sink.h"
#include "window_analysis_host.h"
#include "window_settings.h"
#include "time_stamp_lines.h"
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

// The keys the view acts on itself when it has the focus (Ctrl+F and F3 through
// RichEdit1KeyDown, copying and selecting in the view), ahead of the menu shortcuts that do
// the same: the key press must reach the view for its release to follow as it always has.
bool ViewTakesKey(const QKeyEvent& key) {
  return key.matches(QKeySequence::Copy) || key.matches(QKeySequence::SelectAll) || key.key() == Qt::Key_F3 ||
         (key.key() == Qt::Key_F && (key.modifiers() & Qt::ControlModifier));
}

}  // namespace

TForm2::TForm2(QWidget* parent) : QMainWindow(parent), settings_(std::make_unique<ViewerSettings>()) {
  setObjectName(QStringLiteral("Form2"));
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("centralWidget"));
  changedOnDiskBar_ = new ChangedOnDiskBar(central);
  RichEdit1 = new ReportView(central);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(changedOnDiskBar_);
  layout->addWidget(RichEdit1);
  setCentralWidget(central);
  FindDialog1 = new FindDialog(this);
  FindDialog1->setObjectName(QStringLiteral("FindDialog1"));

  sink_ = std::make_unique<ViewReportSink>(*RichEdit1);
  host_ = std::make_unique<WindowAnalysisHost>(*this);

  connect(RichEdit1, &ReportView::keyDown, this, &TForm2::RichEdit1KeyDown);
  connect(RichEdit1, &ReportView::keyUp, this, &TForm2::RichEdit1KeyUp);
  connect(RichEdit1, &ReportView::mouseUp, this,
          [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint point) {
            RichEdit1MouseUp(button, shift, point.x(), point.y());
          });
  connect(RichEdit1, &ReportView::filesDropped, this, &TForm2::queueDrop);
  RichEdit1->installEventFilter(this);
  connect(FindDialog1, &FindDialog::Find, this, &TForm2::FindDialog1Find);
  connect(changedOnDiskBar_, &ChangedOnDiskBar::reloadRequested, this, &TForm2::reload);

  createMenus();
  createDocks();
  new GoCommands(*this);
  createFullReportProgress();
  restoreSettings();
  updateActions();
  FormCreate();
}

TForm2::~TForm2() {
  // The docks outlive this class's members while QWidget's destructor takes them down.
  disconnect(compareDock_, nullptr, this, nullptr);
  disconnect(RichEdit1, nullptr, hexDock_, nullptr);
  disconnect(RichEdit1, nullptr, this, nullptr);
}

void TForm2::restoreSettings() {
  resize(662, 525);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().topLeft());
  const QByteArray geometry = settings_->geometry();
  if (!geometry.isEmpty() && !restoreGeometry(geometry)) {
    resize(662, 525);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().topLeft());
  }
  if (const int pixels = settings_->fontPixelSize(); pixels > 0) RichEdit1->setFontPixelSize(pixels);
  fullReportAction_->setChecked(settings_->fullReport());
}

void TForm2::createDocks() {
  outlineDock_ = new OutlineDock(this);
  addDockWidget(Qt::LeftDockWidgetArea, outlineDock_);
  fileMapDock_ = new FileMapDock(this);
  addDockWidget(Qt::BottomDockWidgetArea, fileMapDock_);
  compareDock_ = new CompareDock(structure_, this);
  addDockWidget(Qt::RightDockWidgetArea, compareDock_);
  // The outline is open at a first start; the map only once asked for, the differences once a
  // comparison is made. Saved settings decide later.
  fileMapDock_->hide();
  compareDock_->hide();
  QAction* outlineAction = outlineDock_->toggleViewAction();
  outlineAction->setObjectName(QStringLiteral("actionOutline"));
  QAction* fileMapAction = fileMapDock_->toggleViewAction();
  fileMapAction->setObjectName(QStringLiteral("actionFileMap"));
  QAction* differencesAction = compareDock_->toggleViewAction();
  differencesAction->setObjectName(QStringLiteral("actionDifferences"));
  // Mnemonics for Alt+V and a letter; the View menu's own entries hold F, I, O and A.
  outlineAction->setText(tr("Out&line"));
  fileMapAction->setText(tr("File &Map"));
  differencesAction->setText(tr("&Differences"));
  auto* filterAction = new QAction(tr("Filter the Outline"), this);
  filterAction->setObjectName(QStringLiteral("actionFilterOutline"));
  filterAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  connect(filterAction, &QAction::triggered, outlineDock_, &OutlineDock::focusFilter);
  viewMenu_->insertActions(dockActionsAnchor_, {outlineAction, fileMapAction, differencesAction, filterAction});
  createHexDock();

  connect(this, &TForm2::reportShown, this, &TForm2::showReportInDocks);
  connect(outlineDock_, &OutlineDock::lineActivated, this, &TForm2::showReportLine);
  connect(outlineDock_, &OutlineDock::lineRevealed, this, &TForm2::revealReportLine);
  connect(compareDock_, &CompareDock::lineActivated, this, &TForm2::revealReportLine);
  connect(this, &TForm2::bytesRequested, fileMapDock_, &FileMapDock::setShownRange);
  connect(fileMapDock_, &FileMapDock::offsetActivated, this, [this](quint64 offset) { goToBytes(offset, 1); });
  connect(fileMapDock_, &FileMapDock::sectionActivated, this, [this](int section) {
    if (const int line = outlineDock_->sectionLine(section); line >= 0) showReportLine(line);
  });
  // Only a map that comes into view has anything to catch up with. Hiding is no cause: a window
  // destroyed while shown hides its docks from QWidget's destructor, after this class's members
  // are gone, and must not reach into them.
  connect(fileMapDock_, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (visible) updateFileMap();
  });
  AddStringsDock(*this);
  createDisassemblyDock();
}

// Beside the report, hidden at a first start; its status in the status bar, its Copy As in the
// Edit menu.
void TForm2::createHexDock() {
  hexDock_ = new HexDock(*this, structure_);
  addDockWidget(Qt::RightDockWidgetArea, hexDock_);
  hexDock_->hide();
  QAction* hexAction = hexDock_->toggleViewAction();
  hexAction->setObjectName(QStringLiteral("actionHex"));
  hexAction->setText(tr("&Hex"));
  viewMenu_->insertAction(dockActionsAnchor_, hexAction);
  statusBar()->addPermanentWidget(hexDock_->statusLabel());
  if (auto* edit = menuBar()->findChild<QMenu*>(QStringLiteral("editMenu"))) {
    edit->insertMenu(edit->actions().value(1), hexDock_->copyAsMenu());
  }
  connect(hexDock_, &HexDock::fileFault, changedOnDiskBar_, &ChangedOnDiskBar::check);
}

void TForm2::goToBytes(quint64 offset, quint64 length) { emit bytesRequested(offset, length); }

void TForm2::showReportInDocks(const QString& path) {
  // The same file again (Reload, Full Report): the outline keeps the groups the reader opened.
  keepOutlineExpansion_ = !path.isEmpty() && path == shownFilePath_;
  shownFilePath_ = path;
  fileMapStale_ = true;
  // After the report's first paint; a newer report replaces a fill still waiting.
  delete pendingDockFill_;
  pendingDockFill_ = new AfterNextPaint(*RichEdit1->viewport(), [this] {
    if (shownPath_.empty()) {
      outlineDock_->Clear();
    } else {
      outlineDock_->SetReport(RichEdit1->lines(), structure_, keepOutlineExpansion_);
    }
    updateFileMap();
  });
}

void TForm2::updateFileMap() {
  if (shownFilePath_.isEmpty()) {
    fileMapPath_.clear();
    fileMapDock_->Clear();
    return;
  }
  // A hidden map costs nothing; it catches up with the shown file when it is opened. A reload
  // computes it again, since the file may have changed.
  if (!fileMapDock_->isVisible() || (fileMapPath_ == shownFilePath_ && !fileMapStale_)) return;
  fileMapPath_ = shownFilePath_;
  fileMapStale_ = false;
  fileMapDock_->SetFile(fileMapPath_);
}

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
  // The docked panels are in place by the first show; their layout is restored then.
  if (!stateRestored_) {
    stateRestored_ = true;
    const QByteArray state = settings_->windowState();
    // A first start: the outline takes at most a quarter of the width, so that the report's
    // header lines are read without scrolling sideways.
    // The docks take their sizes once the window is laid out, after this event.
    if (state.isEmpty() || !restoreState(state))
      QMetaObject::invokeMethod(
          this, [this] { resizeDocks({outlineDock_}, {std::max(1, width() / 4)}, Qt::Horizontal); },
          Qt::QueuedConnection);
  }
  QMainWindow::showEvent(event);
  // A window coming back from the task bar is shown again by the system: that is no new show.
  if (!event->spontaneous()) FormShow();
}

void TForm2::closeEvent(QCloseEvent* event) {
  settings_->setGeometry(saveGeometry());
  settings_->setWindowState(saveState());
  QMainWindow::closeEvent(event);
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

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
  if (watched == RichEdit1 && event->type() == QEvent::ShortcutOverride &&
      ViewTakesKey(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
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

void TForm2::showCompareDialog() {
  if (shownPath_.empty()) return;
  if (!compareDialog_) {
    compareDialog_ = new QFileDialog(this, tr("Compare With"));
    compareDialog_->setObjectName(QStringLiteral("compareDialog"));
    compareDialog_->setOption(QFileDialog::DontUseNativeDialog);
    compareDialog_->setFileMode(QFileDialog::ExistingFile);
    compareDialog_->setAcceptMode(QFileDialog::AcceptOpen);
    connect(compareDialog_, &QFileDialog::fileSelected, this, [this](const QString& path) {
      if (shownPath_.empty()) return;  // closed while the dialog was open
      compareDock_->Compare(QFile::decodeName(QByteArray::fromStdString(shownPath_)), path,
                            fullReportAction_->isChecked());
    });
  }
  compareDialog_->open();
}

void TForm2::WMDropFiles(const QList<QUrl>& files) {
  droppedPath = files.isEmpty() ? std::string() : LocalPathBytes(files.first());
  // Without a path there is no title to take; the last one stays.
  if (!droppedPath.empty()) fileTitle = LastPathComponent(droppedPath);
  // A new file: the differences were those of the one before.
  if (analyzeDroppedPath()) compareDock_->Clear();
}

bool TForm2::analyzeDroppedPath(bool boxOnReadError) {
  const QString path = QFile::decodeName(QByteArray::fromStdString(droppedPath));
  // Taken before the file is read, so that a change made during the analysis is still told.
  const FileStamp stamp = TakeFileStamp(path);
  // A Full Report is shown at once without the facts that read the whole file; a worker brings
  // them (startFullReportWorker), so a large file never holds the window.
  const bool fullReport = fullReportAction_->isChecked();
  const AnalysisOptions options{.allBlocks = fullReport, .wholeFile = !fullReport};
  AnalysisOutcome outcome;
  outlineDock_->RememberExpanded();
  {
    const UpdateLock lock(*RichEdit1);
    outcome = AnalyzeIntoWindow(droppedPath, fileTitle, captionText, *sink_, *host_, structure_, options);
    if (outcome.kind == AnalysisOutcome::Kind::ReadError) {
      if (boxOnReadError) showReadFileError();
    } else {
      RichEdit1->ScrollToTop();
    }
  }
  if (outcome.kind == AnalysisOutcome::Kind::ReadError) {
    if (!boxOnReadError)
      statusBar()->showMessage(tr("%1 cannot be read: %2").arg(path, QString::fromLocal8Bit(outcome.message)));
    return false;
  }
  // The analysis after an Analysis Error box: where it stopped, which the box does not say.
  if (const QString stopped = AnalysisStopMessage(outcome); !stopped.isEmpty())
    statusBar()->showMessage(stopped);
  else
    statusBar()->clearMessage();
  startFullReportWorker(outcome);
  shownPath_ = droppedPath;
  changedOnDiskBar_->watch(path, stamp);
  settings_->setRecentFiles(WithRecentFile(settings_->recentFiles(), path));
  updateActions();
  emit reportShown(path);
  return true;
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

void TForm2::reload() {
  if (shownPath_.empty()) return;
  droppedPath = shownPath_;
  fileTitle = LastPathComponent(droppedPath);
  // The reader stays at the same field, wherever its line went.
  const ReadingPlace place = ReadingPlaceAt(structure_, RichEdit1->firstVisibleLine());
  // Reload is no drop: a file gone from disk is told in the status bar, and the report stays.
  if (!analyzeDroppedPath(false)) return;
  RichEdit1->verticalScrollBar()->setValue(LineOfReadingPlace(structure_, place));
  // The report's lines may have moved and the file changed: the same second file again.
  compareDock_->CompareAgain(fullReportAction_->isChecked());
}

void TForm2::closeReport() {
  fullReportWorker_->Abandon();
  showFullReportProgress();
  statusBar()->clearMessage();
  shownPath_.clear();
  droppedPath.clear();
  changedOnDiskBar_->watch(QString(), FileStamp());
  compareDock_->Clear();
  sink_->Clear();
  structure_.Clear();
  FormShow();
  RichEdit1->ScrollToTop();
  SetApplicationTitle(QStringLiteral("Vantrel"));
  SetExactWindowTitle(*this, DecodeToQString(captionText));
  updateActions();
  emit reportShown(QString());
}

void TForm2::setFullReport(bool on) {
  settings_->setFullReport(on);
  reload();
}

void TForm2::zoomTo(int pixels) {
  RichEdit1->setFontPixelSize(pixels);
  settings_->setFontPixelSize(RichEdit1->fontPixelSize());
  updateActions();
}

void TForm2::showReportLine(int line) {
  revealReportLine(line);
  RichEdit1->setFocus(Qt::OtherFocusReason);
}

void TForm2::revealReportLine(int line) {
  const ReportLines& lines = RichEdit1->lines();
  line = std::clamp(line, 0, lines.lineCount());
  const int position = lines.lineStart(line);
  RichEdit1->select(position, 0);
  RichEdit1->verticalScrollBar()->setValue(line);
  searchStart = position;
}

void TForm2::showSaveDialog() {
  if (!saveDialog_) {
    saveDialog_ = new QFileDialog(this, tr("Save Report As"));
    saveDialog_->setObjectName(QStringLiteral("saveDialog"));
    saveDialog_->setOption(QFileDialog::DontUseNativeDialog);
    saveDialog_->setAcceptMode(QFileDialog::AcceptSave);
    saveDialog_->setFileMode(QFileDialog::AnyFile);
    saveDialog_->setNameFilters({tr("Text files (*.txt)"), tr("HTML files (*.html *.htm)")});
    saveDialog_->setDefaultSuffix(QStringLiteral("txt"));
    connect(saveDialog_, &QFileDialog::filterSelected, saveDialog_, [this](const QString& filter) {
      saveDialog_->setDefaultSuffix(filter.contains(QLatin1String("*.html")) ? QStringLiteral("html")
                                                                            : QStringLiteral("txt"));
    });
    connect(saveDialog_, &QFileDialog::fileSelected, this, [this](const QString& path) {
      const bool htmlFilter = saveDialog_->selectedNameFilter().contains(QLatin1String("*.html"));
      saveReport(path, FormatForPath(path, htmlFilter ? ReportFileFormat::Html : ReportFileFormat::Text) ==
                           ReportFileFormat::Html);
    });
  }
  const QFileInfo shown(QFile::decodeName(QByteArray::fromStdString(shownPath_)));
  const bool html = saveDialog_->selectedNameFilter().contains(QLatin1String("*.html"));
  saveDialog_->selectFile(shown.fileName() + (html ? QStringLiteral(".html") : QStringLiteral(".txt")));
  saveDialog_->open();
}

void TForm2::saveReport(const QString& path, bool html) {
  const QByteArray bytes = html ? ReportAsHtml(RichEdit1->lines(), windowTitle()) : ReportAsText(RichEdit1->lines());
  QString reason;
  if (WriteWholeFile(path, bytes, &reason)) return;
  QMessageBox box(QMessageBox::Warning, QStringLiteral("Vantrel"), QStringLiteral("Save Error"), QMessageBox::Ok,
                  this);
  box.setInformativeText(reason);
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
