// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace vantrel {

// Makes every ReportView known to assistive technologies as a read-only, multi-line text with
// its text, caret and selection (a view of our own is otherwise invisible to them).
void InstallReportViewAccessibility();

}  // namespace vantrel
