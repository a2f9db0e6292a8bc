// The plates of a template as a job's page source (print.h): one plate per planned row, copy or
// serial number (data_rows.h), each made from the template (template_plate.h) as it is printed.
//
// CallsForLandscape: the template has the plate's turned size (TemplateLiesDown). Begin lays the
// template onto the plate (LayOutTemplate refuses one of another size) and, unless the job is
// only checked, plans every plate's codes first: a plate that cannot be made (a missing field, a
// value no code can hold, a code that does not fit) refuses the whole job with every such
// finding (Refused, kCannotMake) before anything is drawn. Next makes one plate: its page, the
// items the pre-flight check measures and the template's own findings (code warnings, cut text,
// quiet zones; a code's ink only in colour, where inks print as themselves). Under a check alone
// a plate that cannot be made comes with its refusals as findings instead.
//
// One thread at a time; the template and the data outlive the source.
#pragma once

#include <vector>

#include "job/data_rows.h"
#include "job/print.h"
#include "job/template.h"
#include "job/template_plate.h"

namespace kelvra::job {

// The plates of a template job: from the data when there is any (its rows as options.rows
// selects, each options.copiesField times), else one plate per serial number, else one plate of
// the template as it stands. Throws UsageError for rows or a quantity field without data, and as
// PlanPlates does.
std::vector<PlatePlan> PlanTemplatePlates(const DataTable* data, const PlanOptions& options);

class TemplatePages : public PageSource {
 public:
  TemplatePages(const Template& tmpl, const DataTable* data, std::vector<PlatePlan> plates);

  bool CallsForLandscape(SIZEL plateSize) const override;
  void Begin(const JobLayout& layout) override;
  int Count() const override { return static_cast<int>(plates_.size()); }
  bool Next(SourcePage* page) override;

  const std::vector<PlatePlan>& plates() const { return plates_; }
  const DataTable* data() const { return data_; }

 private:
  FieldValues Values(size_t i) const { return PlateValues(data_, plates_[i]); }
  std::string Source(size_t i) const { return PlateSource(data_, plates_[i]); }

  const Template& tmpl_;
  const DataTable* data_;
  std::vector<PlatePlan> plates_;
  TemplateLayout layout_;
  CheckSettings settings_;
  size_t next_ = 0;
};

}  // namespace kelvra::job
