// Get_RstZipUnicode against the running service: the job queries the
// component sends, the payload layers decoded both by the component's codec
// and independently, the dialect, and read-only enforcement.
#include "codec/payload.h"
#include "codec/rowset.h"
#include "tests/service/payload_decode.h"
#include "tests/service/service_fixture.h"
#include "tests/support/postgres_cluster.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <filesystem>
#include <regex>
#include <string>

namespace tarvo::service_test {
namespace {

// The keys are inserted as 130, 120, 126, so an answer in key order differs from one in insertion
// order. Job 126 has the name 'rownum <= 1', text that looks like a row limit but must be matched
// as plain data. Its first attachment URL holds an ampersand, which has to survive XML escaping,
// and its second has an empty user and password.
constexpr const char* kJobs =
    "insert into Excel_Param_Mas_Buffer (PK_NO, USER_NAME, NAME, REPORT_CODE) values"
    " (130, 'u130', 'Job c', 'R1'), (120, 'u120', 'Job a', ''), (126, 'u126', 'rownum <= 1', 'R2');"
    "insert into Excel_Param_Attach_Buffer (MAS_PK_NO, URL, DISP_FILE_NAME, ATTACHUSER, ATTACHPWD)"
    " values (126, 'http://h/a&b', 'a.pdf', 'us1', 'pw1'), (126, 'http://h/c', 'c.pdf', '', '');";

// The tests change the seeded rows and tables without undoing it, so they depend on SetUp starting
// from kJobs again. QueryXml and Column go through the client, as the component does, while
// QueueState and the direct calls on service() go round it.
class QueryTest : public ServiceTest {
 protected:
  // gtest calls this before every test of the fixture, so a job deleted or a column added in one
  // test must not be counted on in another.
  void SetUp() override { Start(testing::SeededWith(kJobs)); }

