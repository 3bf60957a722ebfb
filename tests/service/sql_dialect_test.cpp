// The query dialect translation, checked in-process on the text it produces
// and on what SQLite and PostgreSQL then return.
#include "service/sql_dialect.h"

#include "service/rowset_query.h"
#include "service/schema.h"
#include "service/soap_fault.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tarvo::service {
namespace {

struct TranslationCase {
  const char* input;
  const char* expected;
};

// The rownum condition leaves the where clause together with its "and", and its bound becomes a
// LIMIT behind the ordering of the same select level. Bounds are whole numbers: "< 3" gives LIMIT
// 2, and "3 >= rownum" reads the same as "rownum <= 3". "= 2" gives LIMIT 0, since no row can be
// second before one has been first. A negative bound also ends at 0, and of two bounds the smaller
// wins: "<= 4" with "< 3" gives 2.
TEST(SqlDialectTest, TranslatesRownumIntoLimitAfterOrderBy) {
  // With count(*), distinct or a window function, a LIMIT at the end would cut the result rows and
  // not the rows read, so the source moves into a limited sub-select. That sub-select takes over
  // the table's alias or name, which keeps references such as a.k valid outside it. max(a, b) with
  // two arguments works on one row, so its LIMIT stays at the end.
  const TranslationCase cases[] = {
      {"select * from Excel_Param_Mas_Buffer where rownum <=1 order by PK_NO",
       "select * from Excel_Param_Mas_Buffer order by PK_NO LIMIT 1"},
      {"select * from Excel_Param_Mas_Buffer where PK_NO > 125 and rownum <=1 order by PK_NO",
       "select * from Excel_Param_Mas_Buffer where PK_NO > 125 order by PK_NO LIMIT 1"},
      {"select * from t where rownum < 3", "select * from t LIMIT 2"},
      {"select * from t where rownum<=5 and a = 1", "select * from t where a = 1 LIMIT 5"},
      {"select * from t where a = 1 and ROWNUM <= 2 and b = 2 order by a",
       "select * from t where a = 1 and b = 2 order by a LIMIT 2"},
      {"select * from t where 3 >= rownum order by a", "select * from t order by a LIMIT 3"},
      {"select * from t where rownum = 1", "select * from t LIMIT 1"},
      {"select * from t where rownum = 2", "select * from t LIMIT 0"},
      {"select * from t where rownum <= 0", "select * from t LIMIT 0"},
      {"select * from t where rownum < -4", "select * from t LIMIT 0"},
      {"select * from t where rownum <= 4 and rownum < 3", "select * from t LIMIT 2"},
      {"select * from t where rownum <= 1;", "select * from t LIMIT 1"},
      {"select * from t where rownum <= 1 -- first only", "select * from t LIMIT 1"},
      // Top-N over a sorted sub-select, and a limit inside a sub-select.
      {"select * from (select * from t order by a desc) where rownum <= 10",
       "select * from (select * from t order by a desc) LIMIT 10"},
      {"select * from t where k in (select k from u where rownum <= 2 order by k)",
       "select * from t where k in (select k from u order by k LIMIT 2)"},
      // A level that combines its rows takes the limit on the rows it reads.
      {"select count(*) from t where rownum <= 5",
       "select count(*) from (SELECT * FROM t LIMIT 5) t"},
      {"select count(*) as N from t a where a.k > 1 and rownum <= 5 order by 1",
       "select count(*) as N from (SELECT * FROM t a where a.k > 1 LIMIT 5) a order by 1"},
      {"select distinct a from main.t where rownum < 3 and b = 1",
       "select distinct a from (SELECT * FROM main.t where b = 1 LIMIT 2) t"},
      {"select a, sum(b) over () from (select * from t order by a) where rownum <= 2",
       "select a, sum(b) over () from (SELECT * FROM (select * from t order by a) LIMIT 2)"},
      {"select max(a, b) from t where rownum <= 1 order by a",
       "select max(a, b) from t order by a LIMIT 1"},
      {"select (select count(*) from u) from t where rownum <= 1",
       "select (select count(*) from u) from t LIMIT 1"},
      // Text that only looks like rownum stays as it is.
      {"select * from t where NAME = 'rownum <= 1'", "select * from t where NAME = 'rownum <= 1'"},
      {"select \"rownum\" from t", "select \"rownum\" from t"},
      {"select * from t where a = 'it''s' and rownum <= 1",
       "select * from t where a = 'it''s' LIMIT 1"},
      {"select * from excel_terms where modify_time <= to_date('2006-03-09 14:05:00','yyyy-MM-dd "
       "HH24:MI:SS')",
       "select * from excel_terms where modify_time <= to_date('2006-03-09 14:05:00','yyyy-MM-dd "
       "HH24:MI:SS')"},
  };
  for (const auto& c : cases) {
    // The whole text is compared, so a change in spacing or in the case of generated keywords
    // needs the expected strings changed too.
    TranslatedQuery q = TranslateSelect(c.input);
    EXPECT_EQ(q.error, "") << c.input;
    EXPECT_EQ(q.sql, c.expected) << c.input;
  }
}

// error_part is a fragment of the message, which leaves the wording around it free to change.
struct RefusalCase {
  const char* input;
  const char* error_part;
};

// A rownum under "or" or "not", in the select list, or compared with a column or a fraction has no
// LIMIT that means the same, so it is refused instead of approximated. The same goes for a rownum
// limit beside group by, union or an explicit limit. Counting over a join is refused because the
// limited sub-select can stand in for one table only. A semicolon inside a string does not split
// the text: in "select 'a;b' from t; drop table t" the second one does.
TEST(SqlDialectTest, RefusesWhatIsNotOneSelectOrAPlainRowLimit) {
  const RefusalCase cases[] = {
      {"", "empty"},
      {"   ;  ", "empty"},
      {"update t set a = 1", "only SELECT"},
      {"delete from t", "only SELECT"},
      {"insert into t values (1)", "only SELECT"},
      {"pragma writable_schema = 1", "only SELECT"},
      {"attach database 'x.db' as x", "only SELECT"},
      {"select 1; delete from t", "only one statement"},
      {"select 1; select 2", "only one statement"},
      {"select 'a;b' from t; drop table t", "only one statement"},
      {"select * from t where a = 1 or rownum <= 1", "rownum"},
      {"select * from t where rownum <= 1 or a = 1", "rownum"},
      {"select * from t where not rownum <= 1", "rownum"},
      {"select rownum, a from t", "rownum"},
      {"select * from t where rownum > 1", "rownum"},
      {"select * from t where rownum <= a", "rownum"},
      {"select * from t where rownum <= 1.5", "rownum"},
      {"select * from t where rownum <= 2 limit 5", "combined with limit"},
      {"select a from t where rownum <= 2 group by a", "group"},
      {"select a from t where rownum <= 2 union select a from u", "union"},
      {"select count(*) from t, u where rownum <= 2", "single table"},
      {"select count(*) from t join u on t.k = u.k where rownum <= 2", "single table"},
      {"select * from t where a = 'unterminated", "unterminated string"},
      {"select * from t /* open", "unterminated comment"},
      {"select * from (select 1", "unbalanced"},
      {"select * from t)", "unbalanced"},
  };
  for (const auto& c : cases) {
    TranslatedQuery q = TranslateSelect(c.input);
    // No error_part is empty, so a query that was accepted, with an empty error, fails here as
    // well.
    EXPECT_NE(q.error.find(c.error_part), std::string::npos)
        << c.input << " gave error '" << q.error << "'";
    // A refused query hands back no SQL, so a caller that overlooks the error has nothing to run.
    EXPECT_EQ(q.sql, "") << c.input;
  }
}

// Accepted dates come out in one padded form, year first, so comparing them as text orders them by
// time. Single digits are padded, a mask without a time gives midnight, and the case of the mask
// letters does not matter. The date must exist, so 29 February passes for 2024 and not for 2023,
// and the text must fit the mask to its end: a missing time, a trailing "x" or other separators
// are refused.
TEST(SqlDialectTest, NormalisesDatesByMask) {
  struct Case {
    const char* text;
    const char* mask;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"2006-03-09 14:05:00", "yyyy-MM-dd HH24:MI:SS", "2006-03-09 14:05:00"},
      {"2006-3-9 4:05:07", "yyyy-MM-dd HH24:MI:SS", "2006-03-09 04:05:07"},
      {"2006-03-09 14:05:00", "YYYY-MM-DD HH24:MI:SS", "2006-03-09 14:05:00"},
      {"09/03/2006", "dd/MM/yyyy", "2006-03-09 00:00:00"},
      {"2024-02-29 00:00:00", "yyyy-MM-dd HH24:MI:SS", "2024-02-29 00:00:00"},
      {"2023-02-29 00:00:00", "yyyy-MM-dd HH24:MI:SS", nullptr},
      {"2006-13-01 00:00:00", "yyyy-MM-dd HH24:MI:SS", nullptr},
      {"2006-03-09 24:00:00", "yyyy-MM-dd HH24:MI:SS", nullptr},
      {"2006-03-09 14:60:00", "yyyy-MM-dd HH24:MI:SS", nullptr},
      {"2006-03-09", "yyyy-MM-dd HH24:MI:SS", nullptr},
      {"2006-03-09 14:05:00x", "yyyy-MM-dd HH24:MI:SS", nullptr},
      {"2006/03/09 14:05:00", "yyyy-MM-dd HH24:MI:SS", nullptr},
      {"", "yyyy-MM-dd", nullptr},
  };
  for (const auto& c : cases) {
    auto got = NormaliseDate(c.text, c.mask);
    if (c.expected) {
      // ASSERT leaves the test at once, which keeps the next line from dereferencing an empty
      // optional; the cases after it are then not run.
      ASSERT_TRUE(got.has_value()) << c.text << " / " << c.mask;
      EXPECT_EQ(*got, c.expected) << c.text;
    } else {
      EXPECT_FALSE(got.has_value()) << c.text << " gave " << got.value_or("");
    }
  }
}

