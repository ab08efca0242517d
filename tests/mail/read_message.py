#!/usr/bin/python3
# Reads one stored message with Python's email package and prints what a mail reader
# would show, one field a line as "name<TAB>value" with the value in hexadecimal UTF-8:
# subject, from, to, cc, body (the first text part) and, for each attachment,
# "attachment<TAB>file name<TAB>content type<TAB>content" (content as raw bytes in hex).
import email
import email.policy
import sys

with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)


def show(name, *values):
    hexed = [v.hex() if isinstance(v, bytes) else v.encode("utf-8").hex() for v in values]
    print("\t".join([name] + hexed))


for field in ("subject", "from", "to", "cc"):
    if message[field] is not None:
        show(field, str(message[field]))
body = message.get_body(preferencelist=("plain",))
if body is not None:
    show("body", body.get_content())
for part in message.iter_attachments():
    show("attachment", part.get_filename() or "", part.get_content_type(),
         part.get_payload(decode=True))
