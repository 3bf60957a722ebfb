// Member lookup and invocation for automation objects.
#include "automation/dispatch.h"

#include "automation/coerce.h"
#include "automation/error.h"
#include "automation/names.h"

#include <cctype>
#include <exception>
#include <string>

namespace tarvo::automation {
namespace {

// Counts up to the last argument that is not optional, so an optional one standing before a
// required one would still have to be passed.
std::size_t RequiredCount(const MemberInfo& m) {
  std::size_t n = m.args.size();
  while (n > 0 && m.args[n - 1].optional) --n;
  return n;
}

}  // namespace

DispId GetIdOfName(const ClassInfo& info, std::string_view name) {
  for (const MemberInfo& m : info.members) {
    if (EqualsNoCase(m.name, name)) return m.id;
  }
  throw AutomationError(
      kErrUnknownName, info.prog_id,
      "Unknown name: " + info.class_name + " has no member '" + std::string(name) + "'");
}

// The pointer leads into info.members itself and must not be replaced by one to a copy:
// ClassDef::Call finds the handler from the member's position in that vector.
const MemberInfo* FindMember(const ClassInfo& info, DispId id, MemberKind kind) {
  for (const MemberInfo& m : info.members) {
    if (m.id == id && m.kind == kind) return &m;
  }
  return nullptr;
}

Variant Invoke(Object& object, DispId id, MemberKind kind, std::vector<Variant>& args) {
  const ClassInfo& info = object.Info();
  const MemberInfo* member = FindMember(info, id, kind);
  if (member == nullptr) {
    throw AutomationError(kErrMemberNotFound, info.prog_id,
                          "Member not found: " + info.class_name + " has no " + KindName(kind) +
                              " with dispatch id " + std::to_string(id));
  }
  const std::size_t required = RequiredCount(*member);
  if (args.size() < required || args.size() > member->args.size()) {
    std::string expected = std::to_string(required);
    if (required != member->args.size()) expected += " to " + std::to_string(member->args.size());
    throw AutomationError(kErrBadParamCount, info.prog_id,
                          "Invalid number of parameters: " + member->name + " takes " + expected +
                              ", got " + std::to_string(args.size()));
  }

  // The member works on these coerced copies, so a failed coercion or a throwing member leaves the
  // caller's args as they were.
  std::vector<Variant> work;
  work.reserve(member->args.size());
  for (std::size_t i = 0; i < member->args.size(); ++i) {
    const ArgInfo& arg = member->args[i];
    // Empty text coerces to kText and kVariant, the only kinds ClassBuilder allows for optional
    // arguments; to a numeric kind it would be a mismatch.
    if (i >= args.size()) {
      work.push_back(Coerce(Variant::Text(""), arg.type, info.prog_id));
      continue;
    }
    try {
      work.push_back(Coerce(args[i], arg.type, info.prog_id));
    } catch (const AutomationError& e) {
      // Number and source are kept; only the description grows, with the position counted from 1.
      throw AutomationError(e.number(), e.source(),
                            e.description() + " (argument " + std::to_string(i + 1) + ", " +
                                arg.name + ", of " + member->name + ")");
    }
  }

  // By-reference arguments as the member receives them, to tell which ones it
  // changed.
  std::vector<Variant> received;
  // Covers only the arguments the caller passed, as omitted ones have nowhere to be written back.
  // By-value slots hold an empty placeholder to keep the indexes aligned.
  received.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    received.push_back(member->args[i].by_ref ? work[i] : Variant());
  }

  Variant result;
  try {
    result = object.Invoke(*member, work);
  } catch (const AutomationError&) {
    // AutomationError derives from std::runtime_error, so this handler must come first or the
    // member's own number and source would be replaced by kErrFail.
    throw;
  } catch (const std::exception& e) {
    throw AutomationError(kErrFail, info.prog_id, member->name + " failed: " + e.what());
  } catch (...) {
    throw AutomationError(kErrFail, info.prog_id, member->name + " failed");
  }
  // The declared result kind is part of the contract with the caller.
  if (member->result == VarType::kEmpty) {
    result = Variant();
  } else {
    // This can throw after the member has run, so it comes before the write-back to keep args
    // unchanged on error.
    result = Coerce(result, member->result, info.prog_id);
  }

  for (std::size_t i = 0; i < args.size(); ++i) {
    // Compares with the coerced value, not the caller's: text "12" passed to a kI4 argument stays
    // text if the member leaves 12, and becomes the integer 13 if it stores 13.
    if (member->args[i].by_ref && !(work[i] == received[i])) args[i] = std::move(work[i]);
  }
  return result;
}

// A known name with a kind it lacks, such as writing a read-only property, gives
// kErrMemberNotFound, not kErrUnknownName.
Variant InvokeByName(Object& object, std::string_view name, MemberKind kind,
                     std::vector<Variant>& args) {
  return Invoke(object, GetIdOfName(object.Info(), name), kind, args);
}

}  // namespace tarvo::automation
