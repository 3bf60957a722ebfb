// Late-bound calls on automation objects: member ids by name, invoke by id and
// kind with argument checking, coercion and by-reference write-back.
//
// Every error reaches the caller as AutomationError with number, source and
// description: an unknown name (kErrUnknownName), an id/kind pair the class does
// not have (kErrMemberNotFound), a wrong number of arguments
// (kErrBadParamCount), an argument that cannot be coerced (kErrTypeMismatch,
// kErrOverflow). Errors of the dispatcher carry the class's ProgID as source. A
// member's own AutomationError passes through unchanged; any other exception
// from a member becomes kErrFail with the ProgID as source and its message as
// description.
#pragma once

#include "automation/object.h"

#include <string_view>
#include <vector>

namespace tarvo::automation {

// Dispatch id of the member called `name`, compared without regard to case.
// A property's read and write share one id. Throws kErrUnknownName.
DispId GetIdOfName(const ClassInfo& info, std::string_view name);

// The member with this id and kind, or nullptr.
const MemberInfo* FindMember(const ClassInfo& info, DispId id, MemberKind kind);

// Calls member (id, kind) of `object` with `args` in declared order. Trailing
// optional arguments may be left out; they arrive as the empty text. Each
// argument is coerced to its declared kind. After the call every by-reference
// argument that the member changed holds the member's value (in the declared
// kind); the others, and every by-value argument, keep the caller's value and
// kind. Returns the result (empty for members without one). On error `args` is
// unchanged.
Variant Invoke(Object& object, DispId id, MemberKind kind, std::vector<Variant>& args);

// GetIdOfName followed by Invoke.
Variant InvokeByName(Object& object, std::string_view name, MemberKind kind,
                     std::vector<Variant>& args);

}  // namespace tarvo::automation
