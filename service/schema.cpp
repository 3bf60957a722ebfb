/*
 * Creates the service's tables on SQLite or PostgreSQL and brings older databases up to date.
 * ApplySchema joins the table script with the trigger and functions of the session's dialect, has
 * ForDialect fill in the markers, runs the result, and then adds the columns that an existing
 * table lacks. All of this happens in one transaction. The tables, triggers and functions written
 * here use IF NOT EXISTS or OR REPLACE, so the script can run again on a database that already has
 * them.
 */
#include "service/schema.h"

#include "service/queue_notify.h"

#include <string_view>

namespace tarvo::service {
namespace {

// The schema is written once; @KEY@, @NOW@ and @REAL@ stand for what differs
// between the dialects (ForDialect).
#define TARVO_NOW "@NOW@"

// The job columns shared by the queue and its history.
#define TARVO_JOB_COLUMNS                                                                     \
  "USER_ID TEXT, USER_NAME TEXT, NAME TEXT, ORG_ID TEXT, ORG_NAME TEXT, LOC_ID TEXT, "        \
  "LOC_NAME TEXT, REPORT_CODE TEXT, ATTACHMENT_FLG TEXT DEFAULT 'N', NEED_MAIL TEXT DEFAULT " \
  "'Y', MAIL_FROM TEXT, MAIL_TO TEXT, MAIL_CC TEXT, MAIL_BCC TEXT, MSG_SUBJECT TEXT, "        \
  "MSG_HEADER TEXT, MSG_BODY TEXT, MSG_FOOTER TEXT, NEED_FAX TEXT DEFAULT 'N', FAX_NUMBER "   \
  "TEXT, RESULT_TYPE TEXT DEFAULT '0'"

// Who holds a queued job and until when (seconds since 1970; 0: nobody), and
// when a job deferred after a temporary failure may be tried again.
#define TARVO_LEASE_COLUMNS                                                          \
  "LEASE_WORKER TEXT NOT NULL DEFAULT '', LEASE_UNTIL BIGINT NOT NULL DEFAULT 0, " \
  "RETRY_AT BIGINT NOT NULL DEFAULT 0"

// The raw string is interrupted wherever a macro supplies text; the compiler joins the adjacent
// literals into one. CREATE TABLE IF NOT EXISTS leaves an existing table untouched, so a column
// added here must also go into kAddedColumns to reach older databases. A table saved through
// UpsertRows needs a UNIQUE or PRIMARY KEY constraint on exactly its key columns, or ON CONFLICT
// is rejected. MAS_PK_NO has no foreign key, so the database does not remove attachments along
// with their job. The history tables have their own key, HIST_NO, so the same PK_NO may occur
// there more than once.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS Excel_Param_Mas_Buffer (
  PK_NO @KEY@,
  )sql" TARVO_JOB_COLUMNS R"sql(,
  CREATE_TIME TEXT NOT NULL DEFAULT )sql" TARVO_NOW R"sql(,
  FAIL_COUNT INTEGER NOT NULL DEFAULT 0,
  LAST_MESSAGE TEXT NOT NULL DEFAULT '',
  )sql" TARVO_LEASE_COLUMNS R"sql(
);
CREATE TABLE IF NOT EXISTS Excel_Param_Attach_Buffer (
  PK_NO @KEY@,
  MAS_PK_NO INTEGER NOT NULL,
  URL TEXT, DISP_FILE_NAME TEXT, ATTACHUSER TEXT, ATTACHPWD TEXT
);
CREATE INDEX IF NOT EXISTS Excel_Param_Attach_Buffer_Mas ON Excel_Param_Attach_Buffer(MAS_PK_NO);

CREATE TABLE IF NOT EXISTS Excel_Mail_History (
  HIST_NO @KEY@,
  PK_NO INTEGER NOT NULL,
  )sql" TARVO_JOB_COLUMNS R"sql(,
  CREATE_TIME TEXT,
  OUTCOME TEXT NOT NULL DEFAULT '',
  OUTCOME_MESSAGE TEXT NOT NULL DEFAULT '',
  OUTCOME_TIME TEXT NOT NULL DEFAULT )sql" TARVO_NOW R"sql(
);
CREATE INDEX IF NOT EXISTS Excel_Mail_History_Job ON Excel_Mail_History(PK_NO);
CREATE TABLE IF NOT EXISTS Excel_Attach_History (
  HIST_NO @KEY@,
  PK_NO INTEGER NOT NULL,
  MAS_PK_NO INTEGER NOT NULL,
  URL TEXT, DISP_FILE_NAME TEXT, ATTACHUSER TEXT, ATTACHPWD TEXT,
  OUTCOME_TIME TEXT NOT NULL DEFAULT )sql" TARVO_NOW R"sql(
);

CREATE TABLE IF NOT EXISTS excel_report (
  PK_NO @KEY@,
  report_code TEXT NOT NULL,
  char_set TEXT NOT NULL DEFAULT 'ENGLISH',
  REPORT_NAME TEXT,
  SORT_NO INTEGER NOT NULL DEFAULT 0,
  MODEL_FILE TEXT NOT NULL DEFAULT '',
  REPORT_SQL TEXT NOT NULL DEFAULT '',
  MODIFY_TIME TEXT NOT NULL DEFAULT )sql" TARVO_NOW R"sql(,
  UNIQUE (report_code, char_set)
);
CREATE TABLE IF NOT EXISTS Excel_Report_Field (
  PK_NO @KEY@,
  REPORT_CODE TEXT NOT NULL,
  CHAR_SET TEXT NOT NULL DEFAULT 'ENGLISH',
  FIELD_NO INTEGER NOT NULL,
  FIELD_NAME TEXT NOT NULL DEFAULT '',
  FIELD_CAPTION TEXT NOT NULL DEFAULT '',
  FIELD_TYPE TEXT NOT NULL DEFAULT 'TEXT',
  UNIQUE (REPORT_CODE, CHAR_SET, FIELD_NO)
);
CREATE TABLE IF NOT EXISTS Excel_Report_Right (
  PK_NO @KEY@,
  USER_NO TEXT NOT NULL,
  REPORT_CODE TEXT NOT NULL,
  RIGHT_LEVEL INTEGER NOT NULL DEFAULT 1,
  UNIQUE (USER_NO, REPORT_CODE)
);
CREATE TABLE IF NOT EXISTS Excel_LOC_Right (
  PK_NO @KEY@,
  USER_NO TEXT NOT NULL,
  LOC_ID TEXT NOT NULL,
  LOC_NAME TEXT NOT NULL DEFAULT '',
  UNIQUE (USER_NO, LOC_ID)
);
CREATE TABLE IF NOT EXISTS Excel_Module_Right (
  PK_NO @KEY@,
  USER_NO TEXT NOT NULL,
  APP_NO TEXT NOT NULL,
  MODULE_NO TEXT NOT NULL,
  LOC_NO TEXT NOT NULL DEFAULT '',
  MODULE_NAME TEXT NOT NULL DEFAULT '',
  UNIQUE (USER_NO, APP_NO, MODULE_NO, LOC_NO)
);

CREATE TABLE IF NOT EXISTS QX_SYS_SETTING (
  PK_NO @KEY@,
  SET_ID TEXT NOT NULL,
  SET_STRING TEXT,
  DESCRIPTION TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS Excel_Service_Setting (
  SET_CODE TEXT PRIMARY KEY,
  SET_VALUE TEXT NOT NULL DEFAULT '',
  DESCRIPTION TEXT NOT NULL DEFAULT '',
  MODIFY_TIME TEXT NOT NULL DEFAULT )sql" TARVO_NOW R"sql(
);

CREATE TABLE IF NOT EXISTS excel_terms (
  PK_NO @KEY@,
  CHAR_SET TEXT NOT NULL,
  TERMS_NO INTEGER NOT NULL,
  TERMS_MODEL TEXT NOT NULL DEFAULT '',
  TERMS_NAME TEXT,
  modify_time TEXT NOT NULL DEFAULT )sql" TARVO_NOW R"sql(,
  UNIQUE (CHAR_SET, TERMS_NO)
);
CREATE TABLE IF NOT EXISTS excel_charset (
  char_set TEXT PRIMARY KEY,
  DESCRIPTION TEXT NOT NULL DEFAULT '',
  SORT_NO INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS Excel_Constant (
  CHAR_SET TEXT NOT NULL,
  CON_CODE TEXT NOT NULL,
  CON_VALUE TEXT NOT NULL,
  CON_NAME TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (CHAR_SET, CON_CODE, CON_VALUE)
);
CREATE TABLE IF NOT EXISTS Excel_User (
  USER_NO @KEY@,
  USER_NAME TEXT NOT NULL UNIQUE,
  PASSWORD_HASH TEXT NOT NULL DEFAULT '',
  ACTIVE TEXT NOT NULL DEFAULT 'Y'
);
CREATE TABLE IF NOT EXISTS Excel_GL_Data (
  PK_NO @KEY@,
  ORG_ID TEXT NOT NULL,
  PERIOD TEXT NOT NULL,
  ACCOUNT_NO TEXT NOT NULL,
  ACCOUNT_NAME TEXT NOT NULL DEFAULT '',
  DEBIT @REAL@ NOT NULL DEFAULT 0,
  CREDIT @REAL@ NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS Excel_Procedure (
  PROC_NAME TEXT PRIMARY KEY,
  SQL_TEXT TEXT NOT NULL,
  DESCRIPTION TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS Excel_Report_Temp (
  PK_NO @KEY@,
  PK_CODE TEXT NOT NULL DEFAULT '',
  ROW_NO INTEGER NOT NULL DEFAULT 0,
  COL1 TEXT, COL2 TEXT, COL3 TEXT, COL4 TEXT, COL5 TEXT,
  COL6 TEXT, COL7 TEXT, COL8 TEXT, COL9 TEXT, COL10 TEXT,
  CREATE_TIME TEXT NOT NULL DEFAULT )sql" TARVO_NOW R"sql(
);
CREATE INDEX IF NOT EXISTS Excel_Report_Temp_Code ON Excel_Report_Temp(PK_CODE);
)sql";

// An update that does not set modify_time itself stamps the row.
constexpr const char* kSqliteTrigger = R"sql(
CREATE TRIGGER IF NOT EXISTS excel_terms_modify_time AFTER UPDATE ON excel_terms
FOR EACH ROW WHEN NEW.modify_time IS OLD.modify_time
BEGIN
  UPDATE excel_terms SET modify_time = )sql" TARVO_NOW R"sql( WHERE PK_NO = NEW.PK_NO;
END;
)sql";

// Runs before the update and changes NEW directly, so the row is written once, whereas the SQLite
// trigger has to issue a second UPDATE afterwards. IS NOT DISTINCT FROM also treats two NULLs as
// equal. The trigger sees only values: an update that sets modify_time to the value it already had
// is stamped as well.
constexpr const char* kPostgresTrigger = R"sql(
CREATE OR REPLACE FUNCTION excel_terms_stamp() RETURNS trigger LANGUAGE plpgsql AS $f$
BEGIN
  IF NEW.modify_time IS NOT DISTINCT FROM OLD.modify_time THEN
    NEW.modify_time := )sql" TARVO_NOW R"sql(;
  END IF;
  RETURN NEW;
END $f$;
CREATE OR REPLACE TRIGGER excel_terms_modify_time BEFORE UPDATE ON excel_terms
FOR EACH ROW EXECUTE FUNCTION excel_terms_stamp();
)sql";

// The query dialect's functions for PostgreSQL, in their own schema that
// client queries search first: to_date(text[, mask]) with the masks yyyy, MM,
// dd, HH24, HH, MI, SS (case-insensitive, other characters literal) answering
// "YYYY-MM-DD HH:MM:SS" as NormaliseDate (service/sql_dialect.h) does, and
// nvl(a, b).
constexpr const char* kPostgresDialect = R"sql(
CREATE SCHEMA IF NOT EXISTS tarvo_dialect;
CREATE OR REPLACE FUNCTION tarvo_dialect.normalise_date(t text, mask text) RETURNS text
LANGUAGE plpgsql IMMUTABLE AS $f$
DECLARE
  v int[] := ARRAY[-1, 1, 1, 0, 0, 0];
  ti int := 1;
  mi int := 1;
  slot int;
  width int;
  lo int;
  hi int;
  n int;
  digits int;
  days int;
BEGIN
  WHILE mi <= length(mask) LOOP
    slot := 0;
    IF lower(substr(mask, mi, 4)) = 'yyyy' THEN slot := 1; width := 4; lo := 4; hi := 4;
    ELSIF lower(substr(mask, mi, 4)) = 'hh24' THEN slot := 4; width := 4; lo := 1; hi := 2;
    ELSIF lower(substr(mask, mi, 2)) = 'mm' THEN slot := 2; width := 2; lo := 1; hi := 2;
    ELSIF lower(substr(mask, mi, 2)) = 'dd' THEN slot := 3; width := 2; lo := 1; hi := 2;
    ELSIF lower(substr(mask, mi, 2)) = 'hh' THEN slot := 4; width := 2; lo := 1; hi := 2;
    ELSIF lower(substr(mask, mi, 2)) = 'mi' THEN slot := 5; width := 2; lo := 1; hi := 2;
    ELSIF lower(substr(mask, mi, 2)) = 'ss' THEN slot := 6; width := 2; lo := 1; hi := 2;
    END IF;
    IF slot > 0 THEN
      n := 0;
      digits := 0;
      WHILE digits < hi AND ti <= length(t) AND substr(t, ti, 1) ~ '^[0-9]$' LOOP
        n := n * 10 + ascii(substr(t, ti, 1)) - 48;
        ti := ti + 1;
        digits := digits + 1;
      END LOOP;
      IF digits < lo THEN RETURN NULL; END IF;
      v[slot] := n;
      mi := mi + width;
    ELSE
      IF ti > length(t) OR substr(t, ti, 1) <> substr(mask, mi, 1) THEN RETURN NULL; END IF;
      ti := ti + 1;
      mi := mi + 1;
    END IF;
  END LOOP;
  IF ti <= length(t) OR v[1] < 0 OR v[2] < 1 OR v[2] > 12 THEN RETURN NULL; END IF;
  days := CASE WHEN v[2] = 2 THEN
                 CASE WHEN (v[1] % 4 = 0 AND v[1] % 100 <> 0) OR v[1] % 400 = 0 THEN 29 ELSE 28 END
               WHEN v[2] IN (4, 6, 9, 11) THEN 30 ELSE 31 END;
  IF v[3] < 1 OR v[3] > days OR v[4] > 23 OR v[5] > 59 OR v[6] > 59 THEN RETURN NULL; END IF;
  RETURN lpad(v[1]::text, 4, '0') || '-' || lpad(v[2]::text, 2, '0') || '-' ||
         lpad(v[3]::text, 2, '0') || ' ' || lpad(v[4]::text, 2, '0') || ':' ||
         lpad(v[5]::text, 2, '0') || ':' || lpad(v[6]::text, 2, '0');
END $f$;
CREATE OR REPLACE FUNCTION tarvo_dialect.to_date(t text, mask text) RETURNS text
LANGUAGE plpgsql IMMUTABLE AS $f$
DECLARE
  d text;
BEGIN
  IF t IS NULL OR mask IS NULL THEN RETURN NULL; END IF;
  d := tarvo_dialect.normalise_date(t, mask);
  IF d IS NULL THEN
    RAISE EXCEPTION 'to_date: ''%'' does not match the mask ''%''', t, mask;
  END IF;
  RETURN d;
END $f$;
CREATE OR REPLACE FUNCTION tarvo_dialect.to_date(t text) RETURNS text
LANGUAGE plpgsql IMMUTABLE AS $f$
DECLARE
  d text;
BEGIN
  IF t IS NULL THEN RETURN NULL; END IF;
  d := coalesce(tarvo_dialect.normalise_date(t, 'yyyy-MM-dd HH24:MI:SS'),
                tarvo_dialect.normalise_date(t, 'yyyy-MM-dd'));
  IF d IS NULL THEN
    RAISE EXCEPTION 'to_date: ''%'' does not match the mask ''yyyy-MM-dd HH24:MI:SS''', t;
  END IF;
  RETURN d;
END $f$;
CREATE OR REPLACE FUNCTION tarvo_dialect.nvl(a anycompatible, b anycompatible)
RETURNS anycompatible LANGUAGE sql IMMUTABLE AS $f$ SELECT coalesce(a, b) $f$;
)sql";

// Columns added after the first databases were made.
struct AddedColumn {
  // Table and column go unquoted into ALTER TABLE and as parameters into HasColumn, which ignores
  // their case.
  const char* table;
  const char* column;
  // Used as written, without ForDialect, so it must be valid in both dialects and cannot contain
  // markers such as @NOW@. A NOT NULL column needs a default here, because the rows already in the
  // table must get a value.
  const char* declaration;
};
// These entries repeat TARVO_LEASE_COLUMNS and must agree with it, so that new and upgraded
// databases end up with the same columns. The defaults leave jobs already queued held by nobody
// and free to be tried at once.
constexpr AddedColumn kAddedColumns[] = {
    {"Excel_Param_Mas_Buffer", "LEASE_WORKER", "TEXT NOT NULL DEFAULT ''"},
    {"Excel_Param_Mas_Buffer", "LEASE_UNTIL", "BIGINT NOT NULL DEFAULT 0"},
    {"Excel_Param_Mas_Buffer", "RETRY_AT", "BIGINT NOT NULL DEFAULT 0"},
};

// Replaces every occurrence of word, which must not be empty, since an empty word matches at every
// position.
void Replace(std::string& text, std::string_view word, std::string_view with) {
  // The search resumes behind the inserted text, so a replacement is never searched itself. In
  // "PK_NO @KEY@," the marker is at 6; after the 19 characters of "INTEGER PRIMARY KEY" are put
  // in, the search goes on at 25, the comma.
  for (size_t pos = text.find(word); pos != std::string::npos;
       pos = text.find(word, pos + with.size()))
    text.replace(pos, word.size(), with);
}

// Asks the database's catalogue first, because SQLite's ADD COLUMN has no IF NOT EXISTS and fails
// on a column that is already there.
bool HasColumn(SqlSession& session, const AddedColumn& c) {
  // PostgreSQL stores unquoted names in lower case, so Excel_Param_Mas_Buffer has to be looked up
  // as excel_param_mas_buffer; current_schema() keeps a table of the same name in another schema
  // from counting. SQLite keeps the spelling of the declaration, hence NOCASE. Both queries take
  // the table first and the column second, so they share one parameter list.
  auto rows = session.Query(session.dialect() == SqlDialect::kPostgres
                                ? "SELECT 1 FROM information_schema.columns WHERE table_schema = "
                                  "current_schema() AND table_name = lower(?) AND column_name = "
                                  "lower(?)"
                                : "SELECT 1 FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE",
                            {std::string(c.table), std::string(c.column)});
  return rows->Next();
}

}  // namespace

