// SPDX-License-Identifier: Apache-2.0
#include "go_commands.h"

#include <QAction>
#include <QMenu>
#include <QStatusBar>

#include "go_to_dialog.h"
#include "main_window.h"
#include "menu_actions.h"

namespace vantrel {
// Fills the window's Go menu and keeps its actions in step with the file shown. When a report is
// shown, showFile loads that file's places, and each byte request the window announces is recorded
// as a visit. Go To, Entry Point, Overlay, Back and Forward all end in the window's goToBytes, so
// ordinary jumps enter the history by that same signal. Whatever changes the places or the history
// must call updateActions afterwards.
GoCommands::GoCommands(TForm2& window) : QObject(&window), window_(window) {
  setObjectName(QStringLiteral("goCommands"));
  QMenu* menu = window.goMenu();
  goTo_ = AddNamedAction(menu, tr("&Go To..."), "actionGoTo", {QKeySequence(Qt::CTRL | Qt::Key_G)});
  menu->addSeparator();
  entryPoint_ = AddNamedAction(menu, tr("&Entry Point"), "actionGoEntryPoint", {});
  overlay_ = AddNamedAction(menu, tr("&Overlay"), "actionGoOverlay", {});
  menu->addSeparator();
  back_ = AddNamedAction(menu, tr("&Back"), "actionGoBack", StandardKeysOr(QKeySequence::Back, QKeySequence(Qt::ALT | Qt::Key_Left)));
  forward_ = AddNamedAction(menu, tr("&Forward"), "actionGoForward",
                       StandardKeysOr(QKeySequence::Forward, QKeySequence(Qt::ALT | Qt::Key_Right)));

  dialog_ = new GoToDialog(places_, &window);
  connect(dialog_, &GoToDialog::goTo, &window, [this](quint64 offset) { window_.goToBytes(offset, 1); });
  connect(goTo_, &QAction::triggered, dialog_, &GoToDialog::Execute);
  connect(entryPoint_, &QAction::triggered, this, &GoCommands::goToEntryPoint);
  connect(overlay_, &QAction::triggered, this, [this] {
    if (places_.overlayOffset()) window_.goToBytes(*places_.overlayOffset(), 1);
  });
  connect(back_, &QAction::triggered, this, [this] { revisit(history_.back()); });
  connect(forward_, &QAction::triggered, this, [this] { revisit(history_.forward()); });
  connect(&window, &TForm2::reportShown, this, &GoCommands::showFile);
  connect(&window, &TForm2::bytesRequested, this, &GoCommands::record);
  updateActions();
}

void GoCommands::showFile(const QString& path) {
  // A reload (Full Report, F5) shows the same file: its places stay worth going back to.
  if (path != shownPath_) history_.clear();
  // Replaced only after the comparison above, which needs the previous path.
  shownPath_ = path;
  if (path.isEmpty()) {
    places_.Clear();
  } else {
    places_.Load(path);
  }
  // With no file the dialog closes, so the refresh below is skipped; otherwise it judges the typed
  // text against the places just loaded.
  if (path.isEmpty()) dialog_->reject();
  if (dialog_->isVisible()) dialog_->refresh();
  updateActions();
}

void GoCommands::record(quint64 offset, quint64 length) {
  // Back and Forward move within the history, so the request they cause must not be added as a new
  // visit.
  if (revisiting_ || shownPath_.isEmpty()) return;
  // Before the first visit the file was shown from its start.
  history_.visit({offset, length}, {0, places_.addresses().fileSize() == 0 ? 0u : 1u});
  updateActions();
}

void GoCommands::goToEntryPoint() {
  const AddressMap& map = places_.addresses();
  // The entry point is an RVA and may have no bytes in the file; the status bar then shows the
  // reason for 8 seconds.
  const AddressTarget target = ResolveAddress(map, AddressKind::Rva, map.entryPoint());
  if (target.found) {
    window_.goToBytes(target.offset, 1);
  } else {
    window_.statusBar()->showMessage(tr("Entry point: %1").arg(target.text), 8000);
  }
}

void GoCommands::revisit(std::optional<BytePlace> place) {
  if (place) {
    // The flag spans the call because record runs inside goToBytes, by a direct connection.
    revisiting_ = true;
    window_.goToBytes(place->offset, place->length);
    revisiting_ = false;
  }
  // Needed here because record returned early and left the actions as they were.
  updateActions();
}

void GoCommands::updateActions() {
  const AddressMap& map = places_.addresses();
  goTo_->setEnabled(places_.loaded() && map.fileSize() != 0);
  // A DLL without an entry point has 0 there; a file that is not PE has none.
  entryPoint_->setEnabled(places_.loaded() && map.isPe() && map.entryPoint() != 0);
  overlay_->setEnabled(places_.overlayOffset().has_value());
  back_->setEnabled(history_.canGoBack());
  forward_->setEnabled(history_.canGoForward());
}

}  // namespace vantrel
