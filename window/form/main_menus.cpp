// SPDX-License-Identifier: Apache-2.0
// The main window's menus. Every command is a QAction with an object name, made here once, with
// the platform's standard shortcut wherever there is one.

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>

#include "about_box.h"
#include "compare_dock.h"
#include "find_dialog.h"
#include "hex_view.h"
#include "main_window.h"
#include "recent_files_menu.h"
#include "report_view.h"
#include "menu_actions.h"
#include "window_settings.h"

namespace vantrel {

namespace {

template <typename Slot>
QAction* AddAction(QMenu* menu, const QString& text, const char* name, const QList<QKeySequence>& keys,
                   QObject* receiver, Slot slot) {
  QAction* action = AddNamedAction(menu, text, name, keys);
  QObject::connect(action, &QAction::triggered, receiver, slot);
  return action;
}

}  // namespace

void TForm2::createMenus() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  file->setObjectName(QStringLiteral("fileMenu"));
  AddAction(file, tr("&Open..."), "actionOpen", QKeySequence::keyBindings(QKeySequence::Open), this,
            [this] { showOpenDialog(); });
  AddAction(file, tr("Open in &New Window..."), "actionOpenInNewWindow", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
            this, [this] { openInNewWindow(); });
  recentMenu_ = new RecentFilesMenu(*settings_, file);
  file->addMenu(recentMenu_);
  connect(recentMenu_, &RecentFilesMenu::fileChosen, this,
          [this](const QString& path) { queueDrop({QUrl::fromLocalFile(path)}); });
  reloadAction_ = AddAction(file, tr("&Reload"), "actionReload", QKeySequence::keyBindings(QKeySequence::Refresh),
                            this, [this] { reload(); });
  compareAction_ = AddAction(file, tr("Compare &With..."), "actionCompareWith",
                             {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)}, this,
                             [this] { showCompareDialog(); });
  compareWindowMenu_ = file->addMenu(tr("Compare With Open &Window"));
  compareWindowMenu_->setObjectName(QStringLiteral("compareWindowMenu"));
  connect(compareWindowMenu_, &QMenu::aboutToShow, this, &TForm2::fillCompareWindowMenu);
  file->addSeparator();
  saveAction_ = AddAction(file, tr("&Save Report As..."), "actionSaveAs",
                          StandardKeysOr(QKeySequence::SaveAs, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)), this, [this] { showSaveDialog(); });
  closeAction_ = AddAction(file, tr("&Close"), "actionClose", QKeySequence::keyBindings(QKeySequence::Close), this,
                           [this] { closeReport(); });
  file->addSeparator();
  AddAction(file, tr("&Quit"), "actionQuit", QKeySequence::keyBindings(QKeySequence::Quit), this,
            [this] { close(); });

  // The same as the keys in the view: copying and selecting there, RichEdit1KeyDown's Ctrl+F and
  // F3. In the view those keys still reach the view itself (see eventFilter).
  QMenu* edit = menuBar()->addMenu(tr("&Edit"));
  edit->setObjectName(QStringLiteral("editMenu"));
  AddAction(edit, tr("&Copy"), "actionCopy", QKeySequence::keyBindings(QKeySequence::Copy), this,
            [this] {
              // The hex view copies its bytes; everywhere else the report's text is copied.
              if (auto* hex = qobject_cast<HexView*>(focusWidget())) return hex->copy();
              RichEdit1->copy();
            });
  AddAction(edit, tr("Select &All"), "actionSelectAll", QKeySequence::keyBindings(QKeySequence::SelectAll), this,
            [this] { RichEdit1->selectAll(); });
  edit->addSeparator();
  AddAction(edit, tr("&Find..."), "actionFind", QKeySequence::keyBindings(QKeySequence::Find), this,
            [this] { FindDialog1->Execute(); });
  // Some desktops add Ctrl+G to F3 for Find Next; Ctrl+G is Go To here.
  QList<QKeySequence> findNextKeys = QKeySequence::keyBindings(QKeySequence::FindNext);
  findNextKeys.removeAll(QKeySequence(Qt::CTRL | Qt::Key_G));
  AddAction(edit, tr("Find &Next"), "actionFindNext", findNextKeys, this, [this] { FindDialog1Find(); });

  viewMenu_ = menuBar()->addMenu(tr("&View"));
  viewMenu_->setObjectName(QStringLiteral("viewMenu"));
  fullReportAction_ = viewMenu_->addAction(tr("&Full Report"));
  fullReportAction_->setObjectName(QStringLiteral("actionFullReport"));
  fullReportAction_->setCheckable(true);
  // Triggered, not toggled: restoring the setting at start analyses nothing.
  connect(fullReportAction_, &QAction::triggered, this, [this](bool on) { setFullReport(on); });
  viewMenu_->addSeparator();
  dockActionsAnchor_ = viewMenu_->addSeparator();
  dockActionsAnchor_->setObjectName(QStringLiteral("dockActionsAnchor"));
  zoomInAction_ = AddAction(viewMenu_, tr("Zoom &In"), "actionZoomIn",
                            QKeySequence::keyBindings(QKeySequence::ZoomIn) << QKeySequence(Qt::CTRL | Qt::Key_Equal),
                            this, [this] { zoomTo(RichEdit1->fontPixelSize() + 1); });
  zoomOutAction_ = AddAction(viewMenu_, tr("Zoom &Out"), "actionZoomOut",
                             QKeySequence::keyBindings(QKeySequence::ZoomOut), this,
                             [this] { zoomTo(RichEdit1->fontPixelSize() - 1); });
  AddAction(viewMenu_, tr("&Actual Size"), "actionActualSize", {QKeySequence(Qt::CTRL | Qt::Key_0)}, this,
            [this] { zoomTo(ReportView::kDefaultFontSize); });

  goMenu_ = menuBar()->addMenu(tr("&Go"));
  goMenu_->setObjectName(QStringLiteral("goMenu"));

  QMenu* settings = menuBar()->addMenu(tr("&Settings"));
  settings->setObjectName(QStringLiteral("settingsMenu"));
  AddAction(settings, tr("&Trusted Roots..."), "actionTrustedRoots", {}, this, [this] { showTrustedRootsDialog(); });
  AddAction(settings, tr("&Clear Trusted Roots"), "actionClearTrustedRoots", {}, this, [this] { clearTrustedRoots(); });

  QMenu* help = menuBar()->addMenu(tr("&Help"));
  help->setObjectName(QStringLiteral("helpMenu"));
  AddAction(help, tr("&About Vantrel"), "actionAbout", {}, this, [this] { ShowAboutBox(this); });
  AddAction(help, tr("About &Qt"), "actionAboutQt", {}, this, [] { QApplication::aboutQt(); });
}

