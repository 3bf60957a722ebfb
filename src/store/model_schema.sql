-- Schema of the model database tarvo_Excel_Report_Model.mdb, from which the
-- working database is first copied. Text keys compare without regard to case.

CREATE TABLE Excel_Settings (
  Setting_Code  TEXT NOT NULL COLLATE NOCASE,
  Setting_Value TEXT,
  Modify_Time   TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
  CONSTRAINT UQ_Excel_Settings_Code UNIQUE (Setting_Code)
);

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
