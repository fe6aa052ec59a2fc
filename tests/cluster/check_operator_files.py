#!/usr/bin/env python3
"""The operator's files in deploy/ against the relay they describe: every metric and
reason the alerting rules and the dashboard name must be one the running relay serves,
every metric it serves is in a rule or a panel, and every panel shows each relay apart
(an aggregation keeps the instance label);
the rules pass promtool (check and unit tests) and the HAProxy file passes haproxy -c
where those programs are installed (saying so where they are not).
Usage: check_operator_files.py RELAY_BINARY SOURCE_DIR"""
import json, os, re, shutil, subprocess, sys, tempfile, time, urllib.request

relay, source = sys.argv[1], sys.argv[2]
deploy = os.path.join(source, "deploy")
rules = os.path.join(deploy, "prometheus", "lumavane-relay.rules.yml")
rules_test = os.path.join(deploy, "prometheus", "lumavane-relay.rules.test.yml")
dashboard = os.path.join(deploy, "grafana", "lumavane-relay.dashboard.json")
haproxy_cfg = os.path.join(deploy, "haproxy", "lumavane.cfg")
failures = []


def served_metrics():
    with tempfile.TemporaryFile() as log:
        child = subprocess.Popen([relay, "--listen", "127.0.0.1:0", "--metrics", "127.0.0.1:0"], stderr=log)
        try:
            for _ in range(500):
                log.seek(0)
                first = log.readline().decode()
                found = re.search(r"metrics=127\.0\.0\.1:(\d+)", first)
                if found:
                    url = "http://127.0.0.1:%s/metrics" % found.group(1)
                    return urllib.request.urlopen(url, timeout=10).read().decode()
                time.sleep(0.01)
            raise SystemExit("the relay did not start: " + first)
        finally:
            child.kill()
            child.wait()


text = served_metrics()
names = set(re.findall(r"^# TYPE (\S+)", text, re.M))
reasons = set(re.findall(r'reason="([a-z_]+)"', text))

expressions = []
board = json.load(open(dashboard))
for panel in board["panels"]:
    expressions += [target["expr"] for target in panel["targets"]]
expressions += [v.get("query", "") for v in board["templating"]["list"] if isinstance(v.get("query"), str)]
expressions.append(open(rules).read())
for expr in expressions:
    for name in re.findall(r"lumavane_relay_[a-z_]+", expr):
        if name not in names:
            failures.append("%s is named by a rule or panel but the relay does not serve it" % name)
    for reason in re.findall(r'reason=~?"([a-z_|]+)"', expr):
        for one in reason.split("|"):
            if one not in reasons:
                failures.append("reason %s is not one the relay counts" % one)
named = set(re.findall(r"lumavane_relay_[a-z_]+", " ".join(expressions)))
for name in sorted(names - named):
    failures.append("the relay serves %s but no rule or panel shows it" % name)
for panel in board["panels"]:
    for target in panel["targets"]:
        for grouping in re.findall(r"\b(?:sum|avg|max|min|count)\s*(?:by\s*\(([^)]*)\))?\s*\(", target["expr"]):
            if "instance" not in grouping:
                failures.append("panel '%s' adds the relays together: %s" % (panel["title"], target["expr"]))
print("metrics served: %d; expressions checked: %d" % (len(names), len(expressions)))

promtool = shutil.which("promtool")
if promtool:
    for args in (["check", "rules", rules], ["test", "rules", rules_test]):
        result = subprocess.run([promtool] + args, capture_output=True, text=True)
        print(result.stdout.strip())
        if result.returncode != 0:
            failures.append("promtool %s: %s" % (" ".join(args[:2]), result.stdout + result.stderr))
else:
    print("promtool is not installed (Debian's prometheus package has it): rules not checked by promtool")

haproxy = shutil.which("haproxy") or ("/usr/sbin/haproxy" if os.access("/usr/sbin/haproxy", os.X_OK) else None)
if haproxy:
    # The server state file as haproxy.service.d/lumavane.conf leaves it at start.
    state = tempfile.NamedTemporaryFile("w", suffix=".state")
    state.write("1\n")
    state.flush()
    env = dict(os.environ, LUMAVANE_STATS=os.path.join(tempfile.gettempdir(), "lumavane-check.sock"),
               LUMAVANE_SERVER_STATE=state.name)
    if os.geteuid() != 0:
        env["LUMAVANE_UNPRIVILEGED"] = "1"
    # On its own, and after Debian's default haproxy.cfg as the guide sets it up.
    debian_cfg = "/etc/haproxy/haproxy.cfg"
    setups = [("", [haproxy_cfg], {})]
    if os.path.exists(debian_cfg):
        setups.append((" beside " + debian_cfg, [debian_cfg, haproxy_cfg], {"LUMAVANE_BESIDE_DEBIAN_CFG": "1"}))
    for label, files, extra in setups:
        command = [haproxy, "-c"] + [arg for f in files for arg in ("-f", f)]
        result = subprocess.run(command, capture_output=True, text=True, env=dict(env, **extra))
        output = result.stdout + result.stderr
        print("haproxy -c%s: %s" % (label, output.strip().splitlines()[-1]))
        if result.returncode != 0 or "ALERT" in output or "WARNING" in output:
            failures.append("haproxy -c%s: %s" % (label, output))
else:
    print("haproxy is not installed: its configuration not checked")

for failure in failures:
    print("FAIL: " + failure)
sys.exit(1 if failures else 0)
