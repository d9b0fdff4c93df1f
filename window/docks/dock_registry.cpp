// SPDX-License-Identifier: Apache-2.0
// The docks of the window, in one place. A new dock is a folder under docks/ with its widget and
// a make function, and one line here.

#include "dock_registry.h"

#include <QtGlobal>

#include "compare_dock.h"
#include "disassembly_dock.h"
#include "file_map_dock.h"
#include "hex_dock.h"
#include "outline_dock.h"
#include "rules_dock.h"
#include "strings_dock.h"

namespace vantrel {

std::vector<DockRegistration>& DockRegistrations() {
  static std::vector<DockRegistration> registrations{
      // The outline is open at a first start; the others only once asked for (the differences
      // once a comparison is made). Saved settings decide later.
      {"actionOutline", QT_TRANSLATE_NOOP("TForm2", "Out&line"), Qt::LeftDockWidgetArea, true, MakeOutlineDock,
       QKeySequence(Qt::ALT | Qt::Key_1)},
      {"actionFileMap", QT_TRANSLATE_NOOP("TForm2", "File &Map"), Qt::BottomDockWidgetArea, false, MakeFileMapDock,
       QKeySequence(Qt::ALT | Qt::Key_2)},
      {"actionDifferences", QT_TRANSLATE_NOOP("TForm2", "&Differences"), Qt::RightDockWidgetArea, false,
       MakeCompareDock, QKeySequence(Qt::ALT | Qt::Key_3)},
      {"actionHex", QT_TRANSLATE_NOOP("TForm2", "&Hex"), Qt::RightDockWidgetArea, false, MakeHexDock,
       QKeySequence(Qt::ALT | Qt::Key_4)},
      {"actionStrings", QT_TRANSLATE_NOOP("TForm2", "&Strings"), Qt::BottomDockWidgetArea, false, MakeStringsDock,
       QKeySequence(Qt::ALT | Qt::Key_5)},
      {"actionDisassembly", QT_TRANSLATE_NOOP("TForm2", "Disassembl&y"), Qt::RightDockWidgetArea, false,
       MakeDisassemblyDock, QKeySequence(Qt::ALT | Qt::Key_6)},
      {"actionRules", QT_TRANSLATE_NOOP("TForm2", "&Rules"), Qt::BottomDockWidgetArea, false, MakeRulesDock,
       QKeySequence(Qt::ALT | Qt::Key_7)},
  };
  return registrations;
}

void RegisterDock(DockRegistration registration) { DockRegistrations().push_back(std::move(registration)); }

}  // namespace vantrel
