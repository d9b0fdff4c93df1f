// SPDX-License-Identifier: Apache-2.0
#include "disassembly_dock.h"

#include <QAction>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "examined_file.h"
#include "dock_registry.h"
#include "disassembly.h"
#include "disassembly_model.h"
#include "export_names.h"
#include "go_to_address.h"
#include "number_text.h"
#include "shown_file.h"

namespace vantrel {

DisassemblyDock::DisassemblyDock(QWidget* parent)
    : QDockWidget(tr("Disassembly"), parent),
      model_(new DisassemblyModel(this)),
      list_(new QTreeView),
      message_(new QLabel),
      address_(new QLineEdit),
      back_(new QAction(tr("Back"), this)),
      namesJob_(*this) {
  setObjectName(QStringLiteral("disassemblyDock"));
  list_->setObjectName(QStringLiteral("disassemblyList"));
  list_->setModel(model_);
  list_->setRootIsDecorated(false);
  list_->setUniformRowHeights(true);
  list_->setAllColumnsShowFocus(true);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->header()->setStretchLastSection(true);
  resizeColumns();
  list_->installEventFilter(this);
  message_->setObjectName(QStringLiteral("disassemblyMessage"));
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  message_->hide();
  address_->setObjectName(QStringLiteral("disassemblyAddress"));
  address_->setPlaceholderText(tr("Disassemble at a VA, an RVA, an exported name or entry"));
  address_->setClearButtonEnabled(true);
  back_->setObjectName(QStringLiteral("disassemblyBack"));
  back_->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  back_->setToolTip(tr("Back to the place shown before (Backspace)"));

  auto* tools = new QToolBar;
  tools->setIconSize(QSize(16, 16));
  tools->addAction(back_);
  tools->addWidget(address_);
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(tools);
  layout->addWidget(message_);
  layout->addWidget(list_);
  setWidget(content);
  setFocusProxy(list_);
  updateBack();

  connect(back_, &QAction::triggered, this, &DisassemblyDock::Back);
  connect(address_, &QLineEdit::returnPressed, this, &DisassemblyDock::startFromAddressBox);
  connect(list_, &QTreeView::doubleClicked, this, &DisassemblyDock::follow);
  connect(model_, &DisassemblyModel::failed, this, &DisassemblyDock::showMessage);
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& index) {
    if (!index.isValid()) return;  // the list emptied for a new start: the row chosen stays
    current_.row = index.row();
    if (const Instruction* instruction = model_->at(index.row()))
      emit bytesChosen(instruction->offset, instruction->bytes.size());
  });
  // Only a dock that comes into view has anything to catch up with.
  connect(this, &QDockWidget::visibilityChanged, this, [this](bool visible) {
    if (visible && stale_) load();
  });
}

DisassemblyDock::~DisassemblyDock() {
  // The model's rows point at nothing of the file, but its code must go before the mapping.
  model_->Reset(nullptr);
}

void DisassemblyDock::SetFile(const QString& path) {
  // The same file again (a reload) keeps the place shown and the way back; it is mapped anew,
  // since it may have changed.
  if (path != path_) {
    history_.clear();
    current_ = {};
  }
  path_ = path;
  namesJob_.Cancel();
  names_.reset();
  model_->SetNames(nullptr);
  model_->Reset(nullptr);
  code_.reset();
  file_.reset();
  updateBack();
  stale_ = true;
  if (isVisible()) load();
}

bool DisassemblyDock::ensureFile() {
  if (file_) return true;
  if (path_.isEmpty()) return false;
  std::string reason;
  std::optional<ExaminedFile> file = ExaminedFile::Open(QFile::encodeName(path_).toStdString(), &reason);
  if (!file) {
    showMessage(tr("Read File Error: %1").arg(QString::fromStdString(reason)));
    return false;
  }
  file_.emplace(std::move(*file));
  return true;
}

void DisassemblyDock::load() {
  stale_ = false;
  if (path_.isEmpty()) {
    showMessage(QString());
    return;
  }
  showPlace(current_);
  if (!names_ && !namesJob_.running()) readNames();
}

