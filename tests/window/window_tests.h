// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <memory>

namespace vantrel::testing {

std::unique_ptr<QObject> NewTextTests();
std::unique_ptr<QObject> NewReportViewTests();
std::unique_ptr<QObject> NewFormTests();

// The offscreen platform warns of every window feature it lacks (raise, size hints); that is
// no finding of a test. Call from initTestCase, after Qt Test has taken the message output.
void QuietPlatformChatter();
void RestoreMessageHandler();

}  // namespace vantrel::testing
