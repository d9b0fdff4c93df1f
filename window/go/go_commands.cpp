// SPDX-License-Identifier: Apache-2.0
#include "go_commands.h"

#include <QAction>
#include <QMenu>
#include <QStatusBar>

#include "go_to_dialog.h"
#include "menu_actions.h"
#include "shown_file.h"

namespace vantrel {
GoCommands::GoCommands(ShownFile& file, QMenu& goMenu, QStatusBar& statusBar, QWidget& window)
    : QObject(&window), file_(file), statusBar_(statusBar) {
  setObjectName(QStringLiteral("goCommands"));
  QMenu* menu = &goMenu;
  goTo_ = AddNamedAction(menu, tr("&Go To..."), "actionGoTo", {QKeySequence(Qt::CTRL | Qt::Key_G)});
  menu->addSeparator();
  entryPoint_ = AddNamedAction(menu, tr("&Entry Point"), "actionGoEntryPoint", {QKeySequence(Qt::CTRL | Qt::Key_E)});
  overlay_ = AddNamedAction(menu, tr("&Overlay"), "actionGoOverlay",
                            {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)});
  menu->addSeparator();
  back_ = AddNamedAction(menu, tr("&Back"), "actionGoBack", StandardKeysOr(QKeySequence::Back, QKeySequence(Qt::ALT | Qt::Key_Left)));
  forward_ = AddNamedAction(menu, tr("&Forward"), "actionGoForward",
                       StandardKeysOr(QKeySequence::Forward, QKeySequence(Qt::ALT | Qt::Key_Right)));

  dialog_ = new GoToDialog(places_, &window);
  connect(dialog_, &GoToDialog::goTo, this, [this](quint64 offset) { file_.showBytes(offset, 1); });
  connect(dialog_, &GoToDialog::goToExport, this, [this](const QString& name, quint64 offset, quint32 rva) {
    // The report's caret first: the bytes it selects give way to the function's.
    if (const std::optional<int> line = places_.exportLine(name.toStdString(), file_.structure()))
      file_.revealLine(*line);
    file_.showBytes(offset, 1);
    file_.showCode(rva);
  });
  connect(goTo_, &QAction::triggered, dialog_, &GoToDialog::Execute);
  connect(entryPoint_, &QAction::triggered, this, &GoCommands::goToEntryPoint);
  connect(overlay_, &QAction::triggered, this, [this] {
    if (places_.overlayOffset()) file_.showBytes(*places_.overlayOffset(), 1);
  });
  connect(back_, &QAction::triggered, this, [this] { revisit(history_.back()); });
  connect(forward_, &QAction::triggered, this, [this] { revisit(history_.forward()); });
  connect(&file, &ShownFile::shown, this, &GoCommands::showFile);
  connect(&file, &ShownFile::bytesRequested, this, &GoCommands::record);
  updateActions();
}

void GoCommands::showFile(const QString& path) {
  // A reload (Full Report, F5) shows the same file: its places stay worth going back to.
  if (path != shownPath_) history_.clear();
  shownPath_ = path;
  if (path.isEmpty()) {
    places_.Clear();
  } else {
    places_.Load(path);
  }
  if (path.isEmpty()) dialog_->reject();
  if (dialog_->isVisible()) dialog_->refresh();
  updateActions();
}

void GoCommands::record(quint64 offset, quint64 length) {
  if (revisiting_ || shownPath_.isEmpty()) return;
  // Before the first visit the file was shown from its start.
  history_.visit({offset, length}, {0, places_.addresses().fileSize() == 0 ? 0u : 1u});
  updateActions();
}

void GoCommands::goToEntryPoint() {
  const AddressMap& map = places_.addresses();
  const AddressTarget target = ResolveAddress(map, AddressKind::Rva, map.entryPoint());
  if (target.found) {
    file_.showBytes(target.offset, 1);
  } else {
    statusBar_.showMessage(tr("Entry point: %1").arg(target.text), 8000);
  }
}

void GoCommands::revisit(std::optional<BytePlace> place) {
  if (place) {
    revisiting_ = true;
    file_.showBytes(place->offset, place->length);
    revisiting_ = false;
  }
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
