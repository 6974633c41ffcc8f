"""The measurement microphones: the list of known models, and the one saved microphone with its
calibration (the library), which a capture session attaches.

An uploaded calibration file is read in memory only; its name is kept as a label and never
becomes a path."""

import re
import time

from .multipart import form_fields
from .routes import detail_answer, json_answer

BUILT_IN_MICS = [
    {"id": "umik-1", "brand": "miniDSP", "model": "UMIK-1", "trusted": True, "cal_source": "vendor",
     "acquire_hint": "Download the calibration file for your serial number from the maker's site.",
     "angle_note": "Pick the 90° file: the mic points straight up."},
    {"id": "ecm8000", "brand": "Behringer", "model": "ECM8000", "trusted": False, "cal_source": "generic",
     "acquire_hint": "This model has no personal calibration files.", "angle_note": None},
    {"id": "emm-6", "brand": "Dayton Audio", "model": "EMM-6", "trusted": True, "cal_source": "vendor",
     "acquire_hint": "Enter your serial number on the maker's calibration page to get your file.",
     "angle_note": None},
]

NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"
DATA_LINE = re.compile(rf"^\s*({NUMBER})[\s,;]+({NUMBER})(?:[\s,;]+{NUMBER})*\s*$")
SERIAL = re.compile(r"(?:SERNO|serial(?:\s*number)?|\bSN)\s*[:=#]?\s*([A-Za-z0-9][A-Za-z0-9-]{2,})", re.IGNORECASE)
ANGLE = re.compile(r"(?<!\d)(0|45|90)\s*(?:°|deg)", re.IGNORECASE)
ANGLE_IN_NAME = re.compile(r"(?:^|[_\-\s])(0|45|90)(?:deg|°)?(?:[_\-\s.]|$)", re.IGNORECASE)


def known_mics(state):
    seeded = state.seed_value("mics")
    return seeded if isinstance(seeded, list) else [dict(m) for m in BUILT_IN_MICS]


def get_mics(request, state):
    return json_answer({"mics": known_mics(state)})


def get_library(request, state):
    saved = state.seed_value("mic_library")
    if saved is None:
        return json_answer({"empty": True})
    if saved == "unreadable":
        return json_answer({"status": "unreadable"})
    return json_answer({"entry": saved})


def delete_library(request, state):
    state.seed({"mic_library": None})
    return json_answer({})


class BadCalibration(ValueError):
    pass


def hz_text(hz):
    return f"{hz / 1000:g} kHz" if hz >= 1000 else f"{hz:g} Hz"


def read_calibration(text, filename):
    """(points, serial, angle) of a calibration text: one frequency and one dB value per line;
    header and comment lines may carry the serial number and the angle."""
    points = []
    serial = angle = None
    for line in text.splitlines():
        match = DATA_LINE.match(line)
        if match:
            points.append((float(match.group(1)), float(match.group(2))))
            continue
        if serial is None and (found := SERIAL.search(line)):
            serial = found.group(1)
        if angle is None and (found := ANGLE.search(line)):
            angle = int(found.group(1))
    points = [(f, db) for f, db in points if f > 0]
    if len(points) < 2:
        raise BadCalibration("no frequency and dB pairs found")
    if angle is None and (found := ANGLE_IN_NAME.search(filename or "")):
        angle = int(found.group(1))
    return points, serial, angle


def put_library(request, state):
    fields = form_fields(request)
    if fields is None:
        return detail_answer(400, "expected a multipart form")
    by_name = {f.name: f for f in fields}
    mic_id = by_name["mic_id"].text().strip() if "mic_id" in by_name else ""
    use_generic = "use_generic" in by_name and by_name["use_generic"].text() == "true"
    upload = by_name.get("file")
    if not mic_id:
        return detail_answer(400, "mic_id is required")
    mics = {m.get("id"): m for m in known_mics(state) if isinstance(m, dict)}
    mic = mics.get(mic_id)
    if mic is None and mic_id not in ("other", "none"):
        return detail_answer(400, f"unknown mic_id {mic_id!r}")
    label = f"{mic.get('brand', '')} {mic.get('model', '')}".strip() if mic else (
        "Calibrated mic" if mic_id == "other" else "Measurement mic")
    entry = {"mic_id": mic_id, "model_label": label, "cal_source": "none", "cal_filename": None,
             "serial": None, "freq_range": None, "angle": None, "imported_at": int(time.time())}
    warnings = []
    if upload is not None and upload.filename is not None:
        name = upload.filename.replace("\\", "/").rsplit("/", 1)[-1]
        try:
            points, serial, angle = read_calibration(upload.data.decode("utf-8"), name)
        except UnicodeDecodeError:
            return detail_answer(400, "the calibration file is not text")
        except BadCalibration as bad:
            return detail_answer(400, str(bad))
        low, high = min(f for f, _ in points), max(f for f, _ in points)
        entry.update(cal_source="file", cal_filename=name, serial=serial,
                     freq_range=f"{hz_text(low)}–{hz_text(high)}", angle=angle)
        if angle is not None and angle != 90:
            warnings.append({"code": "angle_not_90",
                             "message": f"This looks like a {angle}° file; the mic points straight up, so a 90° file fits best."})
        if low > 30 or high < 16000:
            warnings.append({"code": "narrow_range",
                             "message": f"The file covers only {hz_text(low)} to {hz_text(high)}; outside it the mic is taken as flat."})
    elif use_generic:
        if mic is None or mic.get("cal_source") != "generic":
            return detail_answer(400, "a typical curve exists only for models without personal calibration")
        entry.update(cal_source="generic", freq_range="20 Hz–20 kHz", angle=90)
    elif mic_id != "none":
        return detail_answer(400, "a calibration file or use_generic is required")
    state.seed({"mic_library": entry})
    return json_answer(dict(entry, warnings=warnings))


ROUTES = {
    ("GET", "/api/v1/mics"): get_mics,
    ("GET", "/api/v1/mic-library"): get_library,
    ("PUT", "/api/v1/mic-library"): put_library,
    ("DELETE", "/api/v1/mic-library"): delete_library,
}
