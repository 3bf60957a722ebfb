// Dispatch through a class wrapped with ClassBuilder: ids by name, invoke by id
// and kind, argument checks, by-reference write-back, errors, destruction.
#include "automation/dispatch.h"

#include "automation/class_builder.h"
#include "automation/error.h"
#include "variant_printer.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace tarvo::automation {
namespace {

// A small class with one member of each shape the builder offers.
struct Ledger {
  explicit Ledger(int* destroyed) : destroyed_(destroyed) {}
  // The count is kept outside the object, through a pointer, so that a test can read it after the
  // Ledger is gone.
  ~Ledger() { ++*destroyed_; }

  std::int32_t total = 0;
  std::string m_Name;
  std::int16_t m_Small = 0;
  int* destroyed_;
};

// Errors raised by dispatch itself carry the second entry, tarvo_Test.Ledger, as their source,
// while the message about a failed construction uses the first, Ledger.
constexpr ClassIds kLedgerIds{"Ledger", "tarvo_Test.Ledger",
                              "{00000000-0000-0000-0000-0000000000A1}", "_Ledger",
                              "{00000000-0000-0000-0000-0000000000A2}"};

class DispatchTest : public ::testing::Test {
 protected:
  // The order of the builder calls fixes the ids: m_Name is 1, m_Small 2, Add 3, and so on to
  // Count at 7. Tests below invoke by these numbers, so a member inserted in the middle shifts
  // them.
  DispatchTest() {
    def_ = ClassBuilder<Ledger>(kLedgerIds)
               .Property("m_Name", &Ledger::m_Name)
               .Property("m_Small", &Ledger::m_Small)
               // Add(amount, running): adds amount to the ledger and to running.
               .Method("Add", {ByVal("amount", VarType::kI4), ByRef("running", VarType::kI4)},
                       VarType::kI4,
                       [](Ledger& l, Args& a) {
                         // Arguments arrive already coerced to their declared kinds, so i4() can
                         // be read directly even when the caller passed the text "5".
                         l.total += a[0].i4();
                         a[1] = Variant::I4(a[1].i4() + a[0].i4());
                         return Variant::I4(l.total);
                       })
               .Method("Label",
                       {ByVal("text", VarType::kText), OptionalByRef("suffix", VarType::kText)},
                       VarType::kText,
                       [](Ledger&, Args& a) {
                         // The suffix is read before it is replaced on the next line. When the
                         // caller omits it, a[1] still exists and holds empty text.
                         const std::string out = a[0].text() + "[" + a[1].text() + "]";
                         a[1] = Variant::Text("seen");
                         return Variant::Text(out);
                       })
               .Method("Fail", {}, VarType::kEmpty,
                       [](Ledger&, Args&) -> Variant {
                         // An AutomationError thrown by a member reaches the caller with its own
                         // number, source and text. Crash throws a plain std::runtime_error
                         // instead, which dispatch has to wrap.
                         throw AutomationError(-2147221504, "Ledger_Fail", "fault text");
                       })
               .Method("Crash", {}, VarType::kEmpty,
                       [](Ledger&, Args&) -> Variant { throw std::runtime_error("disk gone"); })
               .Method("Count", {}, VarType::kI2,
                       [](Ledger& l, Args&) {
                         return Variant::I4(l.total);  // the declared i2 result is enforced
                       })
               .Build([this] { return std::make_unique<Ledger>(&destroyed_); });
    object_ = def_->Create();
  }

  // Takes the arguments by value, so whatever the member writes back is lost. Tests that look at
  // by-reference results call InvokeByName or Invoke with their own Args.
  Variant Call(std::string_view name, Args args) {
    return InvokeByName(*object_, name, MemberKind::kMethod, args);
  }

