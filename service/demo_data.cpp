/*
 * Fills an empty service database with demonstration rows, in one transaction. LoadDemoData first
 * checks that the queue, the reports and the terms hold nothing, then runs a fixed SQL script, and
 * after it inserts computed sales and translated terms row by row. The script has to come before
 * the sales, since it creates their table. The sales are derived from a loop counter, not from
 * random numbers, so each load gives the same ones. An error on the way undoes the whole load.
 */
#include "service/demo_data.h"

#include "service/schema.h"

#include <cstdio>

namespace tarvo::service {
namespace {

// @KEY@ and @REAL@ are not SQL: the text has to go through ForDialect before it is run. The names
// :MONTH and :PK_CODE stand inside quoted values, so they are stored with the report or procedure
// and not bound here. With MONTH as 2026-11, the sales report matches a SALE_DATE such as
// 2026-11-08, which works because the dates are text with the year first. A quote within a value
// is doubled. In the attachments, MAS_PK_NO repeats the PK_NO of a job: 102 has two, 103 has one.
constexpr const char* kDemoData = R"sql(
INSERT INTO excel_charset (char_set, SORT_NO) VALUES
  ('ENGLISH', 1), ('SIMPLIFIED CHINESE', 2), ('TRADITIONAL CHINESE', 3), ('JAPANESE', 4),
  ('KOREAN', 5), ('AMERICAN', 6), ('GERMAN', 7), ('DANISH', 8), ('FRENCH', 9), ('ITALIAN', 10),
  ('NORWEGIAN', 11), ('SWEDISH', 12), ('THAI', 13);

INSERT INTO excel_report (report_code, char_set, REPORT_NAME, SORT_NO, MODEL_FILE, REPORT_SQL) VALUES
  ('SALES_MONTHLY', 'ENGLISH', 'Monthly sales by region', 1, 'SALES_MONTHLY.xlsx',
   'select REGION, PRODUCT, sum(QUANTITY) as QUANTITY, sum(AMOUNT) as AMOUNT from demo_sales where SALE_DATE like :MONTH || ''%'' group by REGION, PRODUCT order by REGION, PRODUCT'),
  ('SALES_MONTHLY', 'FRENCH', 'Ventes mensuelles par région', 1, 'SALES_MONTHLY.xlsx',
   'select REGION, PRODUCT, sum(QUANTITY) as QUANTITY, sum(AMOUNT) as AMOUNT from demo_sales where SALE_DATE like :MONTH || ''%'' group by REGION, PRODUCT order by REGION, PRODUCT'),
  ('STOCK_LEVEL', 'ENGLISH', 'Stock levels and reorder list', 2, 'STOCK_LEVEL.xlsx',
   'select ITEM_CODE, ITEM_NAME, WAREHOUSE, ON_HAND, REORDER_LEVEL from demo_stock order by ITEM_CODE'),
  ('STOCK_LEVEL', 'FRENCH', 'Niveaux de stock et réapprovisionnement', 2, 'STOCK_LEVEL.xlsx',
   'select ITEM_CODE, ITEM_NAME, WAREHOUSE, ON_HAND, REORDER_LEVEL from demo_stock order by ITEM_CODE');

INSERT INTO Excel_Report_Field (REPORT_CODE, CHAR_SET, FIELD_NO, FIELD_NAME, FIELD_CAPTION) VALUES
  ('SALES_MONTHLY', 'ENGLISH', 1, 'REGION', 'Region'),
  ('SALES_MONTHLY', 'ENGLISH', 2, 'PRODUCT', 'Product'),
  ('SALES_MONTHLY', 'ENGLISH', 3, 'QUANTITY', 'Quantity'),
  ('SALES_MONTHLY', 'ENGLISH', 4, 'AMOUNT', 'Amount'),
  ('STOCK_LEVEL', 'ENGLISH', 1, 'ITEM_CODE', 'Item'),
  ('STOCK_LEVEL', 'ENGLISH', 2, 'ON_HAND', 'On hand');
INSERT INTO Excel_Report_Right (USER_NO, REPORT_CODE, RIGHT_LEVEL) VALUES
  ('1', 'SALES_MONTHLY', 2), ('1', 'STOCK_LEVEL', 1), ('7', 'STOCK_LEVEL', 1);
INSERT INTO Excel_LOC_Right (USER_NO, LOC_ID, LOC_NAME) VALUES
  ('1', 'L01', 'Head office'), ('1', 'L02', 'North warehouse'), ('7', 'L02', 'North warehouse');
INSERT INTO Excel_Module_Right (USER_NO, APP_NO, MODULE_NO, LOC_NO, MODULE_NAME) VALUES
  ('1', 'RPT', 'MAIL', '', 'Report mail'), ('7', 'RPT', 'STOCK', 'L02', 'Stock reports');
INSERT INTO Excel_Constant (CHAR_SET, CON_CODE, CON_VALUE, CON_NAME) VALUES
  ('ENGLISH', 'NEED_MAIL', 'Y', 'Send by mail'), ('ENGLISH', 'NEED_MAIL', 'N', 'Do not mail'),
  ('FRENCH', 'NEED_MAIL', 'Y', 'Envoyer par courriel'), ('FRENCH', 'NEED_MAIL', 'N', 'Ne pas envoyer');

INSERT INTO QX_SYS_SETTING (SET_ID, SET_STRING, DESCRIPTION) VALUES
  ('COMPANY_NAME', 'Tarvo Demonstration Ltd', 'Company name printed on reports'),
  ('DEFAULT_CHAR_SET', 'ENGLISH', 'Language of new users'),
  ('MAIL_ADMIN', 'report-admin@example.com', 'Address for undeliverable report mails'),
  ('REPORT_RETENTION_DAYS', '30', 'Days a queued report mail is kept');

INSERT INTO Excel_Param_Mas_Buffer (PK_NO, USER_ID, USER_NAME, NAME, ORG_ID, ORG_NAME, LOC_ID,
    LOC_NAME, REPORT_CODE, ATTACHMENT_FLG, NEED_MAIL, MAIL_FROM, MAIL_TO, MAIL_CC, MAIL_BCC,
    MSG_SUBJECT, MSG_HEADER, MSG_BODY, MSG_FOOTER, NEED_FAX, FAX_NUMBER, RESULT_TYPE) VALUES
  (101, 'U001', 'amartin', 'Alice Martin', 'ORG1', 'Tarvo Demonstration Ltd', 'L01', 'Head office',
   'SALES_MONTHLY', 'N', 'Y', 'reports@example.com', 'alice.martin@example.com', '', '',
   'Monthly sales report', 'Dear Alice,', 'Please find the monthly sales report attached.',
   'Report mail service', 'N', '', '0'),
  (102, 'U002', 'bdupont', 'Bernard Dupont', 'ORG1', 'Tarvo Demonstration Ltd', 'L02',
   'North warehouse', '', 'Y', 'Y', 'reports@example.com', 'bernard.dupont@example.com',
   'stock@example.com', '', 'Documents for the stock count', 'Bonjour Bernard,',
   'The documents for the stock count are attached.', 'Report mail service', 'N', '', '0'),
  (103, 'U003', 'cnguyen', '', 'ORG1', 'Tarvo Demonstration Ltd', 'L02', 'North warehouse',
   'STOCK_LEVEL', 'Y', 'Y', 'reports@example.com', 'c.nguyen@example.com', '',
   'audit@example.com', 'Stock levels', 'Hello,', 'Today''s stock levels & reorder list.',
   'Report mail service', 'Y', '+1 555 0100', '0'),
  (104, 'U004', 'dlee', 'Dana Lee', 'ORG2', 'Tarvo Demonstration Branch', 'L03', 'South shop',
   '', 'N', 'N', 'reports@example.com', '', '', '', 'Fax only notice', '', 'Fax notice', '',
   'Y', '+1 555 0199', '0');
INSERT INTO Excel_Param_Attach_Buffer (MAS_PK_NO, URL, DISP_FILE_NAME, ATTACHUSER, ATTACHPWD) VALUES
  (102, 'http://files.example.com/stock/count-sheet.pdf', 'count-sheet.pdf', '', ''),
  (102, 'http://files.example.com/stock/instructions.pdf', 'instructions.pdf', '', ''),
  (103, 'http://files.example.com/stock/suppliers.csv', 'suppliers.csv', '', '');

CREATE TABLE IF NOT EXISTS demo_sales (
  SALE_NO @KEY@,
  SALE_DATE TEXT NOT NULL,
  REGION TEXT NOT NULL,
  PRODUCT TEXT NOT NULL,
  QUANTITY INTEGER NOT NULL,
  UNIT_PRICE @REAL@ NOT NULL,
  AMOUNT @REAL@ NOT NULL
);
CREATE TABLE IF NOT EXISTS demo_stock (
  ITEM_CODE TEXT PRIMARY KEY,
  ITEM_NAME TEXT NOT NULL,
  WAREHOUSE TEXT NOT NULL,
  ON_HAND INTEGER NOT NULL,
  REORDER_LEVEL INTEGER NOT NULL,
  UNIT_COST @REAL@ NOT NULL
);
INSERT INTO demo_stock (ITEM_CODE, ITEM_NAME, WAREHOUSE, ON_HAND, REORDER_LEVEL, UNIT_COST) VALUES
  ('W-100', 'Widget', 'North', 120, 50, 1.2),
  ('G-200', 'Gadget', 'North', 15, 20, 6.5),
  ('Z-300', 'Gizmo', 'South', 0, 10, 3.75),
  ('W-101', 'Widget, large', 'South', 42, 40, 2.1),
  ('G-201', 'Gadget "pro"', 'East', 7, 5, 11.0);

INSERT INTO Excel_GL_Data (ORG_ID, PERIOD, ACCOUNT_NO, ACCOUNT_NAME, DEBIT, CREDIT) VALUES
  ('ORG1', '2026-11', '1000', 'Cash', 15000, 4000),
  ('ORG1', '2026-11', '4000', 'Sales', 0, 11000),
  ('ORG1', '2026-12', '1000', 'Cash', 9000, 2500);

INSERT INTO Excel_Procedure (PROC_NAME, SQL_TEXT, DESCRIPTION) VALUES
  ('FILL_SALES_TEMP',
   'insert into Excel_Report_Temp (PK_CODE, ROW_NO, COL1, COL2) select :PK_CODE, row_number() over (order by REGION), REGION, sum(AMOUNT) from demo_sales group by REGION',
   'Totals per region into the temporary report data under PK_CODE');
)sql";

// Terms: number, English text, French text. The English texts are the
// component's own defaults.
struct DemoTerm {
  int number;
  // Neither text may be null: LoadDemoData builds a std::string from each.
  const char* english;
  const char* french;
};
// The numbers may have gaps (46 is followed by 104), because each entry carries its own number and
// its place in the array is not used.
constexpr DemoTerm kTerms[] = {
    {16, "System Setting", "Paramètres du système"},
    {17, "Charset", "Langue"},
    {25, "Password", "Mot de passe"},
    {31, "NO Return Value From Webservice!", "Aucune réponse du service web !"},
    {32, "load xml error", "erreur de chargement XML"},
    {43, "Refresh", "Actualiser"},
    {45, "Revert", "Rétablir"},
    {46, "Modify Success!", "Modification enregistrée !"},
    {104, "Save", "Enregistrer"},
    {108, "Exit", "Quitter"},
    {131, "Clear", "Effacer"},
    {253, "Please set Template Path!", "Veuillez indiquer le dossier des modèles !"},
    {254, "Please input SMTP Server!", "Veuillez saisir le serveur SMTP !"},
    {255, "Please input Encoding", "Veuillez saisir l'encodage"},
    {256, "Please input Mail From", "Veuillez saisir l'expéditeur"},
    {257, "Please set File Path", "Veuillez indiquer le dossier des fichiers"},
    {258, "Please input Socket Server", "Veuillez saisir le serveur de socket"},
    {259, "Please set  Mail Overtime Days!", "Veuillez indiquer le délai de conservation !"},
    {260, "Mail Overtime Days more than 1!", "Le délai de conservation doit dépasser 1 jour !"},
    {261, "Save Socket Server to Server Error!",
     "Échec de l'enregistrement du serveur de socket sur le service !"},
    {262, "Save Socket Port to Server Error!",
     "Échec de l'enregistrement du port de socket sur le service !"},
    {263, "Need Authentication", "Authentification requise"},
    {267, "Template Path", "Dossier des modèles"},
    {268, "SMTP Server", "Serveur SMTP"},
    {269, "SMTP Port", "Port SMTP"},
    {270, "Encoding", "Encodage"},
    {271, "Mail User", "Utilisateur de messagerie"},
    {272, "Mail From", "Expéditeur"},
    {273, "File Path", "Dossier des fichiers"},
    {274, "Attachment  /  URL", "Pièce jointe  /  URL"},
    {276, "Socket Server", "Serveur de socket"},
    {277, "Socket Port", "Port de socket"},
    {278, "Interval(Second)", "Intervalle (secondes)"},
    {281, "Timeout Days", "Jours de conservation"},
    {283, "Auto-Start Servcie", "Démarrage automatique du service"},
};

}  // namespace