void DisassemblyDock::readNames() {
  const std::string path = QFile::encodeName(path_).toStdString();
  // The imports are read as the analysis reads them and the sections' text is scanned: too long
  // for the window's thread on a large file.
  namesJob_.Start([this, path](BackgroundJob::Work& work) {
    std::shared_ptr<const CodeNames> names;
    std::string reason;
    if (const std::optional<ExaminedFile> file = ExaminedFile::Open(path, &reason)) {
      AddressMap map;
      if (file->ReadGuarded([&map](std::span<const std::uint8_t> bytes) { map = AddressMap::Read(bytes); })) {
        try {
          names = std::make_shared<const CodeNames>(CodeNames::Read(path, file->bytes(), map));
        } catch (const std::exception&) {
          // The code goes unnamed; its instructions show as they are.
        }
      }
    }
    if (work.cancelled()) return;
    work.Post([this, names] {
      namesJob_.Done();
      names_ = names ? names : std::make_shared<const CodeNames>();
      model_->SetNames(names_);
      emit namesReady();
    });
  });
}

void DisassemblyDock::showPlace(Place place) {
  current_ = place;
  model_->Reset(nullptr);
  code_.reset();
  if (!ensureFile()) return;
  code_ = std::make_unique<Disassembly>(file_->bytes());
  const bool started = place.start ? code_->Start(*place.start) : code_->StartAtEntryPoint();
  showMessage(started ? QString() : QString::fromStdString(code_->error()));
  model_->Reset(started ? code_.get() : nullptr);
  resizeColumns();
  while (model_->rowCount() <= place.row && model_->canFetchMore({})) model_->fetchMore({});
  if (model_->rowCount() > 0) {
    const int row = std::min(place.row, model_->rowCount() - 1);
    list_->setCurrentIndex(model_->index(row, 0));
    list_->scrollTo(model_->index(row, 0), QAbstractItemView::PositionAtCenter);
  }
  updateBack();
}

// The address as wide as the image's addresses, the bytes as six of them (objdump's column
// shows seven): a narrow dock still shows the instructions; longer bytes are elided.
void DisassemblyDock::resizeColumns() {
  const QFontMetrics fixed(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  const int margin = 2 * list_->style()->pixelMetric(QStyle::PM_HeaderMargin) + fixed.averageCharWidth();
  const auto width = [&](int characters) { return fixed.horizontalAdvance(QString(characters, QLatin1Char('0'))) + margin; };
  list_->header()->resizeSection(DisassemblyModel::kAddress, width(model_->addressDigits()));
  list_->header()->resizeSection(DisassemblyModel::kBytes, width(17));
  list_->header()->resizeSection(DisassemblyModel::kInstruction, width(36));
}

void DisassemblyDock::showMessage(const QString& text) {
  message_->setText(text);
  message_->setVisible(!text.isEmpty());
}

QString DisassemblyDock::message() const { return message_->text(); }

void DisassemblyDock::DisassembleAt(std::uint32_t rva) {
  if (path_.isEmpty()) return;
  stale_ = false;
  if (code_ || !message().isEmpty()) history_.push_back(current_);
  showPlace({rva, 0});
}

void DisassemblyDock::Back() {
  if (history_.empty()) return;
  const Place place = history_.back();
  history_.pop_back();
  showPlace(place);
}

void DisassemblyDock::follow(const QModelIndex& index) {
  const QVariant target = model_->data(index, DisassemblyModel::kTargetRole);
  if (target.isValid()) DisassembleAt(target.toUInt());
}

void DisassemblyDock::startFromAddressBox() {
  const QString text = address_->text().trimmed();
  if (text == QLatin1String("entry")) {
    if (path_.isEmpty()) return;
    history_.push_back(current_);
    showPlace({});
    return;
  }
  if (const std::optional<std::uint32_t> rva = RvaOfTyped(text)) DisassembleAt(*rva);
}

// As Go To reads an address: a number at or above the image base is a VA, any other an RVA, and
// a name an export's.
std::optional<std::uint32_t> DisassemblyDock::RvaOfTyped(const QString& text) {
  const TypedAddress typed = ParseTypedAddress(text);
  const auto refuse = [this, &text] {
    showMessage(tr("Not an address: %1 (a VA, an RVA, 0x... or decimal, an exported name, or entry)").arg(text));
    return std::nullopt;
  };
  if (typed.form != TypedAddress::Form::Number && typed.form != TypedAddress::Form::Name) return refuse();
  if (!ensureFile()) return std::nullopt;
  AddressMap map;
  std::vector<ExportName> exports;
  const bool read = file_->ReadGuarded([&](std::span<const std::uint8_t> bytes) {
    map = AddressMap::Read(bytes);
    if (typed.form == TypedAddress::Form::Name) exports = ReadExportNames(bytes, map);
  });
  if (!read) {
    showMessage(tr("Read File Error: the file was cut short while it was read"));
    return std::nullopt;
  }
  if (typed.form == TypedAddress::Form::Name) {
    const std::string name = typed.text.toStdString();
    for (const ExportName& each : exports)
      if (each.name == name) return each.rva;
    return refuse();
  }
  std::uint64_t rva = typed.number;
  if (map.isPe() && map.imageBase() != 0 && rva >= map.imageBase()) rva -= map.imageBase();
  if (rva > 0xFFFFFFFFu) return refuse();
  return static_cast<std::uint32_t>(rva);
}

void DisassemblyDock::updateBack() { back_->setEnabled(!history_.empty()); }

std::vector<CodeTarget> DisassemblyDock::CodeTargetsOf(const std::vector<ReportField>& fields) {
  if (!ensureFile()) return {};
  AddressMap map;
  {
    const BusGuard guard = file_->Guard();
    map = AddressMap::Read(file_->bytes());
  }
  return vantrel::CodeTargetsOf(fields, file_->bytes(), map);
}

bool DisassemblyDock::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      follow(list_->currentIndex());
      return true;
    }
    if (key->key() == Qt::Key_Backspace) {
      Back();
      return true;
    }
  }
  return QDockWidget::eventFilter(watched, event);
}

