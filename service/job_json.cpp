// Checking a job's JSON with nlohmann::json.
#include "service/job_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <strings.h>

namespace tarvo::service {
namespace {

using Json = nlohmann::json;

// The limits count bytes of UTF-8, not characters.
constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
constexpr std::size_t kMaxFieldBytes = 4000;
constexpr std::size_t kMaxUrlBytes = 8192;
constexpr std::size_t kMaxAttachments = 100;
constexpr const char* kAttachmentsField = "ATTACHMENTS";

// The job columns a caller may give, in the queue's order.
constexpr const char* kJobColumns[] = {
    "USER_ID",  "USER_NAME",   "NAME",        "ORG_ID",     "ORG_NAME",   "LOC_ID",
    "LOC_NAME", "REPORT_CODE", "ATTACHMENT_FLG", "NEED_MAIL", "MAIL_FROM", "MAIL_TO",
    "MAIL_CC",  "MAIL_BCC",    "MSG_SUBJECT", "MSG_HEADER", "MSG_BODY",   "MSG_FOOTER",
    "NEED_FAX", "FAX_NUMBER"};

// Equal lengths are required first: this keeps the comparison inside both views and stops "URL"
// from matching the start of "URLS".
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsMessageField(std::string_view column) {
  return column == "MSG_HEADER" || column == "MSG_BODY" || column == "MSG_FOOTER";
}

// The text of a field's value (none for null); a failure for another type.
base::Result<std::optional<std::string>> TextValue(const Json& value, const std::string& name) {
  // The result has three states: a failure, no text (null), or a text, which may be empty. The
  // number 42 becomes "42", while 1.5 and true are refused.
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return std::optional<std::string>(value.get<std::string>());
  if (value.is_number_integer()) return std::optional<std::string>(value.dump());
  return base::Status::InvalidArgument(name + " must be a string, not " + value.type_name());
}

// Two dots are refused anywhere, so "A..B" fails while "SALES.V2" passes. The bytes are taken as
// unsigned, since a signed char would make UTF-8 bytes from 0x80 up negative and so count them as
// control characters.
bool HasPathCharacters(std::string_view code) {
  if (code.find("..") != std::string_view::npos) return true;
  return std::any_of(code.begin(), code.end(), [](unsigned char c) {
    return c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f;
  });
}

// The fields are handled through a table that ties each name to its target, its limit and its rule
// for '&', so a new field needs just a new row. The index goes into the messages counted from 0:
// the first item's address is "ATTACHMENTS[0].URL".
base::Result<NewAttachment> ParseAttachment(const Json& item, std::size_t index) {
  const std::string where = std::string(kAttachmentsField) + "[" + std::to_string(index) + "]";
  if (!item.is_object()) {
    return base::Status::InvalidArgument(
        where + " must be an object with URL, DISP_FILE_NAME, ATTACHUSER and ATTACHPWD");
  }
  NewAttachment a;
  struct Field {
    const char* name;
    // Points into the local attachment, so the table must not outlive it.
    std::string* target;
    std::size_t max;
    bool ampersand_allowed;  // the password is the list item's last field
  };
  const Field fields[] = {{"URL", &a.url, kMaxUrlBytes, false},
                          {"DISP_FILE_NAME", &a.disp_file_name, kMaxFieldBytes, false},
                          {"ATTACHUSER", &a.attach_user, kMaxFieldBytes, false},
                          {"ATTACHPWD", &a.attach_pwd, kMaxFieldBytes, true}};
  // Finds keys that differ only in case, such as "URL" and "url": both reach the same row of the
  // table, and the second would overwrite the first.
  std::vector<bool> seen(std::size(fields));
  for (const auto& entry : item.items()) {
    const std::string& key = entry.key();
    const Json& value = entry.value();
    const auto f = std::find_if(std::begin(fields), std::end(fields),
                                [&](const Field& x) { return SameName(key, x.name); });
    if (f == std::end(fields)) {
      return base::Status::InvalidArgument("unknown field '" + key + "' in " + where);
    }
    const std::size_t i = static_cast<std::size_t>(f - std::begin(fields));
    const std::string name = where + "." + f->name;
    if (seen[i]) {
      return base::Status::InvalidArgument(name + " is given twice");
    }
    seen[i] = true;
    const auto text = TextValue(value, name);
    if (!text) return text.status();
    *f->target = text->value_or("");
    if (f->target->size() > f->max) {
      return base::Status::InvalidArgument(name + " is longer than " + std::to_string(f->max) +
                                           " bytes");
    }
    // The service hands attachments out as "URL&NAME&USER&PASSWORD" items
    // separated by '<': these characters would split the item elsewhere.
    if (f->target->find('<') != std::string::npos ||
        (!f->ampersand_allowed && f->target->find('&') != std::string::npos)) {
      return base::Status::InvalidArgument(name + " must not contain '<'" +
                                           (f->ampersand_allowed ? "" : " or '&'") +
                                           " (they separate the attachment list)");
    }
  }
  // Tested after the loop, so that an absent URL, a null and an empty string all end here.
  if (a.url.empty()) {
    return base::Status::InvalidArgument(where + ".URL is missing");
  }
  return a;
}

}  // namespace

// Each value goes into the slot of its column, so the result follows the order of kJobColumns
// whatever the order of the keys in the JSON. Rules that involve defaults or several fields wait
// until all keys are read, because a key may come before the one it depends on.
base::Result<NewJob> ParseJobJson(std::string_view text) {
  // Tested before parsing, so that an oversized body costs no parsing time or memory.
  if (text.size() > kMaxJobJsonBytes) {
    return base::Status::InvalidArgument("the job is larger than " +
                                         std::to_string(kMaxJobJsonBytes) + " bytes");
  }
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception& e) {  // a syntax error, or a number beyond range
    return base::Status::InvalidArgument(std::string("the body is not JSON: ") + e.what());
  }
  if (!doc.is_object()) {
    return base::Status::InvalidArgument(std::string("the body must be a JSON object, not ") +
                                         doc.type_name());
  }
  std::vector<std::optional<std::string>> values(std::size(kJobColumns));
  std::vector<bool> seen(std::size(kJobColumns));
  NewJob job;
  bool attachments_seen = false;
  for (const auto& entry : doc.items()) {
    const std::string& key = entry.key();
    const Json& value = entry.value();
    if (SameName(key, kAttachmentsField)) {
      if (attachments_seen) {
        return base::Status::InvalidArgument(std::string(kAttachmentsField) + " is given twice");
      }
      // Set before the null test, so a null list counts as given: "ATTACHMENTS": null beside
      // "attachments": [] is refused.
      attachments_seen = true;
      if (value.is_null()) continue;
      if (!value.is_array()) {
        return base::Status::InvalidArgument(std::string(kAttachmentsField) +
                                             " must be a list, not " + value.type_name());
      }
      // Exactly 100 items pass; the count is tested before any item is parsed.
      if (value.size() > kMaxAttachments) {
        return base::Status::InvalidArgument(std::string(kAttachmentsField) + " has more than " +
                                             std::to_string(kMaxAttachments) + " items");
      }
      for (std::size_t i = 0; i < value.size(); ++i) {
        auto a = ParseAttachment(value[i], i);
        if (!a) return a.status();
        job.attachments.push_back(std::move(*a));
      }
      continue;
    }
    // From here on the spelling of the table is used, not the caller's: "mail_to" finds "MAIL_TO",
    // which then appears in the messages and later as the column name in the INSERT.
    const auto column = std::find_if(std::begin(kJobColumns), std::end(kJobColumns),
                                     [&](const char* c) { return SameName(key, c); });
    if (column == std::end(kJobColumns)) {
      return base::Status::InvalidArgument("unknown field '" + key + "'");
    }
    const std::size_t i = static_cast<std::size_t>(column - std::begin(kJobColumns));
    if (seen[i]) {
      return base::Status::InvalidArgument(std::string(*column) + " is given twice");
    }
    seen[i] = true;
    auto text_value = TextValue(value, *column);
    if (!text_value) return text_value.status();
    const std::size_t max = IsMessageField(*column) ? kMaxMessageBytes : kMaxFieldBytes;
    // The first star opens the Result, the second the optional inside it; a null has no length to
    // test.
    if (*text_value && (*text_value)->size() > max) {
      return base::Status::InvalidArgument(std::string(*column) + " is longer than " +
                                           std::to_string(max) + " bytes");
    }
    // A null leaves the slot without a value, and the column is then not written. An empty string
    // is kept as a value of its own.
    values[i] = std::move(*text_value);
  }
  // Takes only names spelled exactly as in kJobColumns; another name would index one past the last
  // slot. The reference it returns points into values.
  auto value_of = [&](std::string_view column) -> const std::optional<std::string>& {
    const auto it = std::find_if(std::begin(kJobColumns), std::end(kJobColumns),
                                 [&](const char* c) { return column == c; });
    return values[static_cast<std::size_t>(it - std::begin(kJobColumns))];
  };
  const auto& report_code = value_of("REPORT_CODE");
  if (report_code && HasPathCharacters(*report_code)) {
    return base::Status::InvalidArgument(
        "REPORT_CODE must not contain path characters ('/', '\\\\', ':', '..' or control "
        "characters)");
  }
  const auto& need_mail = value_of("NEED_MAIL");
  const auto& mail_to = value_of("MAIL_TO");
  // A missing or null NEED_MAIL counts as "Y", so a job with neither field is refused. "N" needs
  // no recipient. A MAIL_TO of nothing but spaces and tabs is treated as missing.
  if (need_mail.value_or("Y") == "Y" &&
      (!mail_to || mail_to->find_first_not_of(" \t") == std::string::npos)) {
    return base::Status::InvalidArgument(
        "MAIL_TO is missing: a job with NEED_MAIL \"Y\" needs a recipient");
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    // This moves the texts out of their slots, so the checks that read a text must come before
    // this loop.
    if (values[i]) job.columns.emplace_back(kJobColumns[i], std::move(*values[i]));
  }
  // Still valid after the moves above: moving the text out leaves the optional with a value, so
  // this tells whether the field was given. An explicit "N" is therefore kept, and an absent or
  // null flag becomes "Y" when there are attachments.
  if (!job.attachments.empty() && !value_of("ATTACHMENT_FLG")) {
    job.columns.emplace_back("ATTACHMENT_FLG", "Y");
  }
  return job;
}

}  // namespace tarvo::service
