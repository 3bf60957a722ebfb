// The 25 operations of the report service as clients call them: the element
// names of their arguments in the order clients send them and which
// credential elements come first. ReportService checks credentials from this
// table and the service description (service/wsdl.h) is written from it.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace tarvo::service {

// Which user element an operation's credentials use, if any: kUserCode sends
// sUser_Code "1" and sPassword first, kUserNo sUser_NO "1" and sPassword.
enum class Credentials { kNone, kUserCode, kUserNo };

struct OperationEntry {
  std::string_view name;
  Credentials credentials;
  std::vector<std::string_view> arguments;  // after the credential elements
};

// All operations, in the order of the component's client.
std::span<const OperationEntry> OperationCatalogue();
// The operation of that name, or nullptr.
const OperationEntry* FindOperationEntry(std::string_view name);

}  // namespace tarvo::service
