// The tarvo_script statement language: literals, printed values, statements.
#include "statement.h"
#include "value.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tarvo::script {
namespace {

// Checks the language at two levels: ParseLiteral turns one token into a typed value that
// FormatValue prints again, and ParseStatement splits a line into a verb, names and literal
// arguments. The small builders make the expected values by setting the kind and the one field
// that kind uses, leaving the rest at their defaults so that whole values can be compared. Refused
// input is compared by its exact message.
Value Text(std::string s) {
  Value v;
  v.kind = Value::Kind::kText;
  v.data = std::move(s);
  return v;
}
Value Int(std::int32_t i) {
  Value v;
  v.kind = Value::Kind::kI4;
  v.integer = i;
  return v;
}
// Uses the same data field as Text, so the kind alone separates the bytes 0x414243 from the text
// "ABC".
Value Bytes(std::string s) {
  Value v;
  v.kind = Value::Kind::kBytes;
  v.data = std::move(s);
  return v;
}
Value Bool(bool b) {
  Value v;
  v.kind = Value::Kind::kBool;
  v.boolean = b;
  return v;
}

TEST(ScriptLiterals, ParseEveryForm) {
  const struct {
    const char* token;
    Value value;
    const char* printed;  // how the value prints again
  } cases[] = {
      {R"("QUJD")", Text("QUJD"), R"("QUJD")"},
      {R"("")", Text(""), R"("")"},
      {R"("a\\b\"c")", Text("a\\b\"c"), R"("a\\b\"c")"},
      {R"("\r\n\t")", Text("\r\n\t"), R"("\r\n\t")"},
      {R"("\u{E9}\u{20AC}\u{1F600}")", Text("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
       R"("\u{00E9}\u{20AC}\u{1F600}")"},
      {R"("\u{0}")", Text(std::string(1, '\0')), R"("\u{0000}")"},
      {"-12", Int(-12), "-12"},
      {"0", Int(0), "0"},
      {"2147483647", Int(2147483647), "2147483647"},
      {"-2147483648", Int(-2147483647 - 1), "-2147483648"},
      {"true", Bool(true), "true"},
      {"false", Bool(false), "false"},
      {"empty", Value{}, "empty"},
      {"0x414243", Bytes("ABC"), "0x414243"},
      {"0xff00", Bytes(std::string("\xFF\0", 2)), "0xFF00"},
      {"0x", Bytes(""), "0x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const auto v = ParseLiteral(c.token);
    ASSERT_TRUE(v) << v.status().message();
    EXPECT_EQ(*v, c.value);
    EXPECT_EQ(FormatValue(*v), c.printed);
  }
}

TEST(ScriptLiterals, RejectMalformedTokens) {
  // The values sit just outside the limits: D800 is a surrogate, 110000 is one past the last code
  // point, and 2147483648 is one above the largest 32-bit integer. The 20-digit number exceeds 64
  // bits as well and must give the same message instead of wrapping round.
  const struct {
    const char* token;
    const char* error;
  } cases[] = {
      {R"("abc)", "unterminated text literal"},
      {R"("a\qb")", "unknown escape '\\q'"},
      {R"("\u{}")", "bad \\u{HHHH} escape"},
      {R"("\u{12345678}")", "bad \\u{HHHH} escape"},
      {R"("\u{D800}")", "\\u{HHHH} escape is not a Unicode scalar value"},
      {R"("\u{110000}")", "\\u{HHHH} escape is not a Unicode scalar value"},
      {R"("\u00E9")", "bad \\u{HHHH} escape"},
      {"\"\xE9t\xE9\"", "text literal is not valid UTF-8"},  // Latin-1, not UTF-8
      {"0x123", "byte array literal '0x123' has an odd number of hex digits"},
      {"0xZZ", "byte array literal '0xZZ' holds a non-hex digit"},
      {"2147483648", "integer literal '2147483648' does not fit 32 bits"},
      {"99999999999999999999", "integer literal '99999999999999999999' does not fit 32 bits"},
      {"+1", "not a value: '+1'"},
      {"1.5", "not a value: '1.5'"},
      {"True", "not a value: 'True'"},
      {"QUJD", "not a value: 'QUJD'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    const auto v = ParseLiteral(c.token);
    EXPECT_FALSE(v);
    EXPECT_EQ(v.status().message(), c.error);
  }
}

TEST(ScriptLiterals, PrintedTextEscapesEverythingOutsidePrintableAscii) {
  EXPECT_EQ(FormatValue(Text("line1\r\nline2")), R"("line1\r\nline2")");
  // DEL (7F) is ASCII but not printable, so it is escaped like the control characters below the
  // space.
  EXPECT_EQ(FormatValue(Text("x\x01\x7F")), R"("x\u{0001}\u{007F}")");
  // A byte that is not valid UTF-8 prints as the replacement character, so printing still gives a
  // result where parsing would refuse.
  EXPECT_EQ(FormatValue(Text("\xFF")), R"("\u{FFFD}")");  // not UTF-8
  // With false, quotes and backslashes stay as they are, but the line end still becomes a visible
  // \n.
  EXPECT_EQ(EscapeText("say \"hi\" \\ \n", false), "say \"hi\" \\ \\n");
}

TEST(ScriptStatements, ParseEachVerb) {
  // Words are separated here by two spaces and by a tab, while the space inside the quotes stays
  // part of the argument.
  auto st = ParseStatement(R"(call  b DecodeBase64Byte "Q U" 0x41	-3)");
  ASSERT_TRUE(st) << st.status().message();
  EXPECT_EQ(st->verb, Statement::Verb::kCall);
  EXPECT_EQ(st->object, "b");
  EXPECT_EQ(st->target, "DecodeBase64Byte");
  // Fatal, because the lines below index into the list.
  ASSERT_EQ(st->args.size(), 3u);
  EXPECT_EQ(st->args[0], Text("Q U"));
  EXPECT_EQ(st->args[1], Bytes("A"));
  EXPECT_EQ(st->args[2], Int(-3));

  st = ParseStatement(R"(put z OriginalSize "a \"b\" c")");
  ASSERT_TRUE(st) << st.status().message();
  EXPECT_EQ(st->verb, Statement::Verb::kPut);
  ASSERT_EQ(st->args.size(), 1u);
  EXPECT_EQ(st->args[0], Text("a \"b\" c"));

  st = ParseStatement("members tarvo_Excel_Report.CGZip");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->verb, Statement::Verb::kMembers);
  // This verb has no object; the class name goes into target, the field that holds the member name
  // for a call.
  EXPECT_EQ(st->target, "tarvo_Excel_Report.CGZip");

  // Empty lines and comments parse successfully as kNone, so a caller has to skip that verb and
  // not treat it as an error.
  for (const char* blank : {"", "   ", "# comment", "  # indented comment"}) {
    st = ParseStatement(blank);
    ASSERT_TRUE(st) << blank;
    EXPECT_EQ(st->verb, Statement::Verb::kNone);
  }
  ASSERT_TRUE(ParseStatement("new b {CF7BFBBA-7232-4646-ADA8-78EBB426AE07}"));
  ASSERT_TRUE(ParseStatement("release b"));
  // The CR left over from a CRLF script is not taken as part of the property name.
  ASSERT_TRUE(ParseStatement("get z OriginalSize\r"));
}

TEST(ScriptStatements, RejectWrongShapes) {
  using namespace std::string_view_literals;
  const struct {
    // A string_view, because one line holds a NUL; a plain C string would end there and hide the
    // rest of the line.
    std::string_view line;
    const char* error;
  } cases[] = {
      {"create b X", "unknown statement 'create'"},
      {"new b", "expected: new NAME CLASS"},
      {"new b X Y", "expected: new NAME CLASS"},
      {"call b", "expected: call NAME MEMBER ARG..."},
      {"get z", "expected: get NAME PROPERTY"},
      {"get z P 1", "expected: get NAME PROPERTY"},
      {"put z P", "expected: put NAME PROPERTY VALUE"},
      {"put z P 1 2", "expected: put NAME PROPERTY VALUE"},
      {"release", "expected: release NAME"},
      {"members", "expected: members CLASS"},
      {R"(call "b" M)", "expected a name, not a text literal: call NAME MEMBER ARG..."},
      {R"(call b M "x"y)", "text literal followed by 'y'"},
      {R"(call b M "x)", "unterminated text literal"},
      {"call b M bare", "not a value: 'bare'"},
      {"call b Decode\0Junk \"x\""sv, "a name holds a NUL character"},
  };
  // Too few and too many words give the same message, which shows the expected shape. Errors
  // inside an argument come from the literal parser, as with "not a value: 'bare'".
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    const auto st = ParseStatement(c.line);
    EXPECT_FALSE(st);
    EXPECT_EQ(st.status().message(), c.error);
  }
}

}  // namespace
}  // namespace tarvo::script
