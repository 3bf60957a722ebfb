// The rows of a zipped row-set answer, read while the answer is decoded: a
// pull parser (expat, suspended at the end of every row) over the UTF-8 text
// that PayloadDecoder hands out, so only one row is held at a time.
//
// The rows are those every caller of the report service reads: below the
// document element "rowset", the first "row" element in document order, then
// the elements that follow it under the same parent. A column is the first
// child element of the row with the column's name; its value is all the text
// below it, where a piece of text between two tags that is only white space
// (space, tab, CR, LF, written as such) is not part of it. The text must be
// well-formed XML; a document type with entity declarations is refused.
// Not thread-safe; one object per answer.
#pragma once

#include "payload_stream.h"
#include "xlsx_report.h"

#include <expat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::addin {

class RowSetStream final : public RowSource {
 public:
  // Reads payload for the given columns (the model's, in its order; a name
  // may appear twice).
  RowSetStream(PayloadSource& payload, const std::vector<std::string>& columns);
  ~RowSetStream() override;
  RowSetStream(const RowSetStream&) = delete;
  RowSetStream& operator=(const RowSetStream&) = delete;

  // Reads as far as the end of the first row (or of the rows, when there are
  // none). False when the answer is not a row set up to there; Error() says
  // why. Next() then starts with that row.
  bool Open();

  bool Next() override;
  const std::string* Value(std::size_t c) const override;
  std::optional<std::string> Error() const override { return error_; }

 private:
  struct Slot {
    std::string value;
    bool present = false;
  };

  bool Advance();
  bool Fail(std::string reason);
  bool HandleStatus(XML_Status status);
  int FindSlot(const char* name);
  void BeginRow();
  void FlushRun() {
    run_.clear();
    run_is_text_ = false;
  }

  static void OnStart(void* self, const XML_Char* name, const XML_Char** attributes);
  static void OnEnd(void* self, const XML_Char* name);
  static void OnText(void* self, const XML_Char* s, int len);
  static void OnCdataStart(void* self);
  static void OnCdataEnd(void* self);
  static void OnMarkup(void* self, const XML_Char* data);
  static void OnProcessingInstruction(void* self, const XML_Char* target, const XML_Char* data);
  static void OnEntityDecl(void* self, const XML_Char* name, int parameter, const XML_Char* value,
                           int length, const XML_Char* base, const XML_Char* system_id,
                           const XML_Char* public_id, const XML_Char* notation);
  void Abort(std::string reason);

  PayloadDecoder decoder_;
  XML_Parser parser_;
  std::vector<std::string> names_;        // distinct column names
  std::vector<std::size_t> column_slot_;  // model column -> slot
  std::vector<Slot> slots_;               // by distinct name
  std::size_t slot_hint_ = 0;             // where the next column usually is

  int depth_ = 0;
  bool root_is_rowset_ = false;
  int row_depth_ = 0;  // depth of the rows, 0 until the first row is found
  bool in_row_ = false;
  bool rows_over_ = false;
  int column_depth_ = 0;  // depth of the column being read, 0 when none
  int capture_ = -1;      // its slot
  bool in_cdata_ = false;
  std::string run_;  // white space of the current piece of text, held until it is known to be more
  bool run_is_text_ = false;

  bool row_ready_ = false;
  bool suspended_ = false;
  bool final_fed_ = false;
  bool done_ = false;
  bool opened_ = false;
  bool first_pending_ = false;  // Open() read the first row; Next() hands it out
  bool first_result_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> handler_error_;
};

}  // namespace tarvo::addin
