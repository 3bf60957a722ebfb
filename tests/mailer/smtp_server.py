"""A real SMTP server for the tests: Debian's aiosmtpd on 127.0.0.1, offering
STARTTLS with the given certificate. Every accepted mail is written to the
folder as NNN.json (envelope sender, recipients, whether it came over TLS,
the message as Latin-1 text). Prints "ready" once it listens; stops on
SIGTERM or when standard input closes.

    smtp_server.py PORT CERT KEY FOLDER [USER:PASSWORD | implicit]

With USER:PASSWORD it takes a login (over TLS only) and refuses mail without
one; with "implicit" it speaks TLS from the start (as on port 465)."""
import json
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Keep:
    def __init__(self, folder, implicit):
        self.folder = folder
        self.implicit = implicit  # every connection is TLS
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            n = len(os.listdir(self.folder))
            path = os.path.join(self.folder, "%03d.json" % n)
            with open(path + ".tmp", "w") as f:
                json.dump({"from": envelope.mail_from, "rcpt": envelope.rcpt_tos,
                           "tls": self.implicit or session.ssl is not None,
                           "data": envelope.original_content.decode("latin-1")}, f)
            os.rename(path + ".tmp", path)
        return "250 2.0.0 Ok: queued"


port, cert, key, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
login = {}
if len(sys.argv) > 5 and sys.argv[5] == "implicit":
    login = {"ssl_context": context}
elif len(sys.argv) > 5:
    user, _, password = sys.argv[5].partition(":")

    def check(server, session, envelope, mechanism, data):
        ok = isinstance(data, LoginPassword) and data.login.decode() == user and \
            data.password.decode() == password
        return AuthResult(success=ok)

    login = {"authenticator": check, "auth_required": True, "auth_require_tls": True}
if "ssl_context" not in login:
    login["tls_context"] = context
controller = Controller(Keep(folder, "ssl_context" in login), hostname="127.0.0.1", port=port,
                        **login)
controller.start()
print("ready", flush=True)
done = threading.Event()
signal.signal(signal.SIGTERM, lambda *a: done.set())
threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
done.wait()
controller.stop()