  // Runs sql; decodes the payload with the component's codec and checks that
  // the independent decoder agrees.
  std::string QueryXml(const std::string& sql) {
    std::string payload = Ok(client().Query(sql));
    std::string xml = codec::fUnZip_Rst(payload);
    auto independent = DecodePayload(payload);
    // These checks are EXPECT because gtest's ASSERT macros work only in functions that return
    // void. After a failed decode the next line therefore still runs, with "" standing in for the
    // absent text.
    EXPECT_TRUE(independent.has_value()) << "payload does not decode: " << payload;
    EXPECT_EQ(xml, independent.value_or("")) << sql;
    return xml;
  }
  // The values of one column over all rows, joined by ','.
  std::string Column(const std::string& sql, const std::string& column) {
    codec::RowSetReader reader;
    EXPECT_TRUE(reader.Load(QueryXml(sql))) << sql;
    std::string out;
    // A result without rows never enters the loop and gives "", which the tests use to say that no
    // job is left.
    for (auto row = reader.FirstRow(); row; row = row->Next()) {
      if (!out.empty()) out += ',';
      // A column that is absent from the row leaves a visible marker instead of "", so a misspelt
      // name cannot pass for an empty value.
      out += row->Column(column).value_or("<missing>");
    }
    return out;
  }
  // A snapshot of the queue read beside the client, in key order so that two snapshots compare as
  // strings. Job 126 of the seed appears in it as "126:rownum <= 1:R2;".
  std::string QueueState() {
    std::string out;
    for (const auto& row : service().Query(
             "select PK_NO, NAME, REPORT_CODE from Excel_Param_Mas_Buffer order by PK_NO"))
      out += row[0] + ":" + row[1] + ":" + row[2] + ";";
    return out;
  }
};

TEST_F(QueryTest, JobQueryReturnsTheSmallestKeyAboveTheLastOne) {
  // The first four cases walk the queue as a poller would: no key yet gives 120, above 125 gives
  // 126, above 126 gives 130, above 130 gives nothing. The limit has to apply after the sort:
  // cutting first would give the ascending and the descending query the same row, yet they expect
  // 120 and 130. "rownum <2" and "rownum <=1" both mean one row, and "rownum <= 0" means none.
  // Names match in either case, and a quoted 'rownum <= 1' stays a value to compare with, which
  // finds job 126.
  struct Case {
    std::string sql;
    std::string keys;
  } cases[] = {
      {"select * from Excel_Param_Mas_Buffer where rownum <=1 order by PK_NO", "120"},
      {"select * from Excel_Param_Mas_Buffer where PK_NO > 125 and rownum <=1 order by PK_NO",
       "126"},
      {"select * from Excel_Param_Mas_Buffer where PK_NO > 126 and rownum <=1 order by PK_NO",
       "130"},
      {"select * from Excel_Param_Mas_Buffer where PK_NO > 130 and rownum <=1 order by PK_NO", ""},
      {"select * from Excel_Param_Mas_Buffer where PK_NO > -5 and rownum <2 order by PK_NO desc",
       "130"},
      {"select * from excel_param_mas_buffer where rownum <= 10 order by pk_no", "120,126,130"},
      {"SELECT * FROM EXCEL_PARAM_MAS_BUFFER WHERE NAME = 'rownum <= 1'", "126"},
      {"select * from Excel_Param_Mas_Buffer where rownum <= 0 order by PK_NO", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Column(c.sql, "PK_NO"), c.keys) << c.sql;
}

// The service keeps the statements of recent queries prepared: the same query
// again still reads the rows and the columns of its own time.
TEST_F(QueryTest, ARepeatedQueryReadsTheRowsAndColumnsOfItsTime) {
  // The text must stay identical from call to call, because only a repeat of the same query can
  // meet the statement kept from before.
  const std::string sql =
      "select * from Excel_Param_Mas_Buffer where PK_NO > 125 and rownum <=1 order by PK_NO";
  EXPECT_EQ(Column(sql, "PK_NO"), "126");
  EXPECT_EQ(Column(sql, "PK_NO"), "126");
  // With 126 gone, the same text has to move on to 130. An answer remembered along with the
  // statement would still say 126.
  service().Execute("delete from Excel_Param_Mas_Buffer where PK_NO = 126");
  EXPECT_EQ(Column(sql, "PK_NO"), "130");
  // The query selects *, so its column list changes with the table. The row read is 130, which
  // gets 'n1' from the new column's default; a column list kept from the earlier runs would lack
  // EXTRA_NOTE, and Column would return its marker for a missing one.
  service().Execute(
      "alter table Excel_Param_Mas_Buffer add column EXTRA_NOTE varchar(20) default 'n1'");
  EXPECT_EQ(Column(sql, "EXTRA_NOTE"), "n1");
  // A refusal stays one.
  for (int i = 0; i < 2; ++i) {
    // The second round sends the same text again, so a refused statement must not become
    // acceptable by having been seen before.
    ExpectFault(client().Query("update Excel_Param_Mas_Buffer set NAME = 'x'"), "soap:Client",
                "query refused: ");
  }
}

TEST_F(QueryTest, JobRowCarriesEveryColumnTheComponentReads) {
  codec::RowSetReader reader;
  ASSERT_TRUE(reader.Load(QueryXml(
      "select * from Excel_Param_Mas_Buffer where PK_NO > 125 and rownum <=1 order by PK_NO")));
  auto row = reader.FirstRow();
  ASSERT_TRUE(row.has_value());
  // has_value tells an element that is absent from one that is empty: a NULL column must still
  // have its element, so it passes here.
  for (const char* column :
       {"PK_NO",      "USER_ID",  "USER_NAME",   "NAME",           "ORG_ID",     "ORG_NAME",
        "LOC_ID",     "LOC_NAME", "REPORT_CODE", "ATTACHMENT_FLG", "NEED_MAIL",  "MAIL_FROM",
        "MAIL_TO",    "MAIL_CC",  "MAIL_BCC",    "MSG_SUBJECT",    "MSG_HEADER", "MSG_BODY",
        "MSG_FOOTER", "NEED_FAX", "FAX_NUMBER",  "RESULT_TYPE"}) {
    EXPECT_TRUE(row->Column(column).has_value()) << column;
  }
  EXPECT_EQ(row->Column("USER_ID"), "");  // NULL: an empty element
  // kJobs sets neither NEED_MAIL nor NEED_FAX, so Y and N come from the table's own defaults.
  EXPECT_EQ(row->Column("NEED_MAIL"), "Y");
  EXPECT_EQ(row->Column("NEED_FAX"), "N");
  // Job 130 also lies above 125, so a second row here would mean that the row limit was lost.
  EXPECT_FALSE(row->Next().has_value());
  EXPECT_EQ(Column("select * from Excel_Param_Attach_Buffer where MAS_PK_NO = 126", "URL"),
            "http://h/a&b,http://h/c");
}

// Every query text the component and the demonstration report models send,
// through the dialect, on the demonstration data, on SQLite and on PostgreSQL.
class ComponentQueriesTest : public ::testing::TestWithParam<bool> {};
// Bool() yields false and true, and the lambda turns them into the test name suffixes SQLite and
// PostgreSQL, so that one backend can be picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(Backends, ComponentQueriesTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "PostgreSQL" : "SQLite";
});

TEST_P(ComponentQueriesTest, RunOnTheDemoData) {
  const bool pg = GetParam();
  testing::ReportServiceOptions options;
  options.demo = true;
  // The PostgreSQL cluster is shared, but the run gets a database created for it alone, so the
  // demonstration data does not mix with that of other tests.
  if (pg) options.extra_args = {"--db", testing::SharedPostgresCluster().CreateDatabase()};
  testing::ReportServiceProcess service(options);
  // Joins a column's values with '|' (checked beside the service, in the
  // database's own SQL).
  auto joined = [&](const std::string& column) {
    // The two databases name the same aggregate differently. The separator must be the one that
    // the rows lambda uses, since the two strings are compared directly.
    return std::string(pg ? "string_agg(" : "group_concat(") + column + ", '|')";
  };
  SoapClient client(service.url(), service.password());
  // Sends sql through the service and joins one column with '|'. A fault is reported together with
  // its query, and a result without rows gives "".
  auto rows = [&](const std::string& sql, const std::string& column) {
    SoapAnswer a = client.Query(sql);
    EXPECT_EQ(a.fault_string, "") << sql;
    codec::RowSetReader reader;
    EXPECT_TRUE(reader.Load(codec::fUnZip_Rst(a.return_text.value_or("")))) << sql;
    std::string out;
    for (auto row = reader.FirstRow(); row; row = row->Next())
      out += (out.empty() ? "" : "|") + row->Column(column).value_or("<missing>");
    return out;
  };
  auto value = [&](const std::string& sql) { return service.QueryValue(sql); };
  // Taken from the database's own clock in local time, in the layout that the to_date mask below
  // expects, and after the service has started with its demonstration data. It is the upper bound
  // for modify_time.
  const std::string now = value(pg ? "select to_char(localtimestamp, 'YYYY-MM-DD HH24:MI:SS')"
                                   : "select strftime('%Y-%m-%d %H:%M:%S','now','localtime')");
  // Starts with the quote that closes the date literal, so "to_date('" + now + mask becomes
  // to_date('2006-03-10 00:00:00','yyyy-MM-dd HH24:MI:SS') for that time.
  const std::string mask = "','yyyy-MM-dd HH24:MI:SS')";
  // Expected values are either fixed facts of the demonstration data, such as no job above 104, or
  // are read from the database with joined. The subqueries there sort before aggregating, so that
  // the joined order matches the order of the rows sent. Columns are asked for in upper case even
  // where the query writes char_set, because the row set names its elements that way.
  struct Case {
    std::string sql, column, expected;
  } cases[] = {
      {"select * from Excel_Param_Mas_Buffer where rownum <=1 order by PK_NO", "PK_NO", "101"},
      {std::string("select * from Excel_Param_Mas_Buffer") + " where PK_NO > " + "101" +
           " and rownum <=1 order by PK_NO",
       "PK_NO", "102"},
      {"select * from Excel_Param_Mas_Buffer where PK_NO > 104 and rownum <=1 order by PK_NO",
       "PK_NO", ""},
      {"select REPORT_NAME from excel_report where char_set = 'FRENCH' and report_code = "
       "'SALES_MONTHLY'",
       "REPORT_NAME", "Ventes mensuelles par région"},
      {"select REPORT_NAME from excel_report where char_set = 'O''BRIEN' and report_code = 'X'",
       "REPORT_NAME", ""},
      {"select * from Excel_Param_Attach_Buffer where MAS_PK_NO = 102", "URL",
       value("select " + joined("URL") +
             " from (select * from Excel_Param_Attach_Buffer where MAS_PK_NO = 102 order by "
             "PK_NO) s")},
      {"select * from Excel_Param_Attach_Buffer where MAS_PK_NO = 104", "URL", ""},
      {"select SET_STRING from QX_SYS_SETTING where SET_ID = 'DEFAULT_CHAR_SET'", "SET_STRING",
       "ENGLISH"},
      {"select char_set from excel_charset", "CHAR_SET",
       value("select " + joined("char_set") + " from excel_charset")},
      {"select * from excel_terms where modify_time <= to_date('" + now + mask +
           " and TERMS_NO = 31 order by CHAR_SET",
       "TERMS_NAME",
       value("select " + joined("TERMS_NAME") +
             " from (select * from excel_terms where TERMS_NO = 31 order by CHAR_SET) s")},
      {"select * from excel_terms where modify_time <= to_date('" + now + mask +
           " and modify_time >=  to_date('2000-01-01 00:00:00" + mask + " and TERMS_NO = 32",
       "TERMS_NO", "32|32"},
  };
  for (const auto& c : cases) EXPECT_EQ(rows(c.sql, c.column), c.expected) << c.sql;

  // The models' queries with their job values bound as the add-in binds them:
  // the same rows as the database gives for the text itself.
  int models = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TARVO_MODELS_DIR)) {
    if (entry.path().extension() != ".xml") continue;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(entry.path().c_str())) << entry.path();
    // Each placeholder, a colon followed by a name, becomes a quoted literal, so "NAME =
    // :CUSTOMER" turns into "NAME = 'Demo O''Brien Ltd'". The doubled quote inside the value also
    // has to pass through the dialect unharmed.
    const std::string query =
        std::regex_replace(std::string(doc.child("report").child("query").text().get()),
                           std::regex(":[A-Za-z_][A-Za-z0-9_]*"), "'Demo O''Brien Ltd'");
    ++models;
    const size_t direct = service.Query(query).size();
    // Without this check, a query that finds nothing would pass with zero rows on both sides.
    EXPECT_GT(direct, 0u) << query;
    SoapAnswer a = client.Query(query);
    EXPECT_EQ(a.fault_string, "") << query;
    codec::RowSetReader reader;
    ASSERT_TRUE(reader.Load(codec::fUnZip_Rst(a.return_text.value_or("")))) << query;
    size_t count = 0;
    for (auto row = reader.FirstRow(); row; row = row->Next()) ++count;
    // Only the number of rows is compared here, not their values.
    EXPECT_EQ(count, direct) << query;
  }
  // A wrong or empty models directory would leave the loop with nothing to check, and the test
  // would pass without having run a single model query.
  EXPECT_GE(models, 2);
}

