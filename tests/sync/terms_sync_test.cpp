// The terms sync against the real report service over loopback. The client
// goes through a transport that records each request and hands it to the
// libcurl transport, so the tests can read the query the sync sent.
#include "sync/terms_sync.h"

#include "base/environment.h"
#include "base/event_pump.h"
#include "base/process_state.h"
#include "store/database.h"
#include "store/terms.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "tests/store/store_fixture.h"
#include "tests/support/report_service.h"
#include "webservice/curl_transport.h"

#include <cstring>
#include <memory>
#include <optional>
#include <regex>

namespace tarvo::sync {
namespace {

namespace fs = std::filesystem;
using store::testing::StoreTest;

class RecordingTransport final : public webservice::Transport {
 public:
  explicit RecordingTransport(std::vector<std::string>* requests) : requests_(requests) {}
  webservice::PostResult Post(const std::string& url, const std::string& envelope) override {
    requests_->push_back(envelope);
    return curl_.Post(url, envelope);
  }

 private:
  std::vector<std::string>* requests_;
  webservice::CurlTransport curl_;
};

std::string XmlUnescape(std::string text) {
  const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"},    {"&gt;", ">"},
                                                          {"&quot;", "\""}, {"&apos;", "'"},
                                                          {"&#39;", "'"},   {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (std::size_t pos; (pos = text.find(from)) != std::string::npos;) {
      text.replace(pos, std::strlen(from), to);
    }
  }
  return text;
}

// Five service terms, all modified long ago, plus one stamped in the future,
// beyond any sync's upper bound.
constexpr const char* kFiveTerms =
    "insert into excel_terms (PK_NO, CHAR_SET, TERMS_NO, TERMS_MODEL, TERMS_NAME, modify_time) "
    "values (1, 'ENGLISH', 16, 'SYS', 'System Setting', '2020-01-01 00:00:00'),"
    "       (2, 'FRENCH', 16, 'SYS', 'Paramètres', '2020-01-01 00:00:00'),"
    "       (3, 'ENGLISH', 17, 'SYS', 'Charset', '2020-01-01 00:00:00'),"
    "       (4, 'O''NEIL', 25, 'O''MODEL', 'Pass''word', '2020-01-01 00:00:00'),"
    "       (5, 'ENGLISH', 43, 'SYS', 'Refresh', '2020-01-01 00:00:00'),"
    "       (6, 'ENGLISH', 45, 'SYS', 'Revert', '2999-01-01 00:00:00');";

class TermsSyncTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    StartService(Seed());
    ASSERT_TRUE(store::fOpen_DB());
  }

  void TearDown() override {
    // The client lets go of its kept-alive connection before the service stops.
    base::State().go_WebService.reset();
    service_.reset();
    StoreTest::TearDown();
  }

  virtual std::string Seed() const { return kFiveTerms; }

  void StartService(const std::string& seed) {
    service_ = std::make_unique<tarvo::testing::ReportServiceProcess>(
        tarvo::testing::ReportServiceOptions{.seed_sql = seed});
    auto& state = base::State();
    state.gs_WSDL = service_->url();
    state.gs_Service_Password = service_->password();
    state.go_WebService =
        std::make_shared<clsws_zuRPT_OC4J>(std::make_unique<RecordingTransport>(&requests_));
  }

  // The select that the last sync sent to the service; "" when none was sent.
  std::string LastQuery() const {
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
      const std::string text = XmlUnescape(*it);
      const auto begin = text.find("select * from excel_terms");
      if (begin == std::string::npos) continue;
      return text.substr(begin, text.find("</", begin) - begin);
    }
    return "";
  }

  std::string LastTime() { return RawQuery("select Last_Time from Excel_Terms_Time")[0][0]; }

  // Local terms as "PK_NO|Char_Set|Terms_NO|Terms_Model|Terms_Name", by PK_NO.
  std::vector<std::string> LocalTerms() {
    std::vector<std::string> out;
    for (const auto& r : RawQuery("select PK_NO, Char_Set, Terms_NO, Terms_Model, Terms_Name "
                                  "from Excel_Terms order by PK_NO")) {
      out.push_back(r[0] + "|" + r[1] + "|" + r[2] + "|" + r[3] + "|" + r[4]);
    }
    return out;
  }

  static std::string UpperBoundOnly(const std::string& now) {
    return "select * from excel_terms where modify_time <= to_date('" + now +
           "','yyyy-MM-dd HH24:MI:SS')";
  }

  std::unique_ptr<tarvo::testing::ReportServiceProcess> service_;
  std::vector<std::string> requests_;
};

