"""multipart/form-data bodies: the fields in order, each with its name, its file name when it
has one, its content type and its bytes."""

import email.parser
import email.policy
from dataclasses import dataclass

from .routes import detail_answer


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


def one_file_or_refusal(request, name="file"):
    """The form's one file under `name`, or None and the 400 answer saying what is wrong."""
    fields = form_fields(request)
    if fields is None:
        return None, detail_answer(400, "expected a multipart form")
    files = [f for f in fields if f.name == name and f.filename is not None]
    if len(files) != 1:
        return None, detail_answer(400, f"the form needs exactly one file under \"{name}\"")
    return files[0], None
