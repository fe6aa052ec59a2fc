#!/usr/bin/env python3
"""The operator's files in deploy/ against the relay they describe: every metric and
reason the alerting rules and the dashboard name must be one the running relay serves,
every metric it serves is in a rule or a panel, and every panel shows each relay apart
(an aggregation keeps the instance label);
the rules pass promtool (check and unit tests) and the HAProxy file passes haproxy -c
where those programs are installed (saying so where they are not), also through the
guide's own check command; the manual page describes every option of --help and the
unit passes only options the relay has; and the guide's nftables file, loaded twice in
a network namespace of its own, replaces only its own table and lets only the listed
addresses reach the relay's ports, over IPv4 and IPv6.
Usage: check_operator_files.py RELAY_BINARY SOURCE_DIR"""
import concurrent.futures, json, os, re, shutil, socket, subprocess, sys, tempfile, time, urllib.request

# Who may reach which port through the guide's rules: HAProxy (.5) both, Prometheus
# (.20) the metrics only, anyone else (.9) neither, and every port not named stays open.
FIREWALL_CASES = [("5", 21127, True), ("5", 9721, True), ("20", 9721, True), ("20", 21127, False),
                  ("9", 21127, False), ("9", 9721, False), ("9", 22, True)]


def reaches(family, source, destination, port):
    with socket.socket(family, socket.SOCK_STREAM) as probe:
        probe.bind((source, 0))
        probe.settimeout(0.5)
        try:
            probe.connect((destination, port))
            return True
        except OSError:
            return False


def firewall_inside(nft_file):
    """Run in a network namespace of its own: loads the guide's nftables file twice beside
    another table and reports each case that comes out otherwise than expected."""
    def run(*command):
        return subprocess.run(command, check=True, capture_output=True, text=True).stdout
    run("ip", "link", "set", "lo", "up")
    for host in ("5", "20", "9"):
        run("ip", "addr", "add", "10.0.0.%s/32" % host, "dev", "lo")
        run("ip", "addr", "add", "2001:db8::%s/128" % host, "dev", "lo", "nodad")
    run("nft", "add", "table", "inet", "other")
    run("nft", "-f", nft_file)
    run("nft", "-f", nft_file)
    problems = []
    tables = run("nft", "list", "tables").split()
    if tables.count("lumavane") != 1 or "other" not in tables:
        problems.append("loaded twice beside another table, the tables are: %s" % " ".join(tables))
    rules = run("nft", "list", "table", "inet", "lumavane").count("dport")
    if rules != 5:
        problems.append("loaded twice, its table holds %d rules, not 5" % rules)
    listeners = []
    for port in sorted({case[1] for case in FIREWALL_CASES}):
        listener = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        listener.bind(("::", port))
        listener.listen(16)
        listeners.append(listener)
    # A dropped connection waits out its time-out: the cases run at once.
    cases = [(family, prefix + host, destination, port, expected)
             for family, prefix, destination in ((socket.AF_INET, "10.0.0.", "127.0.0.1"),
                                                 (socket.AF_INET6, "2001:db8::", "::1"))
             for host, port, expected in FIREWALL_CASES]
    with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
        outcomes = list(pool.map(lambda case: reaches(*case[:4]), cases))
    for (_, source, _, port, expected), reached in zip(cases, outcomes):
        if reached != expected:
            problems.append("%s %s port %d" % (source, "cannot reach" if expected else "reaches", port))
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if sys.argv[1:2] == ["--firewall-inside"]:
    sys.exit(firewall_inside(sys.argv[2]))

