// The pre-flight findings of a job's text: a character that no installed font has (neither the
// line's face nor any font of fontconfig's fallback list for it) prints as the face's
// missing-glyph box. One finding per text line and face, naming the characters as U+XXXX and the
// line; job-wide (page 0), as a job's text lines stand on every page.
//
// Pure over the pages' text operations, with the engine's font lookup; any thread.
#pragma once

#include <vector>

#include "job/preflight.h"

namespace kelvra::job {

std::vector<Finding> TextFindings(const std::vector<CheckedPage>& pages);

}  // namespace kelvra::job
