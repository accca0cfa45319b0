#!/usr/bin/env python3
"""Keeps the documentation true to the tree; needs nothing built and takes seconds.

  python3 tests/docs/check_docs.py [REPOSITORY_ROOT]

1. Every relative link in README.md, CONTRIBUTING.md and docs/*.md leads to a file that
   exists and, when it names an #anchor in a Markdown file, to a heading of that file.
   Every `path` in backticks that names a file of the tree (src/..., tests/..., docs/...,
   scripts/..., and the src-relative paths of docs/request-flow.md) exists.
2. Every configuration key the code reads (src/config/startup.cpp: [config] and, inside
   ReadShadowSettings, [shadow]; every other file that calls ReadKey with a section
   constant) has a row in a key table of docs/configuration.md under its section's heading,
   and every key of those tables is read by the code.
3. Every script in scripts/ and bench/*.sh answers --help with its usage and exit code 0 at
   once, with a PATH that holds nothing but bash and sed (so it cannot install or build).

Prints each failure on a line of its own and exits 1 when there is any.
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(__file__), "..", ".."))
failures = []


def fail(text):
    failures.append(text)


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def pages():
    found = ["README.md", "CONTRIBUTING.md"]
    found += sorted("docs/" + n for n in os.listdir(os.path.join(ROOT, "docs")) if n.endswith(".md"))
    return [p for p in found if os.path.isfile(os.path.join(ROOT, p))]


def without_code_blocks(text):
    """The text with fenced and indented code blocks blanked (line numbers kept)."""
    out, fenced = [], False
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            out.append("")
        elif fenced or line.startswith("    ") and not line.lstrip().startswith(("-", "|", "*")):
            out.append("")
        else:
            out.append(line)
    return out


def slug(heading):
    """GitHub's anchor for a heading."""
    text = re.sub(r"`|\*\*|\*", "", heading.strip()).lower()
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    seen, result = {}, set()
    for line in without_code_blocks(read(path)):
        m = re.match(r"#{1,6}\s+(.*)", line)
        if not m:
            continue
        base = slug(m.group(1))
        n = seen.get(base, 0)
        seen[base] = n + 1
        result.add(base if n == 0 else f"{base}-{n}")
    return result


# --- 1. links and paths ------------------------------------------------------------------
LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
TREE_PATH = re.compile(r"`((?:src|tests|docs|scripts|bench|packaging|database|cmake|\.ci)/"
                       r"[A-Za-z0-9_./*-]*[A-Za-z0-9_*])`")
SRC_DIRS = sorted(n for n in os.listdir(os.path.join(ROOT, "src"))
                  if os.path.isdir(os.path.join(ROOT, "src", n)))
SRC_RELATIVE = re.compile(r"`((?:%s)/[A-Za-z0-9_.*-]+)`" % "|".join(map(re.escape, SRC_DIRS)))


def path_exists(path):
    """A path, or a pattern (`http/worker_pool.*`, `tests/db/fake_odbc.*`), names something."""
    full = os.path.join(ROOT, path)
    if "*" not in path:
        return os.path.exists(full.rstrip("/"))
    folder, pattern = os.path.split(full)
    if not os.path.isdir(folder):
        return False
    rx = re.compile("^" + re.escape(pattern).replace(r"\*", ".*") + "$")
    return any(rx.match(n) for n in os.listdir(folder))


def check_links():
    for page in pages():
        folder = os.path.dirname(page)
        lines = without_code_blocks(read(page))
        for number, line in enumerate(lines, 1):
            where = f"{page}:{number}"
            for target in LINK.findall(line):
                if re.match(r"[a-z]+:", target):
                    continue  # http:, https:, mailto:
                file_part, _, anchor = target.partition("#")
                linked = os.path.normpath(os.path.join(folder, file_part)) if file_part else page
                if not os.path.exists(os.path.join(ROOT, linked)):
                    fail(f"{where}: the link ({target}) leads to {linked}, which does not exist")
                    continue
                if anchor and linked.endswith(".md") and anchor not in anchors(linked):
                    fail(f"{where}: the link ({target}) names #{anchor}, which is no heading of {linked}")
            for path in TREE_PATH.findall(line):
                if path.startswith(("build", "tests/fuzz/corpus/<")) or "<" in path:
                    continue
                if not path_exists(path):
                    fail(f"{where}: `{path}` is named but does not exist")
            if page == "docs/request-flow.md":
                for path in SRC_RELATIVE.findall(line):
                    if not path_exists("src/" + path):
                        fail(f"{where}: `{path}` (under src/) is named but does not exist")


