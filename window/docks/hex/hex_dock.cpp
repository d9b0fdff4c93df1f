// SPDX-License-Identifier: Apache-2.0
#include "hex_dock.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QMenu>

#include <algorithm>

#include "after_next_paint.h"
#include "find_bytes.h"
#include "hex_view.h"
#include "dock_registry.h"
#include "report_text.h"
#include "report_view.h"
#include "shown_file.h"
#include "structure_index.h"
#include "text_encoding.h"

namespace vantrel {

namespace {

QString Hex(std::uint64_t value) { return QStringLiteral("0x") + QString::number(value, 16).toUpper(); }

// The byte column of a character column of a report line: lines are bytes, shown decoded.
std::uint32_t ByteColumn(const ReportLines& lines, int line, int characters) {
  const std::string_view bytes = lines.bytes(line);
  if (lines.plain(line)) return static_cast<std::uint32_t>(std::min<std::size_t>(characters, bytes.size()));
  std::size_t at = 0;
  for (int i = 0; i < characters && at < bytes.size(); ++i) {
    char32_t c;
    at += static_cast<std::size_t>(DecodeCharacter(bytes.substr(at), &c));
  }
  return static_cast<std::uint32_t>(at);
}

}  // namespace

HexDock::HexDock(ShownFile& file, ReportView& report, QWidget* parent)
    : QDockWidget(tr("Hex"), parent), file_(file), report_(report), view_(new HexView(this)), linking_(*this) {
  setObjectName(QStringLiteral("hexDock"));
  setWidget(view_);

  status_ = new QLabel;
  status_->setObjectName(QStringLiteral("hexStatus"));
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_->hide();

  copyAs_ = new QMenu(tr("Copy &As"), this);
  copyAs_->setObjectName(QStringLiteral("copyAsMenu"));
  const struct {
    const char* text;
    const char* name;
    CopyFormat format;
  } formats[] = {{QT_TR_NOOP("&Hex Text"), "actionCopyAsHex", CopyFormat::HexText},
                 {QT_TR_NOOP("&C Array"), "actionCopyAsCArray", CopyFormat::CArray},
                 {QT_TR_NOOP("&Base64"), "actionCopyAsBase64", CopyFormat::Base64}};
  for (const auto& each : formats) {
    QAction* action = copyAs_->addAction(tr(each.text));
    action->setObjectName(QLatin1String(each.name));
    const CopyFormat format = each.format;
    connect(action, &QAction::triggered, view_, [this, format] { view_->copy(format); });
  }
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this, [this](QPoint point) {
    QMenu menu;
    QAction* copy = menu.addAction(tr("&Copy"), view_, [this] { view_->copy(); });
    copy->setEnabled(view_->selectionLength() > 0);
    menu.addMenu(copyAs_);
    if (findBytes_) {
      menu.addSeparator();
      menu.addAction(findBytes_);
    }
    menu.exec(view_->mapToGlobal(point));
  });

  connect(&file, &ShownFile::shown, this, &HexDock::SetFile);
  connect(&file, &ShownFile::completed, this, &HexDock::StructureReplaced);
  connect(&file, &ShownFile::bytesRequested, this, &HexDock::showBytes);
  connect(&report, &ReportView::caretMoved, this, &HexDock::followReportCaret);
  connect(view_, &HexView::caretMoved, this, &HexDock::followHexCaret);
  connect(view_, &HexView::selectionChanged, this, &HexDock::updateStatus);
  connect(view_, &HexView::readFault, this, &HexDock::fileFault);
  // Hiding is no cause to act: a window destroyed while shown hides its docks from QWidget's
  // destructor, when the report view may be gone.
  connect(this, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (status_) status_->setVisible(visible && view_->hasFile());
    if (!visible) return;
    if (stale_) {
      openAfterReportPaint();
    } else if (view_->hasFile() && !fields_ && !linking_.running()) {
      linkFields();
    }
  });
  updateActions();
}

