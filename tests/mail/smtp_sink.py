#!/usr/bin/python3
# A real SMTP server on loopback for the mail tests: every message it accepts is stored
# as <n>.eml with its envelope in <n>.env (sender, then one recipient per line).
#   smtp_sink.py DIR PORT [--reject ADDRESS] [--tls CERT KEY] [--login USER PASSWORD]
# --tls offers STARTTLS (and requires it before AUTH); --login requires AUTH.
import argparse
import asyncio
import pathlib
import ssl

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Store:
    def __init__(self, folder, reject):
        self.folder = pathlib.Path(folder)
        self.reject = {r.lower() for r in reject}
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.reject:
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = self.folder / str(self.count)
        # Written under another name first, so a reader never sees half a message.
        tmp = base.with_suffix(".tmp")
        tmp.write_bytes(envelope.original_content)
        pathlib.Path(str(base) + ".env").write_text(
            "\n".join([envelope.mail_from] + envelope.rcpt_tos) + "\n")
        tmp.rename(base.with_suffix(".eml"))
        return "250 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("port", type=int)
    parser.add_argument("--reject", action="append", default=[])
    parser.add_argument("--tls", nargs=2)
    parser.add_argument("--login", nargs=2)
    args = parser.parse_args()

    options = {}
    if args.tls:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(*args.tls)
        options.update(tls_context=context, require_starttls=True)
    if args.login:
        user, password = args.login[0].encode(), args.login[1].encode()

        def check(server, session, envelope, mechanism, data):
            ok = isinstance(data, LoginPassword) and data.login == user and data.password == password
            return AuthResult(success=ok, handled=False)

        options.update(authenticator=check, auth_required=True,
                       auth_require_tls=bool(args.tls))
    controller = Controller(Store(args.folder, args.reject), hostname="127.0.0.1",
                            port=args.port, decode_data=False, **options)
    controller.start()
    print("ready", flush=True)
    try:
        asyncio.new_event_loop().run_forever()
    finally:
        controller.stop()


main()
