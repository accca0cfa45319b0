"""The built package's own tables, read with msiinfo: the rights on every folder and file, the
custom actions' kinds, commands and places (the service's, the operators' and the firewall
rule's), and what their conditions do on a first install, an upgrade, a repair and an
uninstall (the conditions are evaluated here as Windows Installer evaluates them: NOT before
AND before OR, a property alone is true when it is not empty).

    package_tables_test.py PACKAGE VERSION SERVICE_SID
"""
import re
import subprocess
import sys
import unittest

PACKAGE, VERSION, SERVICE_SID = sys.argv[1:4]
del sys.argv[1:4]


def table(name):
    """The rows of a table as dicts, from msiinfo's export (three header lines, CR LF ends)."""
    lines = subprocess.run(["msiinfo", "export", PACKAGE, name], check=True,
                           capture_output=True).stdout.decode().split("\r\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


# --- Windows Installer's conditional statements, the part the package uses -------------------
def tokens(text):
    for m in re.finditer(r'\s*(?:(\()|(\))|(=)|"([^"]*)"|([A-Za-z_][A-Za-z0-9_.]*))', text):
        if m.group(1): yield ("(", None)
        elif m.group(2): yield (")", None)
        elif m.group(3): yield ("=", None)
        elif m.group(4) is not None: yield ("str", m.group(4))
        else:
            word = m.group(5)
            yield (word.upper(), None) if word.upper() in ("NOT", "AND", "OR") else ("prop", word)


def evaluate(condition, props):
    if not condition:
        return True
    toks = list(tokens(condition))
    pos = 0

    def peek():
        return toks[pos][0] if pos < len(toks) else None

    def take():
        nonlocal pos
        pos += 1
        return toks[pos - 1]

    def value():
        kind, text = take()
        if kind == "str":
            return text
        assert kind == "prop", f"unexpected {kind} in {condition}"
        return props.get(text, "")

    def term():
        if peek() == "NOT":
            take()
            return not term()
        if peek() == "(":
            take()
            result = disjunction()
            assert take()[0] == ")", condition
            return result
        left = value()
        if peek() == "=":
            take()
            return left == value()
        return left != ""

    def conjunction():
        result = term()
        while peek() == "AND":
            take()
            result = term() and result
        return result

    def disjunction():
        result = conjunction()
        while peek() == "OR":
            take()
            result = conjunction() or result
        return result

    result = disjunction()
    assert pos == len(toks), f"left over in {condition}"
    return result


OURS = ("OperatorsFromLastInstall", "ReregisterServiceOnRollback", "UnregisterService",
        "RestoreDroppedServiceOnRollback", "DropService", "UnregisterServiceOnRollback",
        "RegisterService", "MakeCertificate", "GrantOperators", "RemoveFirewallRuleOnRollback",
        "AddFirewallRule", "RestoreFirewallRuleOnRollback", "RemoveFirewallRule")


def run_sequence(props):
    """The package's own actions that run for `props` (over the Property table's defaults), in
    order, and the components installed."""
    props = {**{p["Property"]: p["Value"] for p in table("Property")}, **props}
    actions = {a["Action"]: a for a in table("CustomAction")}
    ran = []
    for row in sorted(table("InstallExecuteSequence"), key=lambda r: int(r["Sequence"])):
        if row["Action"] in OURS and evaluate(row["Condition"], props):
            ran.append(row["Action"])
            action = actions[row["Action"]]
            if int(action["Type"]) & 0x3F == 51:
                props[action["Source"]] = re.sub(r"\[(\w+)\]", lambda m: props.get(m.group(1), ""),
                                                 action["Target"])
    conditional = {c["Component"]: c["Condition"] for c in table("Component") if c["Condition"]}
    return ran, sorted(c for c, cond in conditional.items() if evaluate(cond, props))


IMAGE = '"C:\\Program Files\\Veltra Web Service\\veltra-web-serviced.exe" --service'
OLD = "{11111111-2222-3333-4444-555555555555}"


class Tables(unittest.TestCase):
    def test_rights_on_every_folder_and_file(self):
        svc = SERVICE_SID
        expected = {
            ("InstallRights", "INSTALLDIR", "CreateFolder",
             "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"),
            ("CertificateRights", "CertificateFolder", "CreateFolder",
             f"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;{svc})"),
            ("ConfigRights", "ConfigFolder", "CreateFolder",
             f"D:P(A;OICI;0x1301bf;;;SY)(A;OICI;0x1301bf;;;BA)(A;OICI;0x1200a9;;;{svc})"),
            ("FilesRights", "FilesFolder", "CreateFolder",
             f"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;{svc})"),
            ("TempRights", "AppTempFolder", "CreateFolder", "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"),
            ("GeometryRights", "GeometryFolder", "CreateFolder", "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"),
        } | {
            (f"OutputRights{n}", f"ServiceOutput{n}", "File",
             f"D:P(A;;FA;;;SY)(A;;0x1200a9;;;BA)(A;;0x1301bf;;;{svc})") for n in ("", 1, 2, 3, 4, 5)
        }
        rows = {(r["MsiLockPermissionsEx"], r["LockObject"], r["Table"], r["SDDLText"])
                for r in table("MsiLockPermissionsEx")}
        self.assertEqual(rows, expected)
        self.assertNotIn("LockPermissions", subprocess.run(
            ["msiinfo", "tables", PACKAGE], check=True, capture_output=True, text=True).stdout.split(),
            "Windows Installer refuses a package with both rights tables")
        # Each folder a rights row names is created by an installed component, the installed
        # folder by one that is always installed.
        folders = {(f["Directory_"], f["Component_"]) for f in table("CreateFolder")}
        for _, lock, kind, _ in expected:
            if kind == "CreateFolder":
                self.assertTrue(any(d == lock for d, _ in folders), lock)
        self.assertIn(("INSTALLDIR", "Window"), folders)

    def test_custom_actions_run_in_the_transaction_as_the_system(self):
        deferred, rollback, ignore, system = 1024, 256 | 1024, 64, 2048
        expected = {
            "RegisterService": (18 | deferred | system, "--install-service"),
            "UnregisterService": (18 | deferred | system | ignore, "--uninstall-service"),
            "DropService": (18 | deferred | system | ignore, "--uninstall-service"),
            "GrantOperators": (18 | deferred | system, '--grant-operators "[OPERATORS]"'),
            "MakeCertificate": (18 | deferred | system | ignore, "--make-certificate"),
            "UnregisterServiceOnRollback": (18 | rollback | system | ignore, "--uninstall-service"),
            "ReregisterServiceOnRollback": (18 | rollback | system | ignore, "--install-service"),
            "RestoreDroppedServiceOnRollback": (18 | rollback | system | ignore, "--install-service"),
            "OperatorsFromLastInstall": (51, "[SAVEDOPERATORS]"),
            "AddFirewallRule": (18 | deferred | system | ignore, "--add-firewall-rule"),
            "RemoveFirewallRule": (18 | deferred | system | ignore, "--remove-firewall-rule"),
            "RemoveFirewallRuleOnRollback": (18 | rollback | system | ignore, "--remove-firewall-rule"),
            "RestoreFirewallRuleOnRollback": (18 | rollback | system | ignore, "--add-firewall-rule"),
        }
        rows = {a["Action"]: (int(a["Type"]), a["Target"]) for a in table("CustomAction")}
        self.assertEqual(rows, expected)
        for a in table("CustomAction"):
            if int(a["Type"]) & 0x3F == 18:
                self.assertEqual(a["Source"], "DaemonExe", a["Action"])

    def test_each_action_in_its_place(self):
        seq = {r["Action"]: int(r["Sequence"]) for r in table("InstallExecuteSequence")}
        orders = [
            ("the remembered group before the components' conditions",
             ["AppSearch", "OperatorsFromLastInstall", "CostFinalize"]),
            ("the old version removed inside the transaction",
             ["InstallInitialize", "RemoveExistingProducts", "StopServices"]),
            ("uninstall: removed after the installer's stop, which a rollback undoes",
             ["StopServices", "ReregisterServiceOnRollback", "UnregisterService",
              "RestoreFirewallRuleOnRollback", "RemoveFirewallRule", "RemoveFiles"]),
            ("install: after the files, each rollback before what it takes back, before the start",
             ["InstallFiles", "InstallServices", "RestoreDroppedServiceOnRollback", "DropService",
              "UnregisterServiceOnRollback", "RegisterService", "MakeCertificate",
              "GrantOperators", "RemoveFirewallRuleOnRollback", "AddFirewallRule",
              "StartServices", "InstallFinalize"]),
            ("the operators' rights after the installer's own", ["CreateFolders", "GrantOperators"]),
        ]
        for name, order in orders:
            with self.subTest(name):
                self.assertEqual(sorted(order, key=lambda a: seq[a]), order)

    def test_the_service_is_stopped_but_never_removed_by_the_installer(self):
        events = {r["ServiceControl"]: int(r["Event"]) for r in table("ServiceControl")}
        # 2 stop on install, 32 stop on uninstall, 1 start on install; 8 and 128 would delete.
        self.assertEqual(events, {"StopService": 2 | 32, "StartService": 1})
        self.assertEqual([s["Name"] for s in table("ServiceInstall")] if "ServiceInstall" in
                         subprocess.run(["msiinfo", "tables", PACKAGE], capture_output=True,
                                        text=True).stdout.split() else [], [])

    def test_conditions(self):
        first_rule = ["RemoveFirewallRuleOnRollback", "AddFirewallRule"]
        rule_removed = ["RestoreFirewallRuleOnRollback", "RemoveFirewallRule"]
        cases = [
            ("first install, files only", {}, first_rule, []),
            ("first install without the firewall rule", {"FIREWALL": "0"}, [], []),
            ("first install with the service, a certificate and operators",
             {"INSTALLSERVICE": "1", "MAKECERTIFICATE": "1", "OPERATORS": "Clinic Operators"},
             ["UnregisterServiceOnRollback", "RegisterService", "MakeCertificate", "GrantOperators"]
             + first_rule, ["OperatorsRecord", "ServiceStart"]),
            ("first install over a service registered by hand",
             {"SERVICEIMAGE": IMAGE, "SERVICESTARTTYPE": "#2"}, ["RegisterService"] + first_rule,
             ["ServiceStart"]),
            ("upgrade over a registered service, operators remembered",
             {"WIX_UPGRADE_DETECTED": OLD, "SERVICEIMAGE": IMAGE, "SERVICESTARTTYPE": "#3",
              "SAVEDOPERATORS": "Clinic Operators"},
             ["OperatorsFromLastInstall", "RegisterService", "GrantOperators", "AddFirewallRule"],
             ["OperatorsRecord", "ServiceStart"]),
            ("upgrade naming another operators' group",
             {"WIX_UPGRADE_DETECTED": OLD, "SAVEDOPERATORS": "Clinic Operators", "OPERATORS": "Front Desk"},
             ["GrantOperators", "AddFirewallRule"], ["OperatorsRecord"]),
            ("upgrade without the firewall rule", {"WIX_UPGRADE_DETECTED": OLD, "FIREWALL": "0"}, [], []),
            ("upgrade over a service an administrator disabled",
             {"WIX_UPGRADE_DETECTED": OLD, "SERVICEIMAGE": IMAGE, "SERVICESTARTTYPE": "#4"},
             ["RegisterService", "AddFirewallRule"], []),
            ("upgrade asked for the service while one is registered",
             {"WIX_UPGRADE_DETECTED": OLD, "SERVICEIMAGE": IMAGE, "SERVICESTARTTYPE": "#2",
              "INSTALLSERVICE": "1"}, ["RegisterService", "AddFirewallRule"], ["ServiceStart"]),
            ("upgrade dropping the service",
             {"WIX_UPGRADE_DETECTED": OLD, "SERVICEIMAGE": IMAGE, "INSTALLSERVICE": "0"},
             ["RestoreDroppedServiceOnRollback", "DropService", "AddFirewallRule"], []),
            ("the old version's removal inside an upgrade",
             {"Installed": "1", "REMOVE": "ALL", "UPGRADINGPRODUCTCODE": OLD, "SERVICEIMAGE": IMAGE},
             [], None),
            ("repair", {"Installed": "1", "REINSTALL": "ALL", "SERVICEIMAGE": IMAGE,
                        "SERVICESTARTTYPE": "#2"}, ["RegisterService", "AddFirewallRule"],
             ["ServiceStart"]),
            ("uninstall with the service",
             {"Installed": "1", "REMOVE": "ALL", "SERVICEIMAGE": IMAGE, "SAVEDOPERATORS": "Clinic Operators"},
             ["OperatorsFromLastInstall", "ReregisterServiceOnRollback", "UnregisterService"]
             + rule_removed, None),
            ("uninstall without the service", {"Installed": "1", "REMOVE": "ALL"}, rule_removed, None),
            ("uninstall of an install without the rule (netsh finds none)",
             {"Installed": "1", "REMOVE": "ALL", "FIREWALL": "0"}, rule_removed, None),
        ]
        # components: those installed (a removal removes them all, whatever their conditions).
        for name, props, actions, components in cases:
            with self.subTest(name):
                ran, installed = run_sequence(props)
                self.assertEqual(ran, actions)
                if components is not None:
                    self.assertEqual(installed, components)

    def test_the_same_version_replaces_an_installed_one(self):
        rows = {r["ActionProperty"]: r for r in table("Upgrade")}
        upgrade, downgrade = rows["WIX_UPGRADE_DETECTED"], rows["WIX_DOWNGRADE_DETECTED"]
        self.assertEqual((upgrade["VersionMin"], upgrade["VersionMax"]), ("", VERSION))
        self.assertTrue(int(upgrade["Attributes"]) & 0x200, "VersionMax inclusive")
        self.assertFalse(int(upgrade["Attributes"]) & 0x2, "removes, not only detects")
        self.assertEqual(downgrade["VersionMin"], VERSION)
        self.assertFalse(int(downgrade["Attributes"]) & 0x100, "the same version is no downgrade")
        properties = {p["Property"]: p["Value"] for p in table("Property")}
        self.assertEqual(properties["ProductVersion"], VERSION)
        self.assertEqual(upgrade["UpgradeCode"].upper(), properties["UpgradeCode"].upper())
        for secure in ("OPERATORS", "FIREWALL"):
            self.assertIn(secure, properties["SecureCustomProperties"].split(";"))
        self.assertEqual(properties["FIREWALL"], "1", "the firewall rule by default")


class Evaluator(unittest.TestCase):
    def test_precedence_and_values(self):
        cases = [
            ("NOT before AND", 'NOT A AND B', {"B": "1"}, True),
            ("AND before OR", 'A OR B AND C', {"A": "1"}, True),
            ("AND before OR, false", 'A OR B AND C', {"B": "1"}, False),
            ("string equality", 'A="#4"', {"A": "#4"}, True),
            ("a missing property is empty", 'NOT A="0"', {}, True),
            ("parentheses", '(A OR B) AND NOT C', {"B": "x", "C": "y"}, False),
        ]
        for name, condition, props, expected in cases:
            with self.subTest(name):
                self.assertEqual(evaluate(condition, props), expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
