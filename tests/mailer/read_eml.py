"""Prints what a mail file holds, one fact a line, for the tests:
   header NAME: VALUE   (From, To, Cc, Bcc, Subject; decoded)
   body: TEXT           (the text/plain part, line breaks shown as \\n)
   attachment NAME TYPE SIZE xlsx SHEET A1   (a workbook, read with openpyxl)
   attachment NAME TYPE SIZE data REPR       (anything else: its bytes)
Reads with Python's email package, which shares no code with the writer."""
import email
import email.policy
import io
import sys
import zipfile

import openpyxl

msg = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
for name in ("From", "To", "Cc", "Bcc", "Subject"):
    if msg[name] is not None:
        print("header %s: %s" % (name, msg[name]))
body = msg.get_body(("plain",))
print("body: " + body.get_content().replace("\r\n", "\\n").replace("\n", "\\n"))
for part in msg.iter_attachments():
    data = part.get_content()
    if isinstance(data, str):
        data = data.encode("utf-8")
    line = "attachment %s %s %d" % (part.get_filename(), part.get_content_type(), len(data))
    if zipfile.is_zipfile(io.BytesIO(data)) and "xl/workbook.xml" in zipfile.ZipFile(io.BytesIO(data)).namelist():
        ws = openpyxl.load_workbook(io.BytesIO(data)).worksheets[0]
        line += " xlsx %s %s" % (ws.title, ws["A1"].value)
    else:
        line += " data %r" % data
    print(line)