TEST_F(QueryTest, PayloadIsExactlyTheZippedUtf16RowSet) {
  service().Execute(
      "insert into QX_SYS_SETTING (SET_ID, SET_STRING) values"
      " ('A', 'x & <y> \"q\" ''s'''), ('B', NULL), ('C', 'é中' || char(13) || char(10) || 'z'),"
      // Empty text and an empty blob are values, not NULL.
      " ('D', ''), ('E', zeroblob(0));");
  const std::string payload =
      Ok(client().Query("select SET_ID, SET_STRING from QX_SYS_SETTING order by SET_ID"));
  // Ampersand and angle brackets are escaped, while quotes stay as they are in element text. The
  // CR is written as a character reference because an XML parser turns a raw CR LF into a lone LF;
  // the LF can stay raw. NULL in row B is a self-closing element, whereas the empty values in D
  // and E have an opening and a closing tag, so the exact text keeps the two apart.
  const std::string expected =
      "<rowset><row><SET_ID>A</SET_ID><SET_STRING>x &amp; &lt;y&gt; \"q\" 's'</SET_STRING></row>"
      "<row><SET_ID>B</SET_ID><SET_STRING/></row>"
      "<row><SET_ID>C</SET_ID><SET_STRING>é中&#13;\nz</SET_STRING></row>"
      "<row><SET_ID>D</SET_ID><SET_STRING></SET_STRING></row>"
      "<row><SET_ID>E</SET_ID><SET_STRING></SET_STRING></row></rowset>";
  EXPECT_EQ(DecodePayload(payload), expected);
  EXPECT_EQ(codec::fUnZip_Rst(payload), expected);

  // Base64 lines of 76 characters joined by CR LF, nothing else between them.
  size_t pos = 0;
  // Each pass takes the text up to the next CR LF. Every line but the last must be full: 200
  // characters of Base64 would come as lines of 76, 76 and 48.
  while (true) {
    size_t crlf = payload.find("\r\n", pos);
    const std::string line =
        payload.substr(pos, crlf == std::string::npos ? std::string::npos : crlf - pos);
    // A lone CR or LF does not end a line here, so it stays in the line and fails this check, as a
    // space would.
    ASSERT_EQ(
        line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
        std::string::npos)
        << line;
    if (crlf == std::string::npos) {
      EXPECT_LE(line.size(), 76u);
      break;
    }
    EXPECT_EQ(line.size(), 76u) << "at offset " << pos;
    pos = crlf + 2;
  }

  codec::RowSetReader reader;
  ASSERT_TRUE(reader.Load(expected));
  auto c = reader.FirstRow()->Next()->Next();
  EXPECT_EQ(c->Column("SET_STRING"), "é中\r\nz");  // CR survives the XML parse
}

