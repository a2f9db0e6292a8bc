// The job's own attributes checked at submission (see job_check.h).
#include "app/job_check.h"

#include "job/settings_table.h"
#include "job/words.h"

// Our PAPPL's check callback (scripts/pappl); weak, so a PAPPL without it still links.
extern "C" void papplSystemSetJobValidateCallback(pappl_system_t* system,
                                                  bool (*cb)(pappl_client_t*, pappl_printer_t*,
                                                             ipp_t*, void*),
                                                  void* data);
#pragma weak papplSystemSetJobValidateCallback

namespace kelvra::app {
namespace {

// Why `attr` is no value of the setting's keywords, or "".
std::string CheckKeyword(ipp_attribute_t* attr, job::SettingId id) {
  const job::Setting& s = job::SettingOf(id);
  const ipp_tag_t tag = ippGetValueTag(attr);
  // A name value passes as well as a keyword, because ippGetString reads both. Two values are
  // refused even when each is a known word, since the setting takes one.
  if (ippGetCount(attr) != 1 || (tag != IPP_TAG_KEYWORD && tag != IPP_TAG_NAME)) {
    return std::string(s.ippAttribute) + " is not one keyword of " + job::WordList(s.ippValues);
  }
  const char* word = ippGetString(attr, 0, nullptr);
  // A null word is tested first, so it never reaches the table lookup; it ends up in the refusal
  // below as an empty quoted word.
  if (word != nullptr && job::ValueOfWord(s, s.ippValues, word)) return "";
  return std::string(s.ippAttribute) + " " + job::Quoted(word != nullptr ? word : "") +
         " is not one of " + job::WordList(s.ippValues);
}

// True lets the job go on. On false the response has already been filled in here: first the
// unsupported attribute, then the status and message, so that the table's words are the last ones
// set.
bool Check(pappl_client_t* client, pappl_printer_t* /*printer*/, ipp_t* request, void* /*data*/) {
  ipp_attribute_t* attribute = nullptr;
  const std::string why = CheckJobAttributes(request, &attribute);
  if (why.empty()) return true;
  papplClientRespondIPPUnsupported(client, attribute);
  // The text quotes what the client sent, so it goes through "%s"; a percent sign in it would
  // otherwise be read as a format.
  papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "%s", why.c_str());
  return false;
}

}  // namespace

// Stops at the first refusal, in the order halftone, mirror, media-col. Each block sets *attribute
// before it checks, so a refusal leaves it on the offending attribute, and it is null again only
// when everything passed. An absent attribute passes.
std::string CheckJobAttributes(ipp_t* request, ipp_attribute_t** attribute) {
  using job::SettingId;
  const job::Setting& halftone = job::SettingOf(SettingId::kHalftone);
  // IPP_TAG_ZERO finds the attribute whatever its type, so a wrongly typed value is refused
  // instead of looking absent.
  if (ipp_attribute_t* attr = ippFindAttribute(request, halftone.ippAttribute, IPP_TAG_ZERO)) {
    *attribute = attr;
    if (std::string why = CheckKeyword(attr, SettingId::kHalftone); !why.empty()) return why;
  }
  const char* mirror = job::SettingOf(SettingId::kMirror).ippAttribute;
  if (ipp_attribute_t* attr = ippFindAttribute(request, mirror, IPP_TAG_ZERO)) {
    *attribute = attr;
    if (ippGetCount(attr) != 1 || ippGetValueTag(attr) != IPP_TAG_BOOLEAN) {
      return std::string(mirror) + " is not one boolean (true or false)";
    }
  }
  // Asked for by its collection tag, so that ippGetCollection below has a collection to return.
  if (ipp_attribute_t* attr = ippFindAttribute(request, "media-col", IPP_TAG_BEGIN_COLLECTION)) {
    *attribute = attr;
    ipp_t* col = ippGetCollection(attr, 0);
    for (SettingId id : {SettingId::kPlateType, SettingId::kFeed}) {
      ipp_attribute_t* member =
          ippFindAttribute(col, job::SettingOf(id).ippAttribute, IPP_TAG_ZERO);
      if (member == nullptr) continue;
      // *attribute stays on the whole media-col; only the message names the member.
      if (std::string why = CheckKeyword(member, id); !why.empty()) return "media-col's " + why;
    }
  }
  *attribute = nullptr;
  return "";
}

void SetJobCheck(pappl_system_t* system) {
  // The weak symbol's address is null when the linked PAPPL lacks the function, and calling it
  // then would crash.
  if (papplSystemSetJobValidateCallback != nullptr) {
    papplSystemSetJobValidateCallback(system, Check, nullptr);
  }
}

}  // namespace kelvra::app