  // Takes the arguments by reference so that a test can check afterwards that a failed call left
  // them alone. If nothing is raised, the failure is recorded and an error with number 0 and empty
  // texts is returned, because the function must return something.
  AutomationError CallError(std::string_view name, MemberKind kind, Args& args) {
    try {
      InvokeByName(*object_, name, kind, args);
    } catch (const AutomationError& e) {
      return e;
    }
    ADD_FAILURE() << name << " raised no error";
    return AutomationError(0, "", "");
  }

  // Declared before object_ so that it outlives it: members are destroyed in reverse order, and
  // the Ledger destructor still writes to this counter during teardown.
  int destroyed_ = 0;
  std::shared_ptr<const ClassDef<Ledger>> def_;
  std::shared_ptr<Object> object_;
};

// Each of the two properties yields a get and a put entry with one shared id, which with five
// methods makes nine. The kinds follow from the field types: std::string gives text, and the put
// accessor of the 16-bit m_Small takes one kI2 argument.
TEST_F(DispatchTest, MembersGetIdsInOrderAndAccessorsShareThem) {
  const auto& m = object_->Info().members;
  ASSERT_EQ(m.size(), 9u);
  struct Row {
    const char* name;
    MemberKind kind;
    DispId id;
  } const rows[] = {
      {"m_Name", MemberKind::kPropertyGet, 1},  {"m_Name", MemberKind::kPropertyPut, 1},
      {"m_Small", MemberKind::kPropertyGet, 2}, {"m_Small", MemberKind::kPropertyPut, 2},
      {"Add", MemberKind::kMethod, 3},          {"Label", MemberKind::kMethod, 4},
      {"Fail", MemberKind::kMethod, 5},         {"Crash", MemberKind::kMethod, 6},
      {"Count", MemberKind::kMethod, 7}};
  for (std::size_t i = 0; i < m.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(m[i].name, rows[i].name);
    EXPECT_EQ(m[i].kind, rows[i].kind);
    EXPECT_EQ(m[i].id, rows[i].id);
  }
  EXPECT_EQ(m[0].result, VarType::kText);
  ASSERT_EQ(m[3].args.size(), 1u);
  EXPECT_EQ(m[3].args[0].type, VarType::kI2);
}

TEST_F(DispatchTest, NamesMatchWithoutCase) {
  EXPECT_EQ(GetIdOfName(object_->Info(), "add"), 3);
  EXPECT_EQ(GetIdOfName(object_->Info(), "M_NAME"), 1);
  try {
    GetIdOfName(object_->Info(), "Subtract");
    FAIL() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), kErrUnknownName);
    EXPECT_EQ(e.source(), "tarvo_Test.Ledger");
    EXPECT_NE(e.description().find("Subtract"), std::string::npos);
  }
}

// The kind is part of the lookup, not just the id. Id 1 works for both put and get but is refused
// as a method, and id 3 exists but is no property. A successful put returns an empty Variant.
TEST_F(DispatchTest, InvokeByIdAndKind) {
  Args put{Variant::Text("cash")};
  EXPECT_TRUE(Invoke(*object_, 1, MemberKind::kPropertyPut, put).is_empty());
  Args none;
  EXPECT_EQ(Invoke(*object_, 1, MemberKind::kPropertyGet, none), Variant::Text("cash"));
  // A method id used as a property, and an id nobody has.
  for (auto [id, kind] : {std::pair{3, MemberKind::kPropertyGet},
                          {1, MemberKind::kMethod},
                          {99, MemberKind::kMethod}}) {
    Args args;
    try {
      Invoke(*object_, id, kind, args);
      ADD_FAILURE() << "id " << id << " gave no error";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), kErrMemberNotFound);
      EXPECT_EQ(e.source(), "tarvo_Test.Ledger");
    }
  }
}

