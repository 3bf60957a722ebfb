// The rows of a zipped row-set answer, read while the answer is decoded: the
// row-set scanner (codec/rowset_scan.h, the rules of the component's reader)
// over the UTF-8 text that PayloadDecoder hands out, stopping at the end of
// every row, so only one row is held at a time. Not thread-safe; one object
// per answer.
#pragma once

#include "codec/payload_stream.h"
#include "codec/rowset_scan.h"
#include "xlsx_report.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::addin {

class RowSetStream final : public RowSource {
 public:
  // Reads payload for the given columns (the model's, in its order; a name
  // may appear twice).
  RowSetStream(codec::PayloadSource& payload, const std::vector<std::string>& columns);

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
  bool FetchMore();  // appends text until what is unparsed has doubled
  bool Fail(std::string reason);
  bool Malformed(const std::string& what);
  bool DecodesToTheEnd();  // reads the decoder to its end; false when it fails
  int FindSlot(std::string_view name);
  void BeginRow();

  codec::PayloadDecoder decoder_;
  codec::RowSetScanner scanner_;
  std::vector<std::string> names_;        // distinct column names
  std::vector<std::size_t> column_slot_;  // model column -> slot
  std::vector<Slot> slots_;               // by distinct name
  std::size_t slot_hint_ = 0;             // where the next column usually is
  int capture_ = -1;                      // slot of the column being read

  std::string buffer_;  // text read and not yet parsed, from pos_
  std::size_t pos_ = 0;
  std::uint64_t consumed_ = 0;  // characters dropped from the front of buffer_
  bool text_done_ = false;      // the decoder has handed out everything
  bool at_nul_ = false;         // a NUL ended the document early

  bool done_ = false;
  bool opened_ = false;
  bool first_pending_ = false;  // Open() read the first row; Next() hands it out
  bool first_result_ = false;
  std::optional<std::string> error_;
};

}  // namespace tarvo::addin
