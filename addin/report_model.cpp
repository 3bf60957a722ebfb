/*
 * Turns a model's XML into a ReportModel and enforces its rules: a <report> element, a query that
 * is not blank, and at least one valid column. LoadReportModel reads the whole file and hands the
 * text to ParseReportModel, which stops at the first broken rule and returns a status naming it.
 * The path is added on the way out, so a caller gets either a complete model or one message it can
 * log.
 */
#include "report_model.h"

#include <pugixml.hpp>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

namespace tarvo::addin {
namespace {

constexpr double kMaxWidth = 255;  // the widest column a worksheet allows

// A missing type attribute arrives as "" and means text. The match is case-sensitive, so "Number"
// is unknown.
std::optional<ColumnType> ParseType(std::string_view t) {
  if (t.empty() || t == "text") return ColumnType::kText;
  if (t == "number") return ColumnType::kNumber;
  if (t == "date") return ColumnType::kDate;
  return std::nullopt;
}

}  // namespace

base::Result<ReportModel> ParseReportModel(std::string_view xml) {
  pugi::xml_document doc;
  // The text is read as UTF-8 whatever its XML declaration says. load_buffer copies it, so xml
  // need not outlive the call.
  const auto parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    return base::Status::Corruption(std::string("the model is not well-formed XML: ") +
                                    parsed.description() + " at offset " +
                                    std::to_string(parsed.offset));
  }
  const pugi::xml_node report = doc.child("report");
  if (!report) {
    return base::Status::Corruption("the model has no <report> element");
  }
  ReportModel model;
  // A missing title is accepted as empty. text() takes the first text or CDATA child only, so a
  // query must stand in one piece.
  model.title = report.child("title").text().get();
  model.query = report.child("query").text().get();
  if (model.query.find_first_not_of(" \t\r\n") == std::string::npos) {
    return base::Status::Corruption("the model has no <query>");
  }
  // Without <columns> the loop runs zero times and the check after it refuses the model.
  for (pugi::xml_node c : report.child("columns").children("column")) {
    ColumnSpec column_def;
    column_def.name = c.attribute("name").value();
    if (column_def.name.empty()) {
      return base::Status::Corruption("a <column> of the model has no name");
    }
    // An absent header falls back to the name, while header="" stays empty.
    column_def.header = c.attribute("header") ? c.attribute("header").value() : column_def.name;
    const auto type = ParseType(c.attribute("type").value());
    if (!type) {
      return base::Status::Corruption("the column " + column_def.name + " has the unknown type '" +
                                      c.attribute("type").value() + "' (text, number or date)");
    }
    column_def.type = *type;
    if (const pugi::xml_attribute w = c.attribute("width")) {
      const std::string_view text = w.value();
      double width = 0;
      // The number must fill the whole attribute: "12.5" passes, "12px" stops early and is
      // refused. Writing !(width > 0) also refuses NaN, which width <= 0 would let through.
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), width);
      if (ec != std::errc() || end != text.data() + text.size() || !(width > 0) ||
          width > kMaxWidth) {
        return base::Status::Corruption("the column " + column_def.name + " has the width '" +
                                        std::string(text) + "' (a number above 0 and up to 255)");
      }
      column_def.width = width;
    }
    model.columns.push_back(std::move(column_def));
  }
  if (model.columns.empty()) {
    return base::Status::Corruption("the model lists no <column> in <columns>");
  }
  return model;
}

base::Result<ReportModel> LoadReportModel(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return base::Status::Io("the report model " + path +
                            " cannot be opened: " + std::strerror(errno));
  }
  // An empty file sets the fail bit on text, not on in, so it passes the check below as empty text
  // and ParseReportModel refuses it.
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    return base::Status::Io("the report model " + path + " cannot be read");
  }
  auto model = ParseReportModel(text.str());
  if (!model) {
    return base::Status::Corruption("the report model " + path +
                                    " is not valid: " + model.status().message());
  }
  return model;
}

}  // namespace tarvo::addin