// Joining the tokens must give back the input byte for byte, so white space and comments have to
// be tokens too. A translation that removes some tokens can then leave the rest of the query as
// the client wrote it.
TEST(SqlDialectTest, KeepsEveryTokenOfTheText) {
  const std::string sql = "select x'00ff', \"a b\", [c d], `e`, 1.5e3, 0x1F -- c\n/* d */ from t";
  auto tokens = TokenizeSql(sql);
  ASSERT_TRUE(tokens.ok()) << tokens.status().message();
  std::string joined;
  for (const auto& t : *tokens) joined += t.text;
  EXPECT_EQ(joined, sql);
  int strings = 0, names = 0, numbers = 0, comments = 0;
  // Adding a comparison counts 1 for a match. The blob literal x'00ff' counts as the one string,
  // the three quoting styles "a b", [c d] and `e` as names, and 1.5e3 and 0x1F as one number each,
  // not split at the point or the letters.
  for (const auto& t : *tokens) {
    strings += t.kind == TokenKind::kString;
    names += t.kind == TokenKind::kQuotedName;
    numbers += t.kind == TokenKind::kNumber;
    comments += t.kind == TokenKind::kComment;
  }
  EXPECT_EQ(strings, 1);
  EXPECT_EQ(names, 3);
  EXPECT_EQ(numbers, 2);
  EXPECT_EQ(comments, 2);
}