HexDock::~HexDock() { delete status_; }

void HexDock::SetFile(const QString& path) {
  // The same file shown again (Full Report, Reload) keeps its place in the bytes.
  keptPlace_.reset();
  if (!path.isEmpty() && path == path_ && view_->hasFile() && view_->fileSize() > 0) {
    keptPlace_ = KeptPlace{view_->selectionStart(), view_->selectionLength(), view_->topRow()};
  }
  path_ = path;
  forgetFields();
  fieldPath_.clear();
  if (path_.isEmpty()) {
    stale_ = false;
    pendingBytes_.reset();
    view_->clear();
    if (status_) status_->hide();
    updateActions();
    return;
  }
  stale_ = true;
  if (isVisible()) openAfterReportPaint();
}

// The report is painted first: mapping the file is quick, but the tables of a report of a
// million fields are not.
void HexDock::openAfterReportPaint() {
  delete pendingOpen_;
  pendingOpen_ = new AfterNextPaint(*report_.viewport(), [self = QPointer<HexDock>(this)] {
    if (self && self->stale_ && self->isVisible()) self->open();
  });
}

void HexDock::open() {
  stale_ = false;
  QString reason;
  if (!view_->setFile(path_, &reason)) {
    if (status_) {
      status_->setText(tr("The file cannot be read: %1").arg(reason));
      status_->setVisible(isVisible());
    }
    updateActions();
    return;
  }
  if (status_) status_->setVisible(true);
  updateActions();
  const bool requested = pendingBytes_.has_value();
  if (requested) {
    const auto [offset, length] = *pendingBytes_;
    pendingBytes_.reset();
    view_->reveal(offset, length);
  } else if (keptPlace_) {
    view_->select(keptPlace_->start, keptPlace_->length);
    view_->setTopRow(keptPlace_->topRow);
  }
  const bool kept = keptPlace_.has_value() && !requested;
  keptPlace_.reset();
  updateStatus();
  // The bytes are drawn first, shaded by region alone; the fields come once their tables are.
  followCaretWhenLinked_ = !requested && !kept;
  linkFields();
}

void HexDock::showBytes(quint64 offset, quint64 length) {
  if (path_.isEmpty()) return;
  pendingBytes_ = {offset, length};
  if (!isVisible()) {
    show();
    raise();
  }
  if (!isVisible() || stale_) return;  // open() takes the request once the dock is in view
  pendingBytes_.reset();
  followCaretWhenLinked_ = false;
  view_->reveal(offset, length);
  nameFieldAtCaret();
}

void HexDock::nameFieldAtCaret() {
  fieldPath_.clear();
  if (fields_) {
    const FieldsByOffset::Cover cover = fields_->byOffset.At(view_->caret());
    if (cover.entry != FieldsByOffset::kNone && cover.entry < fields_->index->entries().size()) {
      fieldPath_ = QString::fromStdString(fields_->index->path(cover.entry));
    }
  }
  updateStatus();
}

void HexDock::StructureReplaced() {
  forgetFields();
  if (stale_ || !isVisible() || !view_->hasFile()) return;
  linkFields();
}

void HexDock::forgetFields() {
  linking_.Cancel();
  view_->setFields(nullptr);
  fields_.reset();
}

