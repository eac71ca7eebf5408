#!/usr/bin/python3
"""The web side with real outside parts, against web_test_console:

  web_live.py browser CONSOLE [--screenshot PNG]   Debian's chromium, headless, driven by
      selenium: logs in, sees a classroom's door alarm appear without a reload within two
      seconds; optionally saves a phone-sized screenshot of the page.
  web_live.py prometheus CONSOLE                   promtool accepts /metrics, and a real
      Prometheus server scraping it with the bearer token answers the in-alarm gauge.
  web_live.py commands CONSOLE SIM [--screenshot PNG]   the page's commands in chromium: each
      role switches a simulated classroom of each generation (torvel-sim) on and off and sees
      the tile follow within two seconds; the simulator got the right datagrams and the log
      names the account and the client address; a group's 全关 is the administrator's; a
      classroom that does not answer gets the 5-second notice.

Exits 77 (skipped) when chromium/chromedriver or prometheus/promtool are not installed.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

SKIP = 77


def report10(ip, alarm, power=1):
    """A controller's 10 feedback report: power, the alarm byte (1 cleared, 0x32 door)."""
    return b"QMTRDZFH" + bytes(int(p) for p in ip.split(".")) + bytes([0, power]) + bytes(12) + bytes([alarm])


def send_report(udp_port, ip, alarm, power=1):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((ip, 0))
    s.sendto(report10(ip, alarm, power), ("127.0.0.1", udp_port))
    s.close()


