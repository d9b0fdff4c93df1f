// SPDX-License-Identifier: Apache-2.0
#pragma once

// A dock with the instructions of the shown file from its entry point or a chosen RVA. A jump or
// call whose target lies inside the image is followed with Enter or a double click; Back (the
// button, or Backspace in the list) returns to the place shown before. Choosing an instruction
// asks the window to show its bytes.

#include <QDockWidget>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "background_job.h"
#include "code_fields.h"
#include "code_names.h"
#include "examined_file.h"

class QAction;
class QLabel;
class QLineEdit;
class QModelIndex;
class QTreeView;

namespace vantrel {

class Disassembly;
class DisassemblyModel;

class DisassemblyDock : public QDockWidget {
  Q_OBJECT

 public:
  explicit DisassemblyDock(QWidget* parent = nullptr);
  ~DisassemblyDock() override;

  // The file the window shows (empty: none). Its instructions from the entry point (for the
  // same file again, from the place shown) are decoded when the dock is in view, at once or once
  // it comes into view.
  void SetFile(const QString& path);
  // Shows the instructions from rva; the place shown before is one Back returns to.
  void DisassembleAt(std::uint32_t rva);
  // Returns to the place shown before the last DisassembleAt or followed jump.
  void Back();
  bool canGoBack() const { return !history_.empty(); }
  // The code that the fields of one report line name, read from the shown file.
  std::vector<CodeTarget> CodeTargetsOf(const std::vector<ReportField>& fields);
  // Why nothing is shown (no decoder for the machine, no entry point, ...); empty otherwise.
  QString message() const;
  DisassemblyModel* model() const { return model_; }
  // Whether the names of what the code reaches were read for the file shown.
  bool namesRead() const { return names_ != nullptr; }
  QTreeView* list() const { return list_; }

 signals:
  // An instruction was chosen: its bytes in the file.
  void bytesChosen(quint64 offset, quint64 length);
  // The names of what the code reaches were read (namesRead()).
  void namesReady();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Where the list starts (empty: the entry point) and the row chosen there.
  struct Place {
    std::optional<std::uint32_t> start;
    int row = 0;
  };
  bool ensureFile();
  void load();
  void showPlace(Place place);
  void showMessage(const QString& text);
  void resizeColumns();
  void follow(const QModelIndex& index);
  void startFromAddressBox();
  // The RVA the address box's text names; none (and a message why) for one it does not.
  std::optional<std::uint32_t> RvaOfTyped(const QString& text);
  void updateBack();
  // Reads the names of the shown file's code off the window's thread.
  void readNames();

  QString path_;
  bool stale_ = false;
  std::optional<ExaminedFile> file_;
  std::unique_ptr<Disassembly> code_;
  Place current_;
  std::vector<Place> history_;

  DisassemblyModel* model_;
  QTreeView* list_;
  QLabel* message_;
  QLineEdit* address_;
  QAction* back_;
  std::shared_ptr<const CodeNames> names_;
  BackgroundJob namesJob_;
};

struct DockContext;
// The Disassembly dock in the window, with its "Disassemble" actions in the report's and the
// outline's context menus.
QDockWidget* MakeDisassemblyDock(DockContext& context);

}  // namespace vantrel