void HexDock::linkFields() {
  forgetFields();
  std::shared_ptr<const StructureIndex> index = file_.sharedStructure();
  // A report of a million fields takes a second or two; the window goes on meanwhile.
  const bool started = linking_.Start([this, index](BackgroundJob::Work& work) {
    auto fields = std::make_shared<const Fields>(Fields{index, FieldsByLine(*index), FieldsByOffset(*index)});
    if (work.cancelled()) return;
    work.Post([this, fields] {
      linking_.Done();
      fields_ = fields;
      view_->setFields(&fields_->byOffset);
      if (followCaretWhenLinked_) {
        followReportCaret(report_.caretPosition());
      } else {
        nameFieldAtCaret();
      }
      followCaretWhenLinked_ = false;
      updateStatus();
      emit fieldsReady();
    });
  });
  if (!started) {
    // No thread to spare: the tables are built here, as they always could be.
    fields_ = std::make_shared<const Fields>(Fields{index, FieldsByLine(*index), FieldsByOffset(*index)});
    view_->setFields(&fields_->byOffset);
    if (followCaretWhenLinked_) {
      followReportCaret(report_.caretPosition());
    } else {
      nameFieldAtCaret();
    }
    followCaretWhenLinked_ = false;
  }
  updateStatus();
}

void HexDock::followReportCaret(int position) {
  if (movingReport_ || stale_ || !isVisible() || !view_->hasFile() || !fields_) return;
  const StructureIndex& index = *fields_->index;
  const ReportLines& lines = report_.lines();
  const int line = lines.lineAt(position);
  if (line >= lines.lineCount()) return;
  const std::uint32_t column = ByteColumn(lines, line, position - lines.lineStart(line));
  const std::uint32_t entry = fields_->byLine.At(static_cast<std::uint64_t>(line) + 1, column);
  if (entry == FieldsByLine::kNone || entry >= index.entries().size()) return;
  const StructureIndex::Entry& field = index.entries()[entry];
  if (field.place.offset >= view_->fileSize()) return;
  const int fieldLine = static_cast<int>(std::min<std::uint64_t>(field.line, lines.lineCount())) - 1;
  QColor color = QColor::fromRgb(lines.color(std::max(fieldLine, 0)));
  color.setAlpha(110);
  fieldPath_ = QString::fromStdString(index.path(entry));
  view_->select(field.place.offset, field.place.size, color);
  updateStatus();
}

void HexDock::followHexCaret(quint64 offset) {
  if (!fields_) {
    fieldPath_.clear();
    updateStatus();
    return;
  }
  const StructureIndex& index = *fields_->index;
  const FieldsByOffset::Cover cover = fields_->byOffset.At(offset);
  if (cover.entry == FieldsByOffset::kNone || cover.entry >= index.entries().size()) {
    fieldPath_.clear();
    updateStatus();
    return;
  }
  fieldPath_ = QString::fromStdString(index.path(cover.entry));
  movingReport_ = true;
  file_.revealLine(static_cast<int>(std::min<std::uint64_t>(index.entries()[cover.entry].line - 1, INT_MAX)));
  movingReport_ = false;
  updateStatus();
}

void HexDock::updateActions() {
  const bool bytes = view_->hasFile() && view_->fileSize() > 0;
  for (QAction* action : copyAs_->actions()) action->setEnabled(bytes);
}

void HexDock::updateStatus() {
  if (!status_ || !view_->hasFile()) return;
  if (view_->fileSize() == 0) {
    status_->setText(tr("Empty file"));
    return;
  }
  const std::uint64_t caret = view_->caret();
  QString text = tr("Offset %1").arg(Hex(caret));
  const AddressMap& addresses = view_->addresses();
  if (const std::optional<AddressMap::Mapped> mapped = addresses.OffsetToRva(caret)) {
    text += tr("  RVA %1  VA %2").arg(Hex(mapped->rva), Hex(addresses.imageBase() + mapped->rva));
    text += QStringLiteral("  ") + (mapped->section ? DecodeToQString(mapped->section->name) : tr("headers"));
  }
  text += tr("  Selection %1").arg(view_->selectionLength());
  if (!fieldPath_.isEmpty()) text += QStringLiteral("  ") + fieldPath_;
  if (linking_.running()) text += tr("  Linking the bytes to the report's fields...");
  status_->setText(text);
}