def free_tcp_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Lines:
    """The lines a child process prints, gathered by a thread of their own."""

    def __init__(self, stream):
        self.lines, self.lock = [], threading.Lock()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            with self.lock:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))

    def count(self):
        with self.lock:
            return len(self.lines)

    def wait_for(self, predicate, timeout=5, since=0):
        """The lines from the since-th on that satisfy predicate, once there is one."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                found = [l for l in self.lines[since:] if predicate(l)]
            if found:
                return found
            time.sleep(0.05)
        with self.lock:
            raise AssertionError("not printed within %s s; last lines: %s" % (timeout, self.lines[-15:]))


class Console:
    def __init__(self, program, *args):
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        self.proc = subprocess.Popen([program, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        line = self.proc.stdout.readline().decode().split()
        if not line or line[0] != "READY":
            raise SystemExit("web_test_console did not start")
        self.http, self.udp = int(line[1]), int(line[2])
        self.output = Lines(self.proc.stdout)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.http, path)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def chromium_driver():
    """Headless chromium at a phone's size, and its profile folder; None without chromium."""
    driver_path = shutil.which("chromedriver")
    chromium = shutil.which("chromium")
    if not driver_path or not chromium:
        print("SKIP: chromium or chromedriver not installed")
        return None, None
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    profile = tempfile.mkdtemp(prefix="torvel-chromium-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = chromium
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=390,844", "--lang=zh-CN"):
        opts.add_argument(flag)
    return webdriver.Chrome(service=Service(driver_path), options=opts), profile


def log_in(driver, console, user, password, first_tile):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
    driver.delete_all_cookies()
    driver.get(console.url("/"))
    assert driver.current_url.endswith("/login"), driver.current_url
    driver.find_element(By.ID, "user").send_keys(user)
    driver.find_element(By.ID, "password").send_keys(password)
    driver.find_element(By.ID, "login").click()
    WebDriverWait(driver, 10).until(lambda d: d.find_elements(By.CSS_SELECTOR, '.tile[data-ip="%s"]' % first_tile))


def browser(program, screenshot=None):
    driver, profile = chromium_driver()
    if not driver:
        return SKIP
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    try:
        console = Console(program)
    except BaseException:
        driver.quit()
        raise
    try:
        log_in(driver, console, "tr", "demo", "127.0.1.2")
        cookie = [c for c in driver.get_cookies() if c["name"] == "torvel_session"][0]
        assert cookie["httpOnly"] and cookie.get("sameSite") == "Strict", cookie
        assert driver.execute_script("return document.cookie") == "", "the session cookie is readable by scripts"

        # Most classrooms report in, powered; then the page is marked so a reload would show.
        for n in range(1, 11):
            send_report(console.udp, "127.0.1.%d" % n, 1, power=0 if n in (4, 7) else 1)
        WebDriverWait(driver, 5).until(
            lambda d: "powered" in d.find_element(By.CSS_SELECTOR, '.tile[data-ip="127.0.1.2"]').get_attribute("class"))
        driver.execute_script("window.__notReloaded = true;")

        started = time.monotonic()
        send_report(console.udp, "127.0.1.2", 0x32)
        WebDriverWait(driver, 2, poll_frequency=0.05).until(
            lambda d: "教室门被异常打开" in d.find_element(By.ID, "alarms").text)
        elapsed = time.monotonic() - started
        tile = driver.find_element(By.CSS_SELECTOR, '.tile[data-ip="127.0.1.2"]')
        assert "alarm" in tile.get_attribute("class"), tile.get_attribute("class")
        assert driver.execute_script("return window.__notReloaded === true;"), "the page was reloaded"
        print("door alarm shown after %.2f s" % elapsed)
        assert elapsed <= 2.0

        # The search box narrows the tiles.
        driver.find_element(By.ID, "search").send_keys("102")
        visible = [t for t in driver.find_elements(By.CSS_SELECTOR, ".tile[data-ip]") if t.is_displayed()]
        assert [t.get_attribute("data-ip") for t in visible] == ["127.0.1.2"], [t.get_attribute("data-ip") for t in visible]
        driver.find_element(By.ID, "search").clear()
        driver.execute_script("document.getElementById('search').dispatchEvent(new Event('input'))")

        # Within each group the tiles stand in the console list's order (by controller address).
        for ips in driver.execute_script(
                "return [...document.querySelectorAll('.tiles')].map(t => [...t.children].map(c => c.dataset.ip))"):
            assert ips == sorted(ips), ips

        if screenshot:
            driver.execute_script("window.scrollTo(0, 0)")
            time.sleep(0.3)
            height = driver.execute_script("return document.documentElement.scrollHeight")
            driver.set_window_size(390, min(max(height + 100, 844), 1600))
            time.sleep(0.3)
            driver.save_screenshot(screenshot)
            print("screenshot:", screenshot)
        # A campus of 20,000: a snapshot again (every classroom known) costs its size, not its
        # square, and one change costs one classroom.
        timing = driver.execute_script('''
            const big = [];
            for (let i = 0; i < 20000; i++)
              big.push({ip: '10.' + (i >> 16) + '.' + ((i >> 8) & 255) + '.' + (i & 255), n: '教室' + i,
                        g: '楼' + (i % 40), l: 1, p: i % 2, t: 0, a: 1, c: '', s: 0, u: 0, f: 0, d: 0});
            applySnapshot({rooms: big, db: 'up'});
            const t0 = performance.now();
            applySnapshot({rooms: big, db: 'up'});
            const t1 = performance.now();
            applyRooms([Object.assign({}, big[12345], {p: 1, c: '教室门被异常打开', a: 2, s: Date.now()})]);
            const t2 = performance.now();
            return [t1 - t0, t2 - t1];''')
        print("20,000 classrooms: snapshot again %.0f ms, one change %.1f ms" % (timing[0], timing[1]))
        assert timing[0] < 3000 and timing[1] < 50, timing
    finally:
        driver.quit()
        console.close()
        shutil.rmtree(profile, ignore_errors=True)
    return 0


def commands(program, sim, screenshot=None):
    driver, profile = chromium_driver()
    if not driver:
        return SKIP
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    console = simulator = None
    try:
        console = Console(program, "--commands", "all")
        # 127.0.1.13 answers as a 10 controller, 127.0.1.14 as a 09 one, printing what they get.
        simulator = subprocess.Popen([sim, "-n", "2", "--first", "127.0.1.13", "--generation", "mixed",
                                      "--port", str(console.udp), "--console", "127.0.0.1:%d" % console.udp,
                                      "--trace"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        sim_out = Lines(simulator.stdout)
        sim_out.wait_for(lambda l: "controllers from" in l)

        def tile(ip):
            return driver.find_element(By.CSS_SELECTOR, '.tile[data-ip="%s"]' % ip)

        def powered(ip):
            return "powered" in tile(ip).get_attribute("class")

        def press(ip, label):
            tile(ip).click()
            WebDriverWait(driver, 2).until(lambda d: d.find_element(By.ID, "sheet").is_displayed())
            [b for b in driver.find_elements(By.CSS_SELECTOR, "#sheet-buttons button") if b.text == label][0].click()

        # Datagrams the simulator's controllers got: the 10 command form ends in the code, the
        # 09 form is 0xB1 and the code.
        wire = {("127.0.1.13", "开机"): "127.0.1.13 got 51 4D 54 52 44 5A 4D 4C 7F 00 01 0D 97 97",
                ("127.0.1.13", "关机"): "127.0.1.13 got 51 4D 54 52 44 5A 4D 4C 7F 00 01 0D 90 90",
                ("127.0.1.14", "开机"): "127.0.1.14 got B1 1F",
                ("127.0.1.14", "关机"): "127.0.1.14 got B1 1E"}
        for user, password in (("tr", "demo"), ("op", "demo2")):
            log_in(driver, console, user, password, "127.0.1.14")
            for ip, name in (("127.0.1.13", "4号楼113室"), ("127.0.1.14", "4号楼114室")):
                for label, want in (("开机", True), ("关机", False)):
                    got_before, logged_before = sim_out.count(), console.output.count()
                    started = time.monotonic()
                    press(ip, label)
                    WebDriverWait(driver, 2, poll_frequency=0.05).until(lambda d: powered(ip) == want)
                    print("%s %s %s: tile after %.2f s" % (user, ip, label, time.monotonic() - started))
                    sim_out.wait_for(lambda l: l == wire[(ip, label)], 2, got_before)
                    console.output.wait_for(
                        lambda l: l.startswith("LOG wangye\t%s\t向%s发送%s命令\t" % (user, name, label))
                        and "127.0.0.1" in l.split("\t")[-1], 2, logged_before)
            # A group's 全开 is every role's, its 全关 the administrator's only.
            buttons = driver.execute_script(
                "return [...document.querySelectorAll('.group h2 .act')].map(b => b.dataset.action)")
            assert "all_on" in buttons, buttons
            assert ("all_off" in buttons) == (user == "tr"), (user, buttons)

        # The administrator's 全关 of 四号楼 after the operator's 全开, each asked first.
        log_in(driver, console, "op", "demo2", "127.0.1.14")
        driver.find_element(By.XPATH, "//h2[starts-with(., '四号楼')]/button[@data-action='all_on']").click()
        alert = WebDriverWait(driver, 2).until(lambda d: d.switch_to.alert)
        assert "全开：四号楼（2 间教室）" in alert.text, alert.text
        alert.accept()
        WebDriverWait(driver, 2).until(lambda d: powered("127.0.1.13") and powered("127.0.1.14"))
        log_in(driver, console, "tr", "demo", "127.0.1.14")
        driver.find_element(By.XPATH, "//h2[starts-with(., '四号楼')]/button[@data-action='all_off']").click()
        alert = WebDriverWait(driver, 2).until(lambda d: d.switch_to.alert)
        alert.accept()
        WebDriverWait(driver, 2).until(lambda d: not powered("127.0.1.13") and not powered("127.0.1.14"))
        console.output.wait_for(lambda l: l.startswith("LOG wangye\ttr\t发送全关命令：四号楼（2 间教室）\t"))

        # A classroom whose controller does not answer: pending, then the notice after 5 s.
        press("127.0.1.12", "开机")
        WebDriverWait(driver, 2).until(lambda d: "pending" in tile("127.0.1.12").get_attribute("class"))
        if screenshot:
            driver.execute_script("arguments[0].scrollIntoView()", tile("127.0.1.13"))
            tile("127.0.1.13").click()
            WebDriverWait(driver, 2).until(lambda d: d.find_element(By.ID, "sheet").is_displayed())
            time.sleep(0.3)
            driver.save_screenshot(screenshot)
            print("screenshot:", screenshot)
            driver.find_element(By.ID, "sheet-close").click()
        WebDriverWait(driver, 7).until(lambda d: "5 秒内没有收到中控回报" in d.find_element(By.ID, "notices").text)
    finally:
        driver.quit()
        if simulator:
            simulator.stdin.close()
            simulator.terminate()
            simulator.wait(timeout=10)
        if console:
            console.close()
        shutil.rmtree(profile, ignore_errors=True)
    return 0


def prometheus(program):
    prom, promtool = shutil.which("prometheus"), shutil.which("promtool")
    if not prom or not promtool:
        print("SKIP: prometheus or promtool not installed")
        return SKIP
    token = "test-token-" + os.urandom(8).hex()
    console = Console(program, "--metrics-token", token)
    work = tempfile.mkdtemp(prefix="torvel-prometheus-")
    server = None
    try:
        req = urllib.request.Request(console.url("/metrics"), headers={"Authorization": "Bearer " + token})
        text = urllib.request.urlopen(req, timeout=5).read()
        check = subprocess.run([promtool, "check", "metrics"], input=text, capture_output=True)
        print(check.stdout.decode(), check.stderr.decode())
        assert check.returncode == 0 and not check.stdout.strip(), "promtool refused the exposition"

        send_report(console.udp, "127.0.1.3", 0x32)
        port = free_tcp_port()
        with open(os.path.join(work, "prometheus.yml"), "w") as f:
            f.write("""global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: torvel
    authorization:
      type: Bearer
      credentials: %s
    static_configs:
      - targets: ['127.0.0.1:%d']
""" % (token, console.http))
        server = subprocess.Popen([prom, "--config.file=" + os.path.join(work, "prometheus.yml"),
                                   "--storage.tsdb.path=" + os.path.join(work, "data"),
                                   "--web.listen-address=127.0.0.1:%d" % port],
                                  stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "log"), "w"))
        query = "http://127.0.0.1:%d/api/v1/query?query=%s" % (port, urllib.parse.quote('sum(torvel_classrooms_in_alarm{job="torvel"})'))
        deadline = time.monotonic() + 60
        value = None
        while time.monotonic() < deadline:
            try:
                answer = json.load(urllib.request.urlopen(query, timeout=2))
                result = answer["data"]["result"]
                if result:
                    value = result[0]["value"][1]
                    if value == "1":
                        break
            except (OSError, ValueError, KeyError):
                pass
            time.sleep(0.5)
        print("sum(torvel_classrooms_in_alarm) =", value)
        assert value == "1", open(os.path.join(work, "log")).read()[-2000:]
    finally:
        if server:
            server.terminate()
            server.wait(timeout=20)
        console.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    if sys.argv[1] == "browser":
        shot = sys.argv[sys.argv.index("--screenshot") + 1] if "--screenshot" in sys.argv else None
        sys.exit(browser(sys.argv[2], shot))
    if sys.argv[1] == "prometheus":
        sys.exit(prometheus(sys.argv[2]))
    if sys.argv[1] == "commands" and len(sys.argv) >= 4:
        shot = sys.argv[sys.argv.index("--screenshot") + 1] if "--screenshot" in sys.argv else None
        sys.exit(commands(sys.argv[2], sys.argv[3], shot))
    raise SystemExit(__doc__)