// The translated queries against a real database of each backend: the limit
// applies after the ordering, to_date compares with the stored timestamps, and
// no client query changes data or reaches beyond the tables.
class SqlDialectDatabaseTest : public ::testing::TestWithParam<SqlDialect> {
 protected:
  // gtest builds a new fixture for each test, so each starts from its own database with the same
  // rows and may change them freely. The keys go in as 130, 120, 126, out of order on purpose: a
  // limit taken before the sort would pick other rows than the tests expect.
  void SetUp() override {
    if (GetParam() == SqlDialect::kPostgres)
      target_ = testing::SharedPostgresCluster().CreateDatabase();
    else
      target_ = dir_.File("dialect.db").string();
    // Open receives nothing but the target text, a URI for PostgreSQL or a file path for SQLite,
    // and has to tell the backend from it.
    db_ = SqlDatabase::Open(target_);
    auto writer = db_->OpenWriter();
    ApplySchema(*writer);
    writer->Script(
        "insert into Excel_Param_Mas_Buffer (PK_NO, NAME) values (130, 'c'), (120, 'a'), (126, "
        "'b');"
        "insert into excel_terms (CHAR_SET, TERMS_NO, TERMS_NAME, modify_time) values"
        " ('ENGLISH', 1, 'old', '2006-03-09 14:05:00'), ('ENGLISH', 2, 'new', '2006-03-10 "
        "08:00:00');");
  }
  // Opens a fresh reader per call, so no session state passes from one query to the next and
  // changes count only once committed. Tests about reusing a session hold their own reader
  // instead. A refused or failed query leaves here as a SoapFault.
  std::string Run(const std::string& sql) {
    auto reader = db_->OpenReader();
    return RunClientSelect(*reader, sql, QueryLimits{});
  }
  // Members are destroyed in reverse order, so db_ goes before dir_, which holds the SQLite file.
  // Keep dir_ declared first.
  testing::TempDir dir_;
  std::string target_;
  std::unique_ptr<SqlDatabase> db_;
};

