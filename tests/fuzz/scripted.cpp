// Fuzz target of the scripted front end: its action parser, and the actions it accepts played on
// the interface module's property sheets.
//
// Input: text, one action a line ("select Plate type=Roll sheets(Dull)", "press New PLATE
// SIZE", "type 1000=Mine", "answer yes", "ok", ...). A first line "printer" plays the actions on
// the printer sheet (with its New Plate dialog and the plate removal question), anything else on
// the document sheet. Every line goes through ParseAction; when all of them parse and there are
// at most kMaxActions, the script is played with RunSheet on an administration handle.
//
// What must hold: a refused line gets a one-line error that quotes it; an accepted one describes
// itself; a played script ends with the sheet closed (CPSUI_OK or CPSUI_CANCEL, or a refusal to
// open) and nothing of the interface module's memory left behind.
//
// A script that may change the store (apply, ok, press) is followed by putting the store back
// as it was made, so every input meets the same printers, printer data and forms. With
// KELVRA_FUZZ_SHOW set in the environment, the sheet's report is printed for every script played.
#include "platform/ui/scripted.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/compstui.h"
#include "platform/kernel_control.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"

namespace {

using kelvra::ui::Action;

constexpr std::size_t kMaxActions = 24;

std::string StorePath() {
  return kelvra::test::ProcessFolder() + "/spooler.db";
}
std::string PristinePath() {
  return kelvra::test::ProcessFolder() + "/pristine.db";
}

// Closes the store (which writes its log back into the file) and copies the file.
void CopyStore(const std::string& from, const std::string& to) {
  KvSpoolerSetStorePath("");
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  KvSpoolerSetStorePath(StorePath().c_str());
  FUZZ_CHECK(KvSpoolerOpenStore());
}

bool MayWrite(const std::vector<Action>& actions) {
  for (const Action& a : actions) {
    if (a.kind == Action::Kind::kApply || a.kind == Action::Kind::kAccept ||
        a.kind == Action::Kind::kPress) {
      return true;
    }
  }
  return false;
}

kelvra::ui::SheetReport Play(bool printerSheet, std::vector<Action> actions) {
  std::u16string name = kelvra::test::DefaultPrinterName();
  HANDLE printer = kelvra::test::OpenDefaultPrinter(true);
  kelvra::ui::SheetReport report;
  if (printerSheet) {
    DEVICEPROPERTYHEADER header{};
    header.cbSize = sizeof header;
    header.hPrinter = printer;
    header.pszPrinterName = name.data();
    report = kelvra::ui::RunSheet(kelvra::test::InterfaceModule(), "DrvDevicePropertySheets",
                                  reinterpret_cast<LPARAM>(&header), std::move(actions));
  } else {
    std::vector<std::uint8_t> out(396);
    DOCUMENTPROPERTYHEADER header =
        kelvra::test::DocumentHeader(printer, name, out, DM_PROMPT | DM_COPY);
    report = kelvra::ui::RunSheet(kelvra::test::InterfaceModule(), "DrvDocumentPropertySheets",
                                  reinterpret_cast<LPARAM>(&header), std::move(actions));
  }
  ClosePrinter(printer);
  return report;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelvra::test::UseProcessStore();
  kelvra::test::InterfaceModule();
  // The store as every script finds it: seeded, with the built-in plates installed.
  kelvra::test::InstallBuiltinPlates();
  CopyStore(StorePath(), PristinePath());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  const bool printerSheet = !lines.empty() && lines.front() == "printer";
  if (printerSheet) lines.erase(lines.begin());

  std::vector<Action> actions;
  bool allParsed = true;
  for (std::string_view line : lines) {
    Action action;
    std::string error;
    if (kelvra::ui::ParseAction(line, &action, &error)) {
      FUZZ_CHECK(!action.Describe().empty());
      actions.push_back(action);
    } else {
      FUZZ_CHECK(error.rfind("action \"", 0) == 0 && error.find('\n') == std::string::npos);
      allParsed = false;
    }
  }
  if (!allParsed || actions.empty() || actions.size() > kMaxActions) return 0;

  const DWORD blocks = KvKernelLiveBlocks(), heaps = KvKernelLiveHeaps();
  const bool mayWrite = MayWrite(actions);
  const kelvra::ui::SheetReport report = Play(printerSheet, std::move(actions));
  if (std::getenv("KELVRA_FUZZ_SHOW") != nullptr) {
    std::fprintf(stderr, "%s\n", kelvra::ui::FormatReport(report).c_str());
  }
  FUZZ_CHECK(report.status == CPSUI_OK || report.status == CPSUI_CANCEL || report.status < 0);
  FUZZ_CHECK(KvKernelLiveBlocks() == blocks && KvKernelLiveHeaps() == heaps);
  if (mayWrite) CopyStore(PristinePath(), StorePath());
  return 0;
}