# --- 2. configuration keys --------------------------------------------------------------
# In startup.cpp every whole literal shaped like a key is one (messages hold spaces); elsewhere
# a key is a literal given to ReadKey, or one of a {"Key", Switch::...} table read in a loop.
KEY_LITERAL = re.compile(r'"([A-Z][A-Za-z0-9_]+)"')
DIRECT_READ = re.compile(r'ReadKey\(\s*k[A-Za-z]+Section\s*,\s*"([A-Z][A-Za-z0-9_]+)"')
SWITCH_TABLE = re.compile(r'\{\s*"([A-Z][A-Za-z0-9_]+)"\s*,\s*Switch::\w+\s*\}')
SECTION_CONSTANTS = {"kConfigSection": "config", "kConsoleSection": "console",
                     "kShadowSection": "shadow"}


def function_body(text, name):
    """(start, end) of the body of the function defined as `name(`; None when absent."""
    m = re.search(r"^[A-Za-z].*\b%s\([^;{]*\)\s*(?:const\s*)?\{" % re.escape(name), text, re.M)
    if not m:
        return None
    depth, i = 0, m.end() - 1
    while i < len(text):
        depth += {"{": 1, "}": -1}.get(text[i], 0)
        if depth == 0:
            return m.end(), i
        i += 1
    return None


def port_keys(text):
    """Port_01 .. Port_NN when the keys are made from the "Port_00" pattern in a loop."""
    if '"Port_00"' not in text:
        return []
    m = re.search(r"for \(int i = 0; i < (\d+); \+\+i\) \{\s*char name\[\] = \"Port_00\"", text)
    if not m:
        fail('src/config/startup.cpp: the Port_NN keys are made from "Port_00" in a way this check '
             "does not know; teach tests/docs/check_docs.py how many there are")
        return []
    return ["Port_%02d" % n for n in range(1, int(m.group(1)) + 1)]


def keys_read():
    """{(section, key): file} for every key the code reads."""
    read_keys = {}
    startup = "src/config/startup.cpp"
    text = read(startup)
    body = function_body(text, "ReadShadowSettings")
    if body is None:
        fail(f"{startup}: no ReadShadowSettings found; tell tests/docs/check_docs.py where the "
             "[shadow] keys are read")
        body = (0, 0)
    for m in KEY_LITERAL.finditer(text):
        if m.group(1) == "Port_00":
            continue
        section = "shadow" if body[0] <= m.start() < body[1] else "config"
        read_keys.setdefault((section, m.group(1)), startup)
    for key in port_keys(text):
        read_keys.setdefault(("config", key), startup)
    for folder, _, files in os.walk(os.path.join(ROOT, "src")):
        for name in files:
            path = os.path.relpath(os.path.join(folder, name), ROOT)
            if path == startup or not name.endswith((".cpp", ".h")):
                continue
            source = read(path)
            constants = set(re.findall(r"ReadKey\(\s*(k[A-Za-z]+Section)", source))
            for constant in constants:
                section = SECTION_CONSTANTS.get(constant)
                if section is None:
                    fail(f"{path}: reads keys of {constant}, a section this check does not know")
                    continue
                if len(constants) > 1:
                    fail(f"{path}: reads keys of several sections; this check cannot tell which is which")
                    continue
                keys = DIRECT_READ.findall(source) + SWITCH_TABLE.findall(source)
                if not keys and re.search(r"ReadKey\(\s*%s\s*,\s*[a-z]" % constant, source):
                    fail(f"{path}: reads keys of {constant} by a name this check cannot find; "
                         "teach tests/docs/check_docs.py how they are listed")
                for key in keys:
                    read_keys.setdefault((section, key), path)
    return read_keys