// A "Disassemble" action for each piece of code the fields of a report line (0-based) name: an
// export's function, a TLS callback, a guard function, the entry point.
static void AddCodeActions(DisassemblyDock& dock, const ShownFile& file, QMenu& menu, int line) {
  if (file.isEmpty() || line < 0) return;
  std::vector<ReportField> fields;
  const StructureIndex& structure = file.structure();
  for (std::size_t i = 0; i < structure.size(); ++i) {
    if (structure.kind(i) == FieldRecord::Value && structure.line(i) == static_cast<std::uint64_t>(line) + 1)
      fields.push_back({structure.path(i), structure.place(i)});
  }
  if (fields.empty()) return;
  const std::vector<CodeTarget> targets = dock.CodeTargetsOf(fields);
  if (!targets.empty() && !menu.isEmpty()) menu.addSeparator();
  for (const CodeTarget& target : targets) {
    const QString text = targets.size() == 1 ? DisassemblyDock::tr("&Disassemble")
                                             : DisassemblyDock::tr("Disassemble %1").arg(QString::fromStdString(target.path));
    QAction* action = menu.addAction(text);
    action->setObjectName(QStringLiteral("actionDisassembleField"));
    const std::uint32_t rva = target.rva;
    QObject::connect(action, &QAction::triggered, &dock, [&dock, rva] {
      dock.show();
      dock.raise();
      dock.DisassembleAt(rva);
    });
  }
}

QDockWidget* MakeDisassemblyDock(DockContext& context) {
  auto* dock = new DisassemblyDock(&context.window);
  ShownFile& file = context.file;
  QObject::connect(&file, &ShownFile::shown, dock, &DisassemblyDock::SetFile);
  QObject::connect(dock, &DisassemblyDock::bytesChosen, &file, &ShownFile::showBytes);
  // Code gone to is shown here only while the dock is in view: it is not opened for it.
  QObject::connect(&file, &ShownFile::codeRequested, dock, [dock](quint32 rva) {
    if (dock->isVisible()) dock->DisassembleAt(rva);
  });
  QObject::connect(&file, &ShownFile::lineMenuAboutToShow, dock,
                   [dock, &file](QMenu* menu, int line) { AddCodeActions(*dock, file, *menu, line); });
  return dock;
}

}  // namespace vantrel
