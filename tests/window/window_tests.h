// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace vantrel::testing {

std::unique_ptr<QObject> NewTextTests();
std::unique_ptr<QObject> NewReportViewTests();
std::unique_ptr<QObject> NewFormTests();
std::unique_ptr<QObject> NewOutlineTests();
std::unique_ptr<QObject> NewDotNetOutlineTests();
std::unique_ptr<QObject> NewMainWindowTests();
std::unique_ptr<QObject> NewFileMapTests();
std::unique_ptr<QObject> NewCompareTests();
std::unique_ptr<QObject> NewStringsTests();
std::unique_ptr<QObject> NewGoTests();
std::unique_ptr<QObject> NewHexTests();
std::unique_ptr<QObject> NewEverydayTests();
std::unique_ptr<QObject> NewDisassemblyTests();
std::unique_ptr<QObject> NewDockTests();
std::unique_ptr<QObject> NewDailyUseTests();
std::unique_ptr<QObject> NewRulesTests();
std::unique_ptr<QObject> NewTrustedRootsTests();

// Points the user's settings, the viewer's and Qt's own (the file dialogs keep theirs), at a new
// empty folder, so that no test reads or writes the real ones; returns that folder.
QString UseFreshSettings();

// The offscreen platform warns of every window feature it lacks (raise, size hints); that is
// no finding of a test. Call from initTestCase, after Qt Test has taken the message output.
void QuietPlatformChatter();
void RestoreMessageHandler();

}  // namespace vantrel::testing
