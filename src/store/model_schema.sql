-- Schema of the model database tarvo_Excel_Report_Model.mdb, from which the
-- working database is first copied. Text keys compare without regard to case.

CREATE TABLE Excel_Settings (
  Setting_Code  TEXT NOT NULL COLLATE NOCASE,
  Setting_Value TEXT,
  Modify_Time   TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  CONSTRAINT UQ_Excel_Settings_Code UNIQUE (Setting_Code)
);

-- The known settings codes, one row each without a value: tools list them and
-- refuse to store codes that are not here. A new code gets its row here.
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_SOCKET_SERVER');        -- address of the mail service's socket server, also published to every service
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_SOCKET_PORT');          -- port of that socket server, also published
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_SMTP_SERVER');          -- SMTP server: host name or address, or an smtp:// / smtps:// URL
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_SMTP_PORT');            -- SMTP port
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_ENCODING');             -- character encoding of the mails
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_NEED_CHECK');           -- Y when the SMTP server needs a login
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_USER');                 -- SMTP user name
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_PASSWORD');             -- SMTP password (stored protected)
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_FROM');                 -- sender address when a job names none
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_URL_PATH');             -- URL path
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_FILE_PATH');            -- folder of the reports
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_ATTACHMENT_URL');       -- Y when attachments go as URLs
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_QUERY_NEXT');           -- Y
INSERT INTO Excel_Settings (Setting_Code) VALUES ('WSDL');                      -- URL of the current service endpoint (the first of the endpoint list)
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MODEL_PATH');                -- folder of the report models
INSERT INTO Excel_Settings (Setting_Code) VALUES ('CHAR_SET');                  -- language name, such as ENGLISH
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_INTERVAL_TIME');        -- Y
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_INTERVAL');             -- seconds between two passes of the mail service
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_TIME');                 -- read only
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_OVERTIME_DAYS');        -- days after which queued data and reports are overdue
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_AUTO_START_OS');        -- read only
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_AUTO_START_SERVICE');   -- Y when the mail service starts with the system
INSERT INTO Excel_Settings (Setting_Code) VALUES ('SERVICE_PASSWORD');          -- password for the report services (stored protected)
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_LOG_KEEP_DAYS');        -- days the mail service keeps log files (empty: 90)
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_TLS');                  -- none, try or require: TLS to the SMTP server (empty: try; require with a login)
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_TLS_VERIFY');           -- Y or N: check the SMTP server's certificate (empty: Y)
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_TLS_CA_FILE');          -- CA bundle trusted besides the system's
INSERT INTO Excel_Settings (Setting_Code) VALUES ('MAIL_RETRY_HOURS');          -- hours of temporary failures before a job is given up (empty: 48)

CREATE TABLE Excel_Terms (
  PK_NO       INTEGER,
  Char_Set    TEXT NOT NULL COLLATE NOCASE,
  Terms_NO    INTEGER NOT NULL,
  Terms_Model TEXT,
  Terms_Name  TEXT,
  CONSTRAINT UQ_Excel_Terms_No_Char_Set UNIQUE (Terms_NO, Char_Set)
);

-- One row: the service's time at the start of the last completed terms sync.
CREATE TABLE Excel_Terms_Time (
  Last_Time TEXT
);
INSERT INTO Excel_Terms_Time (Last_Time) VALUES (NULL);

CREATE TABLE Excel_WSDL (
  PK_NO    INTEGER,
  WSDL     TEXT,
  CHAR_SET TEXT
);