const std::regex kServiceTime(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");

TEST_F(StoreTest, SyncWithoutAnEndpointDoesNothingAtAll) {
  for (const char* wsdl : {"", "   "}) {
    base::State().gs_WSDL = wsdl;

    fSync_Terms();

    EXPECT_FALSE(base::State().go_WebService) << "'" << wsdl << "'";
    EXPECT_FALSE(base::State().go_Connection) << "'" << wsdl << "'";
    EXPECT_FALSE(fs::exists(working())) << "'" << wsdl << "'";
  }
}

TEST_F(TermsSyncTest, FirstSyncAsksForEveryTermUpToTheServicesTime) {
  ASSERT_EQ(LastTime(), "<null>");

  fSync_Terms();

  const std::string now = LastTime();
  ASSERT_TRUE(std::regex_match(now, kServiceTime)) << now;
  EXPECT_EQ(LastQuery(), UpperBoundOnly(now)) << "no lower bound on the first sync";
  EXPECT_EQ(LocalTerms(), (std::vector<std::string>{
                              "1|ENGLISH|16|SYS|System Setting",
                              "2|FRENCH|16|SYS|Paramètres",
                              "3|ENGLISH|17|SYS|Charset",
                              "4|O'NEIL|25|O'MODEL|Pass'word",
                              "5|ENGLISH|43|SYS|Refresh",
                          }))
      << "the term stamped after the service's time is not fetched";
  base::State().gs_Terms_Char_Set = "O'NEIL";
  EXPECT_EQ(store::fGet_Terms_Name(25, "Password"), "Pass'word");
}

TEST_F(TermsSyncTest, LaterSyncCarriesBothBoundsAndFetchesOnlyTheChanges) {
  fSync_Terms();
  const std::string first = LastTime();
  // A local change to a term the service did not change since: a later sync
  // must not fetch that term again.
  RawExec("update Excel_Terms set Terms_Name = 'kept locally' where PK_NO = 3");
  service_->Execute("update excel_terms set TERMS_NAME = 'System Setting v2' where PK_NO = 1");

  fSync_Terms();

  const std::string second = LastTime();
  EXPECT_EQ(LastQuery(), "select * from excel_terms where modify_time <= to_date('" + second +
                             "','yyyy-MM-dd HH24:MI:SS') and modify_time >=  to_date('" + first +
                             "','yyyy-MM-dd HH24:MI:SS')");
  const auto terms = LocalTerms();
  ASSERT_EQ(terms.size(), 5u);
  EXPECT_EQ(terms[0], "1|ENGLISH|16|SYS|System Setting v2") << "one row, the text received last";
  EXPECT_EQ(terms[2], "3|ENGLISH|17|SYS|kept locally");
}

TEST_F(TermsSyncTest, TermsStampedExactlyAtTheLastTimeAreFetchedAgainHarmlessly) {
  fSync_Terms();
  const std::string first = LastTime();
  service_->Execute("update excel_terms set TERMS_NAME = 'Refresh!', modify_time = '" + first +
                    "' where PK_NO = 5");

  fSync_Terms();

  const auto terms = LocalTerms();
  ASSERT_EQ(terms.size(), 5u) << "no second row for the term";
  EXPECT_EQ(terms[4], "5|ENGLISH|43|SYS|Refresh!");
}

TEST_F(TermsSyncTest, AFailureOnTheThirdOfFiveRowsKeepsTheFirstTwoAndTheLastTime) {
  service_->Execute("update excel_terms set TERMS_NO = 'seventeen' where PK_NO = 3");

  fSync_Terms();

  EXPECT_EQ(LocalTerms(), (std::vector<std::string>{"1|ENGLISH|16|SYS|System Setting",
                                                    "2|FRENCH|16|SYS|Paramètres"}));
  EXPECT_EQ(LastTime(), "<null>") << "Last_Time moves only when every row was written";

  // Once the service's row is mended, the next sync asks for the same window
  // again and gets all five.
  service_->Execute("update excel_terms set TERMS_NO = 17 where PK_NO = 3");
  fSync_Terms();
  EXPECT_EQ(LastQuery(), UpperBoundOnly(LastTime()));
  EXPECT_EQ(LocalTerms().size(), 5u);
}

TEST_F(TermsSyncTest, ALocalWriteFailureStopsTheSyncWithoutMovingTheLastTime) {
  // Both statements of the first row are rejected: the insert by the unique
  // key, the update by a trigger.
  RawExec(
      "insert into Excel_Terms values (1, 'ENGLISH', 16, 'SYS', 'old');"
      "create trigger no_update before update on Excel_Terms "
      "begin select raise(abort, 'read only'); end;");

  fSync_Terms();

  EXPECT_EQ(LocalTerms(), (std::vector<std::string>{"1|ENGLISH|16|SYS|old"}));
  EXPECT_EQ(LastTime(), "<null>");
}

// The database abandons the whole open transaction at the third row, as it
// does on an I/O error or a full disk: the rows after it must not be written
// one by one, and Last_Time must not move.
TEST_F(TermsSyncTest, ATransactionTheDatabaseAbandonsStopsTheSyncWithoutMovingTheLastTime) {
  RawExec(
      "create trigger lose_the_transaction after insert on Excel_Terms when new.PK_NO = 3 "
      "begin select raise(rollback, 'disk trouble'); end;");

  fSync_Terms();

  EXPECT_EQ(LastTime(), "<null>");
  EXPECT_TRUE(RawQuery("select PK_NO from Excel_Terms where PK_NO > 3").empty())
      << "nothing after the failed row";

  RawExec("drop trigger lose_the_transaction");
  fSync_Terms();
  EXPECT_EQ(LastQuery(), UpperBoundOnly(LastTime())) << "the same window is asked again";
  EXPECT_EQ(LocalTerms().size(), 5u);
}

// fExecute_SQL lets pending events run after the sync's last statement; one of
// them may close the connection (a report object destroyed) while the sync's
// writes are not yet committed.
TEST_F(TermsSyncTest, AConnectionClosedByAPendingEventKeepsTheSyncsWrites) {
  struct ClosingPump final : base::EventPump {
    int calls = 0;
    void ProcessPendingEvents() override {
      ++calls;
      store::CloseDB();
    }
  } pump;
  std::optional<base::ScopedEnvironment> environment(std::in_place,
                                                     base::Environment{.event_pump = &pump});

  fSync_Terms();
  environment.reset();

  EXPECT_EQ(pump.calls, 1);
  EXPECT_FALSE(base::State().go_Connection);
  EXPECT_TRUE(std::regex_match(LastTime(), kServiceTime)) << LastTime();
  EXPECT_EQ(LocalTerms().size(), 5u);
}

TEST_F(TermsSyncTest, AnEmptyResultMovesOnlyTheLastTime) {
  service_->Execute("delete from excel_terms");
  RawExec("update Excel_Terms_Time set Last_Time = '2020-01-01 00:00:00'");

  fSync_Terms();

  EXPECT_TRUE(std::regex_match(LastTime(), kServiceTime)) << LastTime();
  EXPECT_NE(LastTime(), "2020-01-01 00:00:00");
  EXPECT_TRUE(LocalTerms().empty());
}

TEST_F(TermsSyncTest, WithoutATimeRowEverySyncFetchesEverything) {
  RawExec("delete from Excel_Terms_Time");

  fSync_Terms();
  const std::string first_query = LastQuery();
  fSync_Terms();

  EXPECT_EQ(first_query.find(" and modify_time >="), std::string::npos) << first_query;
  EXPECT_EQ(LastQuery().find(" and modify_time >="), std::string::npos) << LastQuery();
  EXPECT_TRUE(RawQuery("select * from Excel_Terms_Time").empty()) << "no row is created";
  EXPECT_EQ(LocalTerms().size(), 5u);
}

TEST_F(TermsSyncTest, AServiceThatDoesNotAnswerEndsTheSyncSilently) {
  service_->Stop();

  fSync_Terms();

  EXPECT_TRUE(LocalTerms().empty());
  EXPECT_EQ(LastTime(), "<null>");
  EXPECT_EQ(LastQuery(), "") << "no query after the time call failed";
}

// The same term twice in one result (a service table without the unique key):
// one local row remains, holding the text received last.
class DuplicateTermSyncTest : public TermsSyncTest {
 protected:
  std::string Seed() const override {
    return "drop trigger if exists excel_terms_modify_time; drop table excel_terms;"
           "create table excel_terms (PK_NO integer primary key, CHAR_SET text,"
           " TERMS_NO integer, TERMS_MODEL text, TERMS_NAME text, modify_time text);"
           "insert into excel_terms values"
           " (1, 'ENGLISH', 104, 'SYS', 'Save', '2020-01-01 00:00:00'),"
           " (2, 'ENGLISH', 104, 'SYS', 'Save now', '2020-01-02 00:00:00');";
  }
};

TEST_F(DuplicateTermSyncTest, LeavesOneRowWithTheTextReceivedLast) {
  fSync_Terms();

  EXPECT_EQ(LocalTerms(), (std::vector<std::string>{"2|ENGLISH|104|SYS|Save now"}));
  EXPECT_TRUE(std::regex_match(LastTime(), kServiceTime)) << LastTime();
}

// Without a client the sync creates the process-wide one.
TEST_F(TermsSyncTest, CreatesTheClientWhenThereIsNone) {
  base::State().go_WebService.reset();

  fSync_Terms();

  EXPECT_TRUE(base::State().go_WebService);
  EXPECT_EQ(LocalTerms().size(), 5u);
}

}  // namespace
}  // namespace tarvo::sync