QDockWidget* MakeHexDock(DockContext& context) {
  auto* dock = new HexDock(context.file, context.report, &context.window);
  context.statusBar.addPermanentWidget(dock->statusLabel());
  context.editMenu.insertMenu(context.editMenu.actions().value(1), dock->copyAsMenu());
  QObject::connect(dock, &HexDock::fileFault, &context.file, &ShownFile::noticeFault);

  auto* find = new FindBytesDialog(context.statusBar, &context.window);
  const auto add = [&](const QString& text, const char* name, QKeySequence key) {
    auto* action = new QAction(text, dock);
    action->setObjectName(QLatin1String(name));
    action->setShortcut(key);
    context.editMenu.addAction(action);
    return action;
  };
  context.editMenu.addSeparator();
  QAction* findBytes = add(HexDock::tr("Find &Bytes..."), "actionFindBytes", QKeySequence(Qt::CTRL | Qt::Key_B));
  QAction* next = add(HexDock::tr("Find Next Bytes"), "actionFindNextBytes", QKeySequence(Qt::Key_F4));
  QAction* previous =
      add(HexDock::tr("Find Previous Bytes"), "actionFindPreviousBytes", QKeySequence(Qt::SHIFT | Qt::Key_F4));
  dock->setFindBytesAction(findBytes);
  QObject::connect(findBytes, &QAction::triggered, find, &FindBytesDialog::Execute);
  QObject::connect(next, &QAction::triggered, find, &FindBytesDialog::FindNext);
  QObject::connect(previous, &QAction::triggered, find, &FindBytesDialog::FindPrevious);
  const auto enable = [findBytes, next, previous](const QString& path) {
    for (QAction* each : {findBytes, next, previous}) each->setEnabled(!path.isEmpty());
  };
  enable(QString());
  QObject::connect(&context.file, &ShownFile::shown, find, [find, enable](const QString& path) {
    find->CancelSearch();
    find->SetFile(path);
    find->SetCaret(0, false);
    enable(path);
  });
  QObject::connect(dock->view(), &HexView::selectionChanged, find,
                   [find, view = dock->view()] { find->SetCaret(view->caret(), false); });
  // The matches in sight are found again in the bytes painted: a few rows, at each paint.
  QObject::connect(find, &FindBytesDialog::searched, dock, [view = dock->view()](const BytePattern& pattern) {
    view->setMarks([pattern](std::uint64_t first, std::span<const std::uint8_t> bytes) {
      std::vector<HexView::Mark> marks;
      FindPattern(bytes, pattern, [&](std::uint64_t at) {
        marks.push_back({first + at, pattern.size()});
        return true;
      });
      return marks;
    });
  });
  QObject::connect(&context.file, &ShownFile::shown, dock, [view = dock->view()] { view->setMarks(nullptr); });
  // Rules' matches share the one highlight layer, in a colour of their own.
  QObject::connect(&context.file, &ShownFile::ruleMatchesMarked, dock, [view = dock->view()](MarkedBytesList marks) {
    if (!marks) {
      view->setMarks(nullptr);
      return;
    }
    view->setMarks([marks](std::uint64_t first, std::span<const std::uint8_t> bytes) {
      std::vector<HexView::Mark> inSight;
      const std::uint64_t end = first + bytes.size();
      auto at = std::partition_point(marks->begin(), marks->end(),
                                     [first](const MarkedBytes& mark) { return mark.offset + mark.length <= first; });
      for (; at != marks->end() && at->offset < end; ++at) {
        inSight.push_back({at->offset, at->length, HexView::Mark::Kind::Rule});
      }
      return inSight;
    });
  });
  ShownFile& file = context.file;
  QObject::connect(find, &FindBytesDialog::found, dock, [dock, find, &file](quint64 offset, quint64 length) {
    // The bytes found are the point: the dock comes to the front of its tab group.
    dock->show();
    dock->raise();
    file.showBytes(offset, length);
    find->SetCaret(offset, true);  // the next search goes on after this match
  });
  return dock;
}

}  // namespace vantrel
