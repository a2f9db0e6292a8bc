// The printer's plates: the forms of the forms database that carry FORM_PRINTER, in enumeration
// order (their position is the plate list's index), and custom plates added or removed as the
// printer sheet does it.
//
// AddCustomPlate plays the user's part at the printer sheet: its "New PLATE SIZE" button, the
// New Plate dialog with the name, width and length typed in, the dialog's OK, and the sheet
// cancelled at the end (adding a plate does not make it the printer's plate). The interface
// module names the plate after its size, "NAME(WWmmXLLLmm)", and checks it: a plate the dialog
// refuses is refused with the dialog's own words ("Invalid Parameter ..."). RemoveCustomPlate
// selects the plate in the sheet, presses "Remove PLATE SIZE" and answers the question with OK.
// Both open the printer for administration; another process may add or remove plates at the
// same time.
#pragma once

#include <string>
#include <vector>

#include "job/printer.h"
#include "platform/types.h"

namespace kelvra::job {

class Session;

struct Plate {
  std::string name;      // form name, UTF-8
  int index = 0;         // position in the printer's plate list
  SIZEL size{0, 0};      // micrometres, as the forms database holds it
  bool builtin = false;  // one of the driver's built-in plates
};

// The printer's plates (an empty name: the store's default printer); throws Error. On a new
// store the built-in plates are installed first, as a job's first use installs them.
std::vector<Plate> ListPlates(Session& session, const std::string& printer);
// The same through an open handle.
std::vector<Plate> ReadPlates(Session& session, HANDLE printer);
// The plate of that name (compared without regard to letter case, as the forms database does),
// or null.
const Plate* FindPlate(const std::vector<Plate>& plates, const std::string& name);

// The dialog's fields hold this many digits.
inline constexpr size_t kWidthDigits = 2;
inline constexpr size_t kLengthDigits = 3;
// The name edit takes this many characters.
inline constexpr size_t kPlateNameChars = 50;

// Adds a custom plate; widthMm and lengthMm are the millimetres as typed (digits). Returns the
// name the plate got. Throws UsageError for a name that is not well-formed UTF-8 or that the
// rule of plate_name.h refuses, Error with the dialog's words when it refuses the plate, and when
// the forms database did not take it (a form of that name exists).
std::string AddCustomPlate(Session& session, const std::string& printer, const std::string& name,
                           const std::string& widthMm, const std::string& lengthMm);
// Removes the plate of exactly that name; throws Error when there is none or it stayed.
void RemoveCustomPlate(Session& session, const std::string& printer, const std::string& name);

// A custom plate that one job brings (the CUPS filter's or the printer application's job of a
// size no plate has): added as the printer sheet adds one, named "Custom(WWmmXLLLmm)", for the
// job's run only, and removed again when this ends, so the store's plate list after the job is
// what it was before. Only `kelvra forms add` and the application's Plates page add plates for
// good. The caller holds the session for the job's whole run, so no one else sees the plate.
class JobPlate {
 public:
  // Adds the plate; sizeMicrometres in whole millimetres. Throws as AddCustomPlate does.
  JobPlate(Session& session, const std::string& printer, SIZEL sizeMicrometres);
  ~JobPlate();
  JobPlate(const JobPlate&) = delete;
  JobPlate& operator=(const JobPlate&) = delete;
  const std::string& name() const { return name_; }

 private:
  Session& session_;
  std::string printer_;
  std::string name_;
};

}  // namespace kelvra::job