TEST_F(QueryTest, EmptyResultIsARowSetWithoutRows) {
  // No rows is an answer, not a fault: the payload still decodes to a row set element, written
  // with both of its tags.
  EXPECT_EQ(QueryXml("select * from excel_terms"), "<rowset></rowset>");
  EXPECT_EQ(QueryXml("select SET_STRING from QX_SYS_SETTING where SET_ID = 'it''s'"),
            "<rowset></rowset>");
}

TEST_F(QueryTest, ColumnElementsAreUpperCaseXmlNames) {
  // Letters are raised to upper case and each character not allowed in an XML name becomes an
  // underscore, so count(*) gives COUNT and three underscores. A name cannot start with a digit,
  // so "9 x" also gets an underscore in front and becomes _9_X.
  EXPECT_EQ(
      QueryXml("select 1 as lower_name, count(*), 2 as \"9 x\" from excel_report"),
      "<rowset><row><LOWER_NAME>1</LOWER_NAME><COUNT___>0</COUNT___><_9_X>2</_9_X></row></rowset>");
}

TEST_F(QueryTest, TermSyncQueriesSelectByModifyTimeWindow) {
  service().Execute(
      "insert into excel_terms (CHAR_SET, TERMS_NO, TERMS_NAME, modify_time) values"
      " ('ENGLISH', 31, 'old', '2006-03-09 14:05:00'),"
      " ('FRENCH', 31, 'middle', '2006-03-09 18:00:00'),"
      " ('ENGLISH', 32, 'late', '2006-03-11 00:00:00');");
  // The upper bound is midnight at the start of 10 March, which lets in both rows of the 9th and
  // keeps out 'late' of the 11th.
  const std::string base =
      "select * from excel_terms where modify_time <= to_date('2006-03-10 00:00:00','yyyy-MM-dd "
      "HH24:MI:SS')";
  EXPECT_EQ(Column(base + " order by PK_NO", "TERMS_NAME"), "old,middle");
  // The lower bound is one second after the time of 'old', so the row is dropped only if the
  // comparison is exact to the second.
  EXPECT_EQ(
      Column(base + " and modify_time >=  to_date('2006-03-09 14:05:01','yyyy-MM-dd HH24:MI:SS')",
             "TERMS_NAME"),
      "middle");
}