void TForm2::updateActions() {
  const bool shown = !shownPath_.empty();
  reloadAction_->setEnabled(shown);
  compareAction_->setEnabled(shown);
  compareWindowMenu_->setEnabled(shown);
  saveAction_->setEnabled(shown);
  closeAction_->setEnabled(shown);
  zoomInAction_->setEnabled(RichEdit1->fontPixelSize() < ReportView::kMaximumFontSize);
  zoomOutAction_->setEnabled(RichEdit1->fontPixelSize() > ReportView::kMinimumFontSize);
}

TForm2* TForm2::openInNewWindow() {
  // A window of its own: its file, docks, history and state are its own; it goes when closed.
  auto* window = new TForm2;
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  window->showOpenDialog();
  return window;
}

void TForm2::fillCompareWindowMenu() {
  compareWindowMenu_->clear();
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* other = qobject_cast<TForm2*>(widget);
    if (!other || other == this || other->shownFilePath().isEmpty()) continue;
    const QString path = other->shownFilePath();
    QAction* action = compareWindowMenu_->addAction(path);
    action->setObjectName(QStringLiteral("actionCompareWithWindow"));
    connect(action, &QAction::triggered, this, [this, path] {
      if (shownPath_.empty()) return;
      compareDock()->Compare(QFile::decodeName(QByteArray::fromStdString(shownPath_)), path,
                             fullReportAction_->isChecked());
    });
  }
  if (compareWindowMenu_->isEmpty()) compareWindowMenu_->addAction(tr("No other window shows a file"))->setEnabled(false);
}

}  // namespace vantrel
