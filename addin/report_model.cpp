#include "report_model.h"

#include <pugixml.hpp>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tarvo::addin {
namespace {

constexpr double kMaxWidth = 255;  // the widest column a worksheet allows

std::optional<ColumnType> ParseType(std::string_view t) {
  if (t.empty() || t == "text") return ColumnType::kText;
  if (t == "number") return ColumnType::kNumber;
  if (t == "date") return ColumnType::kDate;
  return std::nullopt;
}

}  // namespace

std::optional<ReportModel> ParseReportModel(std::string_view xml, std::string* error) {
  pugi::xml_document doc;
  const auto parsed =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    *error = std::string("the model is not well-formed XML: ") + parsed.description() +
             " at offset " + std::to_string(parsed.offset);
    return std::nullopt;
  }
  const pugi::xml_node report = doc.child("report");
  if (!report) {
    *error = "the model has no <report> element";
    return std::nullopt;
  }
  ReportModel model;
  model.title = report.child("title").text().get();
  model.query = report.child("query").text().get();
  if (model.query.find_first_not_of(" \t\r\n") == std::string::npos) {
    *error = "the model has no <query>";
    return std::nullopt;
  }
  for (pugi::xml_node c : report.child("columns").children("column")) {
    ColumnSpec column_def;
    column_def.name = c.attribute("name").value();
    if (column_def.name.empty()) {
      *error = "a <column> of the model has no name";
      return std::nullopt;
    }
    column_def.header = c.attribute("header") ? c.attribute("header").value() : column_def.name;
    const auto type = ParseType(c.attribute("type").value());
    if (!type) {
      *error = "the column " + column_def.name + " has the unknown type '" + c.attribute("type").value() +
               "' (text, number or date)";
      return std::nullopt;
    }
    column_def.type = *type;
    if (const pugi::xml_attribute w = c.attribute("width")) {
      const std::string_view text = w.value();
      double width = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), width);
      if (ec != std::errc() || end != text.data() + text.size() || !(width > 0) ||
          width > kMaxWidth) {
        *error = "the column " + column_def.name + " has the width '" + std::string(text) +
                 "' (a number above 0 and up to 255)";
        return std::nullopt;
      }
      column_def.width = width;
    }
    model.columns.push_back(std::move(column_def));
  }
  if (model.columns.empty()) {
    *error = "the model lists no <column> in <columns>";
    return std::nullopt;
  }
  return model;
}

std::optional<ReportModel> LoadReportModel(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "the report model " + path + " cannot be opened: " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    *error = "the report model " + path + " cannot be read";
    return std::nullopt;
  }
  auto model = ParseReportModel(text.str(), error);
  if (!model) *error = "the report model " + path + " is not valid: " + *error;
  return model;
}

}  // namespace tarvo::addin
