// SPDX-License-Identifier: Apache-2.0
#pragma once

// The Hex dock: the bytes of the shown file beside the report, tied to it both ways. A caret
// move in the report selects the bytes of the field under the caret; a move in the bytes puts
// the report's caret on the innermost field that holds them. A permanent label of the status bar
// tells the offset, RVA, VA, section and selection. A hidden dock costs nothing: the file is
// mapped when the dock comes into view. The tables that tie bytes to fields are built off the
// window's thread; the bytes are shown at once, and the tie holds once the tables are ready.

#include <QDockWidget>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include "background_job.h"
#include "field_lookup.h"

class QAction;
class QMenu;

namespace vantrel {

class HexView;
class ReportView;
class ShownFile;
class StructureIndex;

class HexDock : public QDockWidget {
  Q_OBJECT

 public:
  // file: the shown file, whose structure describes report.
  HexDock(ShownFile& file, ReportView& report, QWidget* parent = nullptr);
  ~HexDock() override;

  HexView* view() const { return view_; }
  // For the window's status bar; objectName "hexStatus".
  QLabel* statusLabel() const { return status_; }
  // Copy As: hex text, a C array, Base64; for the Edit menu and the view's context menu.
  QMenu* copyAsMenu() const { return copyAs_; }
  // The path of the field the bytes were last tied to; empty when none.
  const QString& fieldPath() const { return fieldPath_; }
  // Whether the bytes shown are tied to the report's fields (the tables are ready).
  bool fieldsLinked() const { return fields_ != nullptr; }
  // Edit > Find Bytes, offered in the bytes' context menu too.
  void setFindBytesAction(QAction* action) { findBytes_ = action; }

  // The shown file; empty: none. It is mapped now if the dock is in view, else once it is.
  void SetFile(const QString& path);
  // The report's structure was replaced under the same file (the Full Report's facts arrived):
  // the tables built from the old one go, and are built again from the new one.
  void StructureReplaced();
  // Selects length bytes from offset and scrolls them into view, bringing the dock into view.
  void showBytes(quint64 offset, quint64 length);

 signals:
  // A read found the file cut short on disk.
  void fileFault();
  // The bytes shown were tied to the report's fields.
  void fieldsReady();

 private:
  void open();
  void openAfterReportPaint();
  void followReportCaret(int position);
  void followHexCaret(quint64 offset);
  void updateStatus();
  // The status names the field that holds the caret's byte (a place gone to, not a caret move
  // of the user's, so the report stays where it is).
  void nameFieldAtCaret();
  void updateActions();
  // Builds the tables for the shown file's structure in a background job.
  void linkFields();
  void forgetFields();

  // The tables, with the structure they point into.
  struct Fields {
    std::shared_ptr<const StructureIndex> index;
    FieldsByLine byLine;
    FieldsByOffset byOffset;
  };

  ShownFile& file_;
  ReportView& report_;
  HexView* view_;
  QPointer<QLabel> status_;
  QMenu* copyAs_;
  QString path_;
  bool stale_ = false;
  QPointer<QObject> pendingOpen_;
  std::shared_ptr<const Fields> fields_;
  BackgroundJob linking_;
  // Once linked, the fields follow the report's caret (not when bytes were asked for meanwhile).
  bool followCaretWhenLinked_ = false;
  std::optional<std::pair<quint64, quint64>> pendingBytes_;
  // Where the bytes were when the same file was shown again.
  struct KeptPlace {
    std::uint64_t start;
    std::uint64_t length;
    std::uint64_t topRow;
  };
  std::optional<KeptPlace> keptPlace_;
  // The report's caret is being moved from here: its move must not select bytes in return.
  bool movingReport_ = false;
  QString fieldPath_;
  QAction* findBytes_ = nullptr;
};

struct DockContext;
// The Hex dock in the window: its status in the status bar, its Copy As in the Edit menu.
QDockWidget* MakeHexDock(DockContext& context);

}  // namespace vantrel
