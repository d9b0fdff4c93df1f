// SPDX-License-Identifier: Apache-2.0
#include "rules_dock.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <vector>

#include "address_map.h"
#include "dock_registry.h"
#include "examined_file.h"
#include "field_lookup.h"
#include "match_places.h"
#include "shared_library.h"
#include "shown_file.h"
#include "text_encoding.h"
#include "window_settings.h"

namespace vantrel {
namespace {

enum Column { kNameColumn, kOffsetColumn, kLengthColumn, kFieldColumn, kBytesColumn };

QString FromBytes(std::string_view bytes) {
  std::string utf8;
  AppendAsUtf8(bytes, utf8);
  return QString::fromStdString(utf8);
}

// One string's match as the dock lists it.
struct ListedMatch {
  QString identifier;
  quint64 offset = 0;
  quint64 length = 0;
  QString field;
  int line = -1;  // the field's report line, 0-based
  QString bytes;
};

struct ListedRule {
  QString name;  // namespace:rule
  std::vector<ListedMatch> matches;
};

// The matches merged into the stretches of bytes they cover.
MarkedBytesList MarksOf(const std::vector<ListedRule>& rules) {
  std::vector<MarkedBytes> spans;
  for (const ListedRule& rule : rules) {
    for (const ListedMatch& match : rule.matches) {
      if (match.length > 0) spans.push_back({match.offset, match.length});
    }
  }
  if (spans.empty()) return nullptr;
  std::sort(spans.begin(), spans.end(), [](const MarkedBytes& a, const MarkedBytes& b) { return a.offset < b.offset; });
  auto merged = std::make_shared<std::vector<MarkedBytes>>();
  for (const MarkedBytes& span : spans) {
    if (!merged->empty() && span.offset <= merged->back().offset + merged->back().length) {
      MarkedBytes& last = merged->back();
      last.length = std::max(last.offset + last.length, span.offset + span.length) - last.offset;
    } else {
      merged->push_back(span);
    }
  }
  return merged;
}

}  // namespace

struct RulesDock::Outcome {
  std::shared_ptr<const rules::RuleSet> rules;  // rules compiled by this job; null: the kept ones ran
  QString rulesPath;
  bool compiledSource = false;
  QStringList errors;  // the rules did not compile
  QString message;     // why nothing was scanned, or what went wrong in the scan
  bool scanned = false;
  std::vector<ListedRule> listed;
};

RulesDock::RulesDock(ShownFile& file, QWidget* parent)
    : QDockWidget(tr("Rules"), parent), file_(file), tree_(new QTreeWidget), status_(new QLabel), job_(*this) {
  setObjectName(QStringLiteral("rulesDock"));
  tree_->setObjectName(QStringLiteral("rulesTree"));
  tree_->setHeaderLabels({tr("Rule"), tr("Offset"), tr("Length"), tr("Field"), tr("Bytes")});
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setUniformRowHeights(true);
  tree_->setAlternatingRowColors(true);
  status_->setObjectName(QStringLiteral("rulesStatus"));
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* reload = new QPushButton(tr("&Reload Rules"));
  reload->setObjectName(QStringLiteral("rulesReload"));

  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(2, 2, 2, 2);
  auto* controls = new QHBoxLayout;
  controls->addWidget(status_, 1);
  controls->addWidget(reload);
  layout->addLayout(controls);
  layout->addWidget(tree_, 1);
  setWidget(body);

  connect(reload, &QPushButton::clicked, this, &RulesDock::Reload);
  connect(tree_, &QTreeWidget::itemActivated, this, &RulesDock::Activate);
  connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { Activate(item); });
  connect(&file_, &ShownFile::shown, this, &RulesDock::FileShown);
  // The Full Report's structure names the fields anew.
  connect(&file_, &ShownFile::completed, this, &RulesDock::FileShown);

  rulesPath_ = ViewerSettings().rulesPath();
  ShowStatus();
}

RulesDock::~RulesDock() { job_.Cancel(); }

void RulesDock::LoadRules(const QString& path) { Start(Source::Text, path); }

void RulesDock::LoadCompiledRules(const QString& path) { Start(Source::Compiled, path); }

void RulesDock::Reload() {
  if (rulesPath_.isEmpty()) return;
  Start(compiled_ ? Source::Compiled : Source::Text, rulesPath_);
}

void RulesDock::FileShown(const QString&) {
  if (rules_) {
    Start(Source::Kept, rulesPath_);
  } else if (!rulesPath_.isEmpty() && errors_.isEmpty()) {
    Start(Source::Text, rulesPath_);  // the rules kept from the last run, compiled at their first use
  } else {
    tree_->clear();
    ShowStatus();
  }
}

