// Type information and the object interface of the automation layer.
//
// Every public class describes itself with a ClassInfo: its names and
// identifiers and its members in interface order (clients rely on it), each with a
// dispatch id, a kind, typed arguments and a result type. An Object is one
// instance; the dispatcher (dispatch.h) finds members by name or id, coerces the
// caller's arguments to the declared types, calls Object::Invoke, and writes
// by-reference arguments back to the caller.
//
// Objects are held by std::shared_ptr: releasing the last reference runs the
// object's destructor, which is where a class puts its destruction behaviour.
#pragma once

#include "tarvo/variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::automation {

using DispId = std::int32_t;

// The arguments of a call, in declared order.
using Args = std::vector<Variant>;

enum class MemberKind { kMethod, kPropertyGet, kPropertyPut };

// "method", "get" or "put".
inline const char* KindName(MemberKind kind) {
  switch (kind) {
    case MemberKind::kMethod:
      return "method";
    case MemberKind::kPropertyGet:
      return "get";
    case MemberKind::kPropertyPut:
      return "put";
  }
  return "?";
}

struct ArgInfo {
  std::string name;
  VarType type = VarType::kVariant;
  bool by_ref = false;
  bool optional = false;  // omitted optional arguments arrive as the empty text
};

struct MemberInfo {
  std::string name;
  DispId id = 0;
  MemberKind kind = MemberKind::kMethod;
  std::vector<ArgInfo> args;         // for a property write: the one new value
  VarType result = VarType::kEmpty;  // kEmpty: no result
};

struct EnumInfo {
  std::string name;
  std::vector<std::pair<std::string, std::int32_t>> members;
};

struct ClassInfo {
  std::string class_name;           // "CBase64"
  std::string prog_id;              // "tarvo_Excel_Report.CBase64"
  std::string clsid;                // "{...}", upper-case hex
  std::string interface_name;       // "_CBase64"
  std::string iid;                  // "{...}"
  std::vector<MemberInfo> members;  // in interface order
  std::vector<EnumInfo> enums;      // enumerations of the class's type information
};

class Object {
 public:
  virtual ~Object() = default;

  virtual const ClassInfo& Info() const = 0;

  // Runs `member` (an element of Info().members). `args` holds exactly one value
  // per declared argument, in declared order, already coerced to the declared
  // types; by-reference arguments may be changed in place. Errors that the
  // member raises to its caller are thrown as AutomationError.
  virtual Variant Invoke(const MemberInfo& member, std::vector<Variant>& args) = 0;
};

}  // namespace tarvo::automation