relay, source = sys.argv[1], sys.argv[2]
deploy = os.path.join(source, "deploy")
rules = os.path.join(deploy, "prometheus", "lumavane-relay.rules.yml")
rules_test = os.path.join(deploy, "prometheus", "lumavane-relay.rules.test.yml")
dashboard = os.path.join(deploy, "grafana", "lumavane-relay.dashboard.json")
haproxy_cfg = os.path.join(deploy, "haproxy", "lumavane.cfg")
guide = open(os.path.join(deploy, "README.md")).read()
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
    # Through the guide's own command, with its /etc/default/haproxy in a file of its own.
    check_line = next((line.strip() for line in guide.splitlines() if "haproxy -c -f $CONFIG" in line), "")
    if "/etc/default/haproxy" not in check_line:
        failures.append("the guide gives no haproxy -c command that reads /etc/default/haproxy")
    for label, files, extra in setups:
        with tempfile.NamedTemporaryFile("w") as default_file:
            default_file.write('CONFIG="%s"\n' % " -f ".join(files))
            default_file.writelines("%s=%s\n" % item for item in extra.items())
            default_file.flush()
            command = check_line.replace("/etc/default/haproxy", default_file.name).replace("haproxy -c", haproxy + " -c")
            result = subprocess.run(command, shell=True, capture_output=True, text=True, env=env)
        output = result.stdout + result.stderr
        print("haproxy -c%s: %s" % (label, (output.strip().splitlines() or ["no output"])[-1]))
        if result.returncode != 0 or "ALERT" in output or "WARNING" in output:
            failures.append("haproxy -c%s: %s" % (label, output))
else:
    print("haproxy is not installed: its configuration not checked")


def options_in(text):
    return set(re.findall(r"(?<![\w-])--[a-z][a-z0-9-]*", text))


help_options = options_in(subprocess.run([relay, "--help"], capture_output=True, text=True, check=True).stdout)
manual = re.sub(r"\\f[BIRP]", "", open(os.path.join(deploy, "debian", "lumavane-relay.1")).read()).replace("\\-", "-")
for option in sorted(help_options - options_in(manual)):
    failures.append("the manual page does not describe %s, which --help lists" % option)
for option in sorted(options_in(manual) - help_options):
    failures.append("the manual page names %s, which the relay does not have" % option)
unit = open(os.path.join(deploy, "lumavane-relay.service")).read().replace("\\\n", " ")
exec_start = re.search(r"^ExecStart=(.*)$", unit, re.M).group(1)
for option in sorted(options_in(exec_start) - help_options):
    failures.append("the unit passes %s, which the relay does not have" % option)
print("options: %d in --help checked against the manual page, %d in the unit" % (len(help_options), len(options_in(exec_start))))


def guide_block(first_line):
    """The indented example of the guide that starts with first_line, unindented."""
    lines = guide.splitlines()
    start = next((i for i, line in enumerate(lines) if line.strip() == first_line), None)
    if start is None:
        return None
    indent = len(lines[start]) - len(lines[start].lstrip())
    block = []
    for line in lines[start:]:
        if not line.startswith(" " * indent):
            break
        block.append(line[indent:])
    return "\n".join(block) + "\n"


nft_example = guide_block("# /etc/nftables.d/lumavane.nft: load with nft -f, again after each edit")
if nft_example is None:
    failures.append("the guide has no /etc/nftables.d/lumavane.nft example")
elif 'include "/etc/nftables.d/lumavane.nft"' not in guide:
    failures.append("the guide does not include its nftables file from /etc/nftables.conf")
elif not shutil.which("nft") or not shutil.which("unshare"):
    print("nft or unshare is not installed: the guide's firewall not checked")
else:
    with tempfile.NamedTemporaryFile("w", suffix=".nft") as nft_file:
        nft_file.write(nft_example)
        nft_file.flush()
        as_root = [] if os.geteuid() == 0 else ["--map-root-user"]
        result = subprocess.run(["unshare", "--net"] + as_root + [sys.executable, os.path.abspath(__file__),
                                "--firewall-inside", nft_file.name], capture_output=True, text=True)
        if result.returncode != 0:
            failures.append("the guide's nftables file: %s" % (result.stdout + result.stderr).strip())
        else:
            print("the guide's nftables file: replaces only its own table, %d cases per family as expected"
                  % len(FIREWALL_CASES))

for failure in failures:
    print("FAIL: " + failure)
sys.exit(1 if failures else 0)
