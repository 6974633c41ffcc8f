"""The headphone catalog the headphones page searches: a generated catalog of n rows (a family
of three versions first, then single models; one entry's drawing is missing on purpose), its
line-art images, and entries added by importing a measured frequency response (CSV)."""

import pathlib
import re
import struct
import zlib

from .multipart import one_file_or_refusal
from .routes import Response, detail_answer, json_answer

DEFAULT_ROWS = 12
LINE_ART_PREFIX = "/api/v1/headphones/line-art/"
MISSING_ART_ID = "acme-two"  # its drawing is named but not served
SUBTYPES = (("over_the_ear", "Over-ear"), ("in_ear", "In-ear"), ("earbuds", "Earbuds"), ("on_ear", "On-ear"))
BRANDS = ("Borealis", "Corvid", "Dunmore", "Elstree", "Fenwick", "Gallant")
FAMILY = ("acme-one", "Acme One")
# The family's versions, listed out of display order: the page sorts them.
FAMILY_VERSIONS = (("Mk II", None), ("Standard", None), ("2020", "Velour pads"))
MAX_CSV_BYTES = 4 * 1024 * 1024


def family_entries():
    entries = []
    for n, (variant, condition) in enumerate(FAMILY_VERSIONS):
        entries.append({
            "id": f"{FAMILY[0]}-{re.sub(r'[^a-z0-9]+', '-', variant.lower())}", "brand": "Acme", "model": "One",
            "variant_label": variant, "condition_label": condition, "star": n == 1,
            "line_art": f"{LINE_ART_PREFIX}{FAMILY[0]}.png", "type": "Over-ear", "source": "Studio measurements",
            "family_id": FAMILY[0], "family_label": FAMILY[1], "subtype": "over_the_ear"})
    return entries


def model_entry(n):
    """Model row n (1-based after the family): the first is "Acme Two", whose drawing is missing."""
    subtype, kind = SUBTYPES[n % len(SUBTYPES)]
    if n == 1:
        brand, model, entry_id = "Acme", "Two", MISSING_ART_ID
    else:
        brand, model = BRANDS[n % len(BRANDS)], f"Model {n}"
        entry_id = f"{brand.lower()}-model-{n}"
    return {"id": entry_id, "brand": brand, "model": model, "variant_label": None,
            "condition_label": "Stock pads" if n % 3 == 0 else None, "star": n % 2 == 0,
            "line_art": f"{LINE_ART_PREFIX}{entry_id}.png", "type": kind,
            "source": "Studio measurements" if n % 2 == 0 else "Community measurement",
            "family_id": None, "family_label": None, "subtype": subtype}


def generated_catalog(rows):
    if rows <= 0:
        return []
    return family_entries() + [model_entry(n) for n in range(1, rows)]


def catalog(state):
    seeded = state.seed_value("headphones")
    if isinstance(seeded, list):
        entries = [e for e in seeded if isinstance(e, dict) and isinstance(e.get("id"), str)]
    elif isinstance(seeded, int) and not isinstance(seeded, bool):
        entries = generated_catalog(min(seeded, 5000))
    else:
        entries = generated_catalog(DEFAULT_ROWS)
    with state.lock:
        return entries + [dict(e) for e in state.imported_headphones.values()]


def find_entry(state, entry_id):
    return next((e for e in catalog(state) if e["id"] == entry_id), None)


def display_name(entry):
    return f"{entry.get('brand') or ''} {entry.get('model') or ''}".strip()


def matches(entry, words):
    text = " ".join(str(entry.get(k) or "") for k in ("brand", "model", "variant_label", "family_label")).casefold()
    return all(word in text for word in words)


def list_headphones(request, state):
    query = " ".join(request.query.get("q") or []).strip().casefold()
    words = query.split()
    return json_answer({"headphones": [e for e in catalog(state) if matches(e, words)]})


# ---- line art ------------------------------------------------------------------------------

def png(width, height, seed):
    """A small grey-on-white PNG with a frame and a diagonal, different per entry."""
    rows = []
    for y in range(height):
        row = bytearray([0])  # filter: none
        for x in range(width):
            edge = x in (0, width - 1) or y in (0, height - 1)
            line = abs((x + seed) % width - y * width // height) <= 1
            row.append(90 if edge or line else 250)
        rows.append(bytes(row))

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)  # 8-bit greyscale
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")


def line_art(request, state):
    name = request.params["name"]
    wanted = LINE_ART_PREFIX + name
    entry = next((e for e in catalog(state) if e.get("line_art") == wanted), None)
    if entry is None or not name.endswith(".png") or entry["id"] == MISSING_ART_ID:
        return detail_answer(404, "not found")
    return Response(200, png(96, 64, sum(name.encode()) % 96), "image/png")


# ---- importing a measurement ---------------------------------------------------------------

def parse_response_csv(data):
    """Rows of (frequency, level) from a two-column CSV (a header line is allowed), or a reason."""
    try:
        text = data.decode("utf-8-sig")
    except UnicodeDecodeError:
        return None, "the CSV is not UTF-8 text"
    rows = []
    for number, line in enumerate(text.splitlines(), start=1):
        cells = [c.strip() for c in re.split(r"[,;\t]", line) if c.strip()]
        if not cells:
            continue
        try:
            frequency, level = float(cells[0]), float(cells[1]) if len(cells) > 1 else float("nan")
        except ValueError:
            if rows:
                return None, f"line {number} is not a frequency and a level"
            continue  # a header
        if len(cells) < 2 or not frequency > 0 or level != level:
            return None, f"line {number} is not a frequency and a level"
        rows.append((frequency, level))
    if len(rows) < 2:
        return None, "the CSV holds fewer than two frequency points"
    return rows, None


def import_headphone(request, state):
    upload, refusal = one_file_or_refusal(request)
    if refusal:
        return refusal
    if not upload.filename.lower().endswith(".csv"):
        return detail_answer(422, "Only .csv files can be imported")
    if len(upload.data) > MAX_CSV_BYTES:
        return detail_answer(413, "the CSV is too large")
    _, problem = parse_response_csv(upload.data)
    if problem:
        return detail_answer(422, problem)
    model = pathlib.PurePosixPath(upload.filename.replace("\\", "/")).name[:-len(".csv")].strip() or "My headphone"
    entry_id = "import-" + (re.sub(r"[^a-z0-9]+", "-", model.lower()).strip("-") or "headphone")
    entry = {"id": entry_id, "brand": "", "model": model, "variant_label": None, "condition_label": None,
             "star": False, "line_art": None, "type": "Measured", "source": "Your measurement",
             "family_id": None, "family_label": None, "subtype": "over_the_ear"}
    with state.lock:
        state.imported_headphones.pop(entry_id, None)
        state.imported_headphones[entry_id] = entry
    return json_answer({"id": entry_id, "model": model})


PATTERN_ROUTES = {("GET", "/api/v1/headphones/line-art/{name}"): line_art}
ROUTES = {
    ("GET", "/api/v1/headphones"): list_headphones,
    ("POST", "/api/v1/headphones/import"): import_headphone,
}