// The transaction opens before the check, so in SQLite no other writer can fill the tables between
// the check and the inserts. Any exception leaves through the destructor of tx, which rolls back
// the script and the rows together.
bool LoadDemoData(SqlSession& session) {
  SqlTransaction tx(session);
  {
    // Adds the three row counts into one number, so a single row in any of the tables makes it
    // non-zero: no jobs, two reports and no terms give "2", and nothing is loaded. The braces end
    // the life of the result before the session runs its next statement.
    auto empty = session.Query(
        "SELECT (SELECT count(*) FROM Excel_Param_Mas_Buffer) + (SELECT count(*) FROM "
        "excel_report) + (SELECT count(*) FROM excel_terms)");
    // Returning here rolls back a transaction that has changed nothing.
    if (empty->Next() && empty->Text(0) != "0") return false;
  }
  // Script binds no parameters, which is why the values are written out in the text. The demo
  // tables may exist already, but their rows are inserted plainly: an item code that is already in
  // demo_stock violates the primary key and ends the load.
  session.Script(ForDialect(kDemoData, session.dialect()));
  // 60 sales in 2026-10 ... 2026-12, over four regions and three products.
  for (int64_t i = 1; i <= 60; ++i) {
    char date[16];
    // The month cycles through 10, 11 and 12. The day is 1, 8, 15 or 22, since i * 7 modulo 28 is
    // a multiple of 7; it therefore exists in every month. Sale 1 gets 2026-11-08, sale 3 gets
    // 2026-10-22. The ten characters and the terminator fit the buffer.
    std::snprintf(date, sizeof date, "2026-%02d-%02d", static_cast<int>(10 + i % 3),
                  static_cast<int>(1 + (i * 7) % 28));
    static const char* const kRegions[] = {"North", "South", "East", "West"};
    // Parallel to kPrices: both are indexed by (i / 3) % 3, so a product added, removed or moved
    // here needs the same change there and in the divisor.
    static const char* const kProducts[] = {"Widget", "Gadget", "Gizmo"};
    static const double kPrices[] = {2.5, 12.0, 7.25};
    // Between 1 and 20. As 13 and 20 share no factor, 20 sales in a row have 20 different
    // quantities.
    const int64_t quantity = 1 + (i * 13) % 20;
    // Dividing by 3 first changes the product every three sales, while the month changes with each
    // one. With i % 3 alone, every product would be sold in one month only.
    const double price = kPrices[(i / 3) % 3];
    char price_text[32], amount_text[32];
    std::snprintf(price_text, sizeof price_text, "%.2f", price);
    // SqlValue has no floating-point alternative, so price and amount travel as text with two
    // decimals. Sale 1 is 14 widgets at 2.50, amount 35.00; sale 3 is 20 gadgets at 12.00, amount
    // 240.00.
    std::snprintf(amount_text, sizeof amount_text, "%.2f", static_cast<double>(quantity) * price);
    // SALE_NO is left out, so the column type put in for @KEY@ has to number the rows by itself.
    session.Run(
        "INSERT INTO demo_sales (SALE_DATE, REGION, PRODUCT, QUANTITY, UNIT_PRICE, AMOUNT) VALUES "
        "(?, ?, ?, ?, ?, ?)",
        {std::string(date), std::string(kRegions[i % 4]), std::string(kProducts[(i / 3) % 3]),
         quantity, std::string(price_text), std::string(amount_text)});
  }
  for (const DemoTerm& t : kTerms) {
    // Gives two rows for each term: 104 becomes "Save" under ENGLISH and "Enregistrer" under
    // FRENCH. std::pair deduces const char* for the literals, so both pairs have one type, as the
    // braced list requires, although the charset names differ in length.
    for (const auto& [charset, text] :
         {std::pair{"ENGLISH", t.english}, std::pair{"FRENCH", t.french}}) {
      session.Run(
          "INSERT INTO excel_terms (CHAR_SET, TERMS_NO, TERMS_MODEL, TERMS_NAME) VALUES "
          "(?, ?, 'MAIL', ?)",
          {std::string(charset), static_cast<int64_t>(t.number), std::string(text)});
    }
  }
  // Nothing is kept before this succeeds. If it throws, tx still counts as open and its destructor
  // rolls back, so true is returned only for a committed load.
  tx.Commit();
  return true;
}

}  // namespace tarvo::service
