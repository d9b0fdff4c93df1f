// SPDX-License-Identifier: Apache-2.0
#pragma once

// The main window: the report view, the bar that says when the shown file changed on disk, the
// menus, the find dialog, the drop of a file and its analysis, the search over the report, and
// the settings kept across runs. The docks are made from their registrations (dock_registry.h)
// and observe the shown file (shown_file.h), not this window.

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QUrl>
#include <memory>
#include <string>

#include "analyze_file.h"

class QAction;
class QDockWidget;
class QFileDialog;
class QMenu;
class QLabel;
class QProgressBar;
class QTimer;

namespace vantrel {

class ChangedOnDiskBar;
class CompareDock;
class DisassemblyDock;
class FileMapDock;
class HexDock;
class OutlineDock;
class FindDialog;
class RecentFilesMenu;
class ReportView;
class ShownFile;
class TimeStampLines;
class ViewReportSink;
class TrustStore;
class ViewerSettings;
class WindowAnalysisHost;

class TForm2 : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);
  ~TForm2() override;

  ReportView* RichEdit1;
  FindDialog* FindDialog1;

  std::string captionText;
  std::string droppedPath;
  std::string fileTitle;
  int searchStart = 0;

  void FormCreate();
  void FormShow();
  // Analyses the first of the dropped files; the others are not opened. It runs after the drop
  // event has returned: the program that started the drag waits inside it until then, so a
  // message box shown from the event itself would freeze that program.
  void WMDropFiles(const QList<QUrl>& files);
  void RichEdit1KeyDown(int key, Qt::KeyboardModifiers shift);
  void RichEdit1KeyUp();
  void RichEdit1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
  void FindDialog1Find();

  // Hands files to WMDropFiles once control is back in the event loop, the way a drop does;
  // the file named on the command line and the ones chosen with Open or Open Recent take the
  // same road.
  void queueDrop(const QList<QUrl>& files);

  // The path of the file whose report is shown; empty before the first and after Close.
  const std::string& shownPath() const { return shownPath_; }

  // The View menu. Actions for the docked panels go before dockActionsAnchor(), in a group of
  // their own between Full Report and the zoom.
  QMenu* viewMenu() const { return viewMenu_; }
  // The Go menu: moving to places in the file (Go To, the entry point, Back and Forward).
  QMenu* goMenu() const { return goMenu_; }
  // The shown file's path as Qt spells it; empty before the first report and after Close.
  const QString& shownFilePath() const { return shownFilePath_; }
  // File > Open in New Window: a new window, deleted when closed, with its Open dialog shown.
  TForm2* openInNewWindow();
  // The file shown, which the docks observe.
  ShownFile& shownFile() const { return *shownFile_; }
  // The registered docks, by the object name of their View menu action ("actionHex").
  QDockWidget* dock(const QString& actionName) const;
  OutlineDock* outlineDock() const;
  FileMapDock* fileMapDock() const;
  CompareDock* compareDock() const;
  HexDock* hexDock() const;
  DisassemblyDock* disassemblyDock() const;
  // Adds to menu the docks' actions for the report line (0-based), as its context menu does: a
  // "Disassemble" action for each piece of code its fields name.
  void addCodeActions(QMenu& menu, int line);
  QAction* dockActionsAnchor() const { return dockActionsAnchor_; }
  // Settings > Trusted Roots: the Full Report checks each signature's chain against the roots of
  // the PEM bundle caFile (and the CRLs of crlFile, when given), kept in the settings. A bundle
  // that cannot be used is told in a box, and the roots before stay. Returns whether they changed.
  bool setTrustedRoots(const QString& caFile, const QString& crlFile = QString());
  // Settings > Clear Trusted Roots: no chain is checked.
  void clearTrustedRoots();
  // Whether the whole-file facts of the Full Report shown are still being computed.
  bool fullReportPending() const;

 signals:
  // After every analysis whose report the window shows (drop, Open, Reload, Full Report) with
  // the path analysed, and with an empty path after Close. A file that cannot be read leaves
  // the report as it was and sends nothing.
  void reportShown(const QString& path);
  // A dock or command asked to show length bytes of the shown file from offset (goToBytes).
  void bytesRequested(quint64 offset, quint64 length);
  // The Full Report shown got its whole-file facts: the report's lines and structure were
  // replaced by the complete ones (the same file; the lines before those facts are unchanged).
  void reportCompleted(const QString& path);

 public slots:
  // Puts the caret at the start of a report line, shows that line at the top of the view,
  // focuses the view and moves the search start there, as a click on the line would.
  void showReportLine(int line);
  // The same, but the focus stays where it is (a list the user moves through with the keys).
  void revealReportLine(int line);
  // Shows length bytes of the shown file from offset: the docks that show bytes follow
  // bytesRequested, and the visit is one Back can return to.
  void goToBytes(quint64 offset, quint64 length);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void createMenus();
  void restoreSettings();
  // Once the window is laid out, narrows the docks beside the report to leave it its share.
  void keepReportShareSoon();
  void updateActions();
  // False when the file could not be read and the report stayed as it was. A drop tells that in
  // the "Read File Error" box; other callers (Reload) say so in the status bar.
  bool analyzeDroppedPath(bool boxOnReadError = true);
  void showReadFileError();
  void showOpenDialog();
  void showCompareDialog();
  // The files the other windows show, to compare with.
  void fillCompareWindowMenu();
  void showSaveDialog();
  void saveReport(const QString& path, bool html);
  void reload();
  void closeReport();
  void setFullReport(bool on);
  void zoomTo(int pixels);
  void createDocks();
  void createFullReportProgress();
  void startFullReportWorker(const AnalysisOutcome& quick);
  void applyFullReport();
  void showFullReportProgress();
  void showTimeStampAtCaret();
  void showTrustedRootsDialog();
  void restoreTrustedRoots();

  std::unique_ptr<ViewerSettings> settings_;
  // The roots the user trusts; null when no chain is checked.
  std::shared_ptr<const TrustStore> trust_;
  std::unique_ptr<ViewReportSink> sink_;
  std::unique_ptr<WindowAnalysisHost> host_;
  ShownFile* shownFile_ = nullptr;
  ChangedOnDiskBar* changedOnDiskBar_ = nullptr;
  QHash<QString, QDockWidget*> docks_;
  QString shownFilePath_;
  QFileDialog* openDialog_ = nullptr;
  QFileDialog* saveDialog_ = nullptr;
  QFileDialog* compareDialog_ = nullptr;
  std::string shownPath_;
  bool stateRestored_ = false;
  bool keepingShare_ = false;
  QProgressBar* fullReportProgress_ = nullptr;
  QTimer* fullReportTimer_ = nullptr;
  QLabel* timeStampLabel_ = nullptr;
  std::unique_ptr<TimeStampLines> timeStampLines_;

  QMenu* viewMenu_ = nullptr;
  QMenu* goMenu_ = nullptr;
  RecentFilesMenu* recentMenu_ = nullptr;
  QAction* dockActionsAnchor_ = nullptr;
  QAction* reloadAction_ = nullptr;
  QAction* compareAction_ = nullptr;
  QMenu* compareWindowMenu_ = nullptr;
  QAction* saveAction_ = nullptr;
  QAction* closeAction_ = nullptr;
  QAction* fullReportAction_ = nullptr;
  QAction* zoomInAction_ = nullptr;
  QAction* zoomOutAction_ = nullptr;
};

}  // namespace vantrel