TEST_F(DispatchTest, ByReferenceArgumentsAreWrittenBackOthersAreNot) {
  Args args{Variant::Text("5"), Variant::Text("10")};
  // The text "5" is coerced to 5, so total goes from 0 to 5 and running from 10 to 15.
  EXPECT_EQ(Invoke(*object_, 3, MemberKind::kMethod, args), Variant::I4(5));
  EXPECT_EQ(args[0], Variant::Text("5"));  // by value: the caller's value stays
  EXPECT_EQ(args[1], Variant::I4(15));     // by reference: the new value, declared kind
  EXPECT_EQ(Unwrap<Ledger>(*object_)->total, 5);

  // A by-reference argument the member leaves as it was keeps the caller's kind.
  Args same{Variant::I4(0), Variant::Text("10")};
  // Adding 0 leaves running at 10, the value it had after coercion, so nothing is written back and
  // the caller keeps the text "10" rather than the number. The result is still 5 because total
  // carries over from the first call.
  EXPECT_EQ(Invoke(*object_, 3, MemberKind::kMethod, same), Variant::I4(5));
  EXPECT_EQ(same[1], Variant::Text("10"));
}

TEST_F(DispatchTest, OmittedOptionalArgumentIsEmptyText) {
  EXPECT_EQ(Call("Label", {Variant::Text("a")}), Variant::Text("a[]"));
  // The number 7 is coerced to the text "7" for the by-reference suffix, and the member's new
  // value then replaces it in args.
  Args args{Variant::Text("a"), Variant::I4(7)};
  EXPECT_EQ(InvokeByName(*object_, "label", MemberKind::kMethod, args), Variant::Text("a[7]"));
  EXPECT_EQ(args[1], Variant::Text("seen"));
}

TEST_F(DispatchTest, WrongArgumentCountFailsAndChangesNothing) {
  // Tries no argument, one too few and one too many. The loop variable is a copy because CallError
  // needs Args it may change, and the copy taken before the call shows that it did not.
  for (Args args :
       {Args{}, Args{Variant::I4(1)}, Args{Variant::I4(1), Variant::I4(2), Variant::I4(3)}}) {
    const Args before = args;
    const AutomationError e = CallError("Add", MemberKind::kMethod, args);
    EXPECT_EQ(e.number(), kErrBadParamCount);
    EXPECT_EQ(e.source(), "tarvo_Test.Ledger");
    EXPECT_NE(e.description().find("Add takes 2, got " + std::to_string(before.size())),
              std::string::npos)
        << e.description();
    EXPECT_EQ(args, before);
  }
  EXPECT_EQ(Unwrap<Ledger>(*object_)->total, 0);
}

// The first argument is valid and the second is not, and total stays 0, so coercion of the whole
// list comes before the member runs. The message counts arguments from one, hence 2 for running.
TEST_F(DispatchTest, UncoercibleArgumentFailsBeforeTheMemberRuns) {
  Args args{Variant::I4(4), Variant::Text("ten")};
  const AutomationError e = CallError("Add", MemberKind::kMethod, args);
  EXPECT_EQ(e.number(), kErrTypeMismatch);
  EXPECT_NE(e.description().find("argument 2, running, of Add"), std::string::npos)
      << e.description();
  EXPECT_EQ(args[1], Variant::Text("ten"));
  EXPECT_EQ(Unwrap<Ledger>(*object_)->total, 0);

  // 40000 is above 32767, the largest 16-bit value, so the put fails before the field is written.
  Args put{Variant::I4(40000)};
  EXPECT_EQ(CallError("m_Small", MemberKind::kPropertyPut, put).number(), kErrOverflow);
  EXPECT_EQ(Unwrap<Ledger>(*object_)->m_Small, 0);
}

TEST_F(DispatchTest, MemberErrorsKeepNumberSourceAndDescription) {
  Args args;
  const AutomationError own = CallError("Fail", MemberKind::kMethod, args);
  EXPECT_EQ(own.number(), -2147221504);
  EXPECT_EQ(own.source(), "Ledger_Fail");
  EXPECT_EQ(own.description(), "fault text");

  // A foreign exception becomes kErrFail with the class's program id as source, and its text
  // follows the member name.
  const AutomationError other = CallError("Crash", MemberKind::kMethod, args);
  EXPECT_EQ(other.number(), kErrFail);
  EXPECT_EQ(other.source(), "tarvo_Test.Ledger");
  EXPECT_EQ(other.description(), "Crash failed: disk gone");
}

