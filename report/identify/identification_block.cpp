// SPDX-License-Identifier: Apache-2.0
#include "dump_routines.h"
#include "identification.h"

namespace vantrel {
namespace {

void DumpEvidence(const Evidence& evidence, ReportPrinter& out) {
  out.Open(nullptr, Shape::Object, evidence.place);
  if (evidence.place.known()) {
    out.Values({"offset", "size", "what"}, "\t0x%-8llX %6llu  %s", Field<unsigned long long>{evidence.place.offset, evidence.place},
               static_cast<unsigned long long>(evidence.place.size), evidence.what.c_str());
  } else {
    out.Values({nullptr, "what"}, "\t%-17s  %s", "-", evidence.what.c_str());
  }
  if (!evidence.field.empty()) out.ExtraText("field", evidence.field);
  out.Close();
}

void DumpFindings(const std::vector<Finding>& findings, ReportPrinter& out) {
  out.Title("[ Identification ]");
  out.Role(ReportColor::clGreen);
  out.Open("identification", Shape::Array);
  for (const Finding& finding : findings) {
    out.Open(nullptr, Shape::Object);
    const std::string version = finding.version ? " " + *finding.version : std::string();
    out.Values({"kind", "name", nullptr, "confidence"}, "%-9s %s%s (%s)", FindingKindName(finding.kind),
               finding.name.c_str(), version.c_str(), ConfidenceName(finding.confidence));
    if (finding.version) out.ExtraText("version", *finding.version);
    out.Open("evidence", Shape::Array);
    for (const Evidence& evidence : finding.evidence) DumpEvidence(evidence, out);
    out.Close();
    out.Close();
  }
  out.Close();
  if (findings.empty()) out.Text("- Nothing Identified -");
  out.Text("");
}

void DumpModule(const char* key, const char* label, const GoModule& module, ReportPrinter& out) {
  out.Open(key, Shape::Object);
  out.Values({nullptr, "path", "version", "sum"}, "\t%s\t%s\t%s\t%s", label, module.path.c_str(), module.version.c_str(),
             module.sum.c_str());
  out.Close();
}

void DumpGoBuildInfo(const GoBuildInfo& info, ReportPrinter& out) {
  out.Title("[ Go Build Info ]");
  out.Role(ReportColor::clGreen);
  out.Open("go_buildinfo", Shape::Object, info.place);
  out.Values({"go_version"}, "Go version : %s", info.goVersion.c_str());
  if (!info.path.empty()) out.Values({"path"}, "\tpath\t%s", info.path.c_str());
  if (info.main) DumpModule("main", "mod", *info.main, out);
  out.Open("deps", Shape::Array);
  for (const GoDependency& dep : info.deps) {
    out.Open(nullptr, Shape::Object);
    out.Values({nullptr, "path", "version", "sum"}, "\t%s\t%s\t%s\t%s", "dep", dep.module.path.c_str(),
               dep.module.version.c_str(), dep.module.sum.c_str());
    if (dep.replace) DumpModule("replace", "=>", *dep.replace, out);
    out.Close();
  }
  out.Close();
  out.Open("settings", Shape::Array);
  for (const auto& [key, value] : info.settings) {
    out.Open(nullptr, Shape::Object);
    out.Values({nullptr, "key", "value"}, "\t%s\t%s=%s", "build", key.c_str(), value.c_str());
    out.Close();
  }
  out.Close();
  out.Close();
  out.Text("");
}

}  // namespace

void DumpIdentification(const ImageContext& image, ReportPrinter& out, const DumpOptions&) {
  const Identification identification = Identify(image, {.readOverlay = image.wholeFile()});
  DumpFindings(identification.findings, out);
  if (identification.goBuildInfo) DumpGoBuildInfo(*identification.goBuildInfo, out);
}

}  // namespace vantrel
