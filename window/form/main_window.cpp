// SPDX-License-Identifier: Apache-2.0
#include "main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QCompleter>
#include <QAbstractItemView>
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

#include "analysis_stop_message.h"
#include "changed_on_disk_bar.h"
#include "compare_dock.h"
#include "dock_layout.h"
#include "dock_registry.h"
#include "dropped_file.h"
#include "file_map_dock.h"
#include "find_dialog.h"
#include "go_commands.h"
#include "identification_status.h"
#include "disassembly_dock.h"
#include "hex_dock.h"
#include "outline_dock.h"
#include "reading_place.h"
#include "analyze_file.h"
#include "report_export.h"
#include "report_search.h"
#include "report_text.h"
#include "report_view.h"
#include "shown_file.h"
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

  shownFile_ = new ShownFile(this);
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
  new GoCommands(*shownFile_, *goMenu_, *statusBar(), *this);
  new IdentificationStatus(*shownFile_, *statusBar(), this);
  createFullReportProgress();
  restoreSettings();
  restoreTrustedRoots();
  updateActions();
  FormCreate();
}

TForm2::~TForm2() {
  // The docks outlive this class's members while QWidget's destructor takes them down.
  for (QDockWidget* dock : std::as_const(docks_)) {
    disconnect(dock, nullptr, this, nullptr);
    disconnect(RichEdit1, nullptr, dock, nullptr);
    disconnect(shownFile_, nullptr, dock, nullptr);
  }
  disconnect(shownFile_, nullptr, this, nullptr);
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
  // A geometry saved on another screen may not fit this one.
  FitToScreen(*this);
  if (const int pixels = settings_->fontPixelSize(); pixels > 0) RichEdit1->setFontPixelSize(pixels);
  fullReportAction_->setChecked(settings_->fullReport());
}

void TForm2::createDocks() {
  connect(shownFile_, &ShownFile::shown, this, &TForm2::reportShown);
  connect(shownFile_, &ShownFile::shown, this, [this](const QString& path) { shownFilePath_ = path; });
  connect(shownFile_, &ShownFile::completed, this, &TForm2::reportCompleted);
  connect(shownFile_, &ShownFile::bytesRequested, this, &TForm2::bytesRequested);
  connect(shownFile_, &ShownFile::lineRequested, this, [this](int line, bool focus) {
    if (focus) {
      showReportLine(line);
    } else {
      revealReportLine(line);
    }
  });
  connect(shownFile_, &ShownFile::faultNoticed, changedOnDiskBar_, &ChangedOnDiskBar::check);
  connect(shownFile_, &ShownFile::reloadRequested, this, &TForm2::reload);
  connect(RichEdit1, &ReportView::contextMenuAboutToShow, this, [this](QMenu* menu, int position) {
    if (position >= 0) addCodeActions(*menu, RichEdit1->lines().lineAt(position));
  });

  QMenu* edit = menuBar()->findChild<QMenu*>(QStringLiteral("editMenu"));
  std::vector<QDockWidget*> made;
  DockContext context{*shownFile_, *RichEdit1, *statusBar(), *viewMenu_, dockActionsAnchor_, *edit, *this};
  for (const DockRegistration& registration : DockRegistrations()) {
    const int place = static_cast<int>(viewMenu_->actions().indexOf(dockActionsAnchor_));
    QDockWidget* dock = registration.make(context);
    addDockWidget(registration.area, dock);
    if (!registration.shownAtFirstStart) dock->hide();
    QAction* toggle = dock->toggleViewAction();
    toggle->setObjectName(QLatin1String(registration.actionName));
    toggle->setText(tr(registration.actionText));
    if (!registration.shortcut.isEmpty()) toggle->setShortcut(registration.shortcut);
    // Before the dock's own View commands, if it added any.
    viewMenu_->insertAction(viewMenu_->actions().value(place, dockActionsAnchor_), toggle);
    docks_.insert(toggle->objectName(), dock);
    made.push_back(dock);
    // A dock asked for comes to the front of its tab group.
    connect(toggle, &QAction::triggered, dock, [dock](bool on) {
      if (on) dock->raise();
    });
    connect(dock, &QDockWidget::visibilityChanged, this, [this](bool visible) {
      if (visible) keepReportShareSoon();
    });
  }
  // Saved settings decide later (restoreState); this is the layout of a first start.
  TabifyByArea(*this, made);
}

void TForm2::keepReportShareSoon() {
  if (keepingShare_) return;
  keepingShare_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        keepingShare_ = false;
        KeepReportShare(*this, *RichEdit1);
      },
      Qt::QueuedConnection);
}

void TForm2::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (stateRestored_) keepReportShareSoon();
}