def keys_documented():
    """{(section, key): line} for every key in a key table of docs/configuration.md."""
    page = "docs/configuration.md"
    documented, section, in_table = {}, None, False
    for number, line in enumerate(without_code_blocks(read(page)), 1):
        heading = re.match(r"#{1,6}\s+(.*)", line)
        if heading:
            m = re.search(r"\[(config|console|shadow)\]", heading.group(1))
            section = m.group(1) if m else None
            in_table = False
            continue
        if not line.startswith("|"):
            in_table = False
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if cells and cells[0].lower() == "key":
            in_table = section is not None
            if section is None:
                fail(f"{page}:{number}: a key table under a heading that names no section "
                     "([config], [console] or [shadow])")
            continue
        if not in_table or set(cells[0]) <= set("-: "):
            continue
        names = re.findall(r"`([^`]+)`", cells[0])
        if len(names) == 2 and "…" in cells[0]:
            a, b = (re.match(r"(.*?)(\d+)$", n) for n in names)
            if a and b and a.group(1) == b.group(1):
                width = len(a.group(2))
                names = ["%s%0*d" % (a.group(1), width, n)
                         for n in range(int(a.group(2)), int(b.group(2)) + 1)]
        if not names:
            fail(f"{page}:{number}: a row of a key table without a `key` in its first cell")
        for name in names:
            documented[(section, name)] = number
    return documented


def check_keys():
    read_keys, documented = keys_read(), keys_documented()
    for (section, key), path in sorted(read_keys.items()):
        if (section, key) not in documented:
            fail(f"docs/configuration.md: [{section}] {key} is read by {path} but has no row in "
                 f"the [{section}] key tables")
    for (section, key), number in sorted(documented.items(), key=lambda kv: kv[1]):
        if (section, key) not in read_keys:
            fail(f"docs/configuration.md:{number}: [{section}] {key} has a row but the code does "
                 "not read it")


# --- 3. scripts' --help -----------------------------------------------------------------
def check_scripts():
    scripts = sorted("scripts/" + n for n in os.listdir(os.path.join(ROOT, "scripts"))
                     if os.path.isfile(os.path.join(ROOT, "scripts", n)))
    scripts += sorted("bench/" + n for n in os.listdir(os.path.join(ROOT, "bench")) if n.endswith(".sh"))
    with tempfile.TemporaryDirectory() as bare:
        # Nothing but bash and sed on the PATH: a script that reaches for apt, cmake, flock or
        # psql before its usage fails here instead of installing or building.
        for tool in ("bash", "sed"):
            for folder in ("/usr/bin", "/bin"):
                if os.path.exists(os.path.join(folder, tool)):
                    os.symlink(os.path.join(folder, tool), os.path.join(bare, tool))
                    break
        bash = os.path.join(bare, "bash")
        env = {"PATH": bare, "HOME": bare, "TMPDIR": bare}
        for script in scripts:
            try:
                done = subprocess.run([bash, script, "--help"], cwd=ROOT, env=env, timeout=10,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True)
            except subprocess.TimeoutExpired:
                fail(f"{script} --help: still running after 10 s")
                continue
            said = done.stdout + done.stderr
            if done.returncode != 0:
                fail(f"{script} --help: exit code {done.returncode}, not 0: {said.strip()[:200]}")
            elif "usage" not in done.stdout.lower():
                fail(f"{script} --help: prints no usage on standard output")
            elif done.stderr.strip():
                fail(f"{script} --help: wrote to standard error: {done.stderr.strip()[:200]}")
        leftovers = sorted(set(os.listdir(bare)) - {"bash", "sed"})
        if leftovers:
            fail(f"scripts' --help left files behind: {', '.join(leftovers)}")


check_links()
check_keys()
check_scripts()
for line in failures:
    print("FAIL " + line)
if failures:
    print(f"documentation check: {len(failures)} failure(s)")
    sys.exit(1)
print("documentation check: links, configuration keys and scripts' --help are all in order")
