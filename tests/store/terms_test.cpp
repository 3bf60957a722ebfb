// The terms cache: lookups by term number and caption language.
#include "store/terms.h"

#include "base/process_state.h"
#include "store/database.h"
#include "store_fixture.h"

namespace tarvo::store {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;

// Each test starts from the same five rows in Excel_Terms, written through a database that SetUp
// leaves open.
class TermsLookupTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so no lookup runs against a
    // database that did not open.
    ASSERT_TRUE(fOpen_DB());
    RawExec(
        "insert into Excel_Terms values (1, 'ENGLISH', 16, 'SYS', 'System Setting EN');"
        "insert into Excel_Terms values (2, 'FRENCH', 16, 'SYS', 'Paramètres');"
        "insert into Excel_Terms values (3, 'ENGLISH', 17, 'SYS', 'Charset EN');"
        "insert into Excel_Terms values (4, 'ENGLISH', 18, 'SYS', null);"
        "insert into Excel_Terms values (5, 'O''NEIL', 16, 'SYS', 'It''s set');");
  }
};

TEST_F(TermsLookupTest, FindsTheTermInTheCaptionLanguageOrGivesTheDefault) {
  const struct {
    const char* char_set;
    std::int16_t term;
    const char* fallback;
    const char* expected;
  } cases[] = {
      {"ENGLISH", 16, "System Setting", "System Setting EN"},
      {"FRENCH", 16, "System Setting", "Paramètres"},
      {"FRENCH", 17, "Charset", "Charset"},         // English entry only: not used for French
      {"ENGLISH", 18, "Default 18", "Default 18"},  // null text
      {"ENGLISH", 999, "Nothing", "Nothing"},
      {"O'NEIL", 16, "System Setting", "It's set"},
      {"english", 16, "System Setting", "System Setting EN"},  // language names ignore case
      {"", 16, "System Setting", "System Setting"},
  };
  // Only the global caption language changes between cases, while the database stays open. Term 16
  // gives "System Setting EN" for ENGLISH and then "Paramètres" for FRENCH, so a text kept without
  // regard to its language would fail here.
  for (const auto& c : cases) {
    base::State().gs_Terms_Char_Set = c.char_set;
    EXPECT_EQ(fGet_Terms_Name(c.term, c.fallback), c.expected) << c.char_set << " term " << c.term;
  }
}

TEST_F(TermsLookupTest, GivesTheDefaultWhenTheDatabaseCannotBeOpened) {
  // Closing comes first because on POSIX a removed file stays readable through a handle that is
  // still open.
  CloseDB();
  fs::remove(working());
  fs::remove(model());
  base::State().gs_Terms_Char_Set = "ENGLISH";

  EXPECT_EQ(fGet_Terms_Name(16, "System Setting"), "System Setting");
}

}  // namespace
}  // namespace tarvo::store