// Count returns an I4 although it is declared as kI2. The value 7 is converted to I2(7), while
// 70000 does not fit and the call fails. Setting total through Unwrap bypasses dispatch, so no
// argument check plays a part.
TEST_F(DispatchTest, DeclaredResultKindIsEnforced) {
  Unwrap<Ledger>(*object_)->total = 7;
  EXPECT_EQ(Call("Count", {}), Variant::I2(7));
  Unwrap<Ledger>(*object_)->total = 70000;
  Args args;
  EXPECT_EQ(CallError("Count", MemberKind::kMethod, args).number(), kErrOverflow);
}

// Also shows that the class definition, still held by def_, keeps no reference to the object;
// otherwise the count would stay 0 after the second release.
TEST_F(DispatchTest, LastReleaseRunsTheDestructor) {
  std::shared_ptr<Object> second = object_;
  object_.reset();
  EXPECT_EQ(destroyed_, 0);
  second.reset();
  EXPECT_EQ(destroyed_, 1);
}

TEST_F(DispatchTest, ObjectsOfOneClassHaveTheirOwnState) {
  auto other = def_->Create();
  Call("Add", {Variant::I4(3), Variant::I4(0)});
  EXPECT_EQ(Unwrap<Ledger>(*object_)->total, 3);
  EXPECT_EQ(Unwrap<Ledger>(*other)->total, 0);
}

// Has no state because these tests are about declaring and creating a class, not about calling its
// members.
struct Plain {};

// Build is not called in any of these chains, so the declaring calls themselves must throw.
// Refused are two names that differ just in case, an optional argument of kind kI4 (Label's
// optional text is accepted), a required argument after an optional one, and a second getter for
// one property.
TEST(ClassBuilder, RejectsBadDeclarations) {
  auto noop = [](Plain&, Args&) { return Variant(); };
  EXPECT_THROW(ClassBuilder<Plain>(kLedgerIds)
                   .Method("A", {}, VarType::kEmpty, noop)
                   .Method("a", {}, VarType::kEmpty, noop),
               std::logic_error);
  EXPECT_THROW(ClassBuilder<Plain>(kLedgerIds)
                   .Method("A", {OptionalByVal("n", VarType::kI4)}, VarType::kEmpty, noop),
               std::logic_error);
  EXPECT_THROW(ClassBuilder<Plain>(kLedgerIds)
                   .Method("A", {OptionalByVal("s", VarType::kText), ByVal("n", VarType::kI4)},
                           VarType::kEmpty, noop),
               std::logic_error);
  EXPECT_THROW(ClassBuilder<Plain>(kLedgerIds)
                   .Get("P", VarType::kI4, [](Plain&) { return Variant(); })
                   .Get("P", VarType::kI4, [](Plain&) { return Variant(); }),
               std::logic_error);
}

TEST(ClassBuilder, FailingConstructorBecomesAnError) {
  // The return type is spelled out because the body only throws, and it would otherwise be deduced
  // as void. Build must succeed here: the factory runs, and fails, in Create.
  auto def = ClassBuilder<Plain>(kLedgerIds).Build([]() -> std::unique_ptr<Plain> {
    throw std::runtime_error("no memory left");
  });
  try {
    def->Create();
    FAIL() << "no error";
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.number(), kErrFail);
    EXPECT_EQ(e.source(), "tarvo_Test.Ledger");
    EXPECT_EQ(e.description(), "Cannot create Ledger: no memory left");
  }
}

}  // namespace
}  // namespace tarvo::automation
