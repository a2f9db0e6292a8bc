// The PPD text of the plate printer's queue (see ppd_writer.h), and the page size names of
// options.h.
#include "cups/ppd_writer.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

#include "job/plate_size.h"
#include "job/settings_table.h"
#include "job/words.h"

#ifndef KELVRA_VERSION
#error "KELVRA_VERSION must name the project's version"
#endif

namespace kelvra::cups {
namespace {

// Points with two decimals, the way PPDs write them ("113.39").
std::string Points(long micrometres) {
  // Writes the queue's PPD as one string from a PpdModel. MakePpd first checks the whole model and
  // throws at the first problem; then it adds line after line to a Writer: fixed entries, plates,
  // custom size limits, resolution, the header settings and the presets. The writing part indexes
  // the model's lists without checking again, so it depends on the first part. PageSizeName
  // supplies the keyword that links a plate's entries and the defaults, so they must all use it.
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", micrometres / kMicrometresPerPoint);
  return text;
}

// Emptiness is tested apart because IsPpdText accepts an empty text. The second argument says in
// the message which text was at fault.
void CheckText(const std::string& text, const std::string& what) {
  if (text.empty()) throw std::invalid_argument(what + " has no text");
  if (!IsPpdText(text)) {
    throw std::invalid_argument(what + " \"" + text +
                                "\" holds a character a PPD text cannot carry");
  }
}

// Gathers the text in memory, so an exception on the way leaves no half-written PPD behind.
class Writer {
 public:
  // Adds the line end itself; callers pass the line without one.
  void Line(const std::string& line) { text_ += line + "\n"; }
  // *OpenUI *KEY/TEXT: TYPE ... *CloseUI: *KEY around the choices.
  void Open(const std::string& key, const std::string& text, const char* type) {
    Line("*OpenUI *" + key + "/" + text + ": " + type);
    Line("*OrderDependency: 10 AnySetup *" + key);
  }
  // Must be given the key of the Open before it, since a PPD reader matches the two by keyword.
  void Close(const std::string& key) { Line("*CloseUI: *" + key); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

// An empty text passes; where a text is required, CheckText refuses it.
bool IsPpdText(const std::string& text) {
  for (const char c : text) {
    // As unsigned values the bytes of a UTF-8 character beyond ASCII are 0x80 or more, so the
    // upper limit below refuses them. The lower limit refuses line ends, which would split a PPD
    // line in two.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == ':' || c == '"' || c == '<') return false;
  }
  return true;
}

// Three decimals of a millimetre are exact micrometres, so two plates share a name only when their
// sizes are equal to the micrometre. ModelFromSheet and MakePpd use the name to find duplicates
// for that reason.
std::string PageSizeName(long width, long length) {
  auto millimetres = [](long micrometres) {
    char text[32];
    if (micrometres % 1000 == 0) {
      std::snprintf(text, sizeof text, "%ld", micrometres / 1000);
    } else {
      // 40500 micrometres give "40.500", which is trimmed to "40.5". The remainder is not zero
      // here, so the trimming stops at a digit after the point and cannot reach the point itself.
      std::snprintf(text, sizeof text, "%.3f", micrometres / 1000.0);
      std::string t = text;
      while (t.back() == '0') t.pop_back();
      return t;
    }
    return std::string(text);
  };
  return millimetres(width) + "x" + millimetres(length) + "mm.Fullbleed";
}

std::string MakePpd(const PpdModel& model) {
  // Everything is checked before a line is written.
  if (model.plates.empty()) throw std::invalid_argument("the driver lists no plates");
  // The index is used unchecked further down to name the default page size.
  if (model.defaultPlate >= model.plates.size()) {
    throw std::invalid_argument("the default plate is not one of the plates");
  }
  CheckText(model.plateText, "the plate size caption");
  std::set<std::string> names;
  for (const PpdPlate& p : model.plates) {
    CheckText(p.text, "plate");
    if (p.width < 1000 || p.length < 1000 || p.width > 1000000 || p.length > 1000000) {
      throw std::invalid_argument("plate \"" + p.text + "\" has a size outside 1 mm to 1 m");
    }
    // The name becomes the keyword of the choice, and a keyword may stand only once in an option.
    if (!names.insert(PageSizeName(p.width, p.length)).second) {
      throw std::invalid_argument("plate \"" + p.text + "\" has the size of an earlier plate");
    }
  }
  for (size_t i = 0; i < std::size(job::kHeaderSettings); ++i) {
    const job::Setting& rule = job::SettingOf(job::kHeaderSettings[i]);
    const PpdSetting& s = model.settings[i];
    CheckText(s.text, std::string("the caption of ") + rule.ppdKeyword);
    // The loops below take a choice's text at value - lo, so a shorter list would be read past its
    // end and a longer one would leave texts unused.
    if (static_cast<int>(s.choiceTexts.size()) != rule.hi - rule.lo + 1) {
      throw std::invalid_argument(std::string("the driver's \"") + rule.caption + "\" has " +
                                  std::to_string(s.choiceTexts.size()) + " choices, not " +
                                  std::to_string(rule.hi - rule.lo + 1));
    }
    for (const std::string& t : s.choiceTexts) CheckText(t, std::string("a choice of ") + s.text);
    // The default is turned into a choice keyword below, which needs a value within the table's
    // range.
    if (s.defaultValue < rule.lo || s.defaultValue > rule.hi) {
      throw std::invalid_argument(std::string("the default of \"") + rule.caption + "\" is " +
                                  std::to_string(s.defaultValue));
    }
  }

  Writer w;
  w.Line("*PPD-Adobe: \"4.3\"");
  w.Line("*% The plate printer's queue, written by kelvra from the driver's own plate list and");
  w.Line("*% option tables. Each setting reaches the filter in the page header's cupsInteger.");
  w.Line("*% Colour jobs print each colour solid in its ink (light colours print no ink); the");
  w.Line("*% dithering halftones only the pages of monochrome jobs that hold colour.");
  w.Line("*FormatVersion: \"4.3\"");
  w.Line("*FileVersion: \"" KELVRA_VERSION "\"");
  w.Line("*LanguageVersion: English");
  w.Line("*LanguageEncoding: ISOLatin1");
  w.Line("*PCFileName: \"KELVRA.PPD\"");
  w.Line("*Manufacturer: \"Kelvra\"");
  w.Line("*Product: \"(Plate Printer)\"");
  w.Line("*ModelName: \"Kelvra Plate Printer\"");
  w.Line("*ShortNickName: \"Kelvra Plate Printer\"");
  w.Line("*NickName: \"Kelvra Plate Printer, " KELVRA_VERSION "\"");
  w.Line("*PSVersion: \"(3010.000) 0\"");
  w.Line("*LanguageLevel: \"3\"");
  w.Line("*ColorDevice: True");
  w.Line("*DefaultColorSpace: RGB");
  w.Line("*FileSystem: False");
  w.Line("*Throughput: \"1\"");
  // The driver turns a landscape page a quarter clockwise: its left edge becomes the plate's top.
  // That is the turn CUPS's filters call Minus90, so a landscape document turned by CUPS onto a
  // portrait page of the plate comes out as the driver prints it.
  w.Line("*LandscapeOrientation: Minus90");
  w.Line("*TTRasterizer: Type42");
  w.Line("*cupsVersion: 2.4");
  w.Line("*cupsModelNumber: 0");
  // Tells CUPS that the printer makes the copies: the pages come once, and the count travels in
  // NumCopies, which CheckPageHeader reads.
  w.Line("*cupsManualCopies: False");
  // The fields are the source type, the type the filter writes, its cost (0) and the program's
  // name.
  w.Line(std::string("*cupsFilter2: \"application/vnd.cups-raster ") + kPrinterType + " 0 " +
         kFilterName + "\"");

  // Plates: one page size each, the whole plate printable.
  const std::string defaultName =
      PageSizeName(model.plates[model.defaultPlate].width, model.plates[model.defaultPlate].length);
  // The PPD format wants the same sizes under both keywords, so one loop writes both and they
  // cannot drift apart.
  for (const char* key : {"PageSize", "PageRegion"}) {
    w.Open(key, model.plateText, "PickOne");
    w.Line(std::string("*Default") + key + ": " + defaultName);
    for (const PpdPlate& p : model.plates) {
      w.Line(std::string("*") + key + " " + PageSizeName(p.width, p.length) + "/" + p.text +
             ": \"<</PageSize[" + Points(p.width) + " " + Points(p.length) +
             "]/ImagingBBox null>>setpagedevice\"");
    }
    w.Close(key);
  }
  w.Line("*DefaultImageableArea: " + defaultName);
  for (const PpdPlate& p : model.plates) {
    // The area runs from 0 0 to the full size, which is how a PPD says that a plate has no
    // margins.
    w.Line("*ImageableArea " + PageSizeName(p.width, p.length) + "/" + p.text + ": \"0 0 " +
           Points(p.width) + " " + Points(p.length) + "\"");
  }
  w.Line("*DefaultPaperDimension: " + defaultName);
  for (const PpdPlate& p : model.plates) {
    w.Line("*PaperDimension " + PageSizeName(p.width, p.length) + "/" + p.text + ": \"" +
           Points(p.width) + " " + Points(p.length) + "\"");
  }

  // Custom plates within the New Plate dialog's ranges; the limits are rounded outwards so that
  // a size of exactly 10 or 80 mm (45 or 500 mm) is within them.
  auto outward = [](long micrometres, bool up) {
    // 80 mm are 226.7717 points and 10 mm are 28.3465. Ordinary rounding would give 226.77 and
    // 28.35 and shut out exactly these sizes; rounding outwards gives 226.78 and 28.34.
    const double points = micrometres / kMicrometresPerPoint;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f",
                  (up ? std::ceil(points * 100) : std::floor(points * 100)) / 100);
    return std::string(text);
  };
  w.Line("*HWMargins: 0 0 0 0");
  // The job layer's limits are in millimetres and outward takes micrometres, hence the factor
  // 1000.
  w.Line("*MaxMediaWidth: \"" + outward(job::kCustomMaxWidth * 1000L, true) + "\"");
  w.Line("*MaxMediaHeight: \"" + outward(job::kCustomMaxLength * 1000L, true) + "\"");
  w.Line("*NonUIOrderDependency: 10 AnySetup *CustomPageSize True");
  // The five parameters arrive on the stack in the order numbered below. The three pops drop
  // orientation and both offsets, leaving width and height. "5 -2 roll" then lifts these two over
  // the dictionary mark, the name and the array mark, so that they end up inside the PageSize
  // array.
  w.Line(
      "*CustomPageSize True: \"pop pop pop <</PageSize[5 -2 roll]/ImagingBBox null>>"
      "setpagedevice\"");
  w.Line("*End");
  w.Line("*ParamCustomPageSize Width: 1 points " + outward(job::kCustomMinWidth * 1000L, false) +
         " " + outward(job::kCustomMaxWidth * 1000L, true));
  w.Line("*ParamCustomPageSize Height: 2 points " + outward(job::kCustomMinLength * 1000L, false) +
         " " + outward(job::kCustomMaxLength * 1000L, true));
  // The offsets and the orientation are fixed at 0 because the code above discards them; they are
  // declared since it expects five parameters.
  w.Line("*ParamCustomPageSize WidthOffset: 3 points 0 0");
  w.Line("*ParamCustomPageSize HeightOffset: 4 points 0 0");
  w.Line("*ParamCustomPageSize Orientation: 5 int 0 0");

  w.Open("Resolution", "Resolution", "PickOne");
  const std::string dpi = std::to_string(kDotsPerInch);
  // The number comes from kDotsPerInch, which CheckPageHeader also compares with, so the queue
  // asks for the resolution the filter accepts.
  w.Line("*DefaultResolution: " + dpi + "dpi");
  w.Line("*Resolution " + dpi + "dpi/" + dpi + " DPI: \"<</HWResolution[" + dpi + " " + dpi +
         "]>>setpagedevice\"");
  w.Close("Resolution");

  // The settings: each choice sets its header integer; the colour choices also ask for 8-bit RGB.
  for (size_t i = 0; i < std::size(job::kHeaderSettings); ++i) {
    const job::Setting& rule = job::SettingOf(job::kHeaderSettings[i]);
    const PpdSetting& s = model.settings[i];
    const bool boolean = rule.ippKind == job::IppKind::kBoolean;
    // A Boolean option in a PPD has the choices True and False, so the table's kind decides the
    // type written here.
    w.Open(rule.ppdKeyword, s.text, boolean ? "Boolean" : "PickOne");
    w.Line(std::string("*Default") + rule.ppdKeyword + ": " + job::PpdChoice(rule, s.defaultValue));
    for (int value = rule.lo; value <= rule.hi; ++value) {
      // The header integer holds the value itself, not the position in the list: with lo 1, the
      // first choice writes 1 and takes text 0. CheckPageHeader reads the same number back.
      std::string code =
          "/cupsInteger" + std::to_string(rule.headerInteger) + " " + std::to_string(value);
      if (rule.id == job::SettingId::kColor) {
        // Colour space 1 is RGB and colour order 0 is chunked, a pixel format that CheckPageHeader
        // accepts. It goes with all the colour choices, so monochrome jobs ask for RGB pages too.
        code = "/cupsColorSpace 1/cupsColorOrder 0/cupsBitsPerColor 8" + code;
      }
      w.Line(std::string("*") + rule.ppdKeyword + " " + job::PpdChoice(rule, value) + "/" +
             s.choiceTexts[static_cast<size_t>(value - rule.lo)] + ": \"<<" + code +
             ">>setpagedevice\"");
    }
    w.Close(rule.ppdKeyword);
  }

  // IPP's print-color-mode and print-quality reach a PPD queue only through presets: one for
  // each colour mode at each of CUPS's three qualities. The printer has one quality (300 dpi), so
  // a quality changes nothing; each preset sets the colour choice that its mode names.
  const job::Setting& color = job::SettingOf(job::SettingId::kColor);
  const PpdSetting& colorTexts = model.settings[0];
  // Guards the index 0 above: if the table is reordered, the build stops instead of the presets
  // taking another setting's texts.
  static_assert(job::kHeaderSettings[0] == job::SettingId::kColor);
  struct Quality {
    const char *name, *apple;
  };
  constexpr Quality kQualities[] = {{"Draft", "low"}, {"Normal", "mid"}, {"High", "high"}};
  for (int value = color.lo; value <= color.hi; ++value) {
    const std::string& text = colorTexts.choiceTexts[static_cast<size_t>(value - color.lo)];
    std::string name;
    // Reduces the text to a plain keyword: "Black & white" would become "Black___white". The cast
    // is needed because isalnum is undefined for negative values.
    for (const char c : text) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    for (const Quality& q : kQualities) {
      // The text after the slash is what people see, so it keeps the driver's wording with the
      // quality added. The mode comes from ippValues at the same position as the text.
      w.Line(std::string("*APPrinterPreset ") + name + "_" + q.name + "/" + text + ", " + q.name +
             ": \"*" + color.ppdKeyword + " " + job::PpdChoice(color, value) +
             " com.apple.print.preset.graphicsType General com.apple.print.preset.output-mode " +
             color.ippValues[static_cast<size_t>(value - color.lo)] +
             " com.apple.print.preset.quality " + q.apple + "\"");
    }
  }
  return w.text();
}

}  // namespace kelvra::cups
