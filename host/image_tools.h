// The plug-ins' private exports behind wcxhost's image tools (check, repair, compact, label,
// create; declared for the plug-ins in frame/exports.h). A file manager never calls them: they
// let wcxhost reach the plug-ins' own readers and writers of their formats, so that no format is
// read or written by wcxhost itself.
#pragma once

#include <string>
#include <vector>

#include "frame/wcx.h"
#include "host/plugin_library.h"

namespace wcxhost {

using CheckReportProc = void(WCX_CALL*)(void* context, const char* code, const char* text);
using CheckArchiveProc = int(WCX_CALL*)(WcxChar* archive, CheckReportProc report, void* context);
using ChangeImageProc = int(WCX_CALL*)(WcxChar* image);
using ImageLabelProc = int(WCX_CALL*)(WcxChar* image, WcxChar* newLabel, WcxChar* label, int capacity);
using CreateImageProc = int(WCX_CALL*)(WcxChar* image, int tracks, int sides, WcxChar* label);

// The exit status of check when it found something wrong.
constexpr int kInconsistent = 3;

template <class Proc>
Proc PrivateExport(const PluginLibrary& plugin, const char* name) {
  return reinterpret_cast<Proc>(plugin.Symbol(name));
}

struct Finding {
  std::string code;
  std::string text;
  bool operator==(const Finding&) const = default;
};

// Runs the plug-in's check of the archive: 0 with its findings, or the plug-in's failure (a
// plug-in without a check gives E_NOT_SUPPORTED, with a message).
int CheckArchive(const PluginLibrary& plugin, const std::string& archive, std::vector<Finding>* findings);
// "CODE  text" lines, with a prefix.
void PrintFindings(const std::vector<Finding>& findings, const char* prefix);

}  // namespace wcxhost
