// SPDX-License-Identifier: Apache-2.0
#include "compare_dock.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <exception>
#include <map>
#include <string>

#include "differences_model.h"
#include "dock_registry.h"
#include "shown_file.h"
#include "report_text.h"
#include "structure_index.h"

namespace vantrel {

CompareDock::CompareDock(const ShownFile& file, QWidget* parent)
    : QDockWidget(tr("Differences"), parent),
      file_(file),
      model_(new DifferencesModel(this)),
      header_(new QLabel),
      ignoreNoise_(new QCheckBox(tr("Ignore build noise"))),
      tree_(new QTreeView),
      job_(*this) {
  setObjectName(QStringLiteral("compareDock"));
  header_->setObjectName(QStringLiteral("compareHeader"));
  header_->setTextFormat(Qt::PlainText);
  header_->setWordWrap(true);
  header_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  ignoreNoise_->setObjectName(QStringLiteral("compareIgnoreNoise"));
  ignoreNoise_->setToolTip(tr("Leave out time stamps, checksums, debug paths and signatures"));
  tree_->setObjectName(QStringLiteral("compareTree"));
  tree_->setUniformRowHeights(true);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setModel(model_);

  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(header_);
  layout->addWidget(ignoreNoise_);
  layout->addWidget(tree_);
  setWidget(content);
  showHeader();

  // Moving through the tree with the keys shows each difference's line; the focus stays here.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { emitLine(current); });
  connect(tree_, &QTreeView::clicked, this, &CompareDock::emitLine);
  connect(ignoreNoise_, &QCheckBox::toggled, this, [this] {
    if (!oldPath_.isEmpty()) Compare(oldPath_, newPath_, linesBeyond_);
  });
}

CompareDock::~CompareDock() { Abandon(); }

void CompareDock::Compare(const QString& oldPath, const QString& newPath, bool linesBeyond) {
  Request request{oldPath, newPath, {}, false};
  request.options.ignoreBuildNoise = ignoreNoise_->isChecked();
  request.options.linesBeyond = linesBeyond;
  Start(std::move(request));
}

void CompareDock::CompareAgain(bool linesBeyond) {
  // A comparison still running is the one to make again.
  const bool running = job_.running();
  const QString& oldPath = running ? running_.oldPath : oldPath_;
  const QString& newPath = running ? running_.newPath : newPath_;
  if (oldPath.isEmpty()) return;
  Request request{oldPath, newPath, {}, running ? running_.again : true};
  request.options.ignoreBuildNoise = ignoreNoise_->isChecked();
  request.options.linesBeyond = linesBeyond;
  Start(std::move(request));
}

void CompareDock::Clear() {
  Abandon();
  model_->Clear();
  oldPath_.clear();
  newPath_.clear();
  showHeader();
  hide();
}

void CompareDock::Abandon() {
  job_.Cancel();
  unsetCursor();
}

void CompareDock::Start(Request request) {
  Abandon();
  running_ = request;
  setCursor(Qt::BusyCursor);
  const bool started = job_.Start([this, request](BackgroundJob::Work& work) {
    std::shared_ptr<const compare::Comparison> comparison = Compared(request);
    work.Post([this, request, comparison] { Finish(request, comparison); });
  });
  // No thread to spare: the comparison runs here, as the report's own analysis does.
  if (!started) Finish(request, Compared(request));
}

std::shared_ptr<const compare::Comparison> CompareDock::Compared(const Request& request) {
  const std::string oldPath = QFile::encodeName(request.oldPath).toStdString();
  auto comparison = std::make_shared<compare::Comparison>();
  try {
    *comparison = compare::CompareFiles(oldPath, QFile::encodeName(request.newPath).toStdString(), request.options);
  } catch (const std::exception& error) {
    // Out of memory, most likely: a worker must not take the window down with it.
    *comparison = compare::Comparison{};
    comparison->failedSide = 0;
    comparison->oldFile.path = oldPath;
    comparison->oldFile.outcome.kind = AnalysisOutcome::Kind::AnalysisError;
    comparison->oldFile.outcome.message = error.what();
  }
  return comparison;
}

void CompareDock::Finish(const Request& request, std::shared_ptr<const compare::Comparison> comparison) {
  job_.Done();
  unsetCursor();
  if (!comparison->compared) {
    const compare::ComparedFile& failed = comparison->failedSide == 1 ? comparison->newFile : comparison->oldFile;
    // A comparison made again for a report that changed no longer matches it.
    if (request.again) Clear();
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Vantrel"), tr("The files cannot be compared."),
                    QMessageBox::Ok, window());
    box.setInformativeText(DecodeToQString(compare::DescribeFailure(failed)));
    box.exec();
    emit comparisonFinished(false);
    return;
  }
  oldPath_ = request.oldPath;
  newPath_ = request.newPath;
  linesBeyond_ = request.options.linesBeyond;
  // The lines of the old report's blocks, for the differences that the old file has no line for.
  std::map<std::string, std::uint64_t, std::less<>> blockLines;
  for (const StructureIndex::Entry& entry : file_.structure().entries())
    if (entry.depth == 1 && entry.line != 0) blockLines.emplace(std::string(file_.structure().key(entry)), entry.line);
  model_->SetComparison(std::move(comparison), [&blockLines](std::string_view key) -> std::uint64_t {
    const auto found = blockLines.find(key);
    return found == blockLines.end() ? 0 : found->second;
  });
  for (int row = 0; row < model_->rowCount(); ++row) tree_->expand(model_->index(row, 0));
  tree_->header()->resizeSections(QHeaderView::ResizeToContents);
  showHeader();
  show();
  raise();
  emit comparisonFinished(true);
}

void CompareDock::showHeader() {
  const compare::Comparison* comparison = model_->comparison();
  if (comparison == nullptr) {
    header_->setText(tr("No comparison. File > Compare With... compares the open file with another."));
    setWindowTitle(tr("Differences"));
    return;
  }
  const QString oldName = QFileInfo(oldPath_).fileName();
  const QString newName = QFileInfo(newPath_).fileName();
  setWindowTitle(tr("Differences: %1 -> %2").arg(oldName, newName));
  QString text = tr("Old (open): %1\nNew: %2\n").arg(oldPath_, newPath_);
  if (!comparison->differs()) {
    text += tr("No differences.");
  } else {
    text += tr("Differences: %1; bytes that differ: %2 in %3 runs.")
                .arg(model_->differenceCount())
                .arg(comparison->bytes.differingBytes)
                .arg(comparison->bytes.runs.size());
  }
  header_->setText(text);
}

void CompareDock::emitLine(const QModelIndex& index) {
  if (!index.isValid()) return;
  const int line = index.data(DifferencesModel::kLineRole).toInt();
  if (line >= 0) emit lineActivated(line);
}

QDockWidget* MakeCompareDock(DockContext& context) {
  auto* dock = new CompareDock(context.file, &context.window);
  QObject::connect(dock, &CompareDock::lineActivated, &context.file, &ShownFile::revealLine);
  return dock;
}

}  // namespace vantrel