TEST_F(QueryTest, WritesAndSecondStatementsAreRefusedAndChangeNothing) {
  const std::string before = QueueState();
  // Several of these begin like a query: a select followed by a second statement, or a with clause
  // that ends in a delete, so the first word alone cannot decide. The rownum case is refused for
  // another reason: joined by "or" it is not a limit on the whole result, which is the only
  // meaning that the accepted queries give it.
  const std::string refused[] = {
      "update Excel_Param_Mas_Buffer set NAME = 'x'",
      "delete from Excel_Param_Mas_Buffer",
      "insert into Excel_Param_Mas_Buffer (PK_NO) values (1)",
      "select * from Excel_Param_Mas_Buffer; delete from Excel_Param_Mas_Buffer",
      "select 1; update Excel_Param_Mas_Buffer set NAME = 'x'",
      "with x as (select 1) delete from Excel_Param_Mas_Buffer",
      "drop table Excel_Param_Mas_Buffer",
      "attach database ':memory:' as m",
      "pragma journal_mode = delete",
      "select * from Excel_Param_Mas_Buffer where NAME = 'a' or rownum <= 1",
      // Reading, but not for clients: native code, tokenizer addresses, pragmas.
      "select load_extension('/tmp/none.so')",
      "select hex(fts3_tokenizer('simple'))",
      "select fts3_tokenizer('simple', x'0000000000000000')",
      "select * from pragma_table_info('excel_report')",
  };
  for (const auto& sql : refused) {
    SoapAnswer a = client().Query(sql);
    ExpectFault(a, "soap:Client", "query refused: ");
  }
  EXPECT_EQ(QueueState(), before);
  // The list above tries to change the journal mode, which QueueState would not show, so it is
  // read back separately.
  EXPECT_EQ(service().QueryValue("pragma journal_mode"), "wal");
}

