#!/usr/bin/env bash
# Runs the whole report mail job on this machine, from a fresh checkout:
# builds and installs the project, starts the report service with its
# demonstration data on a free loopback port, registers the component, prepares
# the installation's settings and endpoint list, runs the mail service once with
# a pickup folder, and shows what came out. Needs no display and no network
# beyond loopback. Safe to run again: every run starts from fresh folders.
#
#   bash scripts/demo.sh                 # everything under ./demo
#   DEMO_DIR=/tmp/tarvo-demo bash scripts/demo.sh
#   TARVO_BUILD_DIR=build-x bash scripts/demo.sh   # another build folder (default: build)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
build="${TARVO_BUILD_DIR:-build}"
demo="${DEMO_DIR:-$repo/demo}"
mkdir -p "$demo"
demo="$(cd "$demo" && pwd)"
install="$demo/install"

# Debian's python3 carries openpyxl (scripts/setup-deps.sh).
python=/usr/bin/python3
[ -x "$python" ] || python=python3

step() { printf '\n== %s\n' "$*"; }
# A value as an SQL text literal: single quotes doubled.
sql_text() { local v=${1//\'/\'\'}; printf "'%s'" "$v"; }

step "Dependencies"
bash scripts/setup-deps.sh

step "Build ($build, $(nproc) jobs)"
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" >"$demo/build.log" 2>&1 || {
  tail -n 40 "$demo/build.log"
  echo "demo: the build failed (see $demo/build.log)" >&2
  exit 1
}
echo "built (log: $demo/build.log)"

step "Install into $install"
# Only the folders this script makes are removed.
rm -rf "$install" "$demo/outbox" "$demo/reports" "$demo/service" "$demo/files" \
  "$demo/config" "$demo/tmp" "$demo/classes" "$demo/classes.lock"
cmake --install "$build" --prefix "$install" >"$demo/install.log"
mkdir -p "$demo/outbox" "$demo/reports" "$demo/service" "$demo/files" "$demo/config" "$demo/tmp"
echo "installed: $(cd "$install" && ls | tr '\n' ' ')"

# Everything the programs keep per user stays in the demo folder.
export XDG_CONFIG_HOME="$demo/config"
export TMPDIR="$demo/tmp"
export TARVO_CLASS_REGISTRY="$demo/classes"

step "Report service"
password_file="$demo/service/password"
(umask 077 && head -c 24 /dev/urandom | base64 | tr -d '/+=\n' >"$password_file")
chmod 600 "$password_file"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    echo "demo: report service stopped"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
"$install/bin/tarvo_report_service" --db "$demo/service/service.db" --demo --bind 127.0.0.1 \
  --port 0 --password-file "$password_file" \
  >"$demo/service/stdout.log" 2>"$demo/service/stderr.log" &
service_pid=$!
url=""
for _ in $(seq 1 200); do
  url="$(sed -n 's/^listening on //p' "$demo/service/stdout.log" 2>/dev/null | head -n 1)"
  [ -n "$url" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$url" ]; then
  cat "$demo/service/stderr.log" >&2
  echo "demo: the report service did not start" >&2
  exit 1
fi
echo "tarvo_report_service (pid $service_pid) at $url, password in $password_file (mode 0600)"

# The demonstration attachments name a host on the internet; point them at
# local files so the demo needs no network.
printf 'Count sheet for the North warehouse\n' >"$demo/files/count-sheet.pdf"
printf 'Count instructions: count every shelf twice.\n' >"$demo/files/instructions.pdf"
printf 'SUPPLIER,PHONE\nAcme Parts,+1 555 0111\n' >"$demo/files/suppliers.csv"
sqlite3 "$demo/service/service.db" \
  "UPDATE Excel_Param_Attach_Buffer SET URL = $(sql_text "file://$demo/files/") || DISP_FILE_NAME;"

step "Component registration"
"$install/bin/tarvo_script" --register "$install/libtarvo_excel_report.so"

step "Installation settings"
db="$install/tarvo_Excel_Report.mdb"
cp "$install/tarvo_Excel_Report_Model.mdb" "$db"
settings=(
  "WSDL=$url"
  "CHAR_SET=ENGLISH"
  "MODEL_PATH=$install/models"
  "MAIL_FILE_PATH=$demo/reports"
  "MAIL_INTERVAL_TIME=Y"
  "MAIL_INTERVAL=30"
  "MAIL_OVERTIME_DAYS=30"
  "MAIL_QUERY_NEXT=Y"
  "MAIL_FROM=report-service@example.com"
  "MAIL_SMTP_SERVER=127.0.0.1"
  "MAIL_SMTP_PORT=25"
  "MAIL_NEED_CHECK=N"
  "MAIL_ENCODING=UTF-8"
)
sql="BEGIN;"
for s in "${settings[@]}"; do
  sql+="INSERT OR REPLACE INTO Excel_Settings (Setting_Code, Setting_Value) VALUES ($(sql_text "${s%%=*}"), $(sql_text "${s#*=}"));"
done
sql+="INSERT INTO Excel_WSDL (PK_NO, WSDL, CHAR_SET) VALUES (1, $(sql_text "$url"), 'ENGLISH');COMMIT;"
sqlite3 "$db" "$sql"
sqlite3 -separator ' = ' "$db" "SELECT Setting_Code, Setting_Value FROM Excel_Settings ORDER BY Setting_Code;"
echo "endpoint list: $(sqlite3 -separator ' ' "$db" 'SELECT PK_NO, CHAR_SET, WSDL FROM Excel_WSDL;')"

step "Mail service: tarvo_excel_mail --once --outbox $demo/outbox --file-root $demo/files"
mail_status=0
TARVO_SERVICE_PASSWORD="$(cat "$password_file")" \
  "$install/bin/tarvo_excel_mail" --install "$install" --once --outbox "$demo/outbox" \
  --file-root "$demo/files" ||
  mail_status=$?
echo "exit status $mail_status"

step "Mails in the pickup folder"
"$python" - "$demo/outbox" <<'PY'
import email, email.policy, pathlib, sys
for path in sorted(pathlib.Path(sys.argv[1]).glob("*.eml")):
    msg = email.message_from_bytes(path.read_bytes(), policy=email.policy.default)
    print(f"{path.name}:")
    for h in ("From", "To", "Cc", "Bcc", "Subject"):
        if msg[h]:
            print(f"  {h}: {msg[h]}")
    body = msg.get_body(("plain",))
    text = body.get_content().strip().replace("\r\n", " | ").replace("\n", " | ")
    print(f"  body: {text}")
    for part in msg.iter_attachments():
        data = part.get_content()
        kind = "xlsx (zip)" if data[:2] == b"PK" else part.get_content_type()
        print(f"  attachment: {part.get_filename()} ({len(data)} bytes, {kind})")
PY

step "Reports written by the add-in"
"$python" - "$demo/reports" <<'PY'
import pathlib, sys
import openpyxl
for path in sorted(pathlib.Path(sys.argv[1]).glob("*.xlsx")):
    ws = openpyxl.load_workbook(path).worksheets[0]
    print(f"{path.name}: sheet {ws.title!r}, {ws.max_row} rows x {ws.max_column} columns")
    for row in ws.iter_rows(min_row=1, max_row=min(ws.max_row, 5), values_only=True):
        print("  " + " | ".join("" if v is None else str(v) for v in row))
PY

step "Report service: queue and history"
echo "queued jobs: $(sqlite3 "$demo/service/service.db" 'SELECT count(*) FROM Excel_Param_Mas_Buffer;')"
sqlite3 -header -column "$demo/service/service.db" \
  "SELECT PK_NO, OUTCOME, OUTCOME_MESSAGE, MAIL_TO, REPORT_CODE FROM Excel_Mail_History ORDER BY HIST_NO;"

step "Delivery record of the mail service ($install/tarvo_excel_mail.record)"
# The record keeps room for further lines as NUL bytes at its end; show only its lines.
tr -d '\000' < "$install/tarvo_excel_mail.record" | grep -v '^[[:space:]]*$'

exit "$mail_status"