INSTANTIATE_TEST_SUITE_P(Backends, SqlDialectDatabaseTest,
                         ::testing::Values(SqlDialect::kSqlite, SqlDialect::kPostgres),
                         [](const auto& info) {
                           // gtest accepts only letters, digits and underscores in these names;
                           // they end up in the full test name, as in
                           // Backends/SqlDialectDatabaseTest.RowLimitFollowsOrdering/SQLite.
                           return info.param == SqlDialect::kPostgres ? "PostgreSQL" : "SQLite";
                         });

TEST_P(SqlDialectDatabaseTest, RowLimitFollowsOrdering) {
  // Keys 126 and 130 pass the filter and 130 was inserted first, so 126 comes back only if the
  // sort runs before the limit.
  EXPECT_EQ(Run("select PK_NO from Excel_Param_Mas_Buffer where PK_NO > 125 and rownum <=1 order "
                "by PK_NO"),
            "<rowset><row><PK_NO>126</PK_NO></row></rowset>");
  // Table and column names match in either case on both backends, and the element is still PK_NO
  // although the query wrote pk_no.
  EXPECT_EQ(Run("select pk_no from EXCEL_PARAM_MAS_BUFFER where rownum < 3 order by PK_NO desc"),
            "<rowset><row><PK_NO>130</PK_NO></row><row><PK_NO>126</PK_NO></row></rowset>");
  // No match is an empty rowset, not a fault.
  EXPECT_EQ(Run("select PK_NO from Excel_Param_Mas_Buffer where PK_NO > 130 and rownum <=1 order "
                "by PK_NO"),
            "<rowset></rowset>");
  // An aggregate counts at most the limited rows.
  EXPECT_EQ(Run("select count(*) as N from Excel_Param_Mas_Buffer where rownum <= 2"),
            "<rowset><row><N>2</N></row></rowset>");
  // Keys 126 and 130 pass the filter, below the limit of 9, so the count is 2 and the maximum 130.
  // The alias b is used outside the limited sub-select and has to survive the rewriting.
  EXPECT_EQ(Run("select count(*) as N, max(b.PK_NO) as M from Excel_Param_Mas_Buffer b where "
                "b.PK_NO > 121 and rownum < 10"),
            "<rowset><row><N>2</N><M>130</M></row></rowset>");
  EXPECT_EQ(Run("select nvl(NAME, 'none') as N from Excel_Param_Mas_Buffer where PK_NO = 120"),
            "<rowset><row><N>a</N></row></rowset>");
}

// The stored times are 14:05:00 on the 9th and 08:00:00 on the 10th. The first query hits the
// earlier one exactly, which shows that the bound is inclusive.
TEST_P(SqlDialectDatabaseTest, ToDateComparesWithStoredTimes) {
  EXPECT_EQ(Run("select TERMS_NAME from excel_terms where modify_time <= "
                "to_date('2006-03-09 14:05:00','yyyy-MM-dd HH24:MI:SS')"),
            "<rowset><row><TERMS_NAME>old</TERMS_NAME></row></rowset>");
  // The lower bound is one second after the older row, which shuts it out. Its date is written
  // 2006-3-9: compared as unpadded text it would sort after 2006-03-10 and lose the newer row too.
  EXPECT_EQ(Run("select TERMS_NAME from excel_terms where modify_time <= "
                "to_date('2006-03-10 08:00:00','yyyy-MM-dd HH24:MI:SS') and modify_time >=  "
                "to_date('2006-3-9 14:05:01','yyyy-MM-dd HH24:MI:SS')"),
            "<rowset><row><TERMS_NAME>new</TERMS_NAME></row></rowset>");
  // Without a mask, a plain year-month-day date is accepted and set to midnight.
  EXPECT_EQ(Run("select to_date('2024-02-29') as D"),
            "<rowset><row><D>2024-02-29 00:00:00</D></row></rowset>");
  // The first text does not have the mask's layout, the second has it but names a day that does
  // not exist; both end in the same message. This is a server fault, unlike a refused query, which
  // is a client fault.
  for (const char* bad : {"to_date('09.03.2006','yyyy-MM-dd HH24:MI:SS')",
                          "to_date('2023-02-29','yyyy-MM-dd')"}) {
    try {
      Run(std::string("select * from excel_terms where modify_time <= ") + bad);
      ADD_FAILURE() << "a date that does not match its mask must fail: " << bad;
    } catch (const SoapFault& f) {
      EXPECT_EQ(f.code(), SoapFault::Code::kServer);
      EXPECT_NE(std::string(f.what()).find("' does not match the mask"), std::string::npos)
          << f.what();
    }
  }
}