TEST_F(QueryTest, DatabaseErrorsAreServerFaultsWithTheDatabaseMessage) {
  // These texts are allowed as queries and fail only in the database, so the fault is soap:Server,
  // in contrast to the soap:Client of a refusal.
  ExpectFault(client().Query("select * from no_such_table"), "soap:Server",
              "no such table: no_such_table");
  ExpectFault(client().Query("select no_such_column from excel_report"), "soap:Server",
              "no such column: no_such_column");
  ExpectFault(client().Query("select to_date('x','yyyy-MM-dd HH24:MI:SS') as D"), "soap:Server",
              "to_date: 'x' does not match the mask 'yyyy-MM-dd HH24:MI:SS'");
}

TEST_F(QueryTest, MissingQueryIsAClientFault) {
  ExpectFault(client().Call("Get_RstZipUnicode", {}), "soap:Client",
              "Get_RstZipUnicode: the argument sSQL is missing");
}

TEST_F(QueryTest, LargeAnswersOfEveryKindOfTextDecodeExactly) {
  // Text of one, two, three and four UTF-8 bytes per character, markup, CR,
  // a byte that is not UTF-8 and NULL, over 20,000 rows (several MB of UTF-16).
  service().Execute(
      "insert into Excel_Report_Temp (PK_CODE, ROW_NO, COL1, COL2, COL3) with recursive n(i) as "
      "(select 1 union all select i + 1 from n where i < 20000) select 'mix', i, "
      "'a<b>&c' || char(13) || 'é中😀' || i, case when i % 7 = 0 then NULL else "
      "cast(x'41ff42' as text) end, printf('%.*c', i % 300 + 1, 'x') from n;");
  std::string expected = "<rowset>";
  for (int i = 1; i <= 20000; ++i) {
    // Builds each row by the same rules as the insert. For i = 7, COL2 is NULL and so a
    // self-closing element, and COL3 holds 7 % 300 + 1 = 8 letters. In the other rows COL2 was
    // stored as the bytes 41 FF 42; FF cannot occur in UTF-8, so it must arrive as the replacement
    // character U+FFFD between A and B.
    expected += "<row><ROW_NO>" + std::to_string(i) + "</ROW_NO><COL1>a&lt;b&gt;&amp;c&#13;é中😀" +
                std::to_string(i) + "</COL1>" +
                (i % 7 == 0 ? std::string("<COL2/>") : "<COL2>A\uFFFDB</COL2>") + "<COL3>" +
                std::string(i % 300 + 1, 'x') + "</COL3></row>";
  }
  expected += "</rowset>";
  const std::string payload = Ok(client().Query(
      "select ROW_NO, COL1, COL2, COL3 from Excel_Report_Temp where PK_CODE = 'mix' order by "
      "ROW_NO"));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, each of them megabytes
  // long, on a mismatch.
  EXPECT_TRUE(codec::fUnZip_Rst(payload) == expected);
  EXPECT_TRUE(DecodePayload(payload) == expected);
}

