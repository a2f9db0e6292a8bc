// The document's device mode: device-mode files, and the record a job prints with.
//
// A device-mode file holds one record: a header through dmDriverExtra (72 bytes) whose dmSize
// and dmDriverExtra declare the record's length; bytes after it are dropped. ReadDevmodeFile
// takes only a regular file (not a pipe, a device or a folder), reads no more than the declared
// length and refuses a record that declares more than kMaxDevmodeFileBytes, so a huge or endless
// file is never read whole.
//
// The document's record is made as an application gets it: the interface module's sheet-less
// DrvDocumentPropertySheets, first asked for the size, then with DM_COPY (the printer's default
// device mode merged in; on first use the built-in plates are installed into the forms database
// through the administration handle), with the caller's record as pdmIn after DrvConvertDevMode
// made it the current record. ApplyChoices then sets the chosen fields: the plate (dmFormName
// and the private plate fields, DM_FORMNAME without DM_PAPERSIZE), orientation, copies, colour,
// and each private setting with its item bit in appliedItems and changedItems (so a document
// sheet opened on the record later keeps it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "job/choices.h"
#include "job/plates.h"
#include "platform/types.h"

namespace kelvra::job {

class Session;

// The byte count of a device-mode header: everything through dmDriverExtra.
inline constexpr size_t kDevmodeHeaderSize = 72;
// The most a device-mode file may declare.
inline constexpr size_t kMaxDevmodeFileBytes = 64 * 1024;

// Reads a device-mode file. Throws Error naming the file and the problem: not a regular file,
// unreadable, shorter than the header, a dmSize smaller than the header, a declared length over
// kMaxDevmodeFileBytes, or fewer bytes than declared. The result holds exactly dmSize +
// dmDriverExtra bytes.
std::vector<uint8_t> ReadDevmodeFile(const std::string& path);

// The record brought to the current version (396 bytes) through DrvConvertDevMode, with the
// driver's defaults where it says nothing; the record itself when it is current. `origin` names
// it in messages. REQUIRES: record holds its own dmSize + dmDriverExtra bytes.
std::vector<uint8_t> CurrentRecord(Session& session, const std::string& printer,
                                   const std::vector<uint8_t>& record, const std::string& origin);

// The document's device mode from the sheet-less document sheet (396 bytes). REQUIRES: input
// null or a current record.
std::vector<uint8_t> DocumentDevmode(Session& session, HANDLE printer,
                                     const std::string& printerName,
                                     const std::vector<uint8_t>* input);

// Sets the chosen fields in the record (see above); the plate must be one of `plates`, else
// UsageError listing them. Returns the plate the record names when it was chosen, else null.
// REQUIRES: record holds a current 396-byte record.
const Plate* ApplyChoices(std::vector<uint8_t>* record, const Choices& choices,
                          const std::vector<Plate>& plates, const std::string& printerName);

}  // namespace kelvra::job