void RulesDock::Start(Source source, const QString& rulesPath) {
  message_.clear();
  std::string filePath = file_.isEmpty() ? std::string() : file_.pathBytes();
  std::shared_ptr<const StructureIndex> structure = file_.isEmpty() ? nullptr : file_.sharedStructure();
  const auto run = [this, source, rulesPath, kept = rules_, filePath = std::move(filePath),
                    structure = std::move(structure)](BackgroundJob::Work& work) {
    auto outcome = std::make_shared<Outcome>();
    outcome->rulesPath = rulesPath;
    outcome->compiledSource = source == Source::Compiled;
    std::shared_ptr<const rules::RuleSet> rules = kept;
    const std::string rulesBytes = QFile::encodeName(rulesPath).toStdString();
    try {
      if (source == Source::Text) {
        rules = std::make_shared<rules::RuleSet>(rules::RuleSet::Compile({rulesBytes}, {}));
      } else if (source == Source::Compiled) {
        rules = std::make_shared<rules::RuleSet>(rules::RuleSet::LoadCompiled(rulesBytes, {}));
      }
    } catch (const rules::RulesError& error) {
      for (const std::string& line : error.messages()) outcome->errors.append(FromBytes(line));
      if (outcome->errors.isEmpty()) outcome->errors.append(FromBytes(error.what()));
    } catch (const std::exception& error) {  // MissingLibrary names the package
      outcome->errors.append(FromBytes(error.what()));
    }
    if (source != Source::Kept && outcome->errors.isEmpty()) outcome->rules = rules;
    if (outcome->errors.isEmpty() && rules && !filePath.empty()) {
      std::string reason;
      const std::optional<ExaminedFile> examined = ExaminedFile::Open(filePath, &reason);
      if (!examined) {
        outcome->message = tr("The file cannot be read: %1").arg(QString::fromLocal8Bit(reason.c_str()));
      } else {
        rules::ScanResult result;
        bool pe = false;
        const bool whole = examined->ReadGuarded([&](std::span<const std::uint8_t> bytes) {
          pe = AddressMap::Read(bytes).isPe();
          if (pe) result = rules->Scan(bytes, rules::kDefaultScanTimeout);
        });
        if (!whole) {
          outcome->message = tr("The file was cut short while the rules ran.");
        } else if (!pe) {
          outcome->message = tr("Not a PE file: the rules run on PE files only.");
        } else {
          outcome->scanned = true;
          for (const rules::ScanError& error : result.errors) {
            outcome->message += (error.rule.empty() ? QString() : FromBytes(error.rule) + QStringLiteral(": ")) +
                                FromBytes(error.message) + QLatin1Char('\n');
          }
          outcome->message = outcome->message.trimmed();
          std::optional<FieldsByOffset> fields;
          if (structure && !result.matches.empty()) fields.emplace(*structure);
          for (const rules::RuleMatch& match : result.matches) {
            ListedRule rule{FromBytes(match.ns) + QLatin1Char(':') + FromBytes(match.rule), {}};
            for (const rules::StringMatch& string : match.strings) {
              ListedMatch listed{FromBytes(string.identifier), string.offset, string.length, {}, -1,
                                 QString::fromLatin1(rules::EscapeMatchedBytes(string.data))};
              if (fields) {
                const FieldsByOffset::Cover cover = fields->At(string.offset);
                if (cover.entry != FieldsByOffset::kNone) {
                  listed.field = FromBytes(structure->path(cover.entry));
                  listed.line = static_cast<int>(std::min<std::uint64_t>(structure->line(cover.entry) - 1, INT_MAX));
                }
              }
              rule.matches.push_back(std::move(listed));
            }
            outcome->listed.push_back(std::move(rule));
          }
        }
      }
    }
    work.Post([this, outcome] { Receive(*outcome); });
  };
  std::string reason;
  if (!job_.Start(run, &reason)) {
    message_ = tr("No thread to run the rules in: %1").arg(QString::fromLocal8Bit(reason.c_str()));
  }
  ShowStatus();
}

