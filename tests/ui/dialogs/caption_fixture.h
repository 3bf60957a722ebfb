// Captions of the settings dialog and the endpoint list dialog in the 13
// languages of the language box, as a report service would hold them in its
// terms table: for the layout tests, which load them into the local terms
// cache and check that every caption fits its control. ENGLISH and AMERICAN
// are the default texts; FRENCH is the service's demonstration set.
#pragma once

#include "store/database.h"
#include "store/sql_text.h"

#include <array>
#include <cstdint>
#include <string>

namespace tarvo::ui::dialogs::test {

// The caption terms in the order of the columns below.
inline constexpr std::array<std::int16_t, 22> kCaptionTerms = {
    16, 17, 267, 104, 108, 268, 269, 270, 263, 271, 25,
    272, 273, 274, 276, 277, 278, 281, 283, 43, 45, 131};

// Texts pair with terms by position alone: texts[1] belongs to term 17 and texts[21] to term 131.
// An initialiser with fewer than 22 texts still compiles and leaves null pointers at the end, so a
// new term needs a text at the same position in each language.
struct LanguageCaptions {
  // The layout tests put this name into the language box or into gs_Terms_Char_Set, and
  // LoadLanguageCaptions stores it as Char_Set. The rows of a language are found only if the
  // spelling is the same in these places.
  const char* language;
  std::array<const char*, 22> texts;  // UTF-8, one per kCaptionTerms entry
};

// The default texts.
inline constexpr std::array<const char*, 22> kEnglishTexts = {
    "System Setting", "Charset", "Template Path", "Save", "Exit", "SMTP Server", "SMTP Port",
    "Encoding", "Need Authentication", "Mail User", "Password", "Mail From", "File Path",
    "Attachment  /  URL", "Socket Server", "Socket Port", "Interval(Second)", "Timeout Days",
    "Auto-Start Servcie", "Refresh", "Revert", "Clear"};

// ENGLISH and AMERICAN share one array, so a change to kEnglishTexts changes both. The layout
// tests walk the table in this order and treat these two names as the languages that keep the
// design positions.
inline constexpr LanguageCaptions kLanguageCaptions[] = {
    {"ENGLISH", kEnglishTexts},
    {"AMERICAN", kEnglishTexts},
    {"FRENCH",
     {"Paramètres du système", "Langue", "Dossier des modèles", "Enregistrer", "Quitter",
      "Serveur SMTP", "Port SMTP", "Encodage", "Authentification requise",
      "Utilisateur de messagerie", "Mot de passe", "Expéditeur", "Dossier des fichiers",
      "Pièce jointe  /  URL", "Serveur de socket", "Port de socket", "Intervalle (secondes)",
      "Jours de conservation", "Démarrage automatique du service", "Actualiser", "Rétablir",
      "Effacer"}},
    {"GERMAN",
     {"Systemeinstellungen", "Sprache", "Vorlagenpfad", "Speichern", "Beenden", "SMTP-Server",
      "SMTP-Port", "Zeichenkodierung", "Authentifizierung erforderlich", "E-Mail-Benutzer",
      "Kennwort", "Absender", "Dateipfad", "Anhang  /  URL", "Socket-Server", "Socket-Port",
      "Intervall (Sekunden)", "Aufbewahrungstage", "Dienst automatisch starten", "Aktualisieren",
      "Zurücksetzen", "Leeren"}},
    {"DANISH",
     {"Systemindstillinger", "Sprog", "Skabelonsti", "Gem", "Afslut", "SMTP-server", "SMTP-port",
      "Tegnkodning", "Kræver godkendelse", "E-mail-bruger", "Adgangskode", "Afsender", "Filsti",
      "Vedhæftning  /  URL", "Socket-server", "Socket-port", "Interval (sekunder)",
      "Opbevaringsdage", "Start tjenesten automatisk", "Opdater", "Gendan", "Ryd"}},
    {"ITALIAN",
     {"Impostazioni di sistema", "Lingua", "Percorso dei modelli", "Salva", "Esci", "Server SMTP",
      "Porta SMTP", "Codifica", "Autenticazione richiesta", "Utente di posta", "Password",
      "Mittente", "Percorso dei file", "Allegato  /  URL", "Server socket", "Porta socket",
      "Intervallo (secondi)", "Giorni di conservazione", "Avvio automatico del servizio",
      "Aggiorna", "Ripristina", "Cancella"}},
    {"NORWEGIAN",
     {"Systeminnstillinger", "Språk", "Malbane", "Lagre", "Avslutt", "SMTP-server", "SMTP-port",
      "Tegnkoding", "Krever autentisering", "E-postbruker", "Passord", "Avsender", "Filbane",
      "Vedlegg  /  URL", "Socket-server", "Socket-port", "Intervall (sekunder)",
      "Oppbevaringsdager", "Start tjenesten automatisk", "Oppdater", "Tilbakestill", "Tøm"}},
    {"SWEDISH",
     {"Systeminställningar", "Språk", "Mallsökväg", "Spara", "Avsluta", "SMTP-server", "SMTP-port",
      "Teckenkodning", "Kräver autentisering", "E-postanvändare", "Lösenord", "Avsändare",
      "Filsökväg", "Bilaga  /  URL", "Socketserver", "Socketport", "Intervall (sekunder)",
      "Lagringsdagar", "Starta tjänsten automatiskt", "Uppdatera", "Återställ", "Rensa"}},
    {"SIMPLIFIED CHINESE",
     {"系统设置", "语言", "模板路径", "保存", "退出", "SMTP 服务器", "SMTP 端口", "编码",
      "需要身份验证", "邮件用户", "密码", "发件人", "文件路径", "附件  /  URL", "Socket 服务器",
      "Socket 端口", "间隔(秒)", "保留天数", "自动启动服务", "刷新", "还原", "清除"}},
    {"TRADITIONAL CHINESE",
     {"系統設定", "語言", "範本路徑", "儲存", "結束", "SMTP 伺服器", "SMTP 連接埠", "編碼",
      "需要驗證", "郵件使用者", "密碼", "寄件者", "檔案路徑", "附件  /  URL", "Socket 伺服器",
      "Socket 連接埠", "間隔(秒)", "保留天數", "自動啟動服務", "重新整理", "還原", "清除"}},
    {"JAPANESE",
     {"システム設定", "言語", "テンプレートのパス", "保存", "終了", "SMTP サーバー",
      "SMTP ポート", "エンコード", "認証が必要", "メールユーザー", "パスワード", "差出人",
      "ファイルのパス", "添付ファイル  /  URL", "ソケットサーバー", "ソケットポート",
      "間隔(秒)", "保存日数", "サービスを自動起動", "更新", "元に戻す", "クリア"}},
    {"KOREAN",
     {"시스템 설정", "언어", "템플릿 경로", "저장", "종료", "SMTP 서버", "SMTP 포트",
      "인코딩", "인증 필요", "메일 사용자", "비밀번호", "보낸 사람", "파일 경로",
      "첨부 파일  /  URL", "소켓 서버", "소켓 포트", "간격(초)", "보관 일수",
      "서비스 자동 시작", "새로 고침", "되돌리기", "지우기"}},
    {"THAI",
     {"การตั้งค่าระบบ", "ภาษา", "ที่อยู่แม่แบบ", "บันทึก", "ออก", "เซิร์ฟเวอร์ SMTP",
      "พอร์ต SMTP", "การเข้ารหัส", "ต้องยืนยันตัวตน", "ผู้ใช้อีเมล", "รหัสผ่าน", "ผู้ส่ง",
      "ที่อยู่ไฟล์", "ไฟล์แนบ  /  URL", "เซิร์ฟเวอร์ซ็อกเก็ต", "พอร์ตซ็อกเก็ต",
      "ช่วงเวลา (วินาที)", "จำนวนวันที่เก็บ", "เริ่มบริการอัตโนมัติ", "รีเฟรช", "คืนค่า",
      "ล้าง"}},
};

// Writes every caption above into the local terms cache (Excel_Terms of the
// open local database). False when a row is refused.
inline bool LoadLanguageCaptions() {
  // The number runs on from one language to the next, so no two rows share a PK_NO: ENGLISH takes
  // 1 to 22, AMERICAN 23 to 44, FRENCH 45 to 66, and THAI ends at 286.
  int pk = 1;
  for (const LanguageCaptions& language : kLanguageCaptions) {
    // One index picks both the term and its text. For FRENCH, i = 1 gives term 17 with "Langue",
    // stored under PK_NO 46.
    for (std::size_t i = 0; i < kCaptionTerms.size(); ++i) {
      // The caption goes through DoubleQuotes because it ends up inside a single-quoted SQL
      // literal. The language name is inserted as it stands, so a name added to the table must not
      // contain an apostrophe. Each row gets the same model, 'MAIL'.
      const std::string sql =
          "insert into Excel_Terms (PK_NO, Char_Set, Terms_NO, Terms_Model, Terms_Name) values (" +
          std::to_string(pk++) + ", '" + language.language + "', " +
          std::to_string(kCaptionTerms[i]) + ", 'MAIL', '" +
          store::DoubleQuotes(language.texts[i]) + "')";
      // The first refused row ends the load, and the rows written before it are not taken back
      // here. Callers therefore have to check the result: with half a table, some languages would
      // be measured with the wrong captions.
      if (!store::fExecute_SQL(sql)) return false;
    }
  }
  // Reached only after 13 x 22 = 286 accepted inserts.
  return true;
}

}  // namespace tarvo::ui::dialogs::test
