"""multipart/form-data bodies: the fields in order, each with its name, its file name when it
has one, its content type and its bytes."""

import email.parser
import email.policy
from dataclasses import dataclass


@dataclass
class FormField:
    name: str
    filename: object  # text, or None for a plain field
    content_type: str
    data: bytes

    def text(self):
        return self.data.decode("utf-8")


def form_fields(request):
    """The request's form fields, or None when the body is not multipart/form-data."""
    kind = request.headers.get("Content-Type", "")
    if not kind.startswith("multipart/form-data"):
        return None
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + kind.encode("latin-1") + b"\r\n\r\n" + request.body)
    if not message.is_multipart():
        return None
    fields = []
    for part in message.iter_parts():
        fields.append(FormField(part.get_param("name", header="content-disposition") or "",
                                part.get_filename(), part.get_content_type(),
                                part.get_payload(decode=True) or b""))
    return fields