TEST_F(QueryTest, LargeResultDecodes) {
  service().Execute(
      "insert into Excel_Report_Temp (PK_CODE, ROW_NO, COL1) with recursive n(i) as "
      "(select 1 union all select i + 1 from n where i < 10000) select 'big', i, 'value ' || i "
      "from n;");
  std::string xml = QueryXml("select ROW_NO, COL1 from Excel_Report_Temp order by ROW_NO");
  codec::RowSetReader reader;
  ASSERT_TRUE(reader.Load(xml));
  int rows = 0;
  std::string last;
  for (auto row = reader.FirstRow(); row; row = row->Next()) {
    ++rows;
    // Overwritten on each row, so it ends as the value of the final one. Together with the count
    // it shows that the answer is neither cut short nor out of order at its end.
    last = row->Column("COL1").value_or("");
  }
  EXPECT_EQ(rows, 10000);
  EXPECT_EQ(last, "value 10000");
}

}  // namespace
}  // namespace tarvo::service_test

namespace tarvo::service_test {
namespace {

TEST(QueryTimeLimitTest, EndlessQueryIsStoppedAndTheServiceGoesOn) {
  testing::ReportServiceOptions options;
  // The option is given in seconds, while the fault text reports milliseconds: 1 becomes 1000 ms.
  options.extra_args = {"--query-timeout", "1"};
  testing::ReportServiceProcess service(options);
  SoapClient client(service.url(), service.password());
  // The recursion has no end condition and count(*) must see every row before it can answer, so
  // the query sends nothing until the limit stops it.
  SoapAnswer endless = client.Query(
      "with recursive n(i) as (select 1 union all select i + 1 from n) select count(*) from n");
  EXPECT_EQ(endless.fault_code, "soap:Server");
  EXPECT_EQ(endless.fault_string, "the query ran longer than the limit of 1000 ms and was stopped");
  // Sent to the same process after the stop, so it fails if the stopped query has taken the
  // service down or still blocks it.
  SoapAnswer next = client.Query("select 1 as ONE");
  EXPECT_EQ(codec::fUnZip_Rst(next.return_text.value_or("")),
            "<rowset><row><ONE>1</ONE></row></rowset>");
}

}  // namespace
}  // namespace tarvo::service_test