// Statements that would change data, read or write files, load code or touch
// other sessions: each is refused as a client fault, and the data is intact.
TEST_P(SqlDialectDatabaseTest, QueryRefusesWhatIsNotAPlainRead) {
  const bool pg = GetParam() == SqlDialect::kPostgres;
  // A with clause can lead into a delete, update or insert, so the first word of a statement does
  // not tell whether it only reads.
  std::vector<std::string> hostile = {
      "with x as (select 1) delete from Excel_Param_Mas_Buffer",
      "with x as (select 1) update Excel_Param_Mas_Buffer set NAME = 'z'",
      "with x as (select 1) insert into Excel_Param_Mas_Buffer (PK_NO) values (1)",
      "delete from Excel_Param_Mas_Buffer",
      "select 1; delete from Excel_Param_Mas_Buffer",
  };
  // These are selects in form, and what they do happens inside a function or a special table, so
  // the names must be checked too. The lists differ because the functions belong to one backend.
  // The quoted name and the one with a pg_catalog prefix show that another spelling of a name is
  // refused as well.
  const std::vector<std::string> specific =
      pg ? std::vector<std::string>{"select pg_read_file('/etc/passwd')",
                                    "select * from pg_ls_dir('.')",
                                    "select \"pg_read_binary_file\"('/etc/passwd')",
                                    "select pg_catalog.lo_import('/etc/passwd')",
                                    "select lo_export(1, '/tmp/x')",
                                    "select set_config('transaction_read_only', 'off', true)",
                                    "select pg_terminate_backend(pid) from pg_stat_activity",
                                    "select query_to_xml('delete from excel_terms', true, true, '')",
                                    "select nextval('excel_terms_pk_no_seq')"}
         : std::vector<std::string>{"select load_extension('/tmp/x')",
                                    "select fts3_tokenizer('simple')",
                                    "select * from pragma_writable_schema"};
  hostile.insert(hostile.end(), specific.begin(), specific.end());
  for (const std::string& sql : hostile) {
    try {
      Run(sql);
      // Reached only when Run did not throw. It records the failure and lets the loop go on to the
      // remaining statements.
      ADD_FAILURE() << sql << " was run";
    } catch (const SoapFault& f) {
      EXPECT_EQ(f.code(), SoapFault::Code::kClient) << sql << ": " << f.what();
      // rfind with position 0 looks at the start only, so this tests for a prefix.
      EXPECT_EQ(std::string(f.what()).rfind("query refused: ", 0), 0u) << sql << ": " << f.what();
    }
  }
  // Three rows show that no delete or insert got through, and the minimum "a" that no update did,
  // since that would have set the names to "z".
  EXPECT_EQ(Run("select count(*) as N, min(NAME) as FIRST from Excel_Param_Mas_Buffer"),
            "<rowset><row><N>3</N><FIRST>a</FIRST></row></rowset>");
}

// A query running past its time limit is stopped with a server fault.
TEST_P(SqlDialectDatabaseTest, LongQueryIsStoppedAtTheLimit) {
  // The recursion has no end and count(*) yields no row before it, so a check between rows would
  // not help: the limit has to interrupt the statement while it runs.
  const std::string endless =
      "with recursive n(i) as (select 1 union all select i + 1 from n) select count(*) from n";
  auto reader = db_->OpenReader();
  try {
    RunClientSelect(*reader, endless, QueryLimits{std::chrono::milliseconds(300)});
    ADD_FAILURE() << "the endless query finished";
  } catch (const SoapFault& f) {
    EXPECT_EQ(f.code(), SoapFault::Code::kServer);
    EXPECT_NE(std::string(f.what()).find("ran longer than the limit"), std::string::npos)
        << f.what();
  }
  // The session is usable afterwards.
  EXPECT_EQ(RunClientSelect(*reader, "select count(*) as N from excel_terms", QueryLimits{}),
            "<rowset><row><N>2</N></row></rowset>");
}

