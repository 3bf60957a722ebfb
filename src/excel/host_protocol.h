// The request/answer protocol between the spreadsheet client and the
// tarvo_sheet_host process. The client writes one request to the host's
// standard input and reads one answer from its standard output; the host
// handles one request at a time.
//
// Every message is a frame: a 4-byte big-endian body length, then the body,
// a sequence of fields, each a 4-byte big-endian length followed by that many
// bytes. Field 0 of a request names the operation; field 0 of an answer is
// "ok" (result fields follow) or "error" (one field: the description).
// A variant travels as two fields: a kind tag ("empty", "i2", "i4", "r8",
// "bool", "text") and its value as text (decimal integers; r8 with 17
// significant digits; bool "true"/"false"; text as its UTF-8 bytes; "" for
// empty). Threading: none; the functions are pure.
#pragma once

#include "base/status.h"
#include "tarvo/variant.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::excel::protocol {

// Operation names (field 0 of a request) and their fields:
inline constexpr std::string_view kHello = "hello";             // -> "tarvo_sheet_host", version
inline constexpr std::string_view kSetVisible = "set_visible";  // locale, "1"|"0"
inline constexpr std::string_view kGetVisible = "get_visible";  // -> "1"|"0"
inline constexpr std::string_view kSetDisplayAlerts = "set_display_alerts";  // locale, "1"|"0"
inline constexpr std::string_view kGetDisplayAlerts = "get_display_alerts";  // -> "1"|"0"
inline constexpr std::string_view kOpen = "workbooks_open";                  // locale, file name
inline constexpr std::string_view kAdd = "workbooks_add";      // locale -> workbook name
inline constexpr std::string_view kClose = "workbooks_close";  // locale
inline constexpr std::string_view kCount = "workbooks_count";  // -> number of open workbooks
inline constexpr std::string_view kVersion = "version";        // locale -> version text
inline constexpr std::string_view kRun = "run";                // macro, args... -> variant
inline constexpr std::string_view kQuit = "quit";              // -> (the host then exits)

inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kHostName = "tarvo_sheet_host";
inline constexpr std::string_view kProtocolVersion = "1";

// Largest body accepted; a larger length prefix is treated as corruption.
inline constexpr std::uint32_t kMaxBody = 64u << 20;

using Fields = std::vector<std::string>;

// The frame (length prefix and body) for the fields; invalid when the body
// would be larger than kMaxBody.
base::Result<std::string> EncodeFrame(const Fields& fields);

// Reads the big-endian body length from the first 4 bytes of a frame.
std::uint32_t DecodeLength(const unsigned char header[4]);

// Splits a frame body into its fields; fails (corruption) when the body is
// malformed (a field running past the end).
base::Result<Fields> DecodeBody(std::string_view body);

// Appends the two fields of a variant. Invalid for a kind that cannot travel
// (byte arrays); `fields` is then unchanged.
base::Status AppendVariant(Fields& fields, const automation::Variant& value);

// The variant held by fields[at] and fields[at + 1]; fails (corruption) when
// they are missing or malformed.
base::Result<automation::Variant> ReadVariant(const Fields& fields, std::size_t at);

}  // namespace tarvo::excel::protocol
