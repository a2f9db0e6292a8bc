// A template's plates as a job's page source (see template_pages.h).
#include "job/template_pages.h"

#include <utility>

namespace kelvra::job {

// Turns data rows, copies or serial numbers into a fixed list of plates and hands them out one at
// a time as the pages of a job. Begin must run before Next, since it stores the layout and the
// settings that Next reads. It also plans the codes of each plate to refuse a bad job early; Next
// plans them again when it makes the plate, so no plans are held between the two.
std::vector<PlatePlan> PlanTemplatePlates(const DataTable* data, const PlanOptions& options) {
  if (data != nullptr) return PlanPlates(data, options);
  if (!options.rows.empty()) throw UsageError("--rows needs --data");
  if (!options.copiesField.empty()) throw UsageError("--copies-field needs --data");
  if (!options.serial) return {PlatePlan{}};  // one plate of the template as it stands
  return PlanPlates(nullptr, options);
}

TemplatePages::TemplatePages(const Template& tmpl, const DataTable* data,
                             std::vector<PlatePlan> plates)
    : tmpl_(tmpl), data_(data), plates_(std::move(plates)) {}

bool TemplatePages::CallsForLandscape(SIZEL plateSize) const {
  return TemplateLiesDown(tmpl_, plateSize);
}

void TemplatePages::Begin(const JobLayout& layout) {
  layout_ = LayOutTemplate(tmpl_, layout.geometry);
  settings_ = layout.settings;
  if (layout.check == CheckPolicy::kOnly) return;
  // Every plate's fields and codes before anything is drawn.
  std::vector<Finding> refusals;
  for (size_t i = 0; i < plates_.size(); ++i) {
    // Plates are numbered from 1, so plates_[0] is page 1 in findings. Only the refusals of the
    // plan are kept, gathered over the whole list so that one throw names them together.
    const CodePlan codes = PlanCodes(layout_, Values(i), static_cast<int>(i + 1), Source(i));
    refusals.insert(refusals.end(), codes.refusals.begin(), codes.refusals.end());
  }
  if (!refusals.empty()) throw Refused(Refused::Why::kCannotMake, 0, std::move(refusals));
}

bool TemplatePages::Next(SourcePage* out) {
  // next_ stays at the end, so further calls return false too.
  if (next_ == plates_.size()) return false;
  const size_t i = next_++;
  const int number = static_cast<int>(i + 1);
  const FieldValues values = Values(i);
  const std::string source = Source(i);
  CodePlan codes = PlanCodes(layout_, values, number, source);
  // Still returns true: false would mean the end and drop the plates after this one.
  if (!codes.refusals.empty()) {
    out->findings = std::move(codes.refusals);
    out->made = false;
    return true;
  }
  TemplatePlate plate = MakePlate(layout_, codes, values, number, source);
  for (Finding& f : codes.warnings) {
    if (settings_.color || f.kind != FindingKind::kCodeInk) out->findings.push_back(std::move(f));
  }
  out->findings.insert(out->findings.end(), std::make_move_iterator(plate.findings.begin()),
                       std::make_move_iterator(plate.findings.end()));
  out->checked.page = std::move(plate.page);
  out->checked.items = std::move(plate.items);
  out->checked.number = number;
  out->checked.source = source;
  return true;
}

}  // namespace kelvra::job