// One reader session through queries that fail, at the start or after rows
// were sent, and queries left before their end: the next query on the same
// session gets its own answer each time.
TEST_P(SqlDialectDatabaseTest, AReaderAnswersAfterFailedAndAbandonedQueries) {
  // One reader serves the whole test. Going through Run would open a new session each time and
  // hide anything a failed query left behind.
  auto reader = db_->OpenReader();
  auto expect_answers = [&](const std::string& after) {
    EXPECT_EQ(RunClientSelect(*reader, "select count(*) as N from excel_terms", QueryLimits{}),
              "<rowset><row><N>2</N></row></rowset>")
        << "after " << after;
  };
  // The first fails on an unknown table, the second is refused as a write. In the PostgreSQL case
  // below, key 120 gives 1 / -6, which is 0, and key 126 then divides by zero.
  std::vector<std::string> failing = {"select * from no_such_table",
                                      "with x as (select 1) delete from excel_terms"};
  // PostgreSQL fails this one at the second row, after the first was sent;
  // SQLite answers NULL for a division by zero.
  if (GetParam() == SqlDialect::kPostgres)
    failing.push_back("select 1 / (PK_NO - 126) as Q from Excel_Param_Mas_Buffer order by PK_NO");
  for (const std::string& sql : failing) {
    EXPECT_THROW(RunClientSelect(*reader, sql, QueryLimits{}), SoapFault) << sql;
    expect_answers(sql);
  }
  const std::string all = "select PK_NO from Excel_Param_Mas_Buffer order by PK_NO";
  {
    // The inner block destroys the row set with keys 126 and 130 still unread, before the next
    // query uses the session.
    auto rows = reader->ClientQuery(all, {}, QueryLimits{});
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->Text(0), "120");
  }
  expect_answers("a query left after its first row");
  { auto rows = reader->ClientQuery(all, {}, QueryLimits{}); }
  expect_answers("a query left before its first row");
}

// Statements run as a batch in a transaction: the number each changed; one
// that fails stops the batch, the transaction undoes what ran before it, and
// the session goes on with the next transaction.
TEST_P(SqlDialectDatabaseTest, ABatchThatFailsLeavesNothingAndTheSessionGoesOn) {
  auto writer = db_->OpenWriter();
  // Keys 126 and 130 lie above 121, so this changes two rows.
  const SqlStatement rename{"UPDATE Excel_Param_Mas_Buffer SET NAME = ? WHERE PK_NO > ?",
                            {std::string("renamed"), int64_t{121}}};
  // Key 120 is already seeded, so this insert breaks the primary key.
  const SqlStatement duplicate{"INSERT INTO Excel_Param_Mas_Buffer (PK_NO, NAME) VALUES (?, ?)",
                               {int64_t{120}, std::string("twice")}};
  const SqlStatement add{"INSERT INTO Excel_Param_Mas_Buffer (PK_NO, NAME) VALUES (?, ?)",
                         {int64_t{140}, std::string("d")}};
  {
    // The block ends the transaction without Commit, which rolls it back before Run looks at the
    // data and before the same writer begins another.
    SqlTransaction tx(*writer);
    EXPECT_THROW(writer->RunAll({rename, duplicate, add}), SqlError);
  }
  // The names are back to b and c although the rename had run before the failure, and key 140 was
  // not added.
  EXPECT_EQ(Run("select PK_NO, NAME from Excel_Param_Mas_Buffer order by PK_NO"),
            "<rowset><row><PK_NO>120</PK_NO><NAME>a</NAME></row><row><PK_NO>126</PK_NO>"
            "<NAME>b</NAME></row><row><PK_NO>130</PK_NO><NAME>c</NAME></row></rowset>");
  SqlTransaction tx(*writer);
  // The counts come in the order of the statements. The rename runs before key 140 exists, so the
  // new row keeps its name "d", which the last check relies on.
  EXPECT_EQ(writer->RunAll({rename, add}), (std::vector<int64_t>{2, 1}));
  tx.Commit();
  EXPECT_EQ(Run("select count(*) as N from Excel_Param_Mas_Buffer where NAME = 'renamed'"),
            "<rowset><row><N>2</N></row></rowset>");
  EXPECT_EQ(Run("select NAME from Excel_Param_Mas_Buffer where PK_NO = 140"),
            "<rowset><row><NAME>d</NAME></row></rowset>");
}