void RulesDock::Receive(Outcome& outcome) {
  job_.Done();
  if (!outcome.errors.isEmpty()) {
    // The dock keeps the rules and the matches it had.
    errors_ = outcome.errors;
    message_.clear();
    ShowStatus();
    emit finished();
    return;
  }
  errors_.clear();
  if (outcome.rules) {
    rules_ = outcome.rules;
    rulesPath_ = outcome.rulesPath;
    compiled_ = outcome.compiledSource;
    // Compiled rules are code from wherever they came: never run again unasked.
    ViewerSettings().setRulesPath(compiled_ ? QString() : rulesPath_);
  }
  message_ = outcome.message;
  tree_->clear();
  for (const ListedRule& rule : outcome.listed) {
    auto* ruleItem = new QTreeWidgetItem(tree_, {rule.name});
    for (const ListedMatch& match : rule.matches) {
      const QString offset = QStringLiteral("0x") + QString::number(match.offset, 16).toUpper().rightJustified(8, QLatin1Char('0'));
      auto* item =
          new QTreeWidgetItem(ruleItem, {match.identifier, offset, QString::number(match.length), match.field, match.bytes});
      item->setData(kNameColumn, kOffsetRole, match.offset);
      item->setData(kNameColumn, kLengthRole, match.length);
      item->setData(kNameColumn, kLineRole, match.line);
    }
    ruleItem->setExpanded(true);
  }
  for (int column = kNameColumn; column < kBytesColumn; ++column) tree_->resizeColumnToContents(column);
  file_.markRuleMatches(MarksOf(outcome.listed));
  ShowStatus();
  emit finished();
}

void RulesDock::Activate(QTreeWidgetItem* item) {
  if (item == nullptr || item->parent() == nullptr) return;
  const int line = item->data(kNameColumn, kLineRole).toInt();
  if (line >= 0) file_.revealLine(line);
  // After the line: the bytes selected are the match's, not the whole field's.
  file_.showBytes(item->data(kNameColumn, kOffsetRole).toULongLong(), item->data(kNameColumn, kLengthRole).toULongLong());
}

void RulesDock::ShowStatus() {
  QString text;
  if (!errors_.isEmpty()) {
    text = tr("The rules did not compile:") + QLatin1Char('\n') + errors_.join(QLatin1Char('\n'));
  } else if (rulesPath_.isEmpty()) {
    text = tr("No rules: File > Load Rules...");
  } else if (job_.running()) {
    text = tr("Running the rules...");
  } else if (!message_.isEmpty()) {
    text = message_;
  } else if (file_.isEmpty()) {
    text = tr("Rules: %1").arg(QFileInfo(rulesPath_).fileName());
  } else {
    text = tr("%n rule(s) matched", nullptr, tree_->topLevelItemCount());
  }
  status_->setText(text);
}

QDockWidget* MakeRulesDock(DockContext& context) {
  auto* dock = new RulesDock(context.file, &context.window);
  QMenu* fileMenu = context.window.menuBar()->findChild<QMenu*>(QStringLiteral("fileMenu"));
  if (fileMenu == nullptr) return dock;
  QAction* before = fileMenu->findChild<QAction*>(QStringLiteral("actionSaveAs"));
  const QList<QAction*> actions = fileMenu->actions();
  if (const qsizetype at = actions.indexOf(before); at > 0 && actions[at - 1]->isSeparator()) before = actions[at - 1];
  const auto add = [&](const QString& text, const char* name) {
    auto* action = new QAction(text, dock);
    action->setObjectName(QLatin1String(name));
    fileMenu->insertAction(before, action);
    return action;
  };
  QMainWindow* window = &context.window;
  const auto bringForward = [dock] {
    dock->show();
    dock->raise();
  };
  QObject::connect(add(RulesDock::tr("Load R&ules..."), "actionLoadRules"), &QAction::triggered, dock,
                   [dock, window, bringForward] {
                     const QString path = QFileDialog::getOpenFileName(
                         window, RulesDock::tr("Load Rules"), QString(),
                         RulesDock::tr("YARA rules (*.yar *.yara);;All files (*)"));
                     if (path.isEmpty()) return;
                     bringForward();
                     dock->LoadRules(path);
                   });
  QObject::connect(add(RulesDock::tr("Load Rules &Folder..."), "actionLoadRulesFolder"), &QAction::triggered, dock,
                   [dock, window, bringForward] {
                     const QString path = QFileDialog::getExistingDirectory(window, RulesDock::tr("Load Rules Folder"));
                     if (path.isEmpty()) return;
                     bringForward();
                     dock->LoadRules(path);
                   });
  QObject::connect(add(RulesDock::tr("Load Com&piled Rules..."), "actionLoadCompiledRules"), &QAction::triggered,
                   dock, [dock, window, bringForward] {
                     const QString path = QFileDialog::getOpenFileName(window, RulesDock::tr("Load Compiled Rules"));
                     if (path.isEmpty()) return;
                     bringForward();
                     dock->LoadCompiledRules(path);
                   });
  return dock;
}

}  // namespace vantrel
