#!/usr/bin/python3
"""A local SMTP server for tests: listens on 127.0.0.1 on a free port, prints the port on
stdout, and stores each message it receives in a folder. Stops when stdin closes or on
SIGTERM.

Usage: /usr/bin/python3 smtp_sink.py FOLDER [--auth] [--starttls]
With --auth, clients must log in (PLAIN or LOGIN) as the user and password given in the
environment variables SINK_USER and SINK_PASSWORD. With --starttls, the server offers and
requires STARTTLS with a self-signed certificate made in FOLDER by /usr/bin/openssl.

For message N the folder receives (written in this order, the .eml last and by rename,
so its presence means the message is complete):
  msg-N.envelope      "MAIL FROM:<addr>" then one "RCPT TO:<addr>" line per recipient,
                      then "AUTH:<login>" when the client logged in
  msg-N.subject       the Subject header decoded by Python's email package, as
                      Windows-1252 bytes
  msg-N.body          the text part decoded (transfer encoding undone), raw bytes
  msg-N.charset       the declared charset of the text part
  msg-N.attachment    the attachment decoded, raw bytes (only when there is one)
  msg-N.filename      its file name decoded, as Windows-1252 bytes
  msg-N.eml           the message exactly as received
"""

import asyncio
import email
import email.header
import email.policy
import logging
import os
import signal
import ssl
import subprocess
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def header_bytes(value):
    if value is None:
        return b""
    out = b""
    for part, charset in email.header.decode_header(value):
        if isinstance(part, str):
            part = part.encode("latin-1")
        out += part
    return out


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.rename(tmp, path)


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "msg-%d" % self.count)
        content = envelope.original_content or envelope.content
        lines = ["MAIL FROM:<%s>" % envelope.mail_from]
        lines += ["RCPT TO:<%s>" % r for r in envelope.rcpt_tos]
        if session.authenticated and session.auth_data is not None:
            login = session.auth_data.login
            lines.append("AUTH:" + (login.decode("latin-1") if isinstance(login, bytes) else str(login)))
        write(base + ".envelope", ("\n".join(lines) + "\n").encode("latin-1"))

        msg = email.message_from_bytes(content, policy=email.policy.compat32)
        write(base + ".subject", header_bytes(msg["Subject"]))
        for part in msg.walk():
            if part.is_multipart():
                continue
            if part.get_filename() is None and part.get_content_maintype() == "text" \
                    and not os.path.exists(base + ".body"):
                write(base + ".body", part.get_payload(decode=True) or b"")
                write(base + ".charset", (part.get_content_charset() or "").encode("ascii"))
            elif part.get_filename() is not None:
                write(base + ".attachment", part.get_payload(decode=True) or b"")
                write(base + ".filename", part.get_filename().encode("cp1252", "replace"))
        write(base + ".eml", content)
        return "250 Message accepted"


def authenticator(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password:
            return AuthResult(success=True, auth_data=auth_data)
        return AuthResult(success=False, handled=False)
    return check


async def main():
    # Keep the test output clean: aiosmtpd warns about a login without TLS, which the tests use.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    folder = sys.argv[1]
    use_auth = "--auth" in sys.argv[2:]
    handler = Sink(folder)
    kwargs = {}
    if use_auth:
        kwargs.update(auth_required=True, auth_require_tls=False,
                      authenticator=authenticator(os.environ["SINK_USER"].encode(),
                                                  os.environ["SINK_PASSWORD"].encode()))
    if "--starttls" in sys.argv[2:]:
        key, cert = os.path.join(folder, "sink.key"), os.path.join(folder, "sink.crt")
        subprocess.run(["/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(cert, key)
        kwargs.update(tls_context=ctx, require_starttls=True)
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: SMTP(handler, hostname="sink.test", **kwargs), "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)

    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)

    def on_stdin():
        if not os.read(sys.stdin.fileno(), 4096):
            loop.remove_reader(sys.stdin.fileno())
            stop.set()
    loop.add_reader(sys.stdin.fileno(), on_stdin)

    await stop.wait()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
