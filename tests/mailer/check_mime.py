"""Reads a mail file as a strict reader does and prints what it holds as JSON:
the decoded From/To/Cc/Bcc (display name and address of every mailbox, and
the groups), Subject, Message-ID and Date, the text body with its charset, and
every attachment (name, content type, charset, size, SHA-256 of its bytes),
with the longest line of the file and of its header blocks (octets, without
CR LF; a header line that no fold could shorten is not counted) and the
longest RFC 2047 encoded word. Python's email package with the strict policy: any defect in the
mail is an error (exit status 1)."""
import email
import email.policy
import hashlib
import json
import re
import sys

raw = open(sys.argv[1], "rb").read()
msg = email.message_from_bytes(raw, policy=email.policy.strict)
out = {}
for name in ("From", "To", "Cc", "Bcc"):
    h = msg[name]
    if h is not None:
        out[name] = {
            "mailboxes": [[a.display_name, a.addr_spec] for a in h.addresses],
            "groups": [g.display_name for g in h.groups if g.display_name is not None],
        }
for name in ("Subject", "Message-ID", "Date"):
    if msg[name] is not None:
        out[name] = str(msg[name])
body = msg.get_body(("plain",))
out["body"] = body.get_content()
out["body_charset"] = body.get_content_charset()
atts = []
for part in msg.iter_attachments():
    data = part.get_payload(decode=True)
    atts.append({
        "name": part.get_filename(),
        "type": part.get_content_type(),
        "charset": part.get_content_charset(),
        "size": len(data),
        "sha256": hashlib.sha256(data).hexdigest(),
    })
out["attachments"] = atts
lines = raw.split(b"\r\n")
out["bare_lf"] = raw.replace(b"\r\n", b"").count(b"\n")
out["max_line"] = max(len(l) for l in lines)
max_header = 0
in_header = True
for l in lines:
    if in_header:
        if l == b"":
            in_header = False
        else:
            # A line that cannot be folded (its second word alone passes 78
            # octets) does not count.
            words = l.split()
            if len(l) <= 78 or len(words) < 2 or len(b" ".join(words[:2])) + 1 <= 78:
                max_header = max(max_header, len(l))
    elif l.startswith(b"--=_"):
        in_header = True
out["max_header_line"] = max_header
out["max_encoded_word"] = max([len(w) for w in re.findall(rb"=\?[^?\s]+\?[bBqQ]\?[^?\s]*\?=", raw)] or [0])
for p in msg.walk():
    if p.defects:
        raise SystemExit("defects: %r" % p.defects)
print(json.dumps(out, ensure_ascii=False))
