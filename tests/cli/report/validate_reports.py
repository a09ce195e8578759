#!/usr/bin/env python3
"""varbek-diff's JSON documents against the schema in docs/: the sample pair's report (with comments
imported from its map file), the data inside its HTML report, and the JSON lines of a folder run over
a small tree with every kind of path in it.

usage: validate_reports.py PROGRAM SCHEMA SAMPLE_DIR
Exits 77 (a skip for ctest) when the jsonschema module is missing."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("SKIP: the Python module jsonschema is missing (Debian package python3-jsonschema; scripts/setup.sh installs it)")
    sys.exit(77)

program, schema_path, sample = sys.argv[1:4]
with open(schema_path, encoding="utf-8") as schema_file:
    schema = json.load(schema_file)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
failures = []


def check(name, document):
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
    for error in errors[:5]:
        failures.append(f"{name}: {'/'.join(map(str, error.path))}: {error.message}")
    return not errors


def run(*args, code=0):
    result = subprocess.run([program, *args], capture_output=True)
    if result.returncode != code:
        failures.append(f"{args}: exit code {result.returncode}, stderr {result.stderr.decode(errors='replace')}")
    return result.stdout.decode("utf-8")


v1 = os.path.join(sample, "sample_v1.dll")
v2 = os.path.join(sample, "sample_v2.dll")
work = tempfile.mkdtemp(prefix="varbek-schema-")
try:
    # The sample pair, with names imported so that comments are not all empty.
    text = run("--format", "json", "--import-map", os.path.join(sample, "sample_v1.map"), v1, v2)
    lines = text.splitlines()
    if len(lines) != 1:
        failures.append(f"the pair's document takes {len(lines)} lines, not 1")
    report = json.loads(text)
    check("pair report", report)
    if not any(row["comment"] for row in report["lists"]["matched"]):
        failures.append("no imported comment in the matched list")

    # A document that breaks the schema must be caught, or the checks above prove nothing.
    broken = json.loads(text)
    broken["lists"]["levenshtein"][0]["similarity"] = 1
    if check("a levenshtein row scoring 1 (expected to fail)", broken):
        failures.append("the schema let a levenshtein row score 1")
    else:
        failures.pop()

    # The extended pairing: its counters and every row's basis.
    extended = json.loads(run("--pairing", "extended", "--format", "json", v1, v2))
    check("extended pairing report", extended)
    if extended["pairing"] != "extended" or report["pairing"] != "standard":
        failures.append(f"pairings reported as {extended['pairing']} and {report['pairing']}")
    broken = json.loads(json.dumps(extended))
    broken["lists"]["matched"][0]["basis"] = "guessed"
    if check("a basis of no known name (expected to fail)", broken):
        failures.append("the schema let an unknown basis through")
    else:
        failures.pop()

    # The x64 build of the pair: kind PE32+ and the exception directory's counter.
    w1 = os.path.join(sample, "sample64_v1.dll")
    w2 = os.path.join(sample, "sample64_v2.dll")
    wide = json.loads(run("--format", "json", w1, w2))
    check("x64 pair report", wide)
    for module in wide["modules"]:
        if module["kind"] != "PE32+" or "exception_count" not in module["counters"]:
            failures.append(f"x64 module reported as {module['kind']} with counters {sorted(module['counters'])}")
    if "exception_count" in report["modules"][0]["counters"]:
        failures.append("a 32-bit module reported an exception_count")

    # The data of the HTML report is the same document with the listings.
    page_path = os.path.join(work, "report.html")
    run("--format", "json", "--html", page_path, v1, v2)
    with open(page_path, encoding="utf-8") as page_file:
        page = page_file.read()
    data = re.search(r'<script type="application/json" id="report-data">(.*?)</script>', page, re.S)
    check("HTML report data", json.loads(data.group(1)))

    # A folder run: a compared pair, one in each folder only, a text file, a file that fails.
    trees = [os.path.join(work, "one"), os.path.join(work, "two")]
    for tree in trees:
        os.makedirs(os.path.join(tree, "sub"))
        with open(os.path.join(tree, "notes.txt"), "w") as notes:
            notes.write("not a module\n")
    shutil.copy(v1, os.path.join(trees[0], "sub", "pair.dll"))
    shutil.copy(v2, os.path.join(trees[1], "sub", "PAIR.dll"))
    shutil.copy(v1, os.path.join(trees[0], "gone.dll"))
    shutil.copy(v2, os.path.join(trees[1], "new.dll"))
    shutil.copy(v1, os.path.join(trees[0], "broken.dll"))
    with open(os.path.join(trees[1], "broken.dll"), "wb") as broken_file:
        broken_file.write(b"MZ" + b"\0" * 1000)
    shutil.copy(w1, os.path.join(trees[0], "wide.dll"))
    shutil.copy(w2, os.path.join(trees[1], "wide.dll"))
    shutil.copy(v1, os.path.join(trees[0], "turned.dll"))
    shutil.copy(w2, os.path.join(trees[1], "turned.dll"))
    lines = run("--format", "json", "--jobs", "2", *trees, code=1).splitlines()
    statuses = {}
    for number, line in enumerate(lines):
        document = json.loads(line)
        check(f"folder line {number + 1}", document)
        statuses[document["pair"]["path"]] = document["pair"]["status"]
    expected = {"broken.dll": "failed", "gone.dll": "removed", "new.dll": "added", "notes.txt": "skipped",
                "sub/pair.dll": "compared", "wide.dll": "compared", "turned.dll": "kinds differ"}
    if statuses != expected:
        failures.append(f"folder statuses {statuses}, expected {expected}")

    # The same trees planned, and each plan line's result.
    plan_path = os.path.join(work, "plan.jsonl")
    plan = run("--plan", *trees)
    with open(plan_path, "w", encoding="utf-8") as plan_file:
        plan_file.write(plan)
    for number, line in enumerate(plan.splitlines()):
        check(f"plan line {number + 1}", json.loads(line))
        result = subprocess.run([program, "--plan-line", str(number + 1), plan_path], capture_output=True)
        check(f"result of plan line {number + 1}", json.loads(result.stdout.decode("utf-8")))
finally:
    shutil.rmtree(work, ignore_errors=True)

for failure in failures:
    print("FAIL:", failure)
print("schema checks:", "failed" if failures else "passed")
sys.exit(1 if failures else 0)