// A session runs the same statements again and again (leases, outcomes, its
// transactions): each run binds its own values, a query left after its first
// row holds no old view of the data, and a statement whose table changed
// shape answers for the new shape.
TEST_P(SqlDialectDatabaseTest, StatementsRunAgainOnASessionSeeTheirOwnValuesAndTheLatestData) {
  auto writer = db_->OpenWriter();
  const std::string insert = "INSERT INTO Excel_Param_Mas_Buffer (PK_NO, NAME) VALUES (?, ?)";
  const std::string names = "SELECT NAME FROM Excel_Param_Mas_Buffer WHERE PK_NO >= ? ORDER BY PK_NO";
  // Gives nullopt both when no row matches and when the name is NULL. The row set is destroyed on
  // return with its other rows unread, so each call also leaves a query unfinished on this
  // session.
  auto first_name = [&](int64_t from) -> std::optional<std::string> {
    auto rows = writer->Query(names, {from});
    if (!rows->Next()) return std::nullopt;
    return rows->Value(0) ? std::optional<std::string>(rows->Text(0)) : std::nullopt;
  };
  // The same insert text runs three times with new values and stores 150 as n0, 151 as n1 and 152
  // as n2. A value kept from an earlier round would show in the two lookups after the loop.
  for (int round = 0; round < 3; ++round) {
    SqlTransaction tx(*writer);
    EXPECT_EQ(writer->Run(insert, {int64_t{150 + round}, "n" + std::to_string(round)}), 1);
    tx.Commit();
  }
  EXPECT_EQ(first_name(151), "n1");
  EXPECT_EQ(first_name(152), "n2");
  // SQLite keeps a prepared statement's bindings across a reset until they are cleared, so the
  // name of the previous run, n2, could reappear here.
  if (GetParam() == SqlDialect::kSqlite) {
    // Fewer values than places: the rest is NULL, not the last run's value.
    EXPECT_EQ(writer->Run(insert, {int64_t{160}}), 1);
    // nullopt stands for a NULL name here, not for a missing row: the insert above reported one
    // row.
    EXPECT_EQ(first_name(160), std::nullopt);
  }

  // Left after its first row, then another session writes: this session's
  // next run of the query sees that row.
  {
    auto rows = writer->Query(names, {int64_t{0}});
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->Text(0), "a");
  }
  {
    // A second writer can commit here because the block above has already let go of its half-read
    // query.
    auto other = db_->OpenWriter();
    SqlTransaction tx(*other);
    other->Run(insert, {int64_t{100}, std::string("first")});
    tx.Commit();
  }
  // Key 100 sorts before 120, so the answer changes from "a" to "first" only if this run sees the
  // other session's commit.
  EXPECT_EQ(first_name(0), "first");

  // Rows read after their session is gone.
  {
    // The writer is a temporary and is gone at the end of this statement, before Next is called,
    // so the row set itself has to keep alive what it reads from.
    auto rows = db_->OpenWriter()->Query(names, {int64_t{150}});
    ASSERT_TRUE(rows->Next());
    EXPECT_EQ(rows->Text(0), "n0");
  }

  // The star makes the column count depend on the table's shape when the query runs, not when its
  // text was first seen.
  const std::string all = "SELECT * FROM excel_terms WHERE TERMS_NO = 1";
  auto columns = [&] {
    auto rows = writer->Query(all);
    // EXPECT and not ASSERT, because ASSERT needs a function returning void and this lambda
    // returns the count.
    EXPECT_TRUE(rows->Next());
    return rows->ColumnCount();
  };
  const int before = columns();
  // The row set inside columns is closed when it returns, so no read of this session is open on
  // the table being altered.
  writer->Script("ALTER TABLE excel_terms ADD COLUMN NOTE varchar(10)");
  EXPECT_EQ(columns(), before + 1);
}

}  // namespace
}  // namespace tarvo::service
