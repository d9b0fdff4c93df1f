// SPDX-License-Identifier: Apache-2.0
// The Disassembly dock in the main window, and the "Disassemble" actions of the report's and the
// outline's context menus.

#include <QAction>
#include <QMenu>

#include "disassembly_dock.h"
#include "main_window.h"
#include "outline_dock.h"
#include "report_view.h"

namespace vantrel {

// Joins the disassembly dock to the rest of the window. Each shown report hands the dock its file,
// bytes chosen in the dock go out through goToBytes, and both context menus call addCodeActions,
// which turns a report line into fields, the fields into code targets and the targets into menu
// entries that open the dock. The View menu, its dock anchor and the outline dock must exist
// first, so createDocks makes this dock last.
void TForm2::createDisassemblyDock() {
  disassemblyDock_ = new DisassemblyDock(this);
  addDockWidget(Qt::RightDockWidgetArea, disassemblyDock_);
  // Hidden at a first start, like the other docks beside the report; saved settings decide later.
  disassemblyDock_->hide();
  QAction* toggle = disassemblyDock_->toggleViewAction();
  toggle->setObjectName(QStringLiteral("actionDisassembly"));
  toggle->setText(tr("Disassembl&y"));
  viewMenu_->insertAction(dockActionsAnchor_, toggle);

  connect(this, &TForm2::reportShown, disassemblyDock_, &DisassemblyDock::SetFile);
  connect(disassemblyDock_, &DisassemblyDock::bytesChosen, this, &TForm2::goToBytes);
  connect(RichEdit1, &ReportView::contextMenuAboutToShow, this, [this](QMenu* menu, int position) {
    if (position >= 0) addCodeActions(*menu, RichEdit1->lines().lineAt(position));
  });
  connect(outlineDock_, &OutlineDock::lineMenuRequested, this, [this](int line, QPoint globalPosition) {
    QMenu menu(this);
    addCodeActions(menu, line);
    // A line without code adds nothing, and then no empty menu pops up.
    if (!menu.isEmpty()) menu.exec(globalPosition);
  });
}

void TForm2::addCodeActions(QMenu& menu, int line) {
  if (shownPath_.empty() || line < 0) return;
  std::vector<ReportField> fields;
  const std::vector<StructureIndex::Entry>& entries = structure_.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].kind == FieldRecord::Value && entries[i].line == static_cast<std::uint64_t>(line) + 1)
      fields.push_back({structure_.path(i), entries[i].place});
  }
  if (fields.empty()) return;
  const std::vector<CodeTarget> targets = disassemblyDock_->CodeTargetsOf(fields);
  // The outline's menu starts empty and gets no separator; one is added only below entries already
  // in the menu.
  if (!targets.empty() && !menu.isEmpty()) menu.addSeparator();
  for (const CodeTarget& target : targets) {
    // With a single target the plain text is enough; several on one line are told apart by their
    // paths.
    const QString text = targets.size() == 1 ? tr("&Disassemble")
                                             : tr("Disassemble %1").arg(QString::fromStdString(target.path));
    QAction* action = menu.addAction(text);
    action->setObjectName(QStringLiteral("actionDisassembleField"));
    // Copied out because the targets are gone once this method returns, while the action is
    // triggered later from the open menu.
    const std::uint32_t rva = target.rva;
    connect(action, &QAction::triggered, this, [this, rva] {
      disassemblyDock_->show();
      disassemblyDock_->raise();
      disassemblyDock_->DisassembleAt(rva);
    });
  }
}

}  // namespace vantrel