// Works on its own copy of the text; text without markers comes back unchanged.
std::string ForDialect(std::string text, SqlDialect dialect) {
  const bool pg = dialect == SqlDialect::kPostgres;
  // SQLite fills a key by itself only when the type is exactly INTEGER, which makes the column an
  // alias of the rowid; BIGINT would not do. BY DEFAULT lets a PostgreSQL insert bring its own
  // key, but such a key does not advance the identity sequence.
  Replace(text, "@KEY@",
          pg ? "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY" : "INTEGER PRIMARY KEY");
  // Both forms give local time as the same 19-character text, YYYY-MM-DD HH:MM:SS, which sorts in
  // time order. The outer parentheses are needed because SQLite accepts an expression after
  // DEFAULT only inside them.
  Replace(text, "@NOW@",
          pg ? "(to_char(localtimestamp, 'YYYY-MM-DD HH24:MI:SS'))"
             : "(strftime('%Y-%m-%d %H:%M:%S','now','localtime'))");
  // REAL has eight bytes in SQLite but four in PostgreSQL, where an amount of 1234567.89 would be
  // kept as 1234567.875.
  Replace(text, "@REAL@", pg ? "DOUBLE PRECISION" : "REAL");
  return text;
}

// Both databases can roll back schema changes, so a failure at any step leaves the database as it
// was. The session must be one that may write.
void ApplySchema(SqlSession& session) {
  const bool pg = session.dialect() == SqlDialect::kPostgres;
  // Must begin before the advisory lock is taken: that lock lasts until its transaction ends, and
  // outside one it would be released as soon as its own SELECT finished. Without the lock, two
  // services could both find a table or column missing and one would fail while creating it.
  SqlTransaction tx(session);
  // Services starting at the same time on one PostgreSQL database take turns.
  if (pg) session.Run("SELECT pg_advisory_xact_lock(7318005)");
  // The parts are joined before ForDialect runs, so the markers in the triggers are filled in as
  // well. The tables come first because the triggers refer to excel_terms.
  session.Script(ForDialect(std::string(kSchema) + (pg ? kPostgresTrigger : kSqliteTrigger) +
                                (pg ? kPostgresDialect : "") + (pg ? kPostgresQueueNotify : ""),
                            session.dialect()));
  // Runs after the script, when the tables are sure to exist. On a new database every column is
  // found and nothing is altered; a queue table that has only LEASE_WORKER gets LEASE_UNTIL and
  // RETRY_AT.
  for (const AddedColumn& c : kAddedColumns) {
    if (!HasColumn(session, c))
      session.Script(std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.column + " " +
                     c.declaration);
  }
  // On PostgreSQL this also releases the advisory lock, so a service waiting for it goes on with
  // the tables and columns already complete.
  tx.Commit();
}

}  // namespace tarvo::service