QDockWidget* TForm2::dock(const QString& actionName) const { return docks_.value(actionName); }
OutlineDock* TForm2::outlineDock() const { return qobject_cast<OutlineDock*>(dock(QStringLiteral("actionOutline"))); }
FileMapDock* TForm2::fileMapDock() const { return qobject_cast<FileMapDock*>(dock(QStringLiteral("actionFileMap"))); }
CompareDock* TForm2::compareDock() const {
  return qobject_cast<CompareDock*>(dock(QStringLiteral("actionDifferences")));
}
HexDock* TForm2::hexDock() const { return qobject_cast<HexDock*>(dock(QStringLiteral("actionHex"))); }
DisassemblyDock* TForm2::disassemblyDock() const {
  return qobject_cast<DisassemblyDock*>(dock(QStringLiteral("actionDisassembly")));
}

void TForm2::addCodeActions(QMenu& menu, int line) { shownFile_->fillLineMenu(menu, line); }

void TForm2::goToBytes(quint64 offset, quint64 length) { shownFile_->showBytes(offset, length); }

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
    // The frame is known once shown: it too goes on the screen.
    QMetaObject::invokeMethod(this, [this] { FitToScreen(*this); }, Qt::QueuedConnection);
    const QByteArray state = settings_->windowState();
    // A first start: the outline takes at most a quarter of the width, so that the report's
    // header lines are read without scrolling sideways.
    // The docks take their sizes once the window is laid out, after this event.
    if (state.isEmpty() || !restoreState(state))
      QMetaObject::invokeMethod(
          this,
          [this] {
            if (OutlineDock* outline = outlineDock())
              resizeDocks({outline}, {std::max(1, width() / 4)}, Qt::Horizontal);
          },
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

namespace {
// The file name's completer of a file dialog keeps its list open over the window once the
// dialog is gone.
void CloseCompleterPopups(QFileDialog& dialog) {
  for (QCompleter* completer : dialog.findChildren<QCompleter*>()) {
    if (completer->popup()) completer->popup()->hide();
  }
}
}  // namespace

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
    connect(openDialog_, &QDialog::finished, openDialog_, [dialog = openDialog_] { CloseCompleterPopups(*dialog); });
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
      compareDock()->Compare(QFile::decodeName(QByteArray::fromStdString(shownPath_)), path,
                            fullReportAction_->isChecked());
    });
    connect(compareDialog_, &QDialog::finished, compareDialog_,
            [dialog = compareDialog_] { CloseCompleterPopups(*dialog); });
  }
  compareDialog_->open();
}

void TForm2::WMDropFiles(const QList<QUrl>& files) {
  droppedPath = files.isEmpty() ? std::string() : LocalPathBytes(files.first());
  // Without a path there is no title to take; the last one stays.
  if (!droppedPath.empty()) fileTitle = LastPathComponent(droppedPath);
  // A new file: the differences were those of the one before.
  if (analyzeDroppedPath()) compareDock()->Clear();
}

bool TForm2::analyzeDroppedPath(bool boxOnReadError) {
  const QString path = QFile::decodeName(QByteArray::fromStdString(droppedPath));
  // Taken before the file is read, so that a change made during the analysis is still told.
  const FileStamp stamp = TakeFileStamp(path);
  // A Full Report is shown at once without the facts that read the whole file; a worker brings
  // them (startFullReportWorker), so a large file never holds the window.
  const bool fullReport = fullReportAction_->isChecked();
  const AnalysisOptions options{.allBlocks = fullReport, .wholeFile = !fullReport, .trust = trust_.get()};
  AnalysisOutcome outcome;
  auto structure = std::make_shared<StructureIndex>();
  shownFile_->BeginReport();
  {
    const UpdateLock lock(*RichEdit1);
    outcome = AnalyzeIntoWindow(droppedPath, fileTitle, captionText, *sink_, *host_, *structure, options);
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
  shownFile_->ReportShown(droppedPath, outcome, std::move(structure));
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
  const ReadingPlace place = ReadingPlaceAt(shownFile_->structure(), RichEdit1->firstVisibleLine());
  // Reload is no drop: a file gone from disk is told in the status bar, and the report stays.
  if (!analyzeDroppedPath(false)) return;
  RichEdit1->verticalScrollBar()->setValue(LineOfReadingPlace(shownFile_->structure(), place));
  // The report's lines may have moved and the file changed: the same second file again.
  compareDock()->CompareAgain(fullReportAction_->isChecked());
}

void TForm2::closeReport() {
  shownFile_->fullReport().Abandon();
  showFullReportProgress();
  statusBar()->clearMessage();
  shownPath_.clear();
  droppedPath.clear();
  changedOnDiskBar_->watch(QString(), FileStamp());
  compareDock()->Clear();
  sink_->Clear();
  FormShow();
  RichEdit1->ScrollToTop();
  SetApplicationTitle(QStringLiteral("Vantrel"));
  SetExactWindowTitle(*this, DecodeToQString(captionText));
  updateActions();
  shownFile_->ReportClosed();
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
